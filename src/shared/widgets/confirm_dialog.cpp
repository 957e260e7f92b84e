/*
 * Asks a yes-or-no question by describing a message box with a cancelling and a confirming button,
 * then suspending the coroutine until the box gives its result.
 */
#include "shared/widgets/confirm_dialog.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/widgets/message_box.h"

#include <QDialog>
#include <QWidget>

namespace zarv {

QCoro::Task<bool> askConfirmation(QWidget *context, ConfirmDialogSpec spec) {
  const DesktopI18nContext i18n(context);
  MessageBoxSpec box;
  box.name = spec.namePrefix + QStringLiteral("-dialog");
  box.title = spec.title;
  box.text = spec.text;
  box.minimumWidth = spec.minimumWidth;
  box.textName = spec.namePrefix + QStringLiteral("-text");
  box.buttons = {{spec.namePrefix + QStringLiteral("-cancel"), i18n.tr(QStringLiteral("Cancel"), QStringLiteral("取消")), DialogButtonRole::secondary,
                  QDialog::Rejected},
                 {spec.namePrefix + QLatin1Char('-') + spec.confirmName, spec.confirmText, spec.confirmRole, QDialog::Accepted}};
  QDialog *dialog = createMessageBox(context != nullptr ? context->window() : nullptr, box);
  // A dialog is a window, and Qt does not pass a widget's layout direction on to child windows.
  if (context != nullptr) {
    dialog->setLayoutDirection(context->layoutDirection());
  }
  // Any result other than Accepted counts as a no.
  co_return co_await runMessageBox(dialog) == QDialog::Accepted;
}

} // namespace zarv
