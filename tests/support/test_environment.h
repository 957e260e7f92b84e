#pragma once

#include <QString>

namespace zarv::test {

// The per-process scratch folder that the test main points HOME and the XDG
// folders at. Everything a test writes lands below it.
QString scratchDir();

// Paths into the build tree: the guard, stand-ins, benchmarks.
QString buildPath(const QString &relative);
QString sourcePath(const QString &relative);

// A file under the build tree's screenshots/ folder, which it creates.
QString screenshotPath(const QString &name);

} // namespace zarv::test
