#pragma once

// A process runner that holds the commands a test picks until the test lets
// them go, so that the test can act (destroy the caller, say) while a command
// runs. Every command is recorded; a held one and every other one then run
// through `next` (the system, see runForReal, when none), unless `answer`
// gives a result.

#include "base/async/completion.h"
#include "platform/linux/process_runner.h"
#include "support/scripted_process_runner.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zarv::test {

class HeldProcessRunner final : public ProcessRunner {
public:
  // Picks the commands to hold.
  std::function<bool(const RecordedCall &)> hold;
  // Answers a command instead of the system.
  std::function<std::optional<ProcessResult>(const RecordedCall &)> answer;
  // Runs what is not answered; it must outlive the commands.
  ProcessRunner *next = nullptr;

  QCoro::Task<ProcessResult> run(const QString &program, const QStringList &arguments,
                                 const ProcessOptions &options = {}) override {
    RecordedCall call{program, arguments, options};
    calls.push_back(call);
    if (hold && hold(call)) {
      ++held;
      const std::shared_ptr<Completion> gate = m_gate;
      co_await gate->wait();
    }
    if (answer) {
      if (std::optional<ProcessResult> given = answer(call)) {
        co_return *given;
      }
    }
    if (next == nullptr) {
      co_return co_await runForReal(call.program, call.arguments, call.options);
    }
    co_return co_await next->run(call.program, call.arguments, call.options);
  }

  // Lets every held command go on.
  void release() { m_gate->finish(); }

  std::vector<RecordedCall> calls;
  int held = 0;

private:
  std::shared_ptr<Completion> m_gate = std::make_shared<Completion>();
};

} // namespace zarv::test
