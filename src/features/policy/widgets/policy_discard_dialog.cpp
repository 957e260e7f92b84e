#include "features/policy/widgets/policy_discard_dialog.h"

#include "base/async/completion.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/policy/providers/policy_discard_prompt.h"
#include "shared/widgets/dialog_button.h"
#include "shared/widgets/message_box.h"
#include "shared/theme/app_theme.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace zarv {

namespace {

// Builds the dialog; the buttons answer through done(): 1 yes, 0 no.
QDialog *buildDialog(QWidget *parent, const PolicyConfirmTexts &texts, const QString &noName,
                     const QString &yesName) {
  MessageBoxSpec spec;
  spec.name = texts.objectName;
  spec.title = texts.title;
  spec.text = texts.text;
  spec.buttons = {{noName, texts.noLabel, DialogButtonRole::secondary, 0},
                  {yesName, texts.yesLabel,
                   texts.yesIsDanger ? DialogButtonRole::destructive : DialogButtonRole::primary, 1}};
  QDialog *dialog = createMessageBox(parent != nullptr ? parent->window() : nullptr, spec);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Keeping the edits is the safe answer: Enter gives "no".
  auto *no = dialog->findChild<QPushButton *>(noName);
  auto *yes = dialog->findChild<QPushButton *>(yesName);
  yes->setDefault(false);
  no->setDefault(true);
  no->setFocus();
  return dialog;
}

// Shows the dialog and waits for it; none when it was closed another way.
QCoro::Task<std::optional<bool>> run(QDialog *dialog) {
  // The dialog deletes itself when it closes, so the wait is on a completion
  // the coroutine owns, not on the dialog.
  auto done = std::make_shared<Completion>();
  auto answer = std::make_shared<int>(-1);
  // The waiter resumes from the event loop, not inside the button's click
  // that closed the dialog: what it does next may delete that button.
  QObject::connect(dialog, &QDialog::finished, done.get(), [done, answer](int result) {
    *answer = result;
    QTimer::singleShot(0, done.get(), [done] { done->finish(); });
  });
  QObject::connect(dialog, &QObject::destroyed, done.get(),
                   [done] { QTimer::singleShot(0, done.get(), [done] { done->finish(); }); });
  dialog->open();
  co_await done->wait();
  if (*answer == 1) {
    co_return true;
  }
  if (*answer == 0) {
    // Escape and the window's close button also finish with 0; the guard
    // treats them as "no", which is what keeps the edits.
    co_return false;
  }
  co_return std::nullopt;
}

class DialogDiscardPrompt : public PolicyDiscardPrompt {
public:
  explicit DialogDiscardPrompt(QObject *context) : m_context(context) {}

  // Builds the dialog before anything is awaited, so no text lives across a
  // suspension.
  QCoro::Task<std::optional<bool>> ask() override {
    QWidget *parent = qobject_cast<QWidget *>(m_context.data());
    const DesktopI18nContext i18n(m_context.data());
    const PolicyConfirmTexts texts{
        QStringLiteral("policy-unsaved-changes-dialog"),
        i18n.tr(QStringLiteral("Unsaved policy changes"), QStringLiteral("策略有未保存的修改")),
        i18n.tr(QStringLiteral("This policy has unsaved changes. Leaving will discard them and restore the last "
                               "saved version. Continue?"),
                QStringLiteral("当前策略有未保存的修改。离开后将丢弃这些修改，并恢复上次保存的内容。是否继续？")),
        i18n.tr(QStringLiteral("No, keep editing"), QStringLiteral("否，继续编辑")),
        i18n.tr(QStringLiteral("Yes, discard changes"), QStringLiteral("是，放弃修改")),
        false};
    return run(buildDialog(parent, texts, QStringLiteral("policy-keep-editing"),
                           QStringLiteral("policy-discard-changes")));
  }

  bool isShown() const override {
    const auto *widget = qobject_cast<const QWidget *>(m_context.data());
    return widget != nullptr && widget->isVisible();
  }

private:
  QPointer<QObject> m_context;
};

} // namespace

std::unique_ptr<PolicyDiscardPrompt> makePolicyDiscardPrompt(QObject *context) {
  return std::make_unique<DialogDiscardPrompt>(context);
}

namespace {

QCoro::Task<bool> answerOf(QDialog *dialog) {
  const std::optional<bool> answer = co_await run(dialog);
  co_return answer.value_or(false);
}

} // namespace

QCoro::Task<bool> askPolicyConfirm(QWidget *parent, const PolicyConfirmTexts &texts) {
  return answerOf(buildDialog(parent, texts, texts.objectName + QStringLiteral("-no"),
                              texts.objectName + QStringLiteral("-yes")));
}

} // namespace zarv
