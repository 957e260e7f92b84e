/*
 * Reduces executable paths and process names to keys that can be compared with plain string
 * equality. A path is first judged to be Windows or POSIX by its form, not by the system the
 * program runs on, then split into a root and segments, cleaned and joined again. The work is
 * purely textual: no disk access, no symbolic links resolved, no relative path made absolute.
 */
#include "features/process_rules/models/process_identity_keys.h"

#include <QStringList>

namespace zarv {
namespace {

bool isAsciiLetter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Resolves "." and ".." segments; `rooted` decides whether ".." past the
// start disappears (after a root) or stays (relative path).
QStringList normalizeSegments(const QStringList &segments, bool rooted) {
  QStringList out;
  for (const QString &segment : segments) {
    if (segment.isEmpty() || segment == QLatin1String(".")) {
      continue;
    }
    if (segment == QLatin1String("..")) {
      // A ".." cancels the segment before it unless that is itself a kept "..". So "a/../../b"
      // becomes "../b" when relative, while "/a/../../b" becomes "/b".
      if (!out.isEmpty() && out.last() != QLatin1String("..")) {
        out.removeLast();
      } else if (!rooted) {
        out.append(segment);
      }
      continue;
    }
    out.append(segment);
  }
  return out;
}

QString normalizePosix(const QString &path) {
  const bool rooted = path.startsWith(QLatin1Char('/'));
  const QStringList segments = normalizeSegments(path.split(QLatin1Char('/')), rooted);
  const QString joined = segments.join(QLatin1Char('/'));
  if (rooted) {
    return QLatin1Char('/') + joined;
  }
  return joined.isEmpty() ? QStringLiteral(".") : joined;
}

QString normalizeWindows(const QString &input) {
  QString path = input;
  // Slashes are unified first because the root tests and the split below look for backslashes
  // only.
  path.replace(QLatin1Char('/'), QLatin1Char('\\'));
  QString root;
  QString rest = path;
  if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == QLatin1Char(':')) {
    // Drive root ("C:\") or drive-relative ("C:").
    if (path.size() >= 3 && path[2] == QLatin1Char('\\')) {
      root = path.left(3);
      rest = path.mid(3);
    } else {
      // Without a backslash after the colon the path is relative to the drive's current folder, so
      // "C:..\x" keeps its ".." while "C:\..\x" loses it.
      root = path.left(2);
      rest = path.mid(2);
    }
  } else if (path.startsWith(QLatin1String("\\\\"))) {
    // Server root: two backslashes, server and share.
    const QStringList parts = path.mid(2).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    // The share belongs to the root, so ".." cannot climb out of it: "\\srv\share\a\..\.." ends as
    // "\\srv\share\".
    if (parts.size() >= 2) {
      root = QStringLiteral("\\\\") + parts[0] + QLatin1Char('\\') + parts[1] + QLatin1Char('\\');
      rest = parts.mid(2).join(QLatin1Char('\\'));
    } else {
      root = QStringLiteral("\\\\") + parts.join(QLatin1Char('\\'));
      rest.clear();
    }
  } else if (path.startsWith(QLatin1Char('\\'))) {
    root = QStringLiteral("\\");
    rest = path.mid(1);
  }
  const bool rooted = root.endsWith(QLatin1Char('\\'));
  const QStringList segments = normalizeSegments(rest.split(QLatin1Char('\\')), rooted);
  const QString joined = segments.join(QLatin1Char('\\'));
  if (root.isEmpty()) {
    return joined.isEmpty() ? QStringLiteral(".") : joined;
  }
  return root + joined;
}

} // namespace

QString executablePathKey(const QString &path) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) {
    return QString();
  }
  // "C:/Apps/../Tools/X.exe" has no backslash but is caught by its drive letter, giving
  // "c:\tools\x.exe".
  const bool windows = trimmed.contains(QLatin1Char('\\')) ||
                       (trimmed.size() >= 2 && isAsciiLetter(trimmed[0]) && trimmed[1] == QLatin1Char(':'));
  if (windows) {
    return normalizeWindows(trimmed).toLower();
  }
  return normalizePosix(trimmed);
}

QString processNameKey(const QString &name) {
  const QString trimmed = name.trimmed();
  const QString lower = trimmed.toLower();
  return lower.endsWith(QLatin1String(".exe")) ? lower : trimmed;
}

} // namespace zarv
