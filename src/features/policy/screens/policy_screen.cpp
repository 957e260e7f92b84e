/*
 * Builds the policies page (toolbar, list panel and rule editor) and runs its save, export and
 * import. The draft and the save flag in the container are the shared state: a change of either
 * runs refreshToolbar, which derives the labels, visibility and actions of the buttons from them.
 * Saving and importing are detached coroutines that can outlast the page, so they hold it by a
 * guarded pointer and test that again after a wait. An import ends as a draft, which the ordinary
 * save then stores.
 */
#include "features/policy/screens/policy_screen.h"

#include "base/text/bounded_text.h"

#include "base/async/worker_task.h"

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_page_actions.h"
#include "features/policy/providers/policy_save_flag.h"
#include "features/policy/services/policy_config_codec.h"
#include "features/policy/services/policy_connection.h"
#include "features/policy/widgets/policy_list_panel.h"
#include "features/policy/widgets/rule_editor.h"
#include "shared/help/feature_help_topic.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/feature_help_button.h"
#include "shared/widgets/file_dialogs.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"

#include <QCoroTask>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Both choosers return the path, and the page takes an empty one as cancelled.
PolicyFileDialogs platformDialogs() {
  return PolicyFileDialogs{
      [](QWidget *parent, const QString &title, const QString &filter, const QString &suggested) {
        return chooseFileToSave(parent, title, filter, suggested);
      },
      [](QWidget *parent, const QString &title, const QString &filter) {
        return chooseFileToOpen(parent, title, filter);
      }};
}

// The toolbar's status names the policy in a line that must leave room for
// the buttons: a longer name is cut there (the editor shows it whole).
constexpr qsizetype kStatusNameLength = 64;

} // namespace

// The actions are given m_connection, as the parameter has been moved from by then; m_connection
// must therefore stay declared before m_actions. They are shared because a running save holds on
// to them after the page has gone.
PolicyScreen::PolicyScreen(AppContainer &container, std::shared_ptr<PolicyConnection> connection, QWidget *parent)
    : QWidget(parent), m_container(container), m_connection(std::move(connection)),
      m_actions(std::make_shared<PolicyPageActions>(container, m_connection)), m_dialogs(platformDialogs()) {
  setObjectName(QStringLiteral("policy-screen"));
  const AppTheme theme = AppTheme::dark();
  m_status = new QLabel;
  m_status->setObjectName(QStringLiteral("policy-status"));
  m_status->setFont(AppTheme::uiFont(12));
  // Each button has an icon, so a bar too narrow for the labels shows the
  // icons with the labels as tooltips.
  m_import = new ToolbarButton(QString(), [this] { importConfiguration(); }, QStringLiteral("file-import"));
  m_import->setObjectName(QStringLiteral("policy-import"));
  // Undo and save start without an action: refreshToolbar gives and takes it with the state of the
  // draft. Import and export keep the one they are made with.
  m_undo = new ToolbarButton(QString(), {}, QStringLiteral("undo"));
  m_undo->setObjectName(QStringLiteral("policy-undo"));
  m_export = new ToolbarButton(QString(), [this] { exportConfiguration(); }, QStringLiteral("file-export"));
  m_export->setObjectName(QStringLiteral("policy-export"));
  m_save = new ToolbarButton(QString(), {}, QStringLiteral("save"));
  m_save->setObjectName(QStringLiteral("policy-save"));
  m_toolbar = new DesktopToolbar(QString(), new FeatureHelpButton(FeatureHelpTopic::policy),
                                 {m_status, m_import, m_undo, m_export, m_save});
  m_toolbar->setObjectName(QStringLiteral("policy-toolbar"));
  // The status repeats the editor's title, and the save button shows unsaved
  // changes too: the first to go where the bar is short.
  m_toolbar->setOptional(m_status);

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(m_toolbar);
  auto *body = new QHBoxLayout;
  body->setSpacing(0);
  m_panel = new PolicyListPanel(container, m_actions, [this](const QString &text) { showMessage(text); });
  body->addWidget(m_panel);
  auto *line = new QFrame;
  line->setFixedWidth(1);
  line->setStyleSheet(QStringLiteral("background:%1").arg(AppTheme::css(theme.hairline)));
  body->addWidget(line);
  m_editor = new RuleEditor(container);
  // The stretch of 1 gives the editor the width that the panel and the line leave over.
  body->addWidget(m_editor, 1);
  column->addLayout(body, 1);

  // The providers belong to the container, not to the page; with the page as context, Qt drops
  // these connections when it is deleted.
  connect(&policyDraftProvider(container), &PolicyDraftNotifier::changed, this, [this] { refreshToolbar(); });
  connect(&policySaveInProgressProvider(container), &PolicySaveFlag::changed, this, [this] { refreshToolbar(); });
  // The buttons were made with empty labels, so this first run is what fills them in.
  refreshToolbar();
  // A saved policy that cannot be read is kept, not offered: said on opening.
  PolicyListNotifier &policies = policyListProvider(container);
  // Called for its effect: the first use reads the stored lists, and only then does the notice
  // know of unreadable entries.
  policies.value();
  if (const QString unreadable = policies.unreadableNotice(); !unreadable.isEmpty()) {
    // Shown from the event loop, once the constructor has returned. The timer is bound to the page
    // and does not fire if that is deleted first.
    QTimer::singleShot(0, this, [this, unreadable] { showMessage(unreadable); });
  }
}

PolicyScreen::~PolicyScreen() = default;

QString PolicyScreen::message() const { return TransientMessage::current(this); }

// The same floating message as every other page.
void PolicyScreen::showMessage(const QString &text) { TransientMessage::show(this, text); }

void PolicyScreen::refreshToolbar() {
  const DesktopI18nContext i18n(this);
  const AppTheme theme = AppTheme::dark();
  m_toolbar->setTitle(i18n.tr(QStringLiteral("Routing policies"), QStringLiteral("分流策略")));
  PolicyDraftNotifier &draftNotifier = policyDraftProvider(m_container);
  const auto draft = draftNotifier.value();
  const bool dirty = draftNotifier.isDirty();
  const bool saving = policySaveInProgressProvider(m_container).value();
  m_import->setLabel(i18n.tr(QStringLiteral("Import configuration"), QStringLiteral("导入配置")));
  // The toolbar alone shows or hides its optional status (where it fits):
  // without a draft the status is empty instead of hidden.
  if (!draft) {
    m_status->clear();
  }
  m_undo->setVisible(static_cast<bool>(draft));
  m_export->setVisible(static_cast<bool>(draft));
  m_save->setVisible(static_cast<bool>(draft));
  // The hidden buttons may keep an old action here; the next run with a draft sets it anew before
  // it returns.
  if (!draft) {
    return;
  }
  // The star is added after the cut, so a name of 100 characters, cut at 64, still shows that it
  // has unsaved changes.
  m_status->setText(i18n.tr(QStringLiteral("Editing"), QStringLiteral("编辑中")) + QStringLiteral(" · ") +
                    displayPrefix(shownName(draft->policy->name), kStatusNameLength) +
                    (dirty ? QStringLiteral(" *") : QString()));
  m_status->setStyleSheet(
      QStringLiteral("color:%1").arg(AppTheme::css(dirty ? QColor(0xf5, 0xa6, 0x23) : theme.textDim)));
  // A draft without an id has no stored policy to go back to, so the same button cancels it
  // instead of undoing its edits.
  const bool isNew = !draft->policy->id.has_value();
  m_undo->setLabel(isNew ? i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消"))
                         : i18n.tr(QStringLiteral("Undo"), QStringLiteral("撤销")));
  m_undo->setIconName(isNew ? QStringLiteral("x") : QStringLiteral("undo"));
  // A save in progress blocks undo and save even on a changed draft, which keeps the draft in
  // place and a second save from starting here.
  const bool canAct = dirty && !saving;
  if (canAct) {
    // The captured isNew belongs to the draft of this run; a later change of the draft runs the
    // function again and replaces the action.
    m_undo->setOnPressed([this, isNew] {
      if (isNew) {
        policyDraftProvider(m_container).discard();
      } else {
        policyDraftProvider(m_container).undo();
      }
    });
  } else {
    m_undo->setOnPressed({});
  }
  m_export->setLabel(i18n.tr(QStringLiteral("Export configuration"), QStringLiteral("导出配置")));
  m_save->setLabel(i18n.tr(QStringLiteral("Save policy"), QStringLiteral("保存策略")));
  m_save->setActive(canAct);
  m_save->setOnPressed(canAct ? ToolbarButton::Action([this] { save(); }) : ToolbarButton::Action());
}

void PolicyScreen::save() {
  if (!policyDraftProvider(m_container).value()) {
    return;
  }
  QPointer<PolicyScreen> self(this);
  // The page and the actions are passed as parameters, not captured: a coroutine keeps its
  // parameters in its own frame, while the captures of this temporary lambda would be gone once it
  // first suspends.
  runDetached(
      [](QPointer<PolicyScreen> self, std::shared_ptr<PolicyPageActions> actions) -> QCoro::Task<void> {
        try {
          const std::optional<Policy> stored = co_await actions->save();
          // No stored policy means that nothing was saved, which is no failure, so no message is
          // shown.
          if (stored && self) {
            const DesktopI18nContext i18n(self.data());
            self->showMessage(i18n.tr(QStringLiteral("Saved"), QStringLiteral("已保存")) + QStringLiteral(" ") +
                              quoted(stored->name, i18n.language()));
          }
        } catch (...) {
          // With the page gone there is nowhere to show the failure, and it ends here.
          if (self) {
            self->showMessage(
                withReasonColon(
                    DesktopI18nContext(self.data()).tr(QStringLiteral("Save failed"), QStringLiteral("保存失败"))) +
                userMessage(std::current_exception()));
          }
        }
      }(self, m_actions),
      QStringLiteral("save policy"));
}

QString PolicyScreen::fileFilter() const {
  return DesktopI18nContext(this).tr(QStringLiteral("Zarv policy configuration"), QStringLiteral("Zarv 策略配置")) +
         QStringLiteral(" (*.json)");
}

// The file dialogs belong to the window, not to the page: the user may leave
// the page while one is open, which deletes the page. The dialog then stays
// up, and the page is looked for again once it returns.
void PolicyScreen::exportConfiguration() {
  const auto draft = policyDraftProvider(m_container).value();
  if (!draft) {
    return;
  }
  QPointer<PolicyScreen> self(this);
  try {
    // A copy of the draft, unsaved edits included, so that edits made while the dialog is open do
    // not reach the file.
    const Policy policy = *draft->policy;
    // Copied out of the page, because the page and its m_dialogs may be deleted while the function
    // is still running.
    const auto saveLocation = m_dialogs.saveLocation;
    const QString path = saveLocation(
        window(), DesktopI18nContext(this).tr(QStringLiteral("Export configuration"), QStringLiteral("导出配置")),
        fileFilter(), policyConfigFileName(policy.name));
    if (path.isEmpty()) {
      return;
    }
    // The policy was taken when the dialog opened and the user chose where it
    // goes: it is written even when the page has gone meanwhile.
    PolicyConfigCodec::writeFile(path, policy);
    // Tested only after the write, since the file does not depend on the page but the message
    // does.
    if (self) {
      self->showMessage(
          DesktopI18nContext(self.data()).tr(QStringLiteral("Configuration exported to"), QStringLiteral("配置已导出到")) +
          QLatin1Char(' ') + path);
    }
  } catch (...) {
    if (self) {
      self->showMessage(
          withReasonColon(DesktopI18nContext(self.data())
                              .tr(QStringLiteral("Failed to export configuration"), QStringLiteral("导出配置失败"))) +
          userMessage(std::current_exception()));
    }
  }
}

void PolicyScreen::importConfiguration() {
  QPointer<PolicyScreen> self(this);
  runDetached(
      [](QPointer<PolicyScreen> self, AppContainer *container) -> QCoro::Task<void> {
        // Must be called from within a catch block: it reads the exception being handled. It
        // refers to the coroutine's own `self`, which lives as long as the frame.
        const auto failed = [&self] {
          if (self) {
            self->showMessage(withReasonColon(DesktopI18nContext(self.data())
                                                  .tr(QStringLiteral("Failed to import configuration"),
                                                      QStringLiteral("导入配置失败"))) +
                              userMessage(std::current_exception()));
          }
        };
        // Declared outside the try block because the steps after the reading still need it.
        Policy imported;
        try {
          // Copied for the same reason as in the export: the page may go while the dialog is up.
          const auto openFile = self->m_dialogs.openFile;
          const QString path = openFile(
              self->window(),
              DesktopI18nContext(self.data()).tr(QStringLiteral("Import configuration"), QStringLiteral("导入配置")),
              self->fileFilter());
          // Unlike an export, an import has no use without the page, so it ends here when that has
          // gone.
          if (path.isEmpty() || !self) {
            co_return;
          }
          // Up to a megabyte read, parsed and every rule checked: on a worker.
          QCoro::Task<Policy> reading = onWorker([path] { return PolicyConfigCodec::readFile(path); });
          // The window thread stays free during the reading; an exception from the worker is
          // thrown again here and reported below.
          imported = co_await std::move(reading);
        } catch (...) {
          failed();
          co_return;
        }
        // The page may have been left during the reading. A hidden one is not asked about its
        // unsaved edits, and the import is dropped without a message.
        if (!self || !self->isVisible()) {
          co_return;
        }
        const bool allowed = co_await policyEditorActionsProvider(*container).confirmDiscard(self.data());
        // The question may stay open for long, so the page is tested again even when the answer
        // was yes.
        if (!allowed || !self) {
          co_return;
        }
        try {
          // Replaces the draft only after the consent above; nothing is written to the store here.
          policyDraftProvider(*container).startNew(imported);
          self->showMessage(DesktopI18nContext(self.data())
                                .tr(QStringLiteral("Configuration imported. Review and save it."),
                                    QStringLiteral("配置已导入，请检查后保存")));
        } catch (...) {
          failed();
        }
      }(self, &m_container),
      QStringLiteral("import policy"));
}

void PolicyScreen::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  // The toolbar's texts were set in the old language and do not change by themselves; the refresh
  // looks each of them up again.
  if (event->type() == QEvent::LanguageChange) {
    refreshToolbar();
  }
}

} // namespace zarv
