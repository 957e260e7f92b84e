/*
 * Shows the policies as two sections of tiles, built-in and custom, and turns clicks into work on
 * the page's shared providers. State flows one way: a click starts a detached coroutine, which
 * asks its question where one is needed and then changes a provider or calls the page actions. The
 * providers' change signals queue one rebuild, which throws the old tiles away and makes new ones
 * from the current values. Tiles therefore hold no state of their own. A coroutine can outlive the
 * panel, so each checks its guarded pointer after a wait before it touches the panel again.
 */
#include "features/policy/widgets/policy_list_panel.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_page_actions.h"
#include "features/policy/providers/policy_save_flag.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/policy/widgets/policy_discard_dialog.h"
#include "shared/widgets/flow_layout.h"
#include "shared/widgets/lucide_icon.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/spinner_view.h"
#include "shared/widgets/wrapped_label.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {

namespace {

QLabel *sectionTitle(const QString &text) {
  auto *l = new QLabel(text);
  l->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  l->setStyleSheet(QStringLiteral("color:%1;padding:10px 4px 4px 4px").arg(AppTheme::css(AppTheme::dark().textDim)));
  return l;
}

// Returned without a parent, like the titles and tiles: adding it to the column hands it to the
// content widget, which owns it from then on.
QPushButton *panelButton(const QString &name, const QString &text) {
  const AppTheme theme = AppTheme::dark();
  auto *b = new QPushButton(text);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:6px 8px;border:none;border-radius:6px;color:%1;"
                                  "background:transparent}QPushButton:hover{background:%2}"
                                  "QPushButton:disabled{color:%3}")
                       .arg(AppTheme::css(theme.accent), AppTheme::css(AppTheme::withAlpha(theme.accent, 0.08)), AppTheme::css(theme.textDim)));
  return b;
}

// A tile that selects its policy when pressed outside its buttons.
class PolicyTile : public QWidget {
public:
  PolicyTile(std::function<void()> onPressed) : m_onPressed(std::move(onPressed)) {
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
  }

protected:
  // Accepting the press stops it from travelling on to the parent widgets. The selection itself
  // waits for the release.
  void mousePressEvent(QMouseEvent *event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent *event) override {
    // Letting go outside the tile cancels the press, as with an ordinary button. An empty callback
    // is skipped because calling an empty std::function throws.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onPressed) {
      m_onPressed();
    }
  }

private:
  std::function<void()> m_onPressed;
};

} // namespace

// The container is kept by reference and must outlive the panel and the coroutines started here,
// which hold its address. The actions are shared, so a running coroutine keeps them alive after
// the panel is gone.
PolicyListPanel::PolicyListPanel(AppContainer &container, std::shared_ptr<PolicyPageActions> actions,
                                 ShowMessage showMessage, QWidget *parent)
    : QWidget(parent), m_container(container), m_actions(std::move(actions)), m_showMessage(std::move(showMessage)) {
  setObjectName(QStringLiteral("policy-list-panel"));
  // The fixed width sets the room for a name: 192 less the column's margins of 8 and 8 leaves 176
  // for a tile. The tile's own margins (6 and 4), a 16 wide icon and the gap of 6 leave about 144
  // for the name and buttons, less when a scroll bar shows.
  setFixedWidth(192);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea;
  // The content takes the width of the viewport, so long names must wrap inside it; with the
  // horizontal bar off, anything wider would be cut.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_content = new QWidget;
  m_column = new QVBoxLayout(m_content);
  m_column->setContentsMargins(8, 4, 8, 8);
  m_column->setSpacing(2);
  scroll->setWidget(m_content);
  outer->addWidget(scroll);

  // Several providers change together (a save republishes the list and the
  // draft); one rebuild after them is enough.
  const auto queue = [this] {
    // The flag lets the first signal of a burst start the timer and the others pass: three signals
    // in one turn give one rebuild. Running from the event loop also means a tile is not replaced
    // while its own click handler is still on the stack.
    if (!m_rebuildQueued) {
      m_rebuildQueued = true;
      QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a change signalled while it runs queues another one.
        // Cleared afterwards, that change would be lost.
        m_rebuildQueued = false;
        rebuild();
      });
    }
  };
  connect(&policyListProvider(m_container), &PolicyListNotifier::changed, this, queue);
  connect(&selectedPolicyIdProvider(m_container), &PolicyIdHolder::changed, this, queue);
  connect(&activePolicyProvider(m_container), &ResolvedPolicy::changed, this, queue);
  connect(&activatingPolicyIdProvider(m_container), &PolicyIdHolder::changed, this, queue);
  connect(&policySaveInProgressProvider(m_container), &PolicySaveFlag::changed, this, queue);
  connect(&policyDraftProvider(m_container), &PolicyDraftNotifier::changed, this, queue);
  // The tiles come on the next turn of the event loop: the page they are on
  // is being made now, and its first layout would otherwise measure them
  // (and load the fonts their marks need) in the same turn.
  queue();
}

// Builds the column anew from the providers and compares nothing with the old tiles. Whatever a
// tile must keep showing has to live in a provider, or it is gone after the next change.
void PolicyListPanel::rebuild() {
  // The old tiles leave the panel now and are deleted after this turn: a
  // language change that rebuilds the panel is still on its way to their
  // children.
  while (QLayoutItem *item = m_column->takeAt(0)) {
    // The stretch at the end of the column is an item without a widget; for it there is only the
    // item to delete.
    if (QWidget *widget = item->widget()) {
      widget->hide();
      // New tiles reuse the object names of the old ones. Without a parent the old ones can no
      // longer be found under the panel by those names while they wait to be deleted.
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    // takeAt() gives the item to the caller, and deleting it does not delete the widget it held.
    delete item;
  }
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  PolicyListNotifier &list = policyListProvider(m_container);
  const std::optional<QList<Policy>> policies = list.value();
  // Without a list the message stands alone: no sections, and no buttons to restore or create.
  // When the provider has no error either, the text ends after the heading.
  if (!policies) {
    auto *failed = new WrappedLabel;
    failed->setObjectName(QStringLiteral("policy-list-error"));
    failed->setWordWrap(true);
    failed->setStyleSheet(QStringLiteral("color:%1").arg(AppTheme::css(theme.danger)));
    failed->setText(withReasonColon(i18n.tr(QStringLiteral("Failed to load"), QStringLiteral("加载失败"))) +
                    (list.error() ? userMessage(list.error()) : QString()));
    m_column->addWidget(failed);
    m_column->addStretch();
    return;
  }
  // Read once for the whole pass, so that all tiles are drawn from the same state.
  const std::optional<qint64> selected = selectedPolicyIdProvider(m_container).value();
  const std::optional<Policy> active = activePolicyProvider(m_container).value();
  const std::optional<qint64> activating = activatingPolicyIdProvider(m_container).value();
  const bool saving = policySaveInProgressProvider(m_container).value();
  // `activating` is tested before it is compared because two empty optionals are equal. With
  // policy 7 being activated, tile 7 gets both flags and shows the spinner, while tile 3 gets only
  // `anyActivating` and has its button disabled.
  const auto add = [&](const Policy &p) {
    m_column->addWidget(tile(p, p.id == selected, active && active->id == p.id, activating && activating == p.id,
                             activating.has_value(), saving));
  };

  m_column->addWidget(sectionTitle(i18n.tr(QStringLiteral("Built-in policies"), QStringLiteral("内置策略"))));
  // The list is walked once per section, so the policies keep the provider's order within each.
  for (const Policy &p : *policies) {
    if (p.isBuiltin) {
      add(p);
    }
  }
  auto *restore = panelButton(QStringLiteral("restore-built-in-policies"),
                              i18n.tr(QStringLiteral("Restore built-ins"), QStringLiteral("还原内置策略")));
  // Restoring waits until no activation is running; the change of the activating id rebuilds the
  // panel and enables the button again.
  restore->setEnabled(!activating.has_value());
  connect(restore, &QPushButton::clicked, this, [this] { confirmRestoreBuiltins(); });
  m_column->addWidget(restore);

  m_column->addWidget(sectionTitle(i18n.tr(QStringLiteral("Custom policies"), QStringLiteral("自定义策略"))));
  bool anyCustom = false;
  for (const Policy &p : *policies) {
    if (!p.isBuiltin) {
      anyCustom = true;
      add(p);
    }
  }
  if (!anyCustom) {
    auto *none = new QLabel(i18n.tr(QStringLiteral("No custom policies"), QStringLiteral("暂无自定义策略")));
    none->setObjectName(QStringLiteral("no-custom-policies"));
    none->setStyleSheet(QStringLiteral("color:%1;padding:4px 8px").arg(AppTheme::css(theme.textDim)));
    m_column->addWidget(none);
  }
  auto *create = panelButton(QStringLiteral("new-policy"),
                             QStringLiteral("＋ ") + i18n.tr(QStringLiteral("New policy"), QStringLiteral("新建策略")));
  connect(create, &QPushButton::clicked, this, [this] { createNew(); });
  m_column->addWidget(create);
  // Takes the spare height, so the tiles stay together at the top.
  m_column->addStretch();
}

// Makes one tile from the flags it is given. `selected` is the policy chosen on the page and
// `active` the one in use; they are independent, so one tile can have a bold name while another
// has the green label.
QWidget *PolicyListPanel::tile(const Policy &policy, bool selected, bool active, bool activating, bool anyActivating,
                               bool saving) {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  // A policy without an id counts as 0 in the object names and when its tile is pressed.
  const qint64 id = policy.id.value_or(0);
  // The id is captured by value: `policy` refers to an element of the list local to rebuild(),
  // which is gone by the time of a click. The button handlers below copy the whole policy for the
  // same reason.
  auto *t = new PolicyTile([this, id] { select(id); });
  t->setObjectName(QStringLiteral("policy-tile-%1").arg(id));
  t->setProperty("selected", selected);
  t->setStyleSheet(QStringLiteral("PolicyTile{border-radius:6px;background:%1}")
                       .arg(selected ? AppTheme::css(AppTheme::withAlpha(theme.accent, 0.16)) : QStringLiteral("transparent")));
  auto *row = new QHBoxLayout(t);
  row->setContentsMargins(6, 5, 4, 5);
  row->setSpacing(6);
  auto *emoji = new QLabel;
  // An empty icon name means there is no drawn icon for this emoji, and the stored text is shown
  // as it is.
  if (const QString icon = policyIconName(policy.emoji); !icon.isEmpty()) {
    emoji->setPixmap(LucideIcon::pixmap(icon, theme.textSecondary, 16, emoji->devicePixelRatioF()));
  } else {
    emoji->setText(policy.emoji);
  }
  row->addWidget(emoji, 0, Qt::AlignTop);
  // The name and, after it, the buttons; the buttons go onto a line of their
  // own when the name needs the width (a longer name, another language), so
  // the name is cut only when two whole lines cannot hold it.
  auto *flow = new FlowLayout(nullptr, 6, 2);
  auto *name = new OverflowTooltipText(policy.name);
  name->setObjectName(QStringLiteral("policy-tile-name"));
  // A name longer than the panel is wide goes on onto a second line.
  name->setMaxLines(2);
  name->setFont(AppTheme::uiFont(13, selected ? QFont::DemiBold : QFont::Normal));
  name->setTextColor(selected ? theme.text : theme.textSecondary);
  name->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  flow->addWidget(name);
  auto *buttons = new QWidget;
  buttons->setObjectName(QStringLiteral("policy-tile-buttons"));
  buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto *buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(2);
  // Pushes the buttons to the trailing edge of whatever width their line gets.
  buttonRow->addStretch(1);
  auto *activate = new QPushButton;
  activate->setObjectName(QStringLiteral("activate-policy-%1").arg(id));
  activate->setFont(AppTheme::uiFont(11, QFont::DemiBold));
  activate->setCursor(Qt::PointingHandCursor);
  const QColor color = active ? QColor(0x34, 0xc7, 0x59) : theme.accent;
  // While this policy is being activated a spinner stands where its label was.
  SpinnerView::setButtonBusy(activate, activating,
                             active ? i18n.trKey(QStringLiteral("policy.active")) : i18n.trKey(QStringLiteral("policy.activate")),
                             12);
  if (SpinnerView *spinner = SpinnerView::buttonSpinner(activate)) {
    spinner->setColor(color);
  }
  activate->setStyleSheet(QStringLiteral("QPushButton{border:none;padding:2px 4px;color:%1;background:transparent}"
                                         "QPushButton:disabled{color:%2}")
                              .arg(AppTheme::css(color), AppTheme::css(theme.textDim)));
  // One activation at a time: while any runs, the buttons of all tiles are disabled. The active
  // policy's button otherwise stays enabled, and pressing it calls activate() again.
  activate->setEnabled(!anyActivating);
  connect(activate, &QPushButton::clicked, this, [this, policy] { this->activate(policy); });
  buttonRow->addWidget(activate);
  // The delete button is left out rather than disabled. A custom policy loses it while a save or
  // an activation runs and gets it back with the rebuild that follows the end of either.
  if (!policy.isBuiltin && !active && !anyActivating && !saving) {
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("delete-policy-%1").arg(id));
    remove->setText(QStringLiteral("✕"));
    remove->setAutoRaise(true);
    remove->setToolTip(i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除")));
    remove->setStyleSheet(QStringLiteral("QToolButton{color:%1;border:none;padding:0 2px}").arg(AppTheme::css(theme.danger)));
    connect(remove, &QToolButton::clicked, this, [this, policy] { confirmDelete(policy); });
    buttonRow->addWidget(remove);
  }
  flow->addWidget(buttons);
  row->addLayout(flow, 1);
  return t;
}

// Changes the selected policy once the unsaved-changes guard agrees. The tile is not marked here;
// the new id makes the provider signal, and the rebuild marks it.
void PolicyListPanel::select(qint64 id) {
  const auto draft = policyDraftProvider(m_container).value();
  // Pressing the policy already in the editor asks nothing. A draft whose policy has no id never
  // equals `id`, so leaving it goes through the guard.
  if (draft && draft->policy->id == id) {
    return;
  }
  // The coroutine gets what it needs as parameters, not as captures. Parameters are copied into
  // its frame, while captures live in the lambda object, which is gone after this statement
  // although the coroutine may still be waiting.
  QPointer<PolicyListPanel> self(this);
  runDetached(
      [](QPointer<PolicyListPanel> self, AppContainer *container, qint64 id) -> QCoro::Task<void> {
        const bool allowed = co_await policyEditorActionsProvider(*container).confirmDiscard(self.data());
        if (allowed && self) {
          selectedPolicyIdProvider(*container).setValue(id);
        }
      }(self, &m_container, id),
      QStringLiteral("select policy"));
}

// Asks nothing and leaves the selection alone. The spinner and the disabled buttons come from the
// activating id's provider, not from this method.
void PolicyListPanel::activate(const Policy &policy) {
  QPointer<PolicyListPanel> self(this);
  runDetached(
      [](QPointer<PolicyListPanel> self, std::shared_ptr<PolicyPageActions> actions, ShowMessage show,
         Policy policy) -> QCoro::Task<void> {
        try {
          co_await actions->activate(policy);
        } catch (...) {
          // The message is dropped when the panel has gone in the meantime. current_exception()
          // has to be read inside the handler; after it there is no exception to describe.
          if (self) {
            show(userMessage(std::current_exception()));
          }
        }
      }(self, m_actions, m_showMessage, policy),
      QStringLiteral("activate policy"));
}

void PolicyListPanel::createNew() {
  QPointer<PolicyListPanel> self(this);
  runDetached(
      [](QPointer<PolicyListPanel> self, AppContainer *container) -> QCoro::Task<void> {
        // The guard comes first because startNew() puts another policy in place of the current
        // draft.
        const bool allowed = co_await policyEditorActionsProvider(*container).confirmDiscard(self.data());
        if (!allowed || !self) {
          co_return;
        }
        // Made after the wait, so the new policy's name and description are in the language of
        // this moment.
        const DesktopI18nContext i18n(self.data());
        policyDraftProvider(*container)
            .startNew(PolicyPageActions::newPolicy(
                i18n.tr(QStringLiteral("New policy"), QStringLiteral("新建策略")),
                i18n.tr(QStringLiteral("Custom routing rules"), QStringLiteral("自定义分流规则"))));
      }(self, &m_container),
      QStringLiteral("new policy"));
}

// May ask two questions: first whether to delete, then, if this policy is in the editor, whether
// its unsaved changes may go. Answering no to either leaves the policy in place.
void PolicyListPanel::confirmDelete(const Policy &policy) {
  QPointer<PolicyListPanel> self(this);
  runDetached(
      [](QPointer<PolicyListPanel> self, AppContainer *container, std::shared_ptr<PolicyPageActions> actions,
         ShowMessage show, Policy policy) -> QCoro::Task<void> {
        const DesktopI18nContext i18n(self.data());
        // A named value: temporaries inside a co_await expression are not safe
        // with this compiler.
        const PolicyConfirmTexts texts{QStringLiteral("policy-delete-dialog"),
                                            i18n.tr(QStringLiteral("Delete policy"), QStringLiteral("删除策略")),
                                            i18n.tr(QStringLiteral("Delete"), QStringLiteral("确定要删除")) +
                                                QStringLiteral(" ") + quoted(policy.name, i18n.language()) +
                                                i18n.tr(QStringLiteral("?"), QStringLiteral("？")),
                                            i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")),
                                            i18n.tr(QStringLiteral("Delete"), QStringLiteral("删除")), true};
        const bool yes = co_await askPolicyConfirm(self.data(), texts);
        if (!yes || !policy.id || !self) {
          co_return;
        }
        // Read after the answer, since the draft and the selection may have changed while the
        // question was open.
        const auto draft = policyDraftProvider(*container).value();
        // Either the selection or the draft is enough. Deleting 5 while 3 is selected and drafted
        // skips the second question; with 5 in either place it is asked. `policy.id` is known to
        // be set here, so an empty selection cannot match it.
        const bool edited = selectedPolicyIdProvider(*container).value() == policy.id ||
                            (draft && draft->policy->id == policy.id);
        if (edited) {
          const bool allowed = co_await policyEditorActionsProvider(*container).confirmDiscard(self.data());
          if (!allowed || !self) {
            co_return;
          }
        }
        try {
          co_await actions->remove(policy);
        } catch (...) {
          if (self) {
            show(withReasonColon(
                     DesktopI18nContext(self.data()).tr(QStringLiteral("Delete failed"), QStringLiteral("删除失败"))) +
                 userMessage(std::current_exception()));
          }
        }
      }(self, &m_container, m_actions, m_showMessage, policy),
      QStringLiteral("delete policy"));
}

// Confirms the restore first, so that a cancel never reaches the unsaved changes. Unlike deleting,
// it then goes through the guard whichever policy is open, a custom one included.
void PolicyListPanel::confirmRestoreBuiltins() {
  QPointer<PolicyListPanel> self(this);
  runDetached(
      [](QPointer<PolicyListPanel> self, AppContainer *container, std::shared_ptr<PolicyPageActions> actions,
         ShowMessage show) -> QCoro::Task<void> {
        const DesktopI18nContext i18n(self.data());
        const PolicyConfirmTexts texts{
                QStringLiteral("policy-restore-dialog"),
                i18n.tr(QStringLiteral("Restore built-in policies"), QStringLiteral("还原内置策略")),
                i18n.tr(QStringLiteral("All built-in policies will return to their default rules. Custom policies "
                                       "will stay unchanged."),
                        QStringLiteral("所有内置策略将恢复默认规则；自建策略不会改变。")),
                i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")),
                i18n.tr(QStringLiteral("Restore"), QStringLiteral("还原")), false};
        const bool yes = co_await askPolicyConfirm(self.data(), texts);
        if (!yes || !self) {
          co_return;
        }
        const bool allowed = co_await policyEditorActionsProvider(*container).confirmDiscard(self.data());
        if (!allowed || !self) {
          co_return;
        }
        try {
          co_await actions->restoreBuiltins();
          // Success is told in words because the tiles show no rules and may look the same as
          // before.
          if (self) {
            show(DesktopI18nContext(self.data())
                     .tr(QStringLiteral("Built-in policies restored"), QStringLiteral("内置策略已还原")));
          }
        } catch (...) {
          if (self) {
            show(withReasonColon(
                     DesktopI18nContext(self.data()).tr(QStringLiteral("Restore failed"), QStringLiteral("还原失败"))) +
                 userMessage(std::current_exception()));
          }
        }
      }(self, &m_container, m_actions, m_showMessage),
      QStringLiteral("restore built-in policies"));
}

// The tiles' texts are fixed when they are made, so a new language needs new tiles. This rebuild
// runs at once; one already queued still follows and does no harm.
void PolicyListPanel::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) {
    rebuild();
  }
}

} // namespace zarv
