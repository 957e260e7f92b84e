#pragma once

// The keys by which executables and process names are compared everywhere:
// two executables, or two process names, are the same when their keys are.

#include <QString>

namespace zarv {

// Trimmed and normalised: a path with a backslash or a drive letter by
// Windows rules, lower-cased; any other by POSIX rules, case kept.
QString executablePathKey(const QString &path);
// Trimmed; a name ending in ".exe" (any case) is lower-cased, any other keeps
// its case (on Linux "Firefox" and "firefox" are different programs).
QString processNameKey(const QString &name);

} // namespace zarv
