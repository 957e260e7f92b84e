#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace zarv::test {

// The per-process scratch folder that the test main points HOME and the XDG
// folders at. Everything a test writes lands below it.
QString scratchDir();

// A home of its own below `root`: HOME, the XDG folders and the runtime
// folder made there, private to the user, each as (variable, path).
QList<QPair<QByteArray, QString>> makePrivateHome(const QString &root);

// Paths into the build tree: the guard, stand-ins, benchmarks.
QString buildPath(const QString &relative);
QString sourcePath(const QString &relative);

// Every test process carries this variable, set to testTree(), and hands it
// to what it starts; the test SSH server sets it for the commands it runs.
// The run's check for processes left behind finds by it what the tests
// started outside the build tree.
inline constexpr const char *kTestTreeVariable = "ZARV_TEST_TREE";
// The build tree's physical path.
QString testTree();

// Every test process names itself (its process id) in this variable, which
// what it starts inherits: the stand-in core ends when the test process that
// started it ends, however it ends (see the stand-in's main).
inline constexpr const char *kTestProcessVariable = "ZARV_TEST_PROCESS";

// A file under the build tree's screenshots/ folder, which it creates.
QString screenshotPath(const QString &name);

} // namespace zarv::test
