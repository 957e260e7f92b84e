/*
 * Keeps pending timers in a map by id and runs them from advance(), which steps from one due time
 * to the next until the target is reached. Callbacks run on the caller's stack, with no event loop
 * needed.
 */
#include "support/fake_clock.h"

#include <algorithm>

namespace zarv {

FakeClock::FakeClock(QDateTime startUtc) : m_wall(std::move(startUtc)) {}

QDateTime FakeClock::nowUtc() const { return m_wall; }

std::int64_t FakeClock::monotonicMs() const { return m_mono; }

Clock::TimerId FakeClock::startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) {
  const TimerId id = m_nextId++;
  // A negative delay counts as 0; such a timer still waits for the next advance().
  m_timers.emplace(id, Pending{m_mono + std::max<std::int64_t>(0, delay.count()), QPointer<QObject>(context),
                               context != nullptr, std::move(callback)});
  return id;
}

void FakeClock::cancelTimer(TimerId id) { m_timers.erase(id); }

void FakeClock::advance(std::chrono::milliseconds by) {
  const std::int64_t target = m_mono + by.count();
  for (;;) {
    // The earliest due timer first; equal due times in start order.
    auto next = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
      if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == m_timers.end()) {
      break;
    }
    const std::int64_t step = next->second.due - m_mono;
    m_mono = next->second.due;
    m_wall = m_wall.addMSecs(step);
    // Taken out of the map before it runs, so the callback may start or cancel timers; one it
    // starts within the target still fires in this advance().
    Pending pending = std::move(next->second);
    m_timers.erase(next);
    // A timer whose context object has been destroyed is dropped without a call.
    if (!pending.hadContext || pending.context) {
      pending.callback();
    }
  }
  m_wall = m_wall.addMSecs(target - m_mono);
  m_mono = target;
}

void FakeClock::setNowUtc(const QDateTime &now) { m_wall = now; }

std::size_t FakeClock::pendingTimers() const { return m_timers.size(); }

} // namespace zarv
