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

// "Application started <version> (<build>)", or without the version when it
// cannot be read.
QString applicationStartedMessage();

} // namespace zarv
