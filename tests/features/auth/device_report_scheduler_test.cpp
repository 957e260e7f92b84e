/*
 * Tests the timing rules of DeviceReportScheduler without network, storage or real waiting. The
 * fixture passes in callbacks for loading, sending and saving, a fake clock, and a random draw
 * that the test chooses, so each due time can be computed exactly. Tests set these fields, call
 * start(), move the clock to make timers fire, and then look at the due time, the failure count
 * and the saved records. Sends that finish at once need no event loop; the one that hangs needs
 * settle() after it is released or times out.
 */
#include "features/auth/services/device_report_scheduler.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "base/async/completion.h"
#include "base/exceptions.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>

using namespace zarv;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kHour = 3'600'000;

// Awaiting a signal resumes through the event loop; let it run.
void settle() {
  // One resumed coroutine can queue the resumption of the next, so a single pass might stop
  // halfway along the chain.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
  }
}

enum class SendResult { succeed, fail, never };

// Because the body contains co_await, the whole function is a coroutine: the throw is kept in the
// task and reaches whoever awaits it, not the caller of finishWith. Taking the pointer by value
// keeps the Completion alive while the task is suspended. It is used only for SendResult::never,
// so the other results may pass nullptr.
QCoro::Task<void> finishWith(SendResult result, std::shared_ptr<Completion> never) {
  if (result == SendResult::fail) {
    throw StateError(QStringLiteral("report refused"));
  }
  if (result == SendResult::never) {
    co_await never->wait();
  }
}

class SchedulerTest : public ::testing::Test {
protected:
  // The callbacks capture the fixture and read its fields when they are called, so a test can
  // change random, stored or results between two steps of the same scheduler. The scheduler must
  // not outlive the fixture.
  std::unique_ptr<DeviceReportScheduler> make() {
    return std::make_unique<DeviceReportScheduler>(
        [this]() -> std::optional<OrderedJson> {
          if (loadThrows) {
            throw StateError(QStringLiteral("box closed"));
          }
          return stored;
        },
        [this]() {
          ++sends;
          // Each send takes one result from the front of the queue; an empty queue means success.
          // Tests therefore queue only the sends that should go wrong.
          const SendResult result = results.empty() ? SendResult::succeed : results.front();
          if (!results.empty()) {
            results.pop_front();
          }
          return finishWith(result, stuck);
        },
        [this](const OrderedJson &record) -> QCoro::Task<void> {
          saved.push_back(record);
          return finishWith(SendResult::succeed, stuck);
        },
        clock, [this] { return random; });
  }

  std::int64_t nowMs() const { return clock.nowUtc().toMSecsSinceEpoch(); }
  // Needs a scheduler that has a due time, since the optional is dereferenced unchecked. The
  // result is relative to the fake clock's present moment.
  std::int64_t dueInMs(const DeviceReportScheduler &scheduler) const {
    return scheduler.dueTime()->toMSecsSinceEpoch() - nowMs();
  }
  static OrderedJson record(std::int64_t nextAt, int failures) {
    OrderedJson value = OrderedJson::object();
    value["next_at_ms"] = nextAt;
    value["failures"] = failures;
    return value;
  }

  FakeClock clock;
  double random = 0.5;
  std::optional<OrderedJson> stored;
  bool loadThrows = false;
  std::deque<SendResult> results;
  std::shared_ptr<Completion> stuck = std::make_shared<Completion>();
  int sends = 0;
  std::vector<OrderedJson> saved;
};

} // namespace

TEST_F(SchedulerTest, FirstReportComesWithinAMinuteOfStartAndIsStored) {
  for (const double draw : {0.0, 0.25, 0.9999}) {
    SCOPED_TRACE(draw);
    random = draw;
    saved.clear();
    sends = 0;
    auto scheduler = make();
    scheduler->start();
    // The draw scales one minute: 0.25 gives 15,000 ms and 0.9999 gives 59,994. Rounding absorbs
    // the floating-point error of the product.
    const std::int64_t expected = std::llround(draw * 60'000);
    ASSERT_TRUE(scheduler->dueTime());
    EXPECT_EQ(dueInMs(*scheduler), expected);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], record(nowMs() + expected, 0));

    if (expected > 0) {
      // Stopping 1 ms short and then taking the last step shows that the report goes out at the
      // due time and not before it.
      clock.advance(std::chrono::milliseconds(expected - 1));
      EXPECT_EQ(sends, 0);
    }
    clock.advance(1ms);
    EXPECT_EQ(sends, 1);
  }
}

TEST_F(SchedulerTest, AfterASuccessTheNextReportIsFourToEightHoursAway) {
  auto scheduler = make();
  random = 0.0;
  scheduler->start();
  // A draw of 0.0 makes the first report due immediately; advancing by zero fires it without
  // moving the time.
  clock.advance(0ms);
  ASSERT_EQ(sends, 1);
  EXPECT_EQ(dueInMs(*scheduler), 4 * kHour);
  EXPECT_EQ(saved.back(), record(nowMs() + 4 * kHour, 0));

  // Set before the clock moves, because the next wait is drawn when the send finishes. With 0.75
  // it is 4 h plus three quarters of the 4 h range, or 7 h.
  random = 0.75;
  clock.advance(std::chrono::milliseconds(4 * kHour));
  EXPECT_EQ(sends, 2);
  EXPECT_EQ(dueInMs(*scheduler), 7 * kHour);
  EXPECT_EQ(scheduler->failureCount(), 0);
}

TEST_F(SchedulerTest, FailuresBackOffFromFifteenMinutesToSixHours) {
  random = 0.5; // the ±20 % spread at its middle
  auto scheduler = make();
  scheduler->start();
  clock.advance(30s);
  // The wait doubles from 15 minutes up to 4 h; the next doubling would give 8 h and is cut to 6
  // h.
  const std::int64_t expected[] = {15 * kMinute, 30 * kMinute, kHour, 2 * kHour, 4 * kHour, 6 * kHour, 6 * kHour};
  for (int i = 0; i < 7; ++i) {
    results.push_back(SendResult::fail);
  }
  // The first report was already sent (a success); fail the next seven.
  ASSERT_EQ(sends, 1);
  clock.advance(std::chrono::milliseconds(dueInMs(*scheduler)));
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(scheduler->failureCount(), std::min(i + 1, 6));
    EXPECT_EQ(dueInMs(*scheduler), expected[i]);
    EXPECT_EQ(saved.back(), record(nowMs() + expected[i], std::min(i + 1, 6)));
    // Runs the next try, whose result the following turn checks. The last turn finds the queue
    // empty, so that try succeeds; with the first report and seven failures this makes nine sends.
    clock.advance(std::chrono::milliseconds(dueInMs(*scheduler)));
  }
  // The eighth try succeeded: back to the long interval.
  EXPECT_EQ(sends, 9);
  EXPECT_EQ(scheduler->failureCount(), 0);
  EXPECT_EQ(dueInMs(*scheduler), 6 * kHour);
}

TEST(DeviceReportSchedulerDelay, SpreadAndCaps) {
  struct Case {
    int failures;
    double random;
    std::int64_t ms;
  };
  // The wait is the base times a factor from 0.8 to 1.2. The cap is applied after the spread: with
  // six failures a draw of 0.0 gives 21,600,000 × 0.8 = 17,280,000, while 1.0 would give
  // 25,920,000 and is held at 6 h.
  const Case cases[] = {
      {0, 0.0, 4 * kHour},  {0, 0.5, 6 * kHour},  {0, 1.0, 8 * kHour}, {1, 0.0, 720'000},   {1, 1.0, 1'080'000},
      {5, 1.0, 17'280'000}, {6, 0.0, 17'280'000}, {6, 1.0, 6 * kHour}, {7, 0.5, 6 * kHour},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(DeviceReportScheduler::nextDelay(c.failures, c.random).count(), c.ms)
        << c.failures << " failures, random " << c.random;
  }
}

TEST_F(SchedulerTest, AStoredScheduleSurvivesARestart) {
  struct Case {
    const char *name;
    std::optional<OrderedJson> record;
    std::optional<std::int64_t> keptDueIn; // nullopt: a fresh start-up delay
    int failures;
  };
  const std::int64_t now = nowMs();
  // A stored due time is kept only if it lies after now and at most eight hours ahead. The failure
  // count is judged separately: it survives an unusable due time, is clamped to 0 to 6, and
  // becomes 0 if it is not an integer.
  const std::vector<Case> cases = {
      {"two hours ahead", record(now + 2 * kHour, 3), 2 * kHour, 3},
      {"exactly eight hours ahead", record(now + 8 * kHour, 1), 8 * kHour, 1},
      {"beyond eight hours", record(now + 8 * kHour + 1, 2), std::nullopt, 2},
      {"in the past", record(now - kMinute, 4), std::nullopt, 4},
      {"due right now", record(now, 0), std::nullopt, 0},
      {"failures above the cap", record(now + kHour, 9), kHour, 6},
      {"negative failures", record(now + kHour, -2), kHour, 0},
      {"not an integer", json::parse(std::string(R"({"next_at_ms":"soon","failures":2.5})")), std::nullopt, 0},
      {"not a date", record(9'000'000'000'000'000, 1), std::nullopt, 1},
      {"not a map", json::parse(std::string("[1,2]")), std::nullopt, 0},
      {"nothing stored", std::nullopt, std::nullopt, 0},
  };
  random = 0.5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stored = c.record;
    saved.clear();
    auto scheduler = make();
    scheduler->start();
    EXPECT_EQ(scheduler->failureCount(), c.failures);
    if (c.keptDueIn) {
      EXPECT_EQ(dueInMs(*scheduler), *c.keptDueIn);
      EXPECT_TRUE(saved.empty()); // an unchanged due time is not written again
    } else {
      EXPECT_EQ(dueInMs(*scheduler), 30'000);
      ASSERT_EQ(saved.size(), 1u);
      EXPECT_EQ(saved[0], record(nowMs() + 30'000, c.failures));
    }
  }

  // A load that throws is treated like an empty store: start() goes on with a fresh start-up
  // delay, 30,000 ms at a draw of 0.5.
  loadThrows = true;
  auto scheduler = make();
  scheduler->start();
  EXPECT_EQ(dueInMs(*scheduler), 30'000);
}

TEST_F(SchedulerTest, ASendThatHangsFailsAfterFortyFiveSeconds) {
  random = 0.0;
  results = {SendResult::never};
  auto scheduler = make();
  scheduler->start();
  clock.advance(0ms);
  EXPECT_TRUE(scheduler->isSending());
  clock.advance(44'999ms);
  EXPECT_TRUE(scheduler->isSending());
  EXPECT_EQ(clock.pendingTimers(), 1u); // only the time limit; no second report is armed
  clock.advance(1ms);
  // The timer has fired, but the waiting coroutine sees the timeout only when the event loop runs.
  settle();
  EXPECT_FALSE(scheduler->isSending());
  EXPECT_EQ(scheduler->failureCount(), 1);
  EXPECT_EQ(dueInMs(*scheduler), 720'000);
  // The late completion changes nothing.
  stuck->finish();
  settle();
  EXPECT_EQ(scheduler->failureCount(), 1);
  EXPECT_EQ(sends, 1);
}

TEST_F(SchedulerTest, DisposeStopsTimersAndAReportInFlightSetsNoNewDueTime) {
  auto idle = make();
  idle->start();
  idle->dispose();
  // Ten hours exceeds every wait the scheduler can choose, so a timer left behind would show up as
  // a send.
  clock.advance(std::chrono::milliseconds(10 * kHour));
  EXPECT_EQ(sends, 0);

  random = 0.0;
  results = {SendResult::never};
  auto busy = make();
  busy->start();
  busy->start(); // a second start does nothing
  // One record comes from idle and one from busy; a second start() that took effect would have
  // added a third.
  EXPECT_EQ(saved.size(), 2u);
  clock.advance(0ms);
  ASSERT_TRUE(busy->isSending());
  const auto due = busy->dueTime();
  busy->dispose();
  // Releasing the send after dispose() lets it run to its end: the sending flag is cleared, but no
  // new due time is set and no record is saved.
  stuck->finish();
  settle();
  EXPECT_FALSE(busy->isSending());
  EXPECT_EQ(busy->dueTime(), due);
  EXPECT_EQ(saved.size(), 2u);
  busy.reset();
  clock.advance(std::chrono::milliseconds(10 * kHour));
  EXPECT_EQ(sends, 1);
}

TEST_F(SchedulerTest, RecordWriteFailuresAreSwallowed) {
  auto scheduler = std::make_unique<DeviceReportScheduler>(
      [] { return std::optional<OrderedJson>(); }, [] { return finishWith(SendResult::succeed, nullptr); },
      [](const OrderedJson &) { return finishWith(SendResult::fail, nullptr); }, clock, [] { return 0.0; });
  scheduler->start();
  clock.advance(0ms);
  // The failed write has to be over before the checks, or they could pass without having met its
  // error. Only failed sends raise the failure count.
  waitForTask(scheduler->writesSettled());
  EXPECT_EQ(scheduler->failureCount(), 0);
  EXPECT_EQ(dueInMs(*scheduler), 4 * kHour);
}
