// Waiting for a signal: only its first emission resumes the waiter, once,
// from the event loop; a time limit ends the wait without it.
#include "support/event_wait.h"
#include "base/async/first_emission.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zarv;
using namespace std::chrono_literals;

namespace {

// Waits for `first`, then for `second`, noting each step.
QCoro::Task<void> twoWaits(QObject *first, QObject *second, std::chrono::milliseconds limit,
                           std::vector<std::string> *steps) {
  steps->push_back("waiting");
  // The result is true when the signal came, and false when the limit passed or, as the last test
  // shows, when there is no object to wait for. Both false cases note "first timed out".
  const bool came = co_await firstEmission(first, &QObject::objectNameChanged, limit);
  steps->push_back(came ? "first" : "first timed out");
  // This wait has no limit and starts while the first object may still emit. A leftover emission
  // that resumed it would show up as an extra "second" step.
  co_await firstEmission(second, &QObject::objectNameChanged);
  steps->push_back("second");
}

void turns(int count) {
  // processEvents does not wait for events, so several rounds let a resumption that posts further
  // events run to its end.
  for (int i = 0; i < count; ++i) {
    QCoreApplication::processEvents();
  }
}

} // namespace

TEST(FirstEmission, ResumesOnceForTheFirstEmissionOnly) {
  struct Case {
    const char *what;
    int emissions;                  // of the first object, all in one turn
    std::chrono::milliseconds limit; // negative: none
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one emission", 1, -1ms, {"waiting", "first"}},
      {"two emissions before the waiter runs", 2, -1ms, {"waiting", "first"}},
      {"five emissions, with a time limit", 5, 60000ms, {"waiting", "first"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QObject first;
    QObject second;
    std::vector<std::string> steps;
    // The body runs up to its first co_await inside this call, so "waiting" is noted before any
    // event-loop turn. The objects and steps are declared earlier and so outlive the task.
    QCoro::Task<void> task = twoWaits(&first, &second, c.limit, &steps);
    EXPECT_EQ(steps, std::vector<std::string>{"waiting"});
    for (int i = 0; i < c.emissions; ++i) {
      // QObject emits objectNameChanged only when the name differs, so the counter makes each call
      // an emission: 5 gives "0" to "4".
      first.setObjectName(QString::number(i));
    }
    EXPECT_EQ(steps, std::vector<std::string>{"waiting"}) << "never resumed from inside the emitter";
    turns(10);
    EXPECT_EQ(steps, c.expected) << "a later emission of the first signal resumed the second wait";

    second.setObjectName(QStringLiteral("go"));
    second.setObjectName(QStringLiteral("again"));
    turns(10);
    EXPECT_EQ(steps.size(), c.expected.size() + 1);
    EXPECT_EQ(steps.back(), "second");
  }
}

TEST(FirstEmission, ATimeLimitEndsTheWaitAndLaterEmissionsFindNothing) {
  QObject first;
  QObject second;
  std::vector<std::string> steps;
  QCoro::Task<void> task = twoWaits(&first, &second, 10ms, &steps);
  // kEventWaitMs bounds the test's patience; the wait under test ends by its own 10 ms limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return steps.size() == 2; }, test::kEventWaitMs));
  EXPECT_EQ(steps[1], "first timed out");
  first.setObjectName(QStringLiteral("late"));
  turns(10);
  EXPECT_EQ(steps.size(), 2u) << "the late emission resumed the second wait";
  second.setObjectName(QStringLiteral("go"));
  turns(10);
  EXPECT_EQ(steps.back(), "second");
}

TEST(FirstEmission, AnObjectAlreadyGoneGivesFalseAtOnce) {
  auto first = std::make_unique<QObject>();
  QPointer<QObject> gone(first.get());
  first.reset();
  QObject second;
  std::vector<std::string> steps;
  // After the reset, gone.data() is null. Both steps are checked without a turn of the event loop,
  // so the first wait must finish inside this call.
  QCoro::Task<void> task = twoWaits(gone.data(), &second, -1ms, &steps);
  EXPECT_EQ(steps, (std::vector<std::string>{"waiting", "first timed out"}));
}
