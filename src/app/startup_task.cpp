#include "app/startup_task.h"

#include "base/diagnostics/connection_log.h"

namespace zarv::detail {

namespace {
const QString kStartup = QStringLiteral("startup");
}

void logStartupTaskStarted(const QString &name) {
  ConnectionLog::instance().record(QStringLiteral("INFO"), kStartup, name + QStringLiteral(" started"));
}

void logStartupTaskCompleted(const QString &name) {
  ConnectionLog::instance().record(QStringLiteral("INFO"), kStartup, name + QStringLiteral(" completed"));
}

void logStartupTaskFailed(const QString &name, std::exception_ptr error) {
  // C++ exceptions carry no stack trace, so the error text is the whole report.
  ConnectionLog::instance().record(QStringLiteral("WARNING"), kStartup,
                                   name + QStringLiteral(" failed: ") + describeException(error));
}

} // namespace zarv::detail
