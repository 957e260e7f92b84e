/*
 * Builds the process-rules page once and then redraws it from a page model whenever that model
 * reports a change. Gestures take the opposite way: the switch, the row actions and a drop start
 * detached model or notifier tasks, and the page shows the outcome on the next refresh. A refresh
 * asks first whether the stored rules could be read, because the other model getters throw while
 * they cannot. Rows are matched to rules by id, so that widgets survive edits and reordering.
 * Dragging carries a row index from startDrag() to the event filter of the list, which turns the
 * pointer height into a new position.
 */
#include "features/process_rules/screens/process_rules_screen.h"

#include "base/async/async.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_list_view.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/widgets/process_rule_row.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/message_box.h"
#include "shared/help/feature_help_topic.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QDialog>
#include <QDrag>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Private drag format: its data is the index of the dragged row as decimal text, written by
// startDrag() and read back by eventFilter().
constexpr const char *kRowMime = "application/x-zarv-process-rule-row";

// Returns a button without a parent or text: the layout it is added to gives it the parent, and
// refresh() sets the text in the current language.
QPushButton *filledButton(const QString &name) {
  const AppTheme theme = AppTheme::dark();
  auto *button = new QPushButton;
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setIcon(QIcon(LucideIcon::pixmap(QStringLiteral("plus"), Qt::white, 16)));
  button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:white;border-radius:8px;padding:8px 18px}")
                            .arg(AppTheme::css(theme.accent)));
  return button;
}

} // namespace

// Creates the widgets without their translated texts, which refresh() sets, so that a language
// change needs no rebuilding. The model is made first because the callbacks and connections below
// use it, and it is a child of the screen, which therefore deletes it.
ProcessRulesScreen::ProcessRulesScreen(AppContainer &container, ProcessRulesPageModel::Reapply reapply,
                                       QWidget *parent)
    : QWidget(parent), m_container(container), m_browse(platformBrowseExecutable()) {
  setObjectName(QStringLiteral("process-rules-screen"));
  const AppTheme theme = AppTheme::dark();
  NodesFilterNotifier *nodes = &nodesFilterProvider(container);
  NodesNotifier *list = &nodesProvider(container);
  m_model = new ProcessRulesPageModel(
      processRulesProvider(container), processRoutingEnabledProvider(container), processRuleIconsProvider(container),
      [list] {
        // The published list, read on a worker when it is long.
        std::shared_ptr<const NodeListView> view = list->view();
        // The count has to be read before the return statement moves view into the closure.
        // Members of a braced list are evaluated from left to right, so reading it in the list
        // itself would find the pointer already emptied. The closure then owns a share of the
        // view, which keeps the nodes alive while a worker reads their names.
        const qsizetype count = view->switchCandidateCount();
        return ProcessRulesPageModel::NodeNamesWork{[view = std::move(view)] {
                                                      QStringList names;
                                                      for (const Node &node : view->switchCandidates()) {
                                                        names.append(node.name);
                                                      }
                                                      return names;
                                                    },
                                                    count};
      },
      std::move(reapply), this);

  // The master switch: a bordered chip, blue while on.
  m_chip = new QWidget;
  m_chip->setObjectName(QStringLiteral("process-rules-master"));
  // Lets the plain widget paint the background and border that refresh() gives it through a style
  // sheet.
  m_chip->setAttribute(Qt::WA_StyledBackground);
  auto *chipLine = new QHBoxLayout(m_chip);
  chipLine->setContentsMargins(10, 2, 4, 2);
  chipLine->setSpacing(6);
  m_chipLabel = new QLabel;
  m_chipLabel->setObjectName(QStringLiteral("process-rules-master-label"));
  m_chipLabel->setFont(AppTheme::uiFont(12));
  chipLine->addWidget(m_chipLabel);
  m_switch = new CompactSwitch;
  m_switch->setObjectName(QStringLiteral("process-rules-master-switch"));
  chipLine->addWidget(m_switch);
  auto *add = new ToolbarButton(QString(), [this] { showAppPicker(); }, QStringLiteral("plus"));
  add->setObjectName(QStringLiteral("process-rules-add"));
  // refresh() casts this member back to ToolbarButton without a check, so it must keep pointing to
  // one.
  m_addButton = add;
  m_toolbar = new DesktopToolbar(QString(), new FeatureHelpButton(FeatureHelpTopic::processRules), {m_chip, add});

  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(m_toolbar);
  auto *scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("process-rules-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("process-rules-content"));
  auto *body = new QVBoxLayout(content);
  body->setContentsMargins(24, 20, 24, 24);
  body->setSpacing(16);

  auto *intro = new QWidget;
  intro->setObjectName(QStringLiteral("process-rules-intro"));
  intro->setAttribute(Qt::WA_StyledBackground);
  // The id selector limits the border and fill to this frame; bare properties would also reach the
  // labels inside it.
  intro->setStyleSheet(QStringLiteral("#process-rules-intro{background:%1;border:1px solid %2;border-radius:10px}")
                           .arg(AppTheme::css(theme.cardFill), AppTheme::css(theme.hairline)));
  auto *introLine = new QHBoxLayout(intro);
  introLine->setContentsMargins(16, 14, 16, 14);
  introLine->setSpacing(12);
  auto *introIcon = new QLabel;
  introIcon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(lucide::cpu), theme.active, 22, devicePixelRatioF()));
  introLine->addWidget(introIcon, 0, Qt::AlignTop);
  auto *introTexts = new QVBoxLayout;
  m_introTitle = new WrappedLabel;
  m_introTitle->setObjectName(QStringLiteral("process-rules-intro-title"));
  m_introTitle->setFont(AppTheme::uiFont(14, QFont::DemiBold));
  m_introTitle->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.text)));
  m_introTitle->setWordWrap(true);
  m_introBody = new WrappedLabel;
  m_introBody->setObjectName(QStringLiteral("process-rules-intro-body"));
  m_introBody->setFont(AppTheme::uiFont(12));
  m_introBody->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textSecondary)));
  m_introBody->setWordWrap(true);
  introTexts->addWidget(m_introTitle);
  introTexts->addWidget(m_introBody);
  introLine->addLayout(introTexts, 1);
  body->addWidget(intro);
  m_intro = intro;

  // Shown instead of the rules when the store cannot be read (a rule that
  // cannot be used is set aside on its own as the list is read): the page
  // stays usable for reading why, and nothing edits the stored list.
  m_failure = new QWidget;
  m_failure->setObjectName(QStringLiteral("process-rules-failure"));
  auto *failureColumn = new QVBoxLayout(m_failure);
  failureColumn->setContentsMargins(0, 48, 0, 0);
  failureColumn->setSpacing(10);
  auto *failureIcon = new QLabel;
  failureIcon->setPixmap(
      LucideIcon::pixmap(QStringLiteral("circle-alert"), theme.danger, 48, devicePixelRatioF()));
  failureColumn->addWidget(failureIcon, 0, Qt::AlignHCenter);
  m_failureTitle = new WrappedLabel;
  m_failureTitle->setObjectName(QStringLiteral("process-rules-failure-title"));
  m_failureTitle->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  m_failureTitle->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.text)));
  m_failureTitle->setWordWrap(true);
  m_failureTitle->setAlignment(Qt::AlignHCenter);
  failureColumn->addWidget(m_failureTitle);
  m_failureMessage = new WrappedLabel;
  m_failureMessage->setObjectName(QStringLiteral("process-rules-failure-message"));
  m_failureMessage->setFont(AppTheme::uiFont(13));
  m_failureMessage->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.danger)));
  m_failureMessage->setWordWrap(true);
  m_failureMessage->setAlignment(Qt::AlignHCenter);
  // The failure text can be selected with the mouse, so that a user can copy it.
  m_failureMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failureColumn->addWidget(m_failureMessage);
  body->addWidget(m_failure);

  m_offNotice = new WrappedLabel;
  m_offNotice->setObjectName(QStringLiteral("process-rules-off-notice"));
  m_offNotice->setWordWrap(true);
  m_offNotice->setFont(AppTheme::uiFont(12));
  m_offNotice->setStyleSheet(QStringLiteral("#process-rules-off-notice{color:%1;background:%2;border:1px solid %3;"
                                            "border-radius:8px;padding:8px 12px}")
                                 .arg(AppTheme::css(theme.text), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.10)),
                                      AppTheme::css(AppTheme::withAlpha(theme.accent, 0.45))));
  body->addWidget(m_offNotice);

  m_empty = new QWidget;
  m_empty->setObjectName(QStringLiteral("process-rules-empty"));
  auto *emptyColumn = new QVBoxLayout(m_empty);
  emptyColumn->setContentsMargins(0, 48, 0, 0);
  emptyColumn->setSpacing(10);
  auto *emptyIcon = new QLabel;
  emptyIcon->setPixmap(LucideIcon::pixmap(LucideIcon::nameOf(lucide::cpu), theme.textDim, 56, devicePixelRatioF()));
  emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
  m_emptyTitle = new QLabel;
  m_emptyTitle->setFont(AppTheme::uiFont(16, QFont::DemiBold));
  m_emptyTitle->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.text)));
  emptyColumn->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
  m_emptyBody = new WrappedLabel;
  m_emptyBody->setFont(AppTheme::uiFont(13));
  m_emptyBody->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.textSecondary)));
  m_emptyBody->setWordWrap(true);
  m_emptyBody->setAlignment(Qt::AlignHCenter);
  emptyColumn->addWidget(m_emptyBody);
  auto *emptyButton = filledButton(QStringLiteral("process-rules-add-first"));
  connect(emptyButton, &QPushButton::clicked, this, [this] { showAppPicker(); });
  // refresh() casts this back to QPushButton without a check, so a replacement has to be of that
  // type.
  m_emptyButton = emptyButton;
  emptyColumn->addSpacing(6);
  emptyColumn->addWidget(emptyButton, 0, Qt::AlignHCenter);
  body->addWidget(m_empty);

  m_list = new QWidget;
  m_list->setObjectName(QStringLiteral("process-rules-list"));
  m_list->setAttribute(Qt::WA_StyledBackground);
  m_list->setStyleSheet(QStringLiteral("#process-rules-list{border:1px solid %1;border-radius:10px;background:%2}")
                            .arg(AppTheme::css(theme.hairline), AppTheme::css(theme.cardFill)));
  m_list->setAcceptDrops(true);
  // The list is a plain QWidget, so its drag and drop events are handled in eventFilter() of the
  // screen instead of in a subclass.
  m_list->installEventFilter(this);
  m_rows = new QVBoxLayout(m_list);
  m_rows->setContentsMargins(1, 4, 1, 4);
  m_rows->setSpacing(0);
  body->addWidget(m_list);
  // Takes up the spare height, so that the blocks stay at the top when the content is shorter than
  // the viewport.
  body->addStretch(1);
  // The content gets its layout before it is handed to the scroll area; QScrollArea does not show
  // a widget properly whose layout is added afterwards.
  scroll->setWidget(content);
  root->addWidget(scroll, 1);

  m_switch->setOnChanged([this](bool value) {
    // A failing rollback is logged; the switch shows the stored value again.
    runDetached(m_model->setRoutingEnabled(value), QStringLiteral("process routing switch"));
  });
  connect(m_model, &ProcessRulesPageModel::changed, this, [this] { refresh(); });
  // A node that becomes usable (after a test) is offered as a target at once.
  connect(nodes, &NodesFilterNotifier::changed, m_model, &ProcessRulesPageModel::nodeCandidatesChanged);
  connect(m_model, &ProcessRulesPageModel::message, this,
          [this](const QString &text) { TransientMessage::show(this, text); });
  // The first fill has to come last, since refresh() uses the model and the widgets created above.
  refresh();
}

ProcessRulesScreen::~ProcessRulesScreen() = default;

// Writes the whole state of the page again from the model, so it can run at any time and any
// number of times. It has two outcomes: only the failure message under the toolbar, or the
// readable page with its rows rebuilt.
void ProcessRulesScreen::refresh() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  m_toolbar->setTitle(i18n.trKey(QStringLiteral("nav.processRules")));
  static_cast<ToolbarButton *>(m_addButton)->setLabel(i18n.tr(QStringLiteral("Add rule"), QStringLiteral("添加规则")));
  // Read before anything else from the model: while there is a failure, rules(), routingEnabled()
  // and the getters built on them throw, so the code below the early return must not run.
  const std::optional<QString> failure = m_model->readFailure();
  m_failure->setVisible(failure.has_value());
  m_chip->setVisible(!failure);
  m_addButton->setEnabled(!failure);
  m_intro->setVisible(!failure);
  if (failure) {
    m_failureTitle->setText(i18n.tr(QStringLiteral("The saved process rules could not be read"),
                                    QStringLiteral("无法读取已保存的进程分流规则")));
    m_failureMessage->setText(*failure);
    // Nothing of the readable page shows under the message, not even the
    // outline of an empty notice.
    m_offNotice->hide();
    m_empty->hide();
    m_list->hide();
    // The row widgets stay as they were inside the hidden list. Once reading works again, the next
    // refresh sets the visibility of the three hidden widgets anew and brings the rows up to date.
    return;
  }
  const bool on = m_model->routingEnabled();
  m_chipLabel->setText(on ? i18n.tr(QStringLiteral("Enabled"), QStringLiteral("已启用"))
                          : i18n.tr(QStringLiteral("Disabled"), QStringLiteral("未启用")));
  m_chipLabel->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(on ? theme.active : theme.textSecondary)));
  QColor tint = theme.active;
  // An alpha of 28 out of 255 is about 11 percent, so the chip is only faintly tinted with the
  // colour of its border.
  tint.setAlpha(28);
  m_chip->setStyleSheet(QStringLiteral("#process-rules-master{border:1px solid %1;border-radius:8px;background:%2}")
                            .arg(AppTheme::css(on ? theme.active : theme.hairline), on ? AppTheme::css(tint) : QStringLiteral("transparent")));
  // Set from the stored state and not from the last click, so that a change which was rolled back
  // also disappears from the switch.
  m_switch->setValue(on);
  m_switch->setEnabled(m_model->isSwitchEnabled());
  m_chip->setToolTip(m_model->switchTooltip(i18n));
  m_switch->setToolTip(m_model->switchTooltip(i18n));

  m_introTitle->setText(i18n.tr(QStringLiteral("Process rules override the current policy"),
                                QStringLiteral("进程规则作为当前策略的优先覆盖")));
  m_introBody->setText(m_model->introBody(i18n));
  const std::optional<QString> offNotice = m_model->routingOffNotice(i18n);
  m_offNotice->setText(offNotice.value_or(QString()));
  // An empty label would still draw its border and padding, so it is hidden when there is no
  // notice.
  m_offNotice->setVisible(offNotice.has_value());
  m_emptyTitle->setText(i18n.tr(QStringLiteral("No process rules"), QStringLiteral("暂无进程规则")));
  m_emptyBody->setText(i18n.tr(QStringLiteral("Select an app and configure Proxy, Direct, or Block"),
                               QStringLiteral("点击「添加规则」选择应用并配置代理 / 直连 / 屏蔽")));
  static_cast<QPushButton *>(m_emptyButton)
      ->setText(i18n.tr(QStringLiteral("Add the first rule"), QStringLiteral("添加第一条规则")));
  // Exactly one of the empty state and the list is shown.
  const bool empty = m_model->isEmpty();
  m_empty->setVisible(empty);
  m_list->setVisible(!empty);
  // Also needed when there are no rules: it removes the row of the rule deleted last.
  rebuildRows();
}

// Brings the row widgets in line with the model in three steps: take the old rows out of the
// layout, add one row per rule in model order, then drop what is left. With rows A, B, C and rules
// C, A, D, the widgets of C and A are reused in their new order, D gets a new one and B is
// deleted.
void ProcessRulesScreen::rebuildRows() {
  const QList<ProcessRuleRowView> views = m_model->rows();
  const QStringList targets = m_model->targetOptions();
  // Rows are kept by rule id so a row being used keeps its widgets.
  QHash<QString, ProcessRuleRow *> kept;
  for (const QPointer<ProcessRuleRow> &row : m_rowWidgets) {
    // The pointers are guarded, so a row that was destroyed in the meantime reads as null and is
    // passed over.
    if (row) {
      kept.insert(row->view().rule.id, row.data());
      // Only takes the row out of the layout; it is still a child of the list and is either added
      // again below or deleted at the end.
      m_rows->removeWidget(row);
    }
  }
  m_rowWidgets.clear();
  for (const ProcessRuleRowView &view : views) {
    // take() also removes the entry, so that kept ends up holding just the rows whose rule no
    // longer exists.
    ProcessRuleRow *row = kept.take(view.rule.id);
    if (row != nullptr) {
      row->setView(view, targets);
    } else {
      // The actions run long after this loop, when view no longer exists, so they capture a copy
      // of the id.
      const QString id = view.rule.id;
      ProcessRuleRow::Actions actions;
      actions.change = [this](const ProcessRule &rule) {
        // A row hands over a complete edited rule, so the change goes straight to the rules
        // notifier instead of through one of the single-field edits of the model.
        runDetached(processRulesProvider(m_container).update(rule), QStringLiteral("process rule change"));
      };
      actions.toggle = [this, id] { runDetached(m_model->toggleEnabled(id), QStringLiteral("process rule toggle")); };
      actions.remove = [this, id] {
        // Looks the rule up again at the moment of the click, so that the question shows its
        // present name and nothing opens if it is already gone.
        for (const ProcessRule &rule : m_model->rules()) {
          if (rule.id == id) {
            confirmDelete(rule);
            return;
          }
        }
      };
      row = new ProcessRuleRow(view, targets, std::move(actions));
      connect(row, &ProcessRuleRow::dragRequested, this, [this](ProcessRuleRow *dragged) { startDrag(dragged); });
    }
    m_rows->addWidget(row);
    row->show();
    m_rowWidgets.append(row);
  }
  for (ProcessRuleRow *gone : std::as_const(kept)) {
    // deleteLater() waits for the event loop, and until then the row would stay painted at its old
    // place. Deleting it directly could destroy a row whose own signal or action led to this
    // rebuild.
    gone->hide();
    gone->deleteLater();
  }
}

// Opens the picker without blocking and returns it while it is open. The dialog deletes itself on
// closing, so a caller must not keep the plain pointer beyond that. It receives the target options
// published at this moment.
AppPickerDialog *ProcessRulesScreen::showAppPicker() {
  auto *dialog = new AppPickerDialog(m_container, m_model->targetOptions(), m_browse, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
  return dialog;
}

// Asks before deleting and returns at once; the removal starts only if the dialog is accepted
// later, and cancelling changes nothing.
void ProcessRulesScreen::confirmDelete(const ProcessRule &rule) {
  const DesktopI18nContext i18n(this);
  MessageBoxSpec spec;
  spec.name = QStringLiteral("process-rule-delete-dialog");
  spec.textName = QStringLiteral("process-rule-delete-question");
  spec.title = i18n.tr(QStringLiteral("Delete rule"), QStringLiteral("删除规则"));
  // Put together from parts so that the quotation marks can follow the language: in English the
  // word Delete, a space, the quoted name and a question mark.
  spec.text = i18n.tr(QStringLiteral("Delete"), QStringLiteral("确定要删除")) + QStringLiteral(" ") +
              quoted(ProcessRulesPageModel::displayName(rule), i18n.language()) +
              i18n.tr(QStringLiteral("?"), QStringLiteral("？"));
  spec.buttons = {{QStringLiteral("process-rule-delete-cancel"), i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")),
                   DialogButtonRole::secondary, QDialog::Rejected},
                  {QStringLiteral("process-rule-delete-confirm"), i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除")),
                   DialogButtonRole::destructive, QDialog::Accepted}};
  QDialog *dialog = createMessageBox(this, spec);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Copied because rule is a reference into the caller's data, which may have changed or gone by
  // the time the user answers.
  const QString id = rule.id;
  connect(dialog, &QDialog::accepted, this,
          [this, id] { runDetached(m_model->remove(id), QStringLiteral("process rule delete")); });
  dialog->open();
}

// Starts a move drag for a row and stays in exec() until the drag ends. The reordering itself is
// done by the drop branch of eventFilter(), so the result of exec() is not needed.
void ProcessRulesScreen::startDrag(ProcessRuleRow *dragged) {
  const int index = static_cast<int>(m_rowWidgets.indexOf(dragged));
  // indexOf() gives -1 for a row that is no longer in the list, and there is no valid index to
  // drag then.
  if (index < 0) {
    return;
  }
  auto *mime = new QMimeData;
  mime->setData(QString::fromLatin1(kRowMime), QByteArray::number(index));
  auto *drag = new QDrag(dragged);
  drag->setMimeData(mime);
  // The picture under the pointer gets the smaller of the row width and 480: a row 1200 wide gives
  // 480, one 300 wide gives 300. The height follows in proportion.
  drag->setPixmap(dragged->grab().scaledToWidth(qMin(dragged->width(), 480), Qt::SmoothTransformation));
  drag->exec(Qt::MoveAction);
}

// Returns the position before which a drop at y inserts, from 0 to the number of rows; y is in
// list coordinates, like the row geometry. With three rows 40 high from y = 4, the centres are 23,
// 63 and 103: y = 50 gives 1, and y = 110 passes them all and gives 3, the end.
int ProcessRulesScreen::dropIndexAt(int y) const {
  for (int i = 0; i < m_rowWidgets.size(); ++i) {
    const ProcessRuleRow *row = m_rowWidgets[i];
    if (row != nullptr && y < row->geometry().center().y()) {
      return i;
    }
  }
  return static_cast<int>(m_rowWidgets.size());
}

bool ProcessRulesScreen::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_list) {
    const QString mimeType = QString::fromLatin1(kRowMime);
    // Both kinds have to be accepted: without an accepted enter event, Qt sends the list no move
    // or drop events. Their classes derive from QDropEvent, so one cast serves both.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto *drag = static_cast<QDropEvent *>(event);
      if (drag->mimeData()->hasFormat(mimeType)) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto *drop = static_cast<QDropEvent *>(event);
      if (drop->mimeData()->hasFormat(mimeType)) {
        // Reverses the QByteArray::number() of startDrag().
        const int from = drop->mimeData()->data(mimeType).toInt();
        // The drop index counts the dragged row still in place, as reorder expects.
        runDetached(m_model->reorder(from, dropIndexAt(drop->position().toPoint().y())),
                    QStringLiteral("process rule reorder"));
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  // Other events, and drags in a foreign format, go on to their normal handling.
  return QWidget::eventFilter(watched, event);
}

void ProcessRulesScreen::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The page's own titles, labels and tooltips are set in refresh(), so running it again is enough
  // to show them in the new language.
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
    refresh();
  }
}

} // namespace zarv
