/*
 * Checks how runDesktopStartupTask wraps one step of the start: it logs the beginning and the
 * outcome, hands back the result, and turns an exception or a passed time limit into an empty or
 * false result. Steps that must stay pending wait on a Completion, and a FakeClock moves time by
 * hand, so no test waits out a real limit. In the nested optionals the outer one tells whether the
 * step has returned, the inner one what it returned.
 */
#include "app/startup_task.h"
#include "support/event_wait.h"
#include "support/desktop_fakes.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

namespace {

// Starts the step without waiting for it; `result` is set when it returns.
template <typename T>
void startTask(std::optional<std::optional<T>> &result, QString name, std::function<QCoro::Task<T>()> action,
               std::optional<std::chrono::milliseconds> timeout, Clock &clock) {
  // The lambda captures nothing and takes everything as parameters, because the closure is gone
  // after this statement while the coroutine may still be suspended. Name, action and timeout are
  // copied into the coroutine; `out` and `c` are references, so the caller must keep both alive
  // until the step returns.
  runDetached([](std::optional<std::optional<T>> &out, QString n, std::function<QCoro::Task<T>()> a,
                 std::optional<std::chrono::milliseconds> t, Clock &c) -> QCoro::Task<void> {
    out = co_await runDesktopStartupTask<T>(n, a, t, c);
  }(result, name, action, timeout, clock),
              name);
}

} // namespace

TEST(RunDesktopStartupTask, LogsStartAndCompletionAndReturnsTheResult) {
  LogCapture log;
  std::function<QCoro::Task<int>()> action = []() -> QCoro::Task<int> { co_return 42; };
  const std::optional<int> result = waitForTask(runDesktopStartupTask<int>(QStringLiteral("answer"), action));
  EXPECT_EQ(result, 42);
  EXPECT_EQ(log.lines(), (QStringList{"[INFO] [startup] answer started", "[INFO] [startup] answer completed"}));
}

TEST(RunDesktopStartupTask, AFailureIsLoggedAsWarningAndGivesNothing) {
  struct Case {
    const char *name;
    std::function<QCoro::Task<int>()> action;
  };
  const std::vector<Case> cases = {
      {"failing later", []() -> QCoro::Task<int> {
         // The co_return after the throw is never reached, but it makes the lambda a coroutine:
         // the exception is stored in the task and surfaces when that is awaited. Without it the
         // call itself would throw, as in the second case.
         throw StateError(QStringLiteral("boom"));
         co_return 1;
       }},
      // The action fails before it even returns its future.
      {"failing at once", []() -> QCoro::Task<int> { throw StateError(QStringLiteral("boom")); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const QString name = QString::fromLatin1(c.name);
    const std::optional<int> result = waitForTask(runDesktopStartupTask<int>(name, c.action));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(log.lines(),
              (QStringList{"[INFO] [startup] " + name + " started",
                           "[WARNING] [startup] " + name + " failed: Bad state: boom"}));
  }
}

TEST(RunDesktopStartupTask, RunningOutOfTimeFailsTheStepButNotTheWork) {
  LogCapture log;
  FakeClock clock;
  Completion release;
  bool workFinished = false;
  std::function<QCoro::Task<void>()> action = [&]() -> QCoro::Task<void> {
    co_await release.wait();
    workFinished = true;
  };
  std::optional<std::optional<bool>> result;
  // startTask does not fit here: a void action reports a bool, and std::optional<void> does not
  // exist.
  runDetached([](std::optional<std::optional<bool>> &out, std::function<QCoro::Task<void>()> a,
                 Clock &c) -> QCoro::Task<void> {
    out = co_await runDesktopStartupTask<void>(QStringLiteral("slow step"), a, kStartupTaskTimeout, c);
  }(result, action, clock),
              QStringLiteral("slow step"));

  // Stops 1 ms short of 5 seconds to pin the limit from both sides: no result at 4999 ms, false at
  // 5000 ms.
  clock.advance(4999ms);
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  clock.advance(1ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
  EXPECT_EQ(*result, false);
  const QStringList lines = log.lines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].startsWith("[WARNING] [startup] slow step failed: ")) << lines[1].toStdString();

  // The work itself was not cancelled; finishing it later logs nothing more.
  release.finish();
  QCoreApplication::processEvents();
  EXPECT_TRUE(workFinished);
  EXPECT_EQ(log.lines().size(), 2);
}

TEST(RunDesktopStartupTask, AStepWithoutLimitWaitsAsLongAsItTakes) {
  LogCapture log;
  FakeClock clock;
  Completion release;
  std::function<QCoro::Task<int>()> action = [&]() -> QCoro::Task<int> {
    co_await release.wait();
    co_return 7;
  };
  std::optional<std::optional<int>> result;
  startTask<int>(result, QStringLiteral("patient step"), action, std::nullopt, clock);
  // With std::nullopt as the limit, even an hour on the clock must not end the step; only release
  // does.
  clock.advance(std::chrono::hours(1));
  QCoreApplication::processEvents();
  EXPECT_FALSE(result.has_value());
  release.finish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kEventWaitMs));
  EXPECT_EQ(*result, std::optional<int>(7));
  EXPECT_EQ(log.lines().last(), "[INFO] [startup] patient step completed");
}
