#pragma once

// The one message box of the application: a title, a paragraph and a row of
// dialog buttons on the raised surface, sized to its text within the screen.
// Questions, notices and failures all look alike through it.

#include "shared/widgets/dialog_button.h"

#include <QList>
#include <QString>

#include <QCoroTask>

class QDialog;
class QWidget;

namespace zarv {

struct MessageBoxButton {
  QString objectName;
  QString text;
  DialogButtonRole role = DialogButtonRole::secondary;
  // The dialog's result when pressed; Escape and closing give QDialog::Rejected.
  int result = 0;
};

struct MessageBoxSpec {
  // Object names, which tests find: the box itself, and the paragraph
  // (name + "-text" when left empty).
  QString name;
  QString textName;
  QString title;
  QString text;
  // Failures and lists the user may want to copy.
  bool selectableText = false;
  // In row order, the last one at the trailing edge.
  QList<MessageBoxButton> buttons;
  int minimumWidth = 360;
};

// The box, a window of its own over `parent`'s window, not yet shown.
QDialog *createMessageBox(QWidget *parent, const MessageBoxSpec &spec);

// Opens a box made by createMessageBox and gives the result of the button
// pressed (QDialog::Rejected for Escape or closing); deletes it afterwards.
QCoro::Task<int> runMessageBox(QDialog *dialog);

// Opens the box over the window of `context` and gives the result of the
// button pressed (QDialog::Rejected for Escape or closing).
QCoro::Task<int> showMessageBox(QWidget *context, MessageBoxSpec spec);

} // namespace zarv
