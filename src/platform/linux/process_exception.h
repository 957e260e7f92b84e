#pragma once

#include "base/exceptions.h"

namespace zarv {

struct ProcessResult;

// A system command could not be started at all (not installed, not
// executable): "ProcessException: <program>: <reason>".
class ProcessException : public ZarvException {
public:
  ProcessException(const QString &program, const QString &reason);
  const QString &program() const { return m_program; }
  QString toString() const override;

  // Throws when `result` says the program never started.
  static void throwIfNotStarted(const QString &program, const ProcessResult &result);

private:
  QString m_program;
};

} // namespace zarv
