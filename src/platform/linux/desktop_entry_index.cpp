/*
 * Turns desktop files into a list of startable applications. scan() walks the data folders in
 * precedence order, reads the main group of each file into a key table, filters on those keys, and
 * reduces the Exec line to a program that is then resolved to a real executable. An entry is
 * listed only if that last step succeeds. No state is kept between scans; the icon index belongs
 * to the caller's IconThemeLookup.
 */
#include "platform/linux/desktop_entry_index.h"

#include "base/text/bounded_text.h"
#include "platform/linux/icon_theme_lookup.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

namespace zarv {
namespace {

// The keys of the group "[Desktop Entry]"; localized keys are skipped.
QHash<QString, QString> readDesktopEntryGroup(const QString &path) {
  // A file that cannot be opened gives an empty table, which scan() then drops because it has no
  // Type.
  QHash<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    return keys;
  }
  bool inGroup = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
      continue;
    }
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inGroup) {
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (equals <= 0) {
      continue;
    }
    const QString key = line.left(equals).trimmed();
    // The first occurrence of a repeated key wins.
    if (!key.contains(QLatin1Char('[')) && !keys.contains(key)) {
      keys.insert(key, line.mid(equals + 1).trimmed());
    }
  }
  return keys;
}

// The words of an Exec line: blanks separate, double quotes group, and a
// backslash inside quotes escapes the next character.
QStringList execWords(const QString &line) {
  QStringList words;
  QString word;
  bool quoted = false;
  bool inWord = false;
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if (quoted) {
      if (c == QLatin1Char('\\') && i + 1 < line.size()) {
        word += line[++i];
      } else if (c == QLatin1Char('"')) {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == QLatin1Char('"')) {
      quoted = true;
      // Set at the opening quote, not at the first character, so that "" still counts as an empty
      // word.
      inWord = true;
    } else if (c.isSpace()) {
      if (inWord) {
        words.append(word);
        word.clear();
        inWord = false;
      }
    } else {
      word += c;
      inWord = true;
    }
  }
  // The last word has no blank after it; an unclosed quote also ends here and keeps its text.
  if (inWord) {
    words.append(word);
  }
  return words;
}

bool isTrue(const QString &value) { return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

// The executable file a program word names, with links resolved; empty when
// it is not installed.
QString resolveProgram(const QString &program, const QStringList &searchPath) {
  if (program.isEmpty()) {
    return QString();
  }
  QString found;
  // A word with a slash is taken as a path and bypasses the search path.
  if (program.contains(QLatin1Char('/'))) {
    found = program;
  } else {
    found = QStandardPaths::findExecutable(program, searchPath);
  }
  const QFileInfo info(found);
  if (found.isEmpty() || !info.exists() || !info.isExecutable()) {
    return QString();
  }
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

} // namespace

QStringList DesktopEntryIndex::dataDirs() {
  QStringList dirs;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty()) {
    home = QDir::homePath() + QStringLiteral("/.local/share");
  }
  dirs.append(home);
  QString system = qEnvironmentVariable("XDG_DATA_DIRS");
  if (system.isEmpty()) {
    system = QStringLiteral("/usr/local/share:/usr/share");
  }
  for (const QString &dir : system.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // A repeated folder keeps its first, higher-precedence place.
    if (!dirs.contains(dir)) {
      dirs.append(dir);
    }
  }
  return dirs;
}

// For "env LANG=C /opt/a=b/run %U", env is skipped, then LANG=C, since no slash comes before its
// equals sign. In /opt/a=b/run a slash does, so it is a path and is returned, not yet checked for
// existence.
QString DesktopEntryIndex::programOf(const QString &execLine) {
  for (const QString &word : execWords(execLine)) {
    if (word == QLatin1String("env")) {
      continue;
    }
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    if (equals > 0 && !word.left(equals).contains(QLatin1Char('/'))) {
      continue; // VAR=value before the program
    }
    return word;
  }
  return QString();
}

QList<DesktopEntryIndex::Entry> DesktopEntryIndex::scan(const QStringList &dataDirs, const QStringList &searchPath,
                                                         IconThemeLookup &icons) {
  QList<Entry> entries;
  QSet<QString> seenIds;
  for (const QString &dataDir : dataDirs) {
    const QString root = QDir(dataDir).filePath(QStringLiteral("applications"));
    QDirIterator it(root, {QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    QStringList files;
    while (it.hasNext()) {
      files.append(it.next());
    }
    // Directory iteration has no fixed order. Sorting makes the result repeatable and settles
    // which file wins when two in one folder share an id: a-b.desktop sorts before a/b.desktop.
    files.sort();
    for (const QString &file : files) {
      // For example, kde/konsole.desktop becomes kde-konsole.desktop.
      const QString id = QDir(root).relativeFilePath(file).replace(QLatin1Char('/'), QLatin1Char('-'));
      if (seenIds.contains(id)) {
        continue;
      }
      // Recorded before the filters below: a user's copy with Hidden=true must still block the
      // system's file of the same id, which would otherwise be listed.
      seenIds.insert(id);
      const QHash<QString, QString> keys = readDesktopEntryGroup(file);
      if (keys.value(QStringLiteral("Type")) != QLatin1String("Application") ||
          isTrue(keys.value(QStringLiteral("Hidden"))) || isTrue(keys.value(QStringLiteral("NoDisplay")))) {
        continue;
      }
      const QString tryExec = keys.value(QStringLiteral("TryExec"));
      // TryExec only tests for presence; the path reported comes from Exec.
      if (!tryExec.isEmpty() && resolveProgram(tryExec, searchPath).isEmpty()) {
        continue;
      }
      const QString execPath = resolveProgram(programOf(keys.value(QStringLiteral("Exec"))), searchPath);
      if (execPath.isEmpty()) {
        continue;
      }
      Entry entry;
      // Any file may be here: its name loses the controls that would reorder
      // it and is cut to a name's length before anything lays it out.
      entry.name = cutToCharacters(withoutBidiControls(keys.value(QStringLiteral("Name"))).trimmed(), kMaxNameLength);
      // Tested after the cleaning, so a name that ends up empty also falls back to the file name,
      // as org.example.Maps for org.example.Maps.desktop.
      if (entry.name.isEmpty()) {
        entry.name = QFileInfo(file).completeBaseName();
      }
      entry.execPath = execPath;
      // Taken from the resolved path: if /usr/bin/foo links to /opt/foo/foo-bin, this is foo-bin.
      entry.processName = QFileInfo(execPath).fileName();
      entry.iconPath = icons.find(keys.value(QStringLiteral("Icon")));
      entries.append(entry);
    }
  }
  return entries;
}

} // namespace zarv
