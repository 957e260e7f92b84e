// The sidebar's free-import test run: waiting for another test, testing the
// imported nodes and recommending the fastest node's subscription.
#include "base/async/async.h"
#include "features/free_subscriptions/providers/sidebar_free_import_workflow.h"
#include "support/fake_clock.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <gtest/gtest.h>

using namespace zarv;

using Phase = SidebarFreeImportPhase;

namespace {

struct NodeStore {
  QList<SidebarFreeImportWorkflow::SubscriptionMembers> subscriptions;
  QHash<qint64, int> latencies; // after the test
  QHash<qint64, int> before;
  // While true, another node test is going on and the workflow has to wait.
  bool running = false;
  // One set for each test run, so both the number of runs and the exact nodes can be checked.
  QList<QSet<qint64>> tested;
  bool tested_ = false;

  SidebarFreeImportWorkflow::Functions functions() {
    SidebarFreeImportWorkflow::Functions f;
    f.subscriptions = [this] { return subscriptions; };
    f.testRunning = [this] { return running; };
    f.testNodes = [this](QSet<qint64> ids) -> QCoro::Task<void> {
      tested.append(ids);
      tested_ = true;
      co_return;
    };
    f.latencies = [this] { return tested_ ? latencies : before; };
    return f;
  }
};

} // namespace

TEST(SidebarFreeImportWorkflow, CompletesWithTheSubscriptionOfTheFastestNode) {
  struct Case {
    const char *name;
    QHash<qint64, int> latencies;
    int reachable;
    std::optional<qint64> recommended;
  };
  // Reachable counts latencies above zero. In the first row these are node 1 (300) and node 3
  // (80), so 2; node 3 is the fastest and belongs to 200. In the second, node 2 (40) is in both
  // subscriptions and the earlier one, 100, wins. In the third nothing passes, so nothing is
  // recommended.
  const std::vector<Case> cases = {
      {"fastest in the second", {{1, 300}, {2, 0}, {3, 80}, {4, -1}}, 2, 200},
      {"shared node: the earlier subscription", {{1, 300}, {2, 40}, {3, 80}}, 3, 100},
      {"nothing passes", {{1, 0}, {2, -1}, {3, 0}}, 0, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NodeStore store;
    // Subscription 50 is not part of the request, so node 9 must not be tested. The two requested
    // ones hold five memberships but four nodes.
    store.subscriptions = {{50, {9}}, {100, {1, 2}}, {200, {2, 3, 4}}};
    store.latencies = c.latencies;
    FakeClock clock;
    SidebarFreeImportWorkflow workflow(store.functions(), clock);
    QList<Phase> phases;
    // Connected before start(), as the first change, to waiting, would otherwise be missed.
    QObject::connect(&workflow, &SidebarFreeImportWorkflow::changed, [&] { phases.append(workflow.state().phase); });
    waitForTask(workflow.start(SidebarFreeImportRequest{{100, 200}}));
    EXPECT_EQ(phases, (QList<Phase>{Phase::waiting, Phase::testing, Phase::complete}));
    // Node 2 is shared: four distinct nodes.
    EXPECT_EQ(workflow.state(), (SidebarFreeImportStatus{Phase::complete, 4, c.reachable, c.recommended, std::nullopt}));
    ASSERT_EQ(store.tested.size(), 1);
    EXPECT_EQ(store.tested[0], (QSet<qint64>{1, 2, 3, 4}));
    // Back to the default status, with no trace of the finished run.
    workflow.clear();
    EXPECT_EQ(workflow.state(), SidebarFreeImportStatus{});
  }
}

TEST(SidebarFreeImportWorkflow, FailsWithTheStateErrorTexts) {
  NodeStore store;
  // Subscription 100 exists but has no members, which leads to the first error; 200 has one node
  // and is used for the waiting cases.
  store.subscriptions = {{100, {}}, {200, {7}}};
  FakeClock clock;
  SidebarFreeImportWorkflow workflow(store.functions(), clock);
  waitForTask(workflow.start(SidebarFreeImportRequest{{100}}));
  EXPECT_EQ(workflow.state(), (SidebarFreeImportStatus{Phase::failed, 0, 0, std::nullopt,
                                                       QStringLiteral("Bad state: No nodes were imported for testing")}));

  // Another test runs for longer than 600 waits of 200 ms.
  store.running = true;
  // Kept as a task and not waited for: the workflow sleeps on the fake clock, and this test has to
  // move that clock on.
  auto task = workflow.start(SidebarFreeImportRequest{{200}});
  EXPECT_EQ(workflow.state().phase, Phase::waiting);
  // Each round moves the clock by one step and then lets the workflow resume and begin its next
  // wait. The bound allows one round more than kMaxWaits and keeps the loop finite should the
  // phase not change.
  for (int i = 0; i <= SidebarFreeImportWorkflow::kMaxWaits && workflow.state().phase == Phase::waiting; ++i) {
    clock.advance(SidebarFreeImportWorkflow::kWaitStep);
    QCoreApplication::processEvents();
  }
  waitForTask(std::move(task));
  // The single node of 200 is already counted when the waiting is given up, so the total is 1 and
  // not 0.
  EXPECT_EQ(workflow.state(), (SidebarFreeImportStatus{Phase::failed, 1, 0, std::nullopt,
                                                       QStringLiteral("Bad state: Another node check is still running")}));
  // Neither failed run started a node test.
  EXPECT_TRUE(store.tested.isEmpty());

  // A test that ends in time is waited for.
  auto waiting = workflow.start(SidebarFreeImportRequest{{200}});
  clock.advance(SidebarFreeImportWorkflow::kWaitStep);
  QCoreApplication::processEvents();
  // The other test ends after the first step, so the workflow notices it on the second and goes
  // on.
  store.running = false;
  clock.advance(SidebarFreeImportWorkflow::kWaitStep);
  QCoreApplication::processEvents();
  waitForTask(std::move(waiting));
  // No latencies are set in this store. A run in which no node is reachable still completes;
  // failed is kept for errors.
  EXPECT_EQ(workflow.state().phase, Phase::complete);
}

TEST(SidebarFreeImportWorkflow, AFailingTestEndsInFailedWithItsText) {
  NodeStore store;
  store.subscriptions = {{100, {1}}};
  auto functions = store.functions();
  functions.testNodes = [](QSet<qint64>) -> QCoro::Task<void> {
    throw StateError(QStringLiteral("The core is not installed"));
    // Unreachable, but it makes the lambda a coroutine, so the error reaches the workflow through
    // the awaited task.
    co_return;
  };
  FakeClock clock;
  SidebarFreeImportWorkflow workflow(functions, clock);
  waitForTask(workflow.start(SidebarFreeImportRequest{{100}}));
  EXPECT_EQ(workflow.state().phase, Phase::failed);
  // The text is that of the StateError, with the prefix it puts before its message.
  EXPECT_EQ(workflow.state().error, QStringLiteral("Bad state: The core is not installed"));
}
