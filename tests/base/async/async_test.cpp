/*
 * Exercises the coroutine helpers: limits on waiting, detached runs, shared and serial runs,
 * generations and the hand-driven clock. Most tests build small tasks from valueAfter and
 * failAfter and drive them with waitForTask, which runs the event loop until the task ends and
 * rethrows its failure. Those delays are real milliseconds, so the checks rely on wide gaps
 * between them. The FakeClock tests move time by hand instead. Work that a test abandons keeps
 * running, so the test must wait it out before its locals go away.
 */
#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/diagnostics/connection_log.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using namespace zarv;
using namespace std::chrono_literals;

namespace {

// Yields value after delay. finishedCount goes up only once the timer has fired, so it tells work
// that ran to its end from work merely started; the pointer must stay valid until then, even if
// the caller stops waiting.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, int *finishedCount = nullptr) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(delay);
  co_await timer;
  if (finishedCount) {
    ++*finishedCount;
  }
  co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay) {
  // Suspends first, so the failure arrives later through the task and not during the call.
  co_await valueAfter(delay, 0);
  throw StateError(QStringLiteral("boom"));
}

QCoro::Task<void> failingErrand() { co_await failAfter(1ms); }

} // namespace

TEST(WithTimeout, StopsWaitingButNotTheWork) {
  int finished = 0;
  EXPECT_EQ(zarv::waitForTask(withTimeout(valueAfter(5ms, 7), 2000ms)), 7);
  try {
    zarv::waitForTask(withTimeout(valueAfter(300ms, 1, &finished), 20ms, QStringLiteral("slow step")));
    FAIL() << "no timeout";
  } catch (const TimeoutException &e) {
    EXPECT_EQ(e.limitMs(), 20);
    EXPECT_TRUE(e.toString().contains(QStringLiteral("slow step")));
  }
  // The limit struck at 20 ms, about 280 ms before the work was due to end.
  EXPECT_EQ(finished, 0);
  // The abandoned work still runs to its end.
  zarv::waitForTask(valueAfter(500ms, 0));
  EXPECT_EQ(finished, 1);
  EXPECT_THROW(zarv::waitForTask(withTimeout(failAfter(1ms), 2000ms)), StateError);
}

TEST(AwaitUnlessFinished, GivesUpWhenTheCompletionFinishesFirstButTheWorkGoesOn) {
  struct Abandoned : StateError {
    Abandoned() : StateError(QStringLiteral("abandoned")) {}
  };
  int finished = 0;
  // Never finished in this test, so the task's own result or failure must come through unchanged.
  auto never = std::make_shared<Completion>();
  EXPECT_EQ(zarv::waitForTask(awaitUnlessFinished<Abandoned>(valueAfter(5ms, 7), never)), 7);
  EXPECT_THROW(zarv::waitForTask(awaitUnlessFinished<Abandoned>(failAfter(1ms), never)), StateError);

  auto stop = std::make_shared<Completion>();
  // Fires long before the 300 ms task is due, so the completion wins.
  QTimer::singleShot(10ms, stop.get(), [stop] { stop->finish(); });
  EXPECT_THROW(zarv::waitForTask(awaitUnlessFinished<Abandoned>(valueAfter(300ms, 1, &finished), stop)), Abandoned);
  EXPECT_EQ(finished, 0);
  // Already finished: gives up at once on a task that is still running.
  EXPECT_THROW(zarv::waitForTask(awaitUnlessFinished<Abandoned>(valueAfter(300ms, 1, &finished), stop)), Abandoned);
  // Both abandoned 300 ms tasks end within this wait, which is why the count reaches 2.
  zarv::waitForTask(valueAfter(500ms, 0));
  EXPECT_EQ(finished, 2);
}

TEST(RunDetached, LogsAFailureUnderTheTaskNameUnlessTheCallerHandlesIt) {
  // The log is shared by the whole process, so entries are picked out by task name and not by
  // position or total.
  ConnectionLog &log = ConnectionLog::instance();
  const auto linesWith = [&log](const QString &text) {
    QStringList found;
    for (const QString &line : log.entries()) {
      if (line.contains(text)) {
        found << line;
      }
    }
    return found;
  };

  runDetached(failingErrand(), QStringLiteral("Nightly tidy-up"));
  runDetached(sleepFor(Clock::system(), 1ms), QStringLiteral("Quiet errand"));
  QString handled;
  // With a handler given, the failure's text goes to it and no log line is written.
  runDetached(failingErrand(), QStringLiteral("Handled errand"), [&handled](const QString &why) { handled = why; });
  // Detached tasks have nothing to wait on, so the event loop is simply kept running well past
  // their 1 ms delays.
  zarv::waitForTask(valueAfter(50ms, 0));

  const QStringList failed = linesWith(QStringLiteral("Nightly tidy-up"));
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed.first().contains(QStringLiteral("[ERROR]")));
  EXPECT_TRUE(failed.first().contains(QStringLiteral("Nightly tidy-up failed: Bad state: boom"))) << failed.first().toStdString();
  EXPECT_TRUE(linesWith(QStringLiteral("Quiet errand")).isEmpty());
  EXPECT_EQ(handled, QStringLiteral("Bad state: boom"));
  EXPECT_TRUE(linesWith(QStringLiteral("Handled errand")).isEmpty());
}

TEST(FailureOf, GivesTheFailuresTextOrNothing) {
  EXPECT_EQ(waitForTask(failureOf(failingErrand())), describeException(StateError(QStringLiteral("boom"))));
  auto succeeds = []() -> QCoro::Task<void> { co_await valueAfter(1ms, 0); };
  EXPECT_EQ(waitForTask(failureOf(succeeds())), QString());
}

TEST(SingleFlight, ConcurrentCallersShareOneRunAndItsFailure) {
  SingleFlight<int> flight;
  int starts = 0;
  // Not a coroutine itself: it counts at the call and passes the count by value, so the result
  // tells which run produced it, 1 for the shared run and 2 for the next.
  auto start = [&]() -> QCoro::Task<int> {
    ++starts;
    return valueAfter(30ms, starts);
  };
  auto a = flight.run(start);
  auto b = flight.run(start);
  EXPECT_TRUE(flight.isRunning());
  EXPECT_EQ(zarv::waitForTask(std::move(a)), 1);
  EXPECT_EQ(zarv::waitForTask(std::move(b)), 1);
  EXPECT_EQ(starts, 1);
  EXPECT_FALSE(flight.isRunning());
  // A finished run is not reused.
  EXPECT_EQ(zarv::waitForTask(flight.run(start)), 2);

  SingleFlight<void> failing;
  int failures = 0;
  auto failStart = [&]() -> QCoro::Task<void> {
    ++failures;
    co_await failAfter(10ms);
  };
  auto f1 = failing.run(failStart);
  auto f2 = failing.run(failStart);
  EXPECT_THROW(zarv::waitForTask(std::move(f1)), StateError);
  // The second caller gets the failure too, although failStart ran once.
  EXPECT_THROW(zarv::waitForTask(std::move(f2)), StateError);
  EXPECT_EQ(failures, 1);
}

TEST(SerialChain, RunsInOrderAndReportsFailuresOnlyToTheirCaller) {
  SerialChain chain;
  std::vector<int> order;
  auto job = [&](int id, std::chrono::milliseconds delay, bool fail) {
    return [&order, id, delay, fail]() -> QCoro::Task<int> {
      co_await valueAfter(delay, 0);
      // Recorded after the delay, so order shows when jobs finish. Run side by side, the 1 ms jobs
      // would come in ahead of the 40 ms one.
      order.push_back(id);
      if (fail) {
        throw StateError(QStringLiteral("job %1").arg(id));
      }
      co_return id;
    };
  };
  auto first = chain.enqueue<int>(job(1, 40ms, false));
  auto second = chain.enqueue<int>(job(2, 1ms, true));
  auto third = chain.enqueue<int>(job(3, 1ms, false));
  // Waiting for the last job first shows that the chain moves past the failed second job without
  // anyone having collected its failure.
  EXPECT_EQ(zarv::waitForTask(std::move(third)), 3);
  EXPECT_EQ(zarv::waitForTask(std::move(first)), 1);
  EXPECT_THROW(zarv::waitForTask(std::move(second)), StateError);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Draining does not throw, although a job in the chain failed.
  zarv::waitForTask(chain.drain());
}

TEST(GenerationCounter, OnlyTheNewestIsCurrentAndItsEndIsSignalled) {
  GenerationCounter counter;
  const auto a = counter.next();
  const std::function<bool()> aCurrent = counter.stillCurrent(a);
  const std::shared_ptr<Completion> aEnded = counter.currentEnded();
  // Asking again within one generation gives the same completion, so all waiters share one signal.
  EXPECT_EQ(counter.currentEnded(), aEnded);
  EXPECT_TRUE(aCurrent());
  EXPECT_FALSE(aEnded->isDone());
  // Starting a generation ends the one before: its check turns false and its completion finishes,
  // while the new one gets an unfinished completion.
  const auto b = counter.next();
  EXPECT_FALSE(counter.isCurrent(a));
  EXPECT_FALSE(aCurrent());
  EXPECT_TRUE(aEnded->isDone());
  EXPECT_TRUE(counter.isCurrent(b));
  EXPECT_EQ(counter.current(), b);
  EXPECT_FALSE(counter.currentEnded()->isDone());
}

TEST(FakeClock, FiresTimersInDueOrderAndSkipsDeadContexts) {
  FakeClock clock;
  std::vector<int> fired;
  auto context = std::make_unique<QObject>();
  clock.startTimer(300ms, nullptr, [&] { fired.push_back(3); });
  clock.startTimer(100ms, nullptr, [&] {
    fired.push_back(1);
    // Due 50 ms after the moment this timer fires, so at 150 ms and not at 250 + 50.
    clock.startTimer(50ms, nullptr, [&] { fired.push_back(2); });
  });
  clock.startTimer(200ms, context.get(), [&] { fired.push_back(99); });
  const auto cancelled = clock.startTimer(10ms, nullptr, [&] { fired.push_back(0); });
  clock.cancelTimer(cancelled);
  context.reset();
  const QDateTime before = clock.nowUtc();
  // Passes 100 and 150, which fire 1 and 2. The timer at 10 was cancelled and the one at 200 lost
  // its context, so neither runs.
  clock.advance(250ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));
  EXPECT_EQ(clock.monotonicMs(), 250);
  EXPECT_EQ(before.msecsTo(clock.nowUtc()), 250);
  // Lands exactly on 300 ms, and a timer due at that very moment fires.
  clock.advance(50ms);
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(FakeClock, SleepForCompletesWhenTimeAdvances) {
  FakeClock clock;
  bool woke = false;
  // A named lambda: a coroutine reads its captures through the closure, which
  // must outlive it.
  auto sleeper = [&]() -> QCoro::Task<void> {
    co_await sleepFor(clock, 1000ms);
    woke = true;
  };
  auto task = sleeper();
  // Turning the real event loop must not wake the sleeper; only the fake clock may.
  QCoreApplication::processEvents();
  EXPECT_FALSE(woke);
  // One millisecond short of the sleep, so the next advance must be the one that completes it.
  clock.advance(999ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  zarv::waitForTask(std::move(task));
  EXPECT_TRUE(woke);
}
