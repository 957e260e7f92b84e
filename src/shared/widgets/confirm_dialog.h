#pragma once

// A small modal question with a title, one paragraph, "Cancel" and one
// confirming button, shown over the window of `context`. The pages' delete,
// close-all and reset questions all look and behave alike through it.

#include <QColor>
#include <QString>

#include <QCoroTask>

class QWidget;

namespace zarv {

struct ConfirmDialogSpec {
  // Object names: the dialog, its paragraph (none when empty), and its two
  // buttons; tests find them by these.
  QString objectName;
  QString textObjectName;
  QString cancelObjectName;
  QString confirmObjectName;
  QString title;
  QString text;
  QString confirmText;
  QColor confirmColor;
  int minimumWidth = 400;
};

// True when the confirming button was pressed; Cancel, Escape and closing
// the window answer false.
QCoro::Task<bool> askConfirmation(QWidget *context, ConfirmDialogSpec spec);

} // namespace zarv
