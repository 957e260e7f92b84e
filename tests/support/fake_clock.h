#pragma once

#include "base/async/clock.h"

#include <QDateTime>
#include <QPointer>

#include <map>

namespace zarv {

// A clock that only moves when told to. Timers fire, in due order, inside
// advance(); the wall clock and the monotonic clock move together.
class FakeClock final : public Clock {
public:
  explicit FakeClock(QDateTime startUtc = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
  QDateTime nowUtc() const override;
  std::int64_t monotonicMs() const override;
  TimerId startTimer(std::chrono::milliseconds delay, QObject *context, std::function<void()> callback) override;
  void cancelTimer(TimerId id) override;

  void advance(std::chrono::milliseconds by);
  void setNowUtc(const QDateTime &now); // moves the wall clock only
  std::size_t pendingTimers() const;

private:
  struct Pending {
    std::int64_t due;
    QPointer<QObject> context;
    bool hadContext;
    std::function<void()> callback;
  };
  QDateTime m_wall;
  std::int64_t m_mono = 0;
  TimerId m_nextId = 1;
  std::map<TimerId, Pending> m_timers;
};

} // namespace zarv
