#include "features/policy/widgets/rule_editor.h"

#include "base/text/bounded_text.h"

#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/rule_list_model.h"
#include "features/policy/services/rule_port_fields.h"
#include "features/policy/providers/policy_summary_line.h"
#include "features/policy/widgets/rule_row.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/leading_alignment.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/wrapped_label.h"

#include <QDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>
#include <QMimeData>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace zarv {

namespace {

const QString kRuleRowMime = QStringLiteral("application/x-zarv-rule-index");

// The height the list gives every row while the editor is not shown.
constexpr int kUnmeasuredRowHeight = 80;

QLabel *label(int size, const QColor &color, QFont::Weight weight = QFont::Normal) {
  auto *l = new WrappedLabel;
  l->setFont(AppTheme::uiFont(size, weight));
  l->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(color)));
  l->setWordWrap(true);
  alignLeadingByLayout(l); // a process path or domain sits at the leading edge in either direction
  return l;
}

QPushButton *outlinedButton(const QString &name) {
  const AppTheme theme = AppTheme::dark();
  auto *button = new QPushButton;
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{padding:6px 12px;border-radius:6px;border:1px solid %1;color:%2;"
                                       "background:transparent}QPushButton:hover{background:%3}")
                            .arg(AppTheme::css(theme.hairline), AppTheme::css(theme.accent), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.08))));
  return button;
}

// Draws nothing: each rule in view is its row widget. It tells the list how
// high each row is, from one measuring row and a table of heights.
class RuleRowDelegate : public QStyledItemDelegate {
public:
  RuleRowDelegate(const RuleEditor *editor, QListView *list) : QStyledItemDelegate(list), m_editor(editor), m_list(list) {}
  void paint(QPainter *, const QStyleOptionViewItem &, const QModelIndex &) const override {}
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    const int width = std::max(1, m_list->viewport()->width() - 2 * m_list->spacing());
    return {width, m_editor->rowHeight(index.row(), width)};
  }

private:
  const RuleEditor *m_editor;
  QListView *m_list;
};

} // namespace

RuleEditor::RuleEditor(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("rule-editor"));
  const AppTheme theme = AppTheme::dark();
  m_stack = new QStackedLayout(this);

  m_empty = label(14, theme.textDim);
  m_empty->setObjectName(QStringLiteral("rule-editor-empty"));
  m_empty->setAlignment(Qt::AlignCenter);
  m_stack->addWidget(m_empty);

  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("policy-rule-content"));
  auto *column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 20);
  column->setSpacing(10);

  auto *header = new QHBoxLayout;
  auto *titles = new QVBoxLayout;
  m_name = label(17, theme.text, QFont::Bold);
  m_name->setObjectName(QStringLiteral("policy-editor-name"));
  m_summary = label(12, theme.textSecondary);
  m_summary->setObjectName(QStringLiteral("policy-editor-summary"));
  // A name without a place to break (a stored one may be hundreds of
  // characters of one word) is clipped rather than widening the page.
  for (QLabel *title : {m_name, m_summary}) {
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setMinimumWidth(1);
  }
  titles->addWidget(m_name);
  titles->addWidget(m_summary);
  header->addLayout(titles, 1);
  m_editName = outlinedButton(QStringLiteral("policy-edit-name"));
  header->addWidget(m_editName, 0, Qt::AlignTop);
  column->addLayout(header);

  m_hint = label(12, theme.textSecondary);
  m_hint->setObjectName(QStringLiteral("policy-rule-hint"));
  m_hint->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border:1px solid %3;border-radius:8px;padding:8px}")
                            .arg(AppTheme::css(theme.textSecondary), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.08)),
                                 AppTheme::css(AppTheme::withAlpha(theme.accent, 0.25))));
  column->addWidget(m_hint);
  m_listTitle = label(13, theme.textSecondary, QFont::DemiBold);
  column->addWidget(m_listTitle);

  m_noRules = new QWidget;
  m_noRules->setObjectName(QStringLiteral("policy-no-rules"));
  auto *noRules = new QVBoxLayout(m_noRules);
  m_noRulesText = label(13, theme.textDim);
  m_noRulesText->setAlignment(Qt::AlignCenter);
  noRules->addWidget(m_noRulesText);
  m_addFirst = outlinedButton(QStringLiteral("policy-add-first-rule"));
  noRules->addWidget(m_addFirst, 0, Qt::AlignHCenter);
  column->addWidget(m_noRules);

  // The rules scroll in the list; the header above and the add button below
  // stay in place.
  m_model = new RuleListModel(this);
  m_list = new QListView;
  m_list->setObjectName(QStringLiteral("policy-rule-scroll"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(new RuleRowDelegate(this, m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list->setResizeMode(QListView::Adjust);
  m_list->setSpacing(3);
  m_list->setFocusPolicy(Qt::NoFocus);
  m_list->setStyleSheet(QStringLiteral("QListView{background:transparent;border:none}"));
  m_list->viewport()->setObjectName(QStringLiteral("policy-rule-rows"));
  m_list->viewport()->setAutoFillBackground(false);
  m_list->viewport()->setAcceptDrops(true);
  m_list->viewport()->installEventFilter(this);
  column->addWidget(m_list, 1);

  m_add = outlinedButton(QStringLiteral("policy-add-rule"));
  column->addWidget(m_add, 0, Qt::AlignLeft);
  m_stack->addWidget(content);

  // A rule changed in place may have changed its row's height.
  connect(m_model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex &first, const QModelIndex &last) { relayoutWhenHeightsChanged(first.row(), last.row()); });
  connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { syncRows(); });
  connect(m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { syncRows(); });

  connect(m_addFirst, &QPushButton::clicked, this, [this] { addRule(); });
  connect(m_add, &QPushButton::clicked, this, [this] { addRule(); });
  connect(m_editName, &QPushButton::clicked, this, [this] { editName(); });
  connect(&policyDraftProvider(m_container), &PolicyDraftNotifier::changed, this, [this] { rebuild(); });
  rebuild();
}

RuleEditor::~RuleEditor() = default;

int RuleEditor::rowCount() const { return m_model->rowCount(); }

QWidget *RuleEditor::rowsArea() const { return m_list->viewport(); }

RuleRow *RuleEditor::row(int index) { return index >= 0 && index < m_model->rowCount() ? ensureRow(index) : nullptr; }

quint64 RuleEditor::heightKey(int index, int width) const {
  const Rule &rule = m_model->rule(index);
  // Without a port there is no port problem (most rules): no text to make.
  int problem = 0;
  if (!rule.port.isEmpty()) {
    const RulePortFields fields = splitRulePort(rule.port);
    const QString text = rulePortFieldsProblem(fields.start, fields.end).en;
    if (!text.isEmpty()) {
      problem = m_problemCodes.value(text, 0);
      if (problem == 0) {
        problem = static_cast<int>(m_problemCodes.size()) + 1;
        m_problemCodes.insert(text, problem);
      }
    }
  }
  // (The type's list holds one more entry for a process or catch-all rule,
  // which may widen its field.)
  return (static_cast<quint64>(std::max(0, width)) << 32) | (static_cast<quint64>(problem) << 16) |
         (static_cast<quint64>(rule.type) << 1) | (m_model->isUnreachable(index) ? 1U : 0U);
}

RuleRow &RuleEditor::measureRow() const {
  if (!m_measure) {
    // Made when the list first asks for a height rather than with the page:
    // a row costs some milliseconds, and the page should show at once.
    auto *self = const_cast<RuleEditor *>(this);
    noteRowMade();
    m_measure = std::make_unique<RuleRow>(0, Rule::make(RuleAction::proxy, RuleType::geosite, QString()),
                                          RuleRow::OnChanged(), RuleRow::OnDelete(), self);
    // Here for the page's language. A layout leaves out widgets not shown,
    // so it is shown, far outside the editor where nothing can see or reach
    // it (disabled: no focus lands in it).
    m_measure->setObjectName(QStringLiteral("policy-rule-measure"));
    m_measure->setEnabled(false);
    m_measure->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_measure->move(-100000, -100000);
    m_measure->show();
  }
  return *m_measure;
}

int RuleEditor::rowHeight(int index, int width) const {
  if (index < 0 || index >= m_model->rowCount()) {
    return 0;
  }
  if (!isVisible()) {
    // The list lays out while the page is still being made: nobody sees the
    // rows yet, and the real heights are measured when the editor shows.
    return kUnmeasuredRowHeight;
  }
  // A row's height depends on the width, on the mark, on the type and on the
  // port problem named under it; nothing else in it wraps. The list asks
  // this of every rule each time it lays out: a look-up in a table.
  const quint64 key = heightKey(index, width);
  const auto known = m_heights.constFind(key);
  if (known != m_heights.constEnd()) {
    return *known;
  }
  // The value is left out: it never wraps, and a stored one may be huge.
  Rule shape = m_model->rule(index);
  shape.matchValue.clear();
  RuleRow &measure = measureRow();
  measure.setRule(1, shape);
  measure.setUnreachable(m_model->isUnreachable(index));
  measure.ensurePolished();
  int height = measure.hasHeightForWidth() ? measure.heightForWidth(width) : -1;
  if (height <= 0) {
    height = measure.sizeHint().height();
  }
  m_heights.insert(key, height);
  return height;
}

bool RuleEditor::mayMakeRow() const { return m_rowsMadeThisTurn == 0; }

void RuleEditor::noteRowMade() const {
  // A new row costs some milliseconds (its selectors, their style, at
  // first the fonts): a view that needs many (the page just opened) gets
  // one per turn of the event loop, the others on the turns after.
  if (m_rowsMadeThisTurn++ == 0) {
    QTimer::singleShot(0, this, [this] { m_rowsMadeThisTurn = 0; });
  }
}

RuleRow *RuleEditor::makeRow() {
  noteRowMade();
  // Made in the rows area, so it is polished once, there. Changes and the
  // delete button name the rule the row shows at that moment.
  auto *r = new RuleRow(
      0, Rule(), [this](const Rule &changed) { policyDraftProvider(m_container).updateRule(changed.id, changed); },
      [this](const QString &id) { policyDraftProvider(m_container).deleteRule(id); }, m_list->viewport());
  connect(r, &RuleRow::dragRequested, this, [this](RuleRow *dragged) { startDrag(dragged); });
  return r;
}

void RuleEditor::place(RuleRow *row, int index) {
  row->setUnreachable(m_model->isUnreachable(index));
  const QRect rect = m_list->visualRect(m_model->index(index));
  if (row->geometry() != rect) {
    row->setGeometry(rect);
  }
  if (row->isHidden()) {
    row->show();
  }
}

RuleRow *RuleEditor::ensureRow(int index) {
  const Rule &rule = m_model->rule(index);
  const auto bound = m_rowsById.find(rule.id);
  if (bound != m_rowsById.end() && bound->widget) {
    bound->index = index;
    if (bound->widget->position() != index + 1 || !(bound->widget->rule() == rule)) {
      bound->widget->setRule(index + 1, rule);
    }
    return bound->widget;
  }
  RuleRow *r = nullptr;
  while (r == nullptr && !m_spare.isEmpty()) {
    r = m_spare.takeLast();
  }
  if (r == nullptr) {
    r = makeRow();
  }
  r->bind(index + 1, rule);
  m_rowsById.insert(rule.id, BoundRow{r, index});
  place(r, index);
  return r;
}

void RuleEditor::queueSync() {
  if (!m_syncQueued) {
    m_syncQueued = true;
    QTimer::singleShot(0, this, [this] { syncRows(); });
  }
}

void RuleEditor::relayout() {
  m_relayoutQueued = false;
  m_list->doItemsLayout();
  syncRows();
}

void RuleEditor::relayoutWhenHeightsChanged(int first, int last) {
  if (m_relayoutQueued || m_list->isHidden()) {
    return;
  }
  const int width = std::max(1, m_list->viewport()->width() - 2 * m_list->spacing());
  for (int i = std::max(0, first); i <= last && i < m_model->rowCount(); ++i) {
    if (m_list->visualRect(m_model->index(i)).height() != rowHeight(i, width)) {
      m_relayoutQueued = true;
      QTimer::singleShot(0, this, [this] { relayout(); });
      return;
    }
  }
}

void RuleEditor::syncRows() {
  m_syncQueued = false;
  if (!isVisible()) {
    // Nobody sees rows now: they are made or brought up to date when the
    // editor shows (see showEvent).
    return;
  }
  const int count = m_model->rowCount();
  // The rules in view, and one before and after them: a scroll by a line
  // shows a row already made.
  QHash<QString, int> wanted;
  int first = 0;
  int last = -1;
  if (count > 0 && !m_list->isHidden()) {
    const int bottom = m_list->viewport()->height();
    // The first rule whose row reaches into view: rows lie top to bottom.
    int low = 0;
    int high = count;
    while (low < high) {
      const int middle = low + (high - low) / 2;
      if (m_list->visualRect(m_model->index(middle)).bottom() < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    first = std::max(0, low - 1);
    for (last = first; last < count - 1; ++last) {
      if (m_list->visualRect(m_model->index(last)).top() > bottom) {
        break;
      }
    }
    for (int i = first; i <= last; ++i) {
      wanted.insert(m_model->rule(i).id, i);
    }
  }
  // The rows of rules that left the view (or the policy) are free for the
  // rules coming into it; hidden only when none takes them.
  m_spare.removeIf([](const QPointer<RuleRow> &spare) { return spare.isNull(); });
  for (auto it = m_rowsById.begin(); it != m_rowsById.end();) {
    if (wanted.contains(it.key())) {
      ++it;
      continue;
    }
    if (it->widget) {
      it->widget->detach();
      m_spare.append(it->widget);
    }
    it = m_rowsById.erase(it);
  }
  bool remeasured = false;
  for (int i = first; i <= last; ++i) {
    if (!m_rowsById.contains(m_model->rule(i).id) && m_spare.isEmpty() && !mayMakeRow()) {
      queueSync();
      continue;
    }
    RuleRow *row = ensureRow(i);
    place(row, i);
    // A row in view is the last word on its height: where it differs from
    // the measured one, the table takes it and the list lays out again.
    const QRect rect = m_list->visualRect(m_model->index(i));
    const int actual = row->heightForWidth(rect.width());
    if (actual > 0 && actual != rect.height()) {
      m_heights.insert(heightKey(i, rect.width()), actual);
      remeasured = true;
    }
  }
  for (const QPointer<RuleRow> &spare : std::as_const(m_spare)) {
    if (spare && !spare->isHidden()) {
      spare->hide();
    }
  }
  if (remeasured && !m_relayoutQueued) {
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] { relayout(); });
  }
}

void RuleEditor::rebuild() {
  const DesktopI18nContext i18n(this);
  const auto draft = policyDraftProvider(m_container).value();
  m_empty->setText(i18n.tr(QStringLiteral("Select a policy from the left"), QStringLiteral("请从左侧选择一个策略")));
  if (!draft) {
    m_model->setRules({});
    m_stack->setCurrentIndex(0);
    syncRows();
    return;
  }
  m_stack->setCurrentIndex(1);
  const Policy &policy = *draft->policy;
  // A stored name or description of any length is cut before the labels
  // lay it out.
  m_name->setText(shownName(policy.name));
  m_summary->setText(policySummaryLine(shownName(policy.description), policy.ruleCount(), i18n.language()));
  m_editName->setText(i18n.tr(QStringLiteral("Edit name"), QStringLiteral("编辑名称")));
  // The mark is a left-to-right symbol: kept in a run of its own, it does not
  // make an Arabic hint read left to right.
  m_hint->setText(leftToRightRun(QStringLiteral("ⓘ")) + QStringLiteral("  ") +
                  i18n.tr(QStringLiteral("Rules match from top to bottom and stop at the first match. Drag ☰ to reorder."),
                          QStringLiteral("规则从上到下匹配，命中即停止。拖动 ☰ 可以调整顺序。")));
  m_listTitle->setText(i18n.tr(QStringLiteral("Rule list"), QStringLiteral("规则列表")));
  m_noRulesText->setText(i18n.tr(QStringLiteral("This policy has no rules"), QStringLiteral("此策略暂无规则")));
  m_addFirst->setText(i18n.tr(QStringLiteral("Add the first rule"), QStringLiteral("添加第一条规则")));
  m_add->setText(QStringLiteral("＋ ") + i18n.tr(QStringLiteral("Add rule"), QStringLiteral("添加规则")));
  m_noRules->setVisible(policy.rules.isEmpty());
  m_list->setVisible(!policy.rules.isEmpty());

  // Rules changed in place are told per row (their rows keep what their
  // inputs hold, and the list lays out again only where a height changed);
  // any other change resets the list, which lays out on its next use.
  m_model->setRules(policy.rules);
  syncRows();
}

void RuleEditor::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The page comes up first; the heights and the rows on the turns after.
  if (!m_relayoutQueued) {
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] { relayout(); });
  }
}

void RuleEditor::addRule() {
  policyDraftProvider(m_container)
      .addRule(Rule::make(RuleAction::proxy, RuleType::geosite, QString(), RuleDnsMode::automatic,
                          QUuid::createUuid().toString(QUuid::WithoutBraces)));
}

void RuleEditor::applyNameDialog(const QString &name, const QString &description) {
  PolicyDraftNotifier &draft = policyDraftProvider(m_container);
  if (!draft.value()) {
    return;
  }
  Policy::Changes changes;
  // Direction controls would make the name read otherwise than it is.
  const QString typed = withoutBidiControls(name).trimmed();
  if (!typed.isEmpty()) {
    changes.name = typed;
  }
  changes.description = withoutBidiControls(description).trimmed();
  draft.update(draft.value()->policy->copyWith(changes));
}

void RuleEditor::editName() {
  const auto draft = policyDraftProvider(m_container).value();
  if (!draft) {
    return;
  }
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  auto *dialog = new QDialog(window());
  dialog->setObjectName(QStringLiteral("policy-edit-dialog"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(i18n.tr(QStringLiteral("Edit policy details"), QStringLiteral("编辑策略信息")));
  dialog->setStyleSheet(QStringLiteral("QDialog{background:%1}QLabel{color:%2}QLineEdit{background:%3;color:%4;"
                                       "border:1px solid %5;border-radius:6px;padding:5px}")
                            .arg(AppTheme::css(theme.surface), AppTheme::css(theme.textSecondary), AppTheme::css(theme.cardFill), AppTheme::css(theme.text),
                                 AppTheme::css(theme.hairline)));
  auto *column = new QVBoxLayout(dialog);
  auto *title = label(16, theme.text, QFont::DemiBold);
  title->setText(dialog->windowTitle());
  column->addWidget(title);
  auto *nameLabel = new QLabel(i18n.tr(QStringLiteral("Name"), QStringLiteral("名称")));
  // A stored name longer than a name may be is offered cut to that length.
  // Shown without emoji presentation selectors, which would cut a flag
  // sequence into pieces; what the user does not touch keeps them.
  const QString storedName = cutToCharacters(draft->policy->name, kMaxNameLength);
  auto *name = new QLineEdit(drawnEmojiText(storedName));
  name->setObjectName(QStringLiteral("policy-edit-name-input"));
  auto *descriptionLabel =
      new QLabel(i18n.tr(QStringLiteral("Description (optional)"), QStringLiteral("描述（可选）")));
  auto *description = new QLineEdit(cutToCharacters(draft->policy->description, kMaxDescriptionLength));
  description->setObjectName(QStringLiteral("policy-edit-description-input"));
  for (QWidget *w : {static_cast<QWidget *>(nameLabel), static_cast<QWidget *>(name),
                     static_cast<QWidget *>(descriptionLabel), static_cast<QWidget *>(description)}) {
    column->addWidget(w);
  }
  name->setMinimumWidth(340);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  auto *cancel = outlinedButton(QStringLiteral("policy-edit-cancel"));
  cancel->setText(i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")));
  auto *save = outlinedButton(QStringLiteral("policy-edit-save"));
  save->setText(i18n.tr(QStringLiteral("Save"), QStringLiteral("保存")));
  styleDialogButton(cancel, DialogButtonRole::secondary);
  styleDialogButton(save, DialogButtonRole::primary);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  column->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
  QPointer<RuleEditor> self(this);
  connect(save, &QPushButton::clicked, dialog, [self, dialog, name, description, storedName] {
    if (self) {
      self->applyNameDialog(storedEmojiText(storedName, name->text()), description->text());
    }
    dialog->accept();
  });
  dialog->open();
}

void RuleEditor::startDrag(RuleRow *dragged) {
  const int index = m_model->rowOf(dragged->rule().id);
  if (index < 0) {
    return;
  }
  auto *mime = new QMimeData;
  mime->setData(kRuleRowMime, QByteArray::number(index));
  auto *drag = new QDrag(dragged);
  drag->setMimeData(mime);
  drag->setPixmap(dragged->grab().scaledToWidth(qMin(dragged->width(), 480), Qt::SmoothTransformation));
  drag->exec(Qt::MoveAction);
}

int RuleEditor::dropIndexAt(int y) const {
  // The first rule whose row's middle lies below `y`: rows lie top to bottom.
  int low = 0;
  int high = m_model->rowCount();
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (y < m_list->visualRect(m_model->index(middle)).center().y()) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

bool RuleEditor::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_list->viewport() && event->type() == QEvent::Resize && !m_relayoutQueued) {
    // The rows take the new width at once (the list itself would wait a
    // moment), heights measured at that width, then the rows in view.
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] { relayout(); });
  }
  if (watched == m_list->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto *drag = static_cast<QDropEvent *>(event);
      if (drag->mimeData()->hasFormat(kRuleRowMime)) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto *drop = static_cast<QDropEvent *>(event);
      if (drop->mimeData()->hasFormat(kRuleRowMime)) {
        const int from = drop->mimeData()->data(kRuleRowMime).toInt();
        // The drop index counts the dragged row still in place, which is what
        // the draft's reorder expects.
        policyDraftProvider(m_container).reorder(from, dropIndexAt(drop->position().toPoint().y()));
        drop->acceptProposedAction();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void RuleEditor::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    // Selector widths, and so the heights, depend on the language.
    m_heights.clear();
    rebuild();
    relayout();
  }
}

} // namespace zarv
