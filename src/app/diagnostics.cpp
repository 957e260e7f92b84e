#include "app/diagnostics.h"

#include "platform/package_info.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"

#include <QCoroTask>
#include <QtGlobal>

#include <exception>

namespace zarv {

namespace {

UncaughtErrorHook &uncaughtHook() {
  static UncaughtErrorHook hook;
  return hook;
}

QtMessageHandler g_previousMessageHandler = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
thread_local bool t_inMessageHandler = false;

QString joinReport(const QString &description, const QString &trace) {
  return trace.isEmpty() ? description : description + QLatin1Char('\n') + trace;
}

// Qt reports its own errors as warnings and criticals through its message
// hook; they go to the log under the toolkit's name before the earlier hook
// sees them. The earlier hook (by default: standard error) gets the redacted
// text too, of every message, so no output of the chain shows a secret.
void recordToolkitMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
  if (type != QtDebugMsg && type != QtInfoMsg && !t_inMessageHandler) {
    // Recording may itself make Qt warn; such a warning is not recorded again.
    t_inMessageHandler = true;
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("qt"), joinReport(message, QString()));
    t_inMessageHandler = false;
  }
  if (g_previousMessageHandler) {
    g_previousMessageHandler(type, context, ConnectionLog::redact(message));
  }
}

[[noreturn]] void terminateWithReport() {
  QString description = QStringLiteral("Terminated without an exception");
  if (std::exception_ptr current = std::current_exception()) {
    description = describeException(current);
  }
  reportUncaughtError(description);
  if (g_previousTerminate) {
    g_previousTerminate();
  }
  std::abort();
}

} // namespace

UncaughtErrorHook setUncaughtErrorHook(UncaughtErrorHook hook) {
  UncaughtErrorHook previous = std::move(uncaughtHook());
  uncaughtHook() = std::move(hook);
  return previous;
}

bool reportUncaughtError(const QString &error, const QString &trace) {
  if (uncaughtHook()) {
    uncaughtHook()(error, trace);
  }
  return false;
}

QString applicationStartedMessage() { return applicationStartedMessage(PackageInfo::current()); }

QString applicationStartedMessage(const PackageInfo &package) {
  // The build number is optional; the version alone still says what runs.
  const QString version = package.version.trimmed();
  const QString build = package.buildNumber.trimmed();
  if (version.isEmpty()) {
    return QStringLiteral("Application started");
  }
  if (build.isEmpty()) {
    return QStringLiteral("Application started %1").arg(version);
  }
  return QStringLiteral("Application started %1 (%2)").arg(version, build);
}

QCoro::Task<void> installDiagnostics() {
  co_await ConnectionLog::instance().initialize();

  // Chained once: a hook that called itself as its predecessor would never end.
  static bool chained = false;
  if (!chained) {
    chained = true;
    g_previousMessageHandler = qInstallMessageHandler(&recordToolkitMessage);
    g_previousTerminate = std::set_terminate(&terminateWithReport);
    UncaughtErrorHook previous = setUncaughtErrorHook({});
    setUncaughtErrorHook([previous](const QString &error, const QString &trace) {
      ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"), joinReport(error, trace));
      if (previous) {
        // An earlier hook may print: it gets the text the log keeps.
        previous(ConnectionLog::redact(error), ConnectionLog::redact(trace));
      }
    });
  }

  ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("application"), applicationStartedMessage());
}

} // namespace zarv
