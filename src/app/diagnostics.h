#pragma once

// The application log and the process-wide error hooks.

#include <QString>

#include <qcoro/qcorofwd.h>

#include <functional>

namespace zarv {

// Opens the application log and chains the toolkit's message hook and the
// hook for uncaught errors into it, then logs the start with the version.
// Start-up runs it once per process.
QCoro::Task<void> installDiagnostics();

// The hook for errors that no caller handles: failures of detached work and
// exceptions that reach std::terminate. Returns the hook it replaced.
using UncaughtErrorHook = std::function<void(const QString &error, const QString &trace)>;
UncaughtErrorHook setUncaughtErrorHook(UncaughtErrorHook hook);
// Passes an unhandled error to the hook. Always false: the error stays unhandled.
bool reportUncaughtError(const QString &error, const QString &trace = QString());

struct PackageInfo;

// "Application started <version> (<build>)"; without the build number when
// the build set none, and without either only when no version can be read.
QString applicationStartedMessage();
QString applicationStartedMessage(const PackageInfo &package);

} // namespace zarv
