/*
 * Turns a ProcessResult whose program never started into an exception; a program that started
 * passes, even if it then crashed or timed out.
 */
#include "platform/linux/process_exception.h"

#include "platform/linux/process_runner.h"

namespace zarv {

ProcessException::ProcessException(const QString &program, const QString &reason)
    : ZarvException(program + QStringLiteral(": ") + reason), m_program(program) {}

QString ProcessException::toString() const { return QStringLiteral("ProcessException: ") + message(); }

void ProcessException::throwIfNotStarted(const QString &program, const ProcessResult &result) {
  if (!result.started) {
    // An empty errorText gets a fixed reason.
    throw ProcessException(program, result.errorText.isEmpty() ? QStringLiteral("cannot be started") : result.errorText);
  }
}

} // namespace zarv
