#pragma once

// The buttons of every dialog: one filled primary action, quiet outlined
// secondary actions (Cancel, Close, Back) and a filled red destructive action.
// Each carries its role as the property "dialogRole", so a look across all
// dialogs can be checked without comparing style sheets.

#include <QString>

#include <initializer_list>

class QHBoxLayout;
class QPushButton;
class QTabWidget;
class QWidget;

namespace zarv {

enum class DialogButtonRole { primary, secondary, destructive };

// A new button of that role; the object name is left empty when none is given.
QPushButton *dialogButton(DialogButtonRole role, const QString &text, const QString &objectName, QWidget *parent);
// Gives an existing button the look and role.
void styleDialogButton(QPushButton *button, DialogButtonRole role);
// The role a button was given, as its property holds it ("primary", ...), or
// an empty text for a button that is none of them.
QString dialogButtonRoleName(const QPushButton *button);

// The row under a dialog: the buttons at the trailing end, in the given
// order, with the same spacing in every dialog.
QHBoxLayout *dialogButtonRow(std::initializer_list<QPushButton *> buttons);

// A small square button showing only an icon (a dialog's close cross): no
// frame, a faint fill under the pointer.
void styleDialogIconButton(QPushButton *button);

// Tabs inside a dialog: text tabs on the dialog's surface, the current one
// underlined in the accent colour, with the hand pointer.
void styleDialogTabs(QTabWidget *tabs);

} // namespace zarv
