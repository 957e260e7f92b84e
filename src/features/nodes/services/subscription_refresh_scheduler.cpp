/*
 * Runs the automatic refreshes: the timer, start() and setActive(true) all go through tick(),
 * whose single flight lets overlapping calls share one runPass(). A pass fetches the entries anew,
 * then awaits the refresh action for one due entry at a time, judging each by its updatedAt and by
 * the next-try times kept between passes. The object may be destroyed during a wait, so runPass()
 * tests a QPointer before it touches members again.
 */
#include "features/nodes/services/subscription_refresh_scheduler.h"

#include "base/async/clock.h"

#include <QCoroTask>
#include <QPointer>

#include <QSet>

#include <algorithm>
#include <array>

namespace zarv {

SubscriptionRefreshScheduler::SubscriptionRefreshScheduler(EntriesFunction entries, RefreshFunction refresh,
                                                           Clock &clock, QObject *parent)
    : QObject(parent), m_entries(std::move(entries)), m_refresh(std::move(refresh)), m_clock(clock) {}

SubscriptionRefreshScheduler::~SubscriptionRefreshScheduler() { dispose(); }

std::chrono::minutes SubscriptionRefreshScheduler::backoff(int failures) {
  static constexpr std::array<int, 5> kMinutes{1, 2, 5, 15, 30};
  // One failure gives index 0 (1 minute), the third index 2 (5 minutes); from the fifth on the
  // index stays at 4 (30 minutes).
  const int index = std::clamp(failures - 1, 0, static_cast<int>(kMinutes.size()) - 1);
  return std::chrono::minutes(kMinutes[static_cast<std::size_t>(index)]);
}

void SubscriptionRefreshScheduler::start() {
  if (m_disposed) {
    return;
  }
  if (!m_timer) {
    armTimer();
  }
  runDetached(tick(), QStringLiteral("Subscription refresh pass"));
}

void SubscriptionRefreshScheduler::armTimer() {
  m_timer = m_clock.startTimer(kTickInterval, this, [this] {
    // Cleared first, so that after dispose() no handle of a fired timer is left.
    m_timer.reset();
    if (m_disposed) {
      return;
    }
    // Armed before the pass, so a slow refresh doesn't hold up the next tick.
    armTimer();
    runDetached(tick(), QStringLiteral("Subscription refresh pass"));
  });
}

void SubscriptionRefreshScheduler::setActive(bool active) {
  m_active = active;
  if (active) {
    runDetached(tick(), QStringLiteral("Subscription refresh pass"));
  }
}

void SubscriptionRefreshScheduler::dispose() {
  m_disposed = true;
  if (m_timer) {
    m_clock.cancelTimer(*m_timer);
    m_timer.reset();
  }
}

QCoro::Task<void> SubscriptionRefreshScheduler::tick() {
  QPointer<SubscriptionRefreshScheduler> self(this);
  // Named, not a temporary inside the co_await: the compiler mishandles the
  // lifetime of temporaries there.
  std::function<QCoro::Task<void>()> pass = [self]() -> QCoro::Task<void> {
    if (self) {
      co_await self->runPass();
    }
  };
  co_await m_pass.run(std::move(pass));
}

QCoro::Task<void> SubscriptionRefreshScheduler::runPass() {
  if (m_disposed || !m_active) {
    co_return;
  }
  QPointer<SubscriptionRefreshScheduler> self(this);
  QList<SubscriptionRefreshEntry> entries;
  try {
    entries = co_await m_entries();
  } catch (...) {
    co_return; // nothing to go by this time
  }
  if (!self) {
    co_return;
  }
  QSet<QString> ids;
  for (const SubscriptionRefreshEntry &entry : entries) {
    ids.insert(entry.id);
  }
  // Ids no longer listed are forgotten: the hashes don't keep growing, and an id that returns
  // carries no old wait.
  m_nextTry.removeIf([&ids](const auto &item) { return !ids.contains(item.key()); });
  m_failures.removeIf([&ids](const auto &item) { return !ids.contains(item.key()); });

  for (const SubscriptionRefreshEntry &entry : entries) {
    if (!self || m_disposed || !m_active) {
      co_return;
    }
    const QDateTime now = m_clock.nowUtc();
    if (entry.interval <= 0) {
      continue;
    }
    // With an interval of 3600, an update 3599 seconds ago gives 3599000 < 3600000 and is skipped.
    if (entry.updatedAt && entry.updatedAt->msecsTo(now) < entry.interval * 1000) {
      continue; // not due yet; exactly the interval is due
    }
    const auto next = m_nextTry.constFind(entry.id);
    if (next != m_nextTry.constEnd() && *next > now) {
      continue;
    }
    bool failed = false;
    try {
      co_await m_refresh(entry.id);
    } catch (...) {
      failed = true; // counted, not reported: it only delays the next try
    }
    if (!self) {
      co_return;
    }
    // Read again because the refresh may have taken long: the wait counts from its end.
    const QDateTime after = m_clock.nowUtc();
    if (failed) {
      const int failures = m_failures.value(entry.id) + 1;
      m_failures.insert(entry.id, failures);
      m_nextTry.insert(entry.id, after.addSecs(std::chrono::seconds(backoff(failures)).count()));
    } else {
      m_failures.remove(entry.id);
      // Holds the entry back for a whole interval even if its updatedAt is absent or did not move.
      m_nextTry.insert(entry.id, after.addSecs(entry.interval));
    }
  }
}

} // namespace zarv
