#pragma once

// A small modal question with a title, one paragraph, "Cancel" and one
// confirming button, shown over the window of `context` as the shared message
// box. The pages' delete,
// close-all and reset questions all look and behave alike through it.

#include "shared/widgets/dialog_button.h"

#include <QString>

#include <QCoroTask>

class QWidget;

namespace zarv {

struct ConfirmDialogSpec {
  // Object names, which tests find: the prefix followed by "-dialog",
  // "-text", "-cancel" and "-" + `confirmName`.
  QString namePrefix;
  QString confirmName = QStringLiteral("confirm");
  QString title;
  QString text;
  QString confirmText;
  // Deleting and other steps that cannot be undone are destructive.
  DialogButtonRole confirmRole = DialogButtonRole::primary;
  int minimumWidth = 400;
};

// True when the confirming button was pressed; Cancel, Escape and closing
// the window answer false.
QCoro::Task<bool> askConfirmation(QWidget *context, ConfirmDialogSpec spec);

} // namespace zarv
