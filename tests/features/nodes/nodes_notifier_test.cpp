#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_connection_key.h"
#include "support/maker_api_standin.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

class NodesNotifierTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    m_current = std::make_unique<CurrentNodeId>(std::nullopt);
    m_notifier = std::make_unique<NodesNotifier>(*m_service, *m_cache, nullptr, m_current.get());
  }
  void TearDown() override {
    m_notifier.reset();
    NodesServiceTest::TearDown();
  }
  std::unique_ptr<CurrentNodeId> m_current;
  std::unique_ptr<NodesNotifier> m_notifier;
};

} // namespace

TEST_F(NodesNotifierTest, LoadsEditsAndPublishesWhatTheStoreHolds) {
  EXPECT_EQ(m_notifier->phase(), NodesNotifier::Phase::loading);
  storeNodes({storedNode(3, trojanLink(3)), storedNode(5, trojanLink(5)), storedNode(7, trojanLink(7))});
  waitForTask(m_notifier->build());
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{3, 5, 7}));

  m_notifier->reorderNodes({7, 3});
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{7, 5, 3}));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{7, 5, 3}));
  m_notifier->reorderNodes({9});
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{7, 5, 3}));

  waitForTask(m_notifier->addNode(trojanLink(8), QString()));
  EXPECT_EQ(m_notifier->nodes().size(), 4);
  EXPECT_EQ(waitForTask(m_notifier->importNodes(trojanLink(9) + QStringLiteral("\n") + trojanLink(8), QString())), 1);

  m_current->set(5);
  waitForTask(m_notifier->deleteNodes({3}));
  EXPECT_EQ(m_current->id(), std::optional<qint64>(5));
  waitForTask(m_notifier->deleteNode(5));
  EXPECT_FALSE(m_current->id().has_value());
  EXPECT_EQ(ids(m_notifier->nodes()), ids(storedNodes()));

  // A failed edit leaves the published list as it was.
  const QList<Node> before = m_notifier->nodes();
  EXPECT_THROW(waitForTask(m_notifier->addNode(trojanLink(8), QString())), ZarvException);
  EXPECT_EQ(m_notifier->nodes(), before);
}

TEST_F(NodesNotifierTest, RecordsConnectionResultsOnlyForUnchangedConnections) {
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3))});
  waitForTask(m_notifier->build());
  QHash<qint64, QString> keys;
  for (const Node &node : storedNodes()) {
    keys.insert(node.id, nodeConnectionKey(node));
  }
  keys[3] = QStringLiteral("a connection edited meanwhile");
  m_notifier->recordConnectionTestResults({{1, 85}, {2, 0}, {3, 40}}, keys, QStringLiteral("http://probe/204"));
  const QList<Node> stored = storedNodes();
  EXPECT_EQ(stored[0].status, NodeStatus::active);
  EXPECT_EQ(stored[0].latencyMs, 85);
  EXPECT_EQ(stored[0].connectionTestUrl, QStringLiteral("http://probe/204"));
  EXPECT_EQ(stored[1].status, NodeStatus::unreachable);
  EXPECT_TRUE(stored[1].connectionTestedAt.has_value());
  EXPECT_EQ(stored[2].latencyMs, -1);
  m_notifier->recordConnectionTestResults({{3, -1}});
  EXPECT_EQ(storedNodes()[2].status, NodeStatus::unreachable);
  EXPECT_EQ(m_notifier->nodes(), storedNodes());
}

TEST_F(NodesNotifierTest, RefreshFailureKeepsAShownList) {
  storeNodes({storedNode(1, trojanLink(1))});
  waitForTask(m_notifier->build());
  m_store->closeAll(); // the store can no longer be read
  EXPECT_THROW(waitForTask(m_notifier->refresh()), std::exception);
  EXPECT_EQ(m_notifier->phase(), NodesNotifier::Phase::data);
  EXPECT_EQ(m_notifier->nodes().size(), 1);

  NodesNotifier fresh(*m_service, *m_cache, nullptr, nullptr);
  EXPECT_THROW(waitForTask(fresh.refresh()), std::exception);
  EXPECT_EQ(fresh.phase(), NodesNotifier::Phase::error);
  EXPECT_FALSE(fresh.errorText().isEmpty());
}

TEST_F(NodesNotifierTest, CountryEnrichmentLooksUpInBatchesAndWritesOnce) {
  MakerApiStandin countries;
  QList<Node> nodes;
  for (int n = 1; n <= 40; ++n) {
    countries.reply("GET", QStringLiteral("/203.0.113.%1").arg(n), MakerApiStandin::json(200, {{"country", "nl"}}));
    Node node = storedNode(n, QStringLiteral("trojan://pw@203.0.113.%1:443#plain").arg(n));
    node.server = QStringLiteral("203.0.113.%1").arg(n);
    nodes.append(node);
  }
  NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(4000)});
  makeService({}, &resolver);
  NodesNotifier notifier(*m_service, *m_cache, nullptr, nullptr);
  storeNodes(nodes);

  QSignalSpy published(&notifier, &NodesNotifier::changed);
  QSignalSpy written(m_box, &Box::keyChanged);
  waitForTask(notifier.build());
  EXPECT_EQ(published.count(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !storedNodes().isEmpty() && storedNodes().back().country == "NL"; }, 10000));
  QTest::qWait(50);
  EXPECT_EQ(countries.requests().size(), 40);
  int nodeWrites = 0;
  for (const QList<QVariant> &signal : written) {
    nodeWrites += signal.at(0).toString() == QStringLiteral("nodes") ? 1 : 0;
  }
  EXPECT_EQ(nodeWrites, 1);
  // One publication for the load, one after the last batch, one with the write.
  EXPECT_EQ(published.count(), 3);
  for (const Node &node : notifier.nodes()) {
    EXPECT_EQ(node.country, QStringLiteral("NL"));
  }

  // A refresh during an enrichment stops it without a write.
  QList<Node> unknown = nodes;
  for (Node &node : unknown) {
    node.id += 100;
    node.link = node.link.toString() + QStringLiteral("x");
    node.server = QStringLiteral("198.51.100.%1").arg(node.id - 100);
    node.link = QStringLiteral("trojan://pw@%1:443#plain").arg(node.server);
  }
  storeNodes(unknown);
  waitForTask(notifier.refresh());
  QTest::qWait(0);
  waitForTask(notifier.refresh());
  written.clear();
  QTest::qWait(500);
  for (const QList<QVariant> &signal : written) {
    EXPECT_NE(signal.at(0).toString(), QStringLiteral("nodes"));
  }
}

TEST(NodeTestProgressValues, PublicationRuleAndFraction) {
  struct Case {
    int completed;
    int total;
    bool published;
  };
  for (const Case &c : std::vector<Case>{{1, 50, true}, {7, 50, true}, {3, 120, true}, {4, 120, false},
                                         {120, 120, true}, {10, 500, true}, {11, 500, false}, {64, 5000, true},
                                         {100, 5000, false}, {4999, 5000, false}, {5000, 5000, true}}) {
    EXPECT_EQ(NodesNotifier::shouldPublishTestProgress(c.completed, c.total), c.published)
        << c.completed << "/" << c.total;
  }
  NodeTestProgress progress{120, 120, 0, true, NodeTestMode::both};
  EXPECT_DOUBLE_EQ(progress.fraction(), 0.5);
  progress.connectionCompleted = 120;
  EXPECT_DOUBLE_EQ(progress.fraction(), 1.0);
  EXPECT_DOUBLE_EQ(NodeTestProgress{}.fraction(), 0.0);
  EXPECT_DOUBLE_EQ((NodeTestProgress{10, 0, 4, true, NodeTestMode::connection}).fraction(), 0.4);
}

TEST_F(NodesNotifierTest, SubscriptionListAndSharedRefreshes) {
  MakerApiStandin server;
  server.reply("GET", QStringLiteral("/sub"), MakerApiStandin::raw(200, "text/plain", trojanLink(1).toUtf8()));
  storeNodes({storedNode(4, trojanLink(4))},
             {OrderedJson::parse(R"({"id": 0, "name": "zero", "url": "u", "node_ids": [4]})"),
              OrderedJson{{"id", 10}, {"name", "a"}, {"url", (server.origin().toString() + "/sub").toStdString()},
                          {"node_ids", OrderedJson::array({4})}},
              OrderedJson::parse(R"({"id": 20, "name": "b", "url": "u", "node_ids": [4, 5]})")});
  waitForTask(m_notifier->build());
  SubscriptionsNotifier subscriptions(*m_service, *m_cache, *m_notifier);
  ASSERT_EQ(subscriptions.subscriptions().size(), 2);
  EXPECT_EQ(subscriptions.subscriptionNodeIds(), (QSet<qint64>{4, 5}));

  auto twice = [&]() -> QCoro::Task<void> {
    QCoro::Task<void> first = subscriptions.refreshSubscription(10);
    QCoro::Task<void> second = subscriptions.refreshSubscription(10);
    co_await std::move(first);
    co_await std::move(second);
  };
  waitForTask(twice());
  EXPECT_EQ(server.requests(QStringLiteral("/sub")).size(), 1);
  waitForTask(subscriptions.refreshSubscription(10));
  EXPECT_EQ(server.requests(QStringLiteral("/sub")).size(), 2);
  EXPECT_EQ(subscriptions.subscriptions()[0].nodeIds, (QList<qint64>{5}));
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{4, 5}));

  EXPECT_THROW(waitForTask(subscriptions.refreshSubscription(99)), FormatException);
  waitForTask(subscriptions.deleteSubscription(20));
  EXPECT_EQ(subscriptions.subscriptions().size(), 1);
}
