#pragma once

// Helpers of the core bridge tests: a clock whose long timers (health checks,
// recovery pauses, the exit-check grace) are moved by hand while the short
// readiness pauses pass in real time, and a desktop proxy that records what
// it was asked.

#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/exceptions.h"
#include "platform/linux/system_proxy.h"

#include <QCoroTask>

#include <set>

namespace zarv::test {

class SplitClock final : public Clock {
public:
  // Timers shorter than this run on the real clock, `realDivisor` times faster.
  std::chrono::milliseconds realBelow{1000};
  int realDivisor = 1;
  FakeClock fake;

  QDateTime nowUtc() const override { return fake.nowUtc(); }
  std::int64_t monotonicMs() const override { return fake.monotonicMs(); }
  TimerId startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override {
    if (delay < realBelow) {
      const TimerId id = Clock::system().startTimer(delay / realDivisor, context, std::move(callback));
      m_real.insert(id | kRealBit);
      return id | kRealBit;
    }
    return fake.startTimer(delay, context, std::move(callback));
  }
  void cancelTimer(TimerId id) override {
    if (m_real.erase(id) > 0) {
      Clock::system().cancelTimer(id & ~kRealBit);
    } else {
      fake.cancelTimer(id);
    }
  }

private:
  static constexpr TimerId kRealBit = TimerId(1) << 62;
  std::set<TimerId> m_real;
};

class RecordingSystemProxy final : public SystemProxy {
public:
  int enableCalls = 0;
  int disableCalls = 0;
  bool failDisable = false;

  QCoro::Task<void> enable(QString, int) override {
    ++enableCalls;
    co_return;
  }
  QCoro::Task<void> disable() override {
    ++disableCalls;
    if (failDisable) {
      throw StateError(QStringLiteral("gsettings is not available"));
    }
    co_return;
  }
  QCoro::Task<void> recoverStaleProxy() override { co_return; }
};

} // namespace zarv::test
