#pragma once

// The applications the desktop menus list: the XDG ".desktop" files of type
// Application, each resolved to the executable it starts.

#include <QList>
#include <QString>
#include <QStringList>

namespace zarv {

class IconThemeLookup;

class DesktopEntryIndex {
public:
  struct Entry {
    QString name;
    // The executable with symbolic links resolved: what the kernel reports
    // for the running process, and so what the core matches.
    QString execPath;
    QString processName; // the file name of execPath
    QString iconPath;    // empty when no icon file was found
  };

  // The data folders in precedence order: XDG_DATA_HOME (default
  // ~/.local/share), then XDG_DATA_DIRS (default /usr/local/share:/usr/share).
  static QStringList dataDirs();

  // Reads every "applications" folder below `dataDirs`. A desktop file id
  // (its path below "applications", "/" read as "-") is taken from the first
  // folder that has it, so a user's own copy hides or replaces the system's.
  // Entries that are hidden, not shown in menus, not applications, or whose
  // program is not installed are left out. `searchPath` is where a program
  // named without a folder is looked for.
  static QList<Entry> scan(const QStringList &dataDirs, const QStringList &searchPath, IconThemeLookup &icons);

  // The program of an Exec line: the first word that is not "env" or a
  // variable assignment, with the desktop-file quoting undone.
  static QString programOf(const QString &execLine);
};

} // namespace zarv
