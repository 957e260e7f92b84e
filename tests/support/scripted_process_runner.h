#pragma once

// A process runner for tests: records every command and answers from a
// script. A script that returns nothing hands the command to the real system
// runner (see runForReal), so a test can fail one chosen call among real ones.

#include "platform/linux/process_runner.h"
#include "support/event_wait.h"

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace zarv::test {

struct RecordedCall {
  QString program;
  QStringList arguments;
  ProcessOptions options;

  QString commandLine() const { return (QStringList{program} + arguments).join(QLatin1Char(' ')); }
};

inline ProcessResult exited(int code, const QByteArray &out = {}) {
  ProcessResult result;
  result.started = true;
  result.exitCode = code;
  result.standardOutput = out;
  return result;
}

inline ProcessResult notStarted() {
  ProcessResult result;
  result.errorText = QStringLiteral("No such file or directory");
  return result;
}

// Runs a command for real on behalf of a test's runner. The time limit the
// caller asked for stays in its recorded call, where tests check it; the
// program itself gets as long as a loaded machine needs to start and run it
// (a `gsettings` that takes half a second at load 30 can take over five at
// load 50), so that a slow machine does not end it as if it hung.
inline QCoro::Task<ProcessResult> runForReal(QString program, QStringList arguments, ProcessOptions options) {
  options.timeout = std::max<std::chrono::milliseconds>(options.timeout, std::chrono::milliseconds(kEventWaitMs));
  co_return co_await SystemProcessRunner::instance().run(program, arguments, options);
}

class ScriptedProcessRunner final : public ProcessRunner {
public:
  using Script = std::function<std::optional<ProcessResult>(const RecordedCall &)>;

  explicit ScriptedProcessRunner(Script script = {}) : m_script(std::move(script)) {}

  void setScript(Script script) { m_script = std::move(script); }

  QCoro::Task<ProcessResult> run(const QString &program, const QStringList &arguments,
                                 const ProcessOptions &options = {}) override {
    RecordedCall call{program, arguments, options};
    calls.push_back(call);
    if (m_script) {
      if (std::optional<ProcessResult> answer = m_script(call)) {
        co_return *answer;
      }
    }
    co_return co_await runForReal(program, arguments, options);
  }

  std::vector<RecordedCall> callsOf(const QString &program) const {
    std::vector<RecordedCall> matching;
    for (const RecordedCall &call : calls) {
      if (call.program == program) {
        matching.push_back(call);
      }
    }
    return matching;
  }

  std::vector<RecordedCall> calls;

private:
  Script m_script;
};

} // namespace zarv::test
