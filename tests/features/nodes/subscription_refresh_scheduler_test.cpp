#include "features/nodes/services/subscription_refresh_scheduler.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/exceptions.h"
#include "support/fake_clock.h"

#include <QCoroTask>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;
using namespace std::chrono_literals;

namespace {

// Entries and refreshes the test controls, on a fake clock.
class SchedulerTest : public ::testing::Test {
protected:
  SchedulerTest() {
    m_scheduler = std::make_unique<SubscriptionRefreshScheduler>(
        [this]() -> QCoro::Task<QList<SubscriptionRefreshEntry>> {
          if (m_entriesFail) {
            throw StateError(QStringLiteral("no entries"));
          }
          co_return QList<SubscriptionRefreshEntry>(m_entries); // a copy: co_return moves from what it is given
        },
        [this](QString id) -> QCoro::Task<void> {
          m_refreshed.append(id);
          if (m_gate) {
            co_await m_gate->wait();
          }
          if (m_failing.contains(id)) {
            throw FormatException(QStringLiteral("download failed"));
          }
        },
        m_clock);
  }

  QDateTime ago(std::chrono::seconds by) const { return m_clock.nowUtc().addSecs(-by.count()); }
  void pass() { waitForTask(m_scheduler->tick()); }
  // Lets detached passes started by timers run.
  static void settle() { QCoreApplication::processEvents(); }

  FakeClock m_clock;
  QList<SubscriptionRefreshEntry> m_entries;
  bool m_entriesFail = false;
  QStringList m_refreshed;
  QSet<QString> m_failing;
  std::shared_ptr<Completion> m_gate;
  std::unique_ptr<SubscriptionRefreshScheduler> m_scheduler;
};

} // namespace

TEST_F(SchedulerTest, RefreshesWhatIsDueInOrder) {
  m_entries = {
      {QStringLiteral("1"), 21600, ago(5h + 59min)}, // not due yet
      {QStringLiteral("2"), 21600, ago(6h)},         // exactly due
      {QStringLiteral("3"), 3600, std::nullopt},     // never updated
      {QStringLiteral("4"), 0, std::nullopt},        // never automatic
      {QStringLiteral("5"), -1, ago(100h)},
  };
  pass();
  EXPECT_EQ(m_refreshed, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));

  // After a success the next try waits a whole interval, whatever the
  // update time says.
  m_refreshed.clear();
  m_clock.advance(59min);
  pass();
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("1")});
  m_refreshed.clear();
  m_clock.advance(1min);
  pass();
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("3")});
}

TEST_F(SchedulerTest, FailuresBackOffOneTwoFiveFifteenThirtyMinutes) {
  m_entries = {{QStringLiteral("7"), 21600, std::nullopt}};
  m_failing = {QStringLiteral("7")};
  // Minutes waited after the 1st .. 7th failure in a row.
  const QList<int> waits{1, 2, 5, 15, 30, 30, 30};
  pass();
  ASSERT_EQ(m_refreshed.size(), 1);
  for (int failure = 0; failure < waits.size(); ++failure) {
    SCOPED_TRACE(failure + 1);
    const int before = static_cast<int>(m_refreshed.size());
    m_clock.advance(std::chrono::minutes(waits[failure]) - 1s);
    pass();
    EXPECT_EQ(m_refreshed.size(), before); // still waiting
    m_clock.advance(1s);
    pass();
    EXPECT_EQ(m_refreshed.size(), before + 1);
  }
  // A success clears the count: the next failure waits one minute again.
  m_failing.clear();
  m_clock.advance(30min);
  pass();
  m_failing = {QStringLiteral("7")};
  m_clock.advance(6h);
  pass();
  const qsizetype afterFailure = m_refreshed.size();
  m_clock.advance(1min);
  pass();
  EXPECT_EQ(m_refreshed.size(), afterFailure + 1);

  // Leaving the entries forgets the back-off.
  m_entries.clear();
  pass();
  m_entries = {{QStringLiteral("7"), 21600, std::nullopt}};
  pass();
  EXPECT_EQ(m_refreshed.size(), afterFailure + 2);
}

TEST_F(SchedulerTest, OnePassAtATimeTheMinuteTimerAndDispose) {
  m_entries = {{QStringLiteral("1"), 60, std::nullopt}, {QStringLiteral("2"), 60, std::nullopt}};
  m_gate = std::make_shared<Completion>();
  m_scheduler->start(); // the first pass begins at once and waits in refresh "1"
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("1")});
  m_scheduler->setActive(true); // shares the running pass
  QCoro::Task<void> shared = m_scheduler->tick();
  m_clock.advance(60s); // the timer's pass shares it too
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("1")});
  m_gate->finish();
  waitForTask(std::move(shared));
  EXPECT_EQ(m_refreshed, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
  m_gate.reset();

  // The timer runs a pass every minute.
  m_refreshed.clear();
  m_clock.advance(60s);
  settle();
  EXPECT_EQ(m_refreshed, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));

  // Inactive: passes do nothing; activating again runs one.
  m_refreshed.clear();
  m_scheduler->setActive(false);
  m_clock.advance(60s);
  settle();
  EXPECT_TRUE(m_refreshed.isEmpty());
  m_scheduler->setActive(true);
  settle();
  EXPECT_EQ(m_refreshed.size(), 2);

  // Entries that cannot be built end the pass quietly.
  m_refreshed.clear();
  m_entriesFail = true;
  m_clock.advance(60s);
  pass();
  EXPECT_TRUE(m_refreshed.isEmpty());
  m_entriesFail = false;

  // Disposed while a refresh runs: the pass stops before the next entry,
  // and no timer is left.
  m_gate = std::make_shared<Completion>();
  m_clock.advance(60s);
  settle();
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("1")});
  m_scheduler->dispose();
  EXPECT_EQ(m_clock.pendingTimers(), 0u);
  m_gate->finish();
  settle();
  m_clock.advance(10min);
  settle();
  pass();
  EXPECT_EQ(m_refreshed, QStringList{QStringLiteral("1")});
}
