// The newest value made for an owner: on a worker (real threads) for a large
// input, at once for a small one. An older result that comes later is
// dropped, and nothing reaches an owner that is gone.
#include "base/async/latest_on_worker.h"

#include "support/event_wait.h"
#include "support/held_work.h"

#include <QObject>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <memory>

using namespace zarv;
using namespace zarv::test;

namespace {

class Owner : public QObject {
public:
  // `applied` counts the results that reached the owner, and outlives it.
  void request(int value, bool large, const QString &name, std::shared_ptr<int> applied = std::make_shared<int>()) {
    work.run(
        this, large, [value] { return QList<int>{value}; },
        [this, applied](QList<int> made) {
          ++*applied;
          shown += made;
        },
        name);
  }
  LatestOnWorker work;
  QList<int> shown;
};

void finishWorkers() {
  workerPool().waitForDone();
  QTest::qWait(20);
}

} // namespace

TEST(LatestOnWorker, TheNewestRequestIsShownWhicheverEndsFirst) {
  const struct {
    const char *what;
    bool newerOnWorker;
  } cases[] = {
      {"a newer small input, made at once", false},
      {"a newer large input whose worker ends first", true},
  };
  for (const auto &c : cases) {
    Owner owner;
    HeldWork held(QStringLiteral("older"));
    owner.request(1, true, QStringLiteral("older"));
    ASSERT_TRUE(held.isHeld()) << c.what;
    EXPECT_TRUE(owner.work.waiting()) << c.what;
    owner.request(2, c.newerOnWorker, QStringLiteral("newer"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !owner.shown.isEmpty(); }, kEventWaitMs)) << c.what;
    held.release();
    finishWorkers();
    EXPECT_EQ(owner.shown, QList<int>{2}) << c.what;
    EXPECT_FALSE(owner.work.waiting()) << c.what;
  }
}

TEST(LatestOnWorker, AResultOfAGoneOwnerIsDropped) {
  HeldWork held(QStringLiteral("gone"));
  auto owner = std::make_unique<Owner>();
  auto applied = std::make_shared<int>(0);
  owner->request(1, true, QStringLiteral("gone"), applied);
  ASSERT_TRUE(held.isHeld());
  owner.reset();
  held.release();
  finishWorkers(); // the result comes back to an owner that is gone
  EXPECT_EQ(*applied, 0);
}
