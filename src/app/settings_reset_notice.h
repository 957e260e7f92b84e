#pragma once

// Tells the user which saved data could not be read at start-up and begins
// anew (its unreadable files are kept beside the new ones).

#include <QStringList>

class QMessageBox;
class QWidget;

namespace zarv {

// The names the user knows for the boxes in `boxNames`, in the interface
// language; boxes that hold nothing the user set are left out.
QStringList resetSettingsLabels(const QStringList &boxNames);

// The notice's title, for what was set aside: one box by its name, several
// as saved data.
QString resetNoticeTitle(const QStringList &boxNames);

// Opens a warning of the application's look (its surface, padding and OK
// button) named `objectName` (its OK button `objectName` + "Ok"),
// window-modal over `parent`'s window, raised and active; returns at once.
// It deletes itself when closed.
QMessageBox *openWarningNotice(QWidget *parent, const QString &objectName, const QString &title,
                               const QString &text);

// Opens the notice, window-modal over `parent`'s window, raised and active,
// and returns at once.
// Shows nothing and returns null when no box the user knows of was reset.
QWidget *showSettingsResetNotice(QWidget *parent, const QStringList &boxNames);

} // namespace zarv
