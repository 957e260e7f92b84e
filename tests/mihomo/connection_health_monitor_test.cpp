// The health monitor's schedule with scripted checks and recoveries: when it
// tolerates, recovers, pauses and gives up, and how a stop drops a check.
#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "base/async/completion.h"
#include "mihomo/connection_health_exception.h"
#include "mihomo/connection_health_monitor.h"

#include <QCoroTask>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

namespace zarv {
namespace {

using namespace std::chrono_literals;

struct Script {
  std::deque<bool> checks;        // true: the check passes; an empty queue fails
  bool egress = false;            // failures are exit-check failures
  std::vector<qint64> recoveries; // seconds since start at each recovery
  std::vector<QString> events;
  int giveUps = 0;
};

class MonitorTest : public ::testing::Test {
protected:
  std::unique_ptr<ConnectionHealthMonitor> make(Script &script) {
    ConnectionHealthMonitor::Check check = [&script]() -> QCoro::Task<void> {
      const bool pass = !script.checks.empty() && script.checks.front();
      if (!script.checks.empty()) {
        script.checks.pop_front();
      }
      if (!pass) {
        if (script.egress) {
          throw ConnectionEgressException(QStringLiteral("exit"));
        }
        throw ConnectionHealthException(QStringLiteral("down"));
      }
      co_return;
    };
    ConnectionHealthMonitor::Recover recover = [this, &script](std::exception_ptr,
                                                               ConnectionHealthMonitor::IsCurrent) -> QCoro::Task<void> {
      script.recoveries.push_back(clock.monotonicMs() / 1000);
      co_return;
    };
    ConnectionHealthMonitor::OnFailure onFailure = [&script](std::exception_ptr failure) {
      script.events.push_back(QStringLiteral("failure ") + describeException(failure));
    };
    ConnectionHealthMonitor::OnHealthy onHealthy = [&script] { script.events.push_back(QStringLiteral("healthy")); };
    ConnectionHealthMonitor::OnGiveUp onGiveUp = [&script](std::exception_ptr) -> QCoro::Task<void> {
      ++script.giveUps;
      co_return;
    };
    return std::make_unique<ConnectionHealthMonitor>(clock, check, recover, onFailure, onHealthy, onGiveUp,
                                                     ConnectionHealthMonitor::Settings{});
  }
  FakeClock clock;
};

TEST_F(MonitorTest, OneFailureIsToleratedAndAPassingCheckRestoresTheConnection) {
  Script script{{false, true}};
  auto monitor = make(script);
  monitor->start();
  clock.advance(29s);
  EXPECT_TRUE(script.events.empty()); // nothing runs before the first interval
  clock.advance(1s);
  clock.advance(30s);
  EXPECT_EQ(script.events, (std::vector<QString>{QStringLiteral("failure down"), QStringLiteral("healthy")}));
  EXPECT_TRUE(script.recoveries.empty());
}

TEST_F(MonitorTest, AnUrgentCheckRecoversAtTheFirstFailureAndKeepsTheAttemptLimitAndPauses) {
  Script script; // every check fails: an ended core that will not come back
  auto monitor = make(script);
  monitor->start();
  monitor->checkUrgently();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->isCheckInFlight(); }, test::kEventWaitMs));
  EXPECT_EQ(script.recoveries, (std::vector<qint64>{0}));
  EXPECT_EQ(script.events.front(), QStringLiteral("failure down"));
  // Another urgent request within the pause restarts nothing.
  monitor->checkUrgently();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor->isCheckInFlight(); }, test::kEventWaitMs));
  EXPECT_EQ(script.recoveries.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    clock.advance(30s);
  }
  EXPECT_EQ(script.recoveries, (std::vector<qint64>{0, 30, 60}));
  EXPECT_EQ(script.giveUps, 1);
  EXPECT_FALSE(monitor->isRunning());
  monitor->checkUrgently(); // stopped: nothing runs
  EXPECT_FALSE(monitor->isCheckInFlight());
}

TEST_F(MonitorTest, AnUrgentRequestDuringARunningCheckGetsARunOfItsOwn) {
  Script script;
  Completion release;
  ConnectionHealthMonitor::Check check = [&]() -> QCoro::Task<void> {
    co_await release.wait();
    throw ConnectionHealthException(QStringLiteral("down"));
  };
  int recoveries = 0;
  ConnectionHealthMonitor::Recover recover = [&](std::exception_ptr, ConnectionHealthMonitor::IsCurrent) -> QCoro::Task<void> {
    ++recoveries;
    co_return;
  };
  ConnectionHealthMonitor monitor(clock, check, recover, [](std::exception_ptr) {}, [] {},
                                  [](std::exception_ptr) -> QCoro::Task<void> { co_return; },
                                  ConnectionHealthMonitor::Settings{});
  monitor.start();
  clock.advance(30s); // a periodic check starts and waits
  ASSERT_TRUE(monitor.isCheckInFlight());
  monitor.checkUrgently(); // the core ends meanwhile
  release.finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !monitor.isCheckInFlight(); }, test::kEventWaitMs));
  // The periodic failure is tolerated; the urgent run after it recovers.
  EXPECT_EQ(recoveries, 1);
}

TEST_F(MonitorTest, RecoveriesRunAtTheSecondThirdAndFourthFailureThenItGivesUp) {
  Script script; // every check fails, including the one after each recovery
  auto monitor = make(script);
  monitor->start();
  for (int i = 0; i < 6; ++i) {
    clock.advance(30s);
  }
  EXPECT_EQ(script.recoveries, (std::vector<qint64>{60, 90, 120}));
  EXPECT_EQ(script.giveUps, 1);
  EXPECT_FALSE(monitor->isRunning());
}

TEST_F(MonitorTest, RecoveryWaitsForItsPause) {
  Script script;
  auto monitor = make(script);
  monitor->start();
  clock.advance(60s); // tolerated at 30 s, first recovery at 60 s; the next not before 70 s
  ASSERT_EQ(script.recoveries.size(), 1u);
  waitForTask(monitor->checkNow()); // at 60 s: still within the pause
  EXPECT_EQ(script.recoveries.size(), 1u);
  clock.advance(10s);
  waitForTask(monitor->checkNow()); // at 70 s the pause is over
  EXPECT_EQ(script.recoveries, (std::vector<qint64>{60, 70}));
  clock.advance(19s);
  waitForTask(monitor->checkNow()); // 20 s after the second recovery, not 19
  EXPECT_EQ(script.recoveries.size(), 2u);
}

TEST_F(MonitorTest, ExitCheckFailuresRestartNothingAndAreGivenUpAfterTwoMinutes) {
  Script script;
  script.egress = true;
  auto monitor = make(script);
  monitor->start();
  for (int i = 0; i < 4; ++i) { // 30 to 120 s: less than 120 s after the first
    clock.advance(30s);
  }
  EXPECT_EQ(script.giveUps, 0);
  clock.advance(30s); // 150 s: 120 s after the first failure
  EXPECT_EQ(script.giveUps, 1);
  EXPECT_TRUE(script.recoveries.empty());
  EXPECT_FALSE(monitor->isRunning());
}

TEST_F(MonitorTest, AStopDropsWhatARunningCheckWouldStillDo) {
  Completion release;
  int failures = 0;
  ConnectionHealthMonitor::Check check = [&release]() -> QCoro::Task<void> {
    co_await release.wait();
    throw ConnectionHealthException(QStringLiteral("late"));
  };
  ConnectionHealthMonitor monitor(
      clock, check, [](std::exception_ptr, ConnectionHealthMonitor::IsCurrent) -> QCoro::Task<void> { co_return; },
      [&failures](std::exception_ptr) { ++failures; }, [] {},
      [](std::exception_ptr) -> QCoro::Task<void> { co_return; }, ConnectionHealthMonitor::Settings{});
  monitor.start();
  clock.advance(30s);
  ASSERT_TRUE(monitor.isCheckInFlight());
  bool stopped = false;
  auto stopping = [&]() -> QCoro::Task<void> {
    co_await monitor.stop();
    stopped = true;
  };
  runDetached(stopping(), QStringLiteral("stop"));
  EXPECT_FALSE(stopped); // waits for the check in progress
  release.finish();
  waitForTask(monitor.checkNow());
  EXPECT_TRUE(QTest::qWaitFor([&] { return stopped; }, test::kEventWaitMs));
  EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace zarv
