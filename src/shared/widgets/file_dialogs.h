#pragma once

// The open-file and save-file dialogs of the pages: the desktop's own where
// it offers one, else Qt's, set up by prepareFileDialog so that it fits the
// window it opens over and reads right in every language.

#include <QString>

class QFileDialog;
class QWidget;

namespace zarv {

// For Qt's own dialog (nothing changes for the desktop's), after its accept
// and file modes are set: at least as large
// as its contents need and no larger than the window's screen allows, so that
// no button or column lies beyond its edge; the folder box reads its path
// left to right in a right-to-left interface ("/home/user", not "home/user/");
// the type of a folder or drive is the translated text Qt's catalogue keeps
// for it; and in a right-to-left dialog its buttons show their words whole.
void prepareFileDialog(QFileDialog &dialog);

// The chosen file, empty when the user cancelled.
QString chooseFileToOpen(QWidget *parent, const QString &title, const QString &filter);
// The chosen location, empty when the user cancelled; `suggested` is the
// path (or name) the dialog starts with.
QString chooseFileToSave(QWidget *parent, const QString &title, const QString &filter, const QString &suggested);

} // namespace zarv
