#pragma once

// An injectable source of time and timers. Services that schedule work take a
// Clock so tests can move time forward instead of waiting for it.

#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Clock {
public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  virtual QDateTime nowUtc() const = 0;
  // Milliseconds of a clock that never jumps; only differences mean anything.
  virtual std::int64_t monotonicMs() const = 0;
  // Calls `callback` once after `delay`, unless `context` is destroyed first
  // or the timer is cancelled.
  virtual TimerId startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) = 0;
  virtual void cancelTimer(TimerId id) = 0;

  // The process-wide real clock.
  static Clock &system();
};

// Completes after `delay` on the given clock.
QCoro::Task<void> sleepFor(Clock &clock, std::chrono::milliseconds delay);

class SystemClock final : public Clock {
public:
  SystemClock();
  ~SystemClock() override;
  QDateTime nowUtc() const override;
  std::int64_t monotonicMs() const override;
  TimerId startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;
  void cancelTimer(TimerId id) override;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

} // namespace zarv
