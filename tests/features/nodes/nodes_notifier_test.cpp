#include "nodes_service_fixture.h"
#include "support/event_wait.h"
#include "support/held_work.h"
#include "support/worker_pool_gate.h"

#include "base/async/async.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_connection_key.h"
#include "support/maker_api_standin.h"

#include <QCoroTask>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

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

// A reorder always leaves the order it shows in the store, also when it names
// no stored node: the stored order then holds the list unchanged.
TEST_F(NodesNotifierTest, AReorderWritesTheUserOrderEvenWhenNothingMoves) {
  struct Case {
    const char *label;
    QList<qint64> requested;
    QList<qint64> order;
  };
  const Case cases[] = {
      {"two known ids swap places", {7, 3}, {7, 5, 3}},
      {"repeats and unknown ids are dropped", {7, 9, 3, 7}, {7, 5, 3}},
      {"only an unknown id", {9}, {3, 5, 7}},
      {"no id at all", {}, {3, 5, 7}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    storeNodes({storedNode(3, trojanLink(3)), storedNode(5, trojanLink(5)), storedNode(7, trojanLink(7))});
    m_box->remove(QStringLiteral("node_order"));
    waitForTask(m_notifier->build());
    waitForTask(m_notifier->reorderNodes(c.requested));
    EXPECT_EQ(ids(m_notifier->nodes()), c.order);
    OrderedJson expected = OrderedJson::array();
    for (const qint64 id : c.order) {
      expected.push_back(id);
    }
    EXPECT_EQ(m_box->get(QStringLiteral("node_order")), std::optional<OrderedJson>(expected));
  }
}

TEST_F(NodesNotifierTest, LoadsEditsAndPublishesWhatTheStoreHolds) {
  EXPECT_EQ(m_notifier->phase(), NodesNotifier::Phase::loading);
  storeNodes({storedNode(3, trojanLink(3)), storedNode(5, trojanLink(5)), storedNode(7, trojanLink(7))});
  waitForTask(m_notifier->build());
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{3, 5, 7}));

  waitForTask(m_notifier->reorderNodes({7, 3}));
  EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{7, 5, 3}));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{7, 5, 3}));
  waitForTask(m_notifier->reorderNodes({9}));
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
  waitForTask(m_notifier->recordConnectionTestResults({{1, 85}, {2, 0}, {3, 40}}, keys, QStringLiteral("http://probe/204")));
  const QList<Node> stored = storedNodes();
  EXPECT_EQ(stored[0].status, NodeStatus::active);
  EXPECT_EQ(stored[0].latencyMs, 85);
  EXPECT_EQ(stored[0].connectionTestUrl, QStringLiteral("http://probe/204"));
  EXPECT_EQ(stored[1].status, NodeStatus::unreachable);
  EXPECT_TRUE(stored[1].connectionTestedAt.has_value());
  EXPECT_EQ(stored[2].latencyMs, -1);
  waitForTask(m_notifier->recordConnectionTestResults({{3, -1}}));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return !storedNodes().isEmpty() && storedNodes().back().country == "NL"; }, kEventWaitMs));
  // The publication that goes with the write may come a turn after the store holds it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return published.count() >= 3; }, kEventWaitMs));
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

namespace {

// The country services of a resolver: the country-by-IP service answers
// `country` for each address it knows (a 500 otherwise), the geolocation
// service `geolocation` (a 500 otherwise).
void serveCountries(MakerApiStandin &standin, const QStringList &addresses,
                    const QHash<QString, MakerApiStandin::Reply> &country,
                    const QHash<QString, MakerApiStandin::Reply> &geolocation) {
  for (const QString &address : addresses) {
    standin.route("GET", QLatin1Char('/') + address, [=](const MakerApiStandin::Request &request) {
      const auto &answers = request.query.hasQueryItem(QStringLiteral("fields")) ? geolocation : country;
      return answers.value(address, MakerApiStandin::json(500, {{"error", "unavailable"}}));
    });
  }
}

// `count` nodes named "plain" on the servers 203.0.113.1 and on, whose
// names and servers tell no country; `addresses` receives the servers.
QList<Node> plainNodes(int count, QStringList &addresses) {
  QList<Node> nodes;
  for (int n = 1; n <= count; ++n) {
    Node node = storedNode(n, QStringLiteral("trojan://pw@203.0.113.%1:443#plain").arg(n));
    node.name = QStringLiteral("plain");
    node.server = QStringLiteral("203.0.113.%1").arg(n);
    nodes.append(node);
    addresses.append(node.server);
  }
  return nodes;
}

// The addresses the services were asked about, each once.
QSet<QString> askedAbout(const MakerApiStandin &standin) {
  QSet<QString> asked;
  for (const MakerApiStandin::Request &request : standin.requests()) {
    asked.insert(request.path.mid(1));
  }
  return asked;
}

} // namespace

TEST_F(NodesNotifierTest, CountryEnrichmentTellsFromWordsThenAsksTheServices) {
  struct Case {
    QString name;
    QString server;
    QString preset;
    QString withResolver;    // the country kept
    QString withoutResolver; // the country kept when nothing is asked
    bool asked;              // whether the services heard of its server
  };
  const std::vector<Case> cases{
      {"Tokyo 01", "203.0.113.1", "", "JP", "JP", false},      // the name says it
      {"plain", "edge.example.de", "", "DE", "DE", false},     // the server's last label says it
      {"plain", "203.0.113.3", "", "NL", "", true},            // the country service answers
      {"plain", "203.0.113.4", "", "SG", "", true},            // it fails, the geolocation answers
      {"plain", "203.0.113.5", "", "", "", true},              // both fail
      {"plain", "203.0.113.6", "", "", "", true},              // an answer that is no country code
      {"plain", "10.0.0.7", "", "", "", false},                // a private address is never sent
      {"plain", "203.0.113.8", "FR", "FR", "FR", false},       // a country already known stays
  };
  QList<Node> nodes;
  QStringList addresses;
  for (qsizetype i = 0; i < qsizetype(cases.size()); ++i) {
    const Case &c = cases[std::size_t(i)];
    Node node = storedNode(i + 1, QStringLiteral("trojan://pw@%1:443#%2").arg(c.server, c.name));
    node.name = c.name;
    node.server = c.server;
    node.country = c.preset;
    nodes.append(node);
    addresses.append(c.server);
  }
  const auto nl = MakerApiStandin::json(200, {{"country", "nl"}});
  for (const bool withResolver : {true, false}) {
    SCOPED_TRACE(withResolver ? "with a resolver" : "without a resolver");
    MakerApiStandin countries;
    serveCountries(countries, addresses,
                   {{"203.0.113.1", nl}, {"203.0.113.3", nl}, {"203.0.113.6", MakerApiStandin::json(200, {{"country", "nld"}})},
                    {"203.0.113.8", nl}, {"edge.example.de", nl}},
                   {{"203.0.113.4", MakerApiStandin::json(200, {{"success", true}, {"country_code", "sg"}})},
                    {"203.0.113.5", MakerApiStandin::json(200, {{"success", false}, {"country_code", "us"}})}});
    NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(4000)});
    makeService({}, withResolver ? &resolver : nullptr);
    NodesNotifier notifier(*m_service, *m_cache, nullptr, nullptr);
    storeNodes(nodes);
    waitForTask(notifier.build());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.enriching(); }, kEventWaitMs));

    const QList<Node> stored = storedNodes();
    ASSERT_EQ(stored.size(), qsizetype(cases.size()));
    EXPECT_EQ(notifier.nodes(), stored);
    const QSet<QString> asked = askedAbout(countries);
    for (qsizetype i = 0; i < stored.size(); ++i) {
      const Case &c = cases[std::size_t(i)];
      EXPECT_EQ(stored[i].country, withResolver ? c.withResolver : c.withoutResolver) << qPrintable(c.name) << " " << qPrintable(c.server);
      EXPECT_EQ(asked.contains(c.server), withResolver && c.asked) << qPrintable(c.server);
    }
  }
}

TEST_F(NodesNotifierTest, CountryFoundDuringANewerWriteKeepsThatWrite) {
  QStringList addresses;
  const QList<Node> nodes = plainNodes(4, addresses);
  MakerApiStandin countries;
  const auto nl = MakerApiStandin::json(200, {{"country", "nl"}});
  serveCountries(countries, addresses, {{"203.0.113.1", nl}, {"203.0.113.2", nl}, {"203.0.113.3", nl}, {"203.0.113.4", nl}},
                 {});
  // While the lookups are out, the store is written: node 1's connection is
  // edited, node 2 gets a country, node 3 a new name on the same connection
  // and node 4 a test result.
  QList<Node> newer = nodes;
  newer[0].link = QStringLiteral("trojan://pw@198.51.100.1:443#plain");
  newer[0].server = QStringLiteral("198.51.100.1");
  newer[1].country = QStringLiteral("FR");
  newer[2].name = QStringLiteral("renamed");
  newer[3].latencyMs = 77;
  bool written = false;
  countries.route("GET", QStringLiteral("/203.0.113.1"), [&](const MakerApiStandin::Request &) {
    if (!written) {
      written = true;
      storeNodes(newer);
    }
    return nl;
  });
  NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(4000)});
  makeService({}, &resolver);
  NodesNotifier notifier(*m_service, *m_cache, nullptr, nullptr);
  storeNodes(nodes);
  waitForTask(notifier.build());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.enriching(); }, kEventWaitMs));
  ASSERT_TRUE(written);

  const QList<Node> stored = storedNodes();
  ASSERT_EQ(stored.size(), 4);
  EXPECT_EQ(stored[0].country, QString());
  EXPECT_EQ(stored[0].server, QStringLiteral("198.51.100.1"));
  EXPECT_EQ(stored[1].country, QStringLiteral("FR"));
  EXPECT_EQ(stored[2].country, QStringLiteral("NL"));
  EXPECT_EQ(stored[2].name, QStringLiteral("renamed"));
  EXPECT_EQ(stored[3].country, QStringLiteral("NL"));
  EXPECT_EQ(stored[3].latencyMs, 77);
  EXPECT_EQ(notifier.nodes(), stored);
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

// Node ids are used again (the largest plus one): deleting nodes, or a
// subscription with its members, forgets the front proxies chosen for them,
// so that a node or subscription made later under the same id starts
// without one. The others stay.
TEST_F(NodesNotifierTest, DeletionsForgetTheFrontProxiesChosenForWhatTheyDeleted) {
  AppStorage settings(m_store->openBox(QStringLiteral("settings")));
  NodesNotifier notifier(*m_service, *m_cache, &settings, m_current.get());
  storeNodes({storedNode(3, trojanLink(3)), storedNode(5, trojanLink(5)), storedNode(7, trojanLink(7)),
              storedNode(8, trojanLink(8))},
             {OrderedJson::parse(R"({"id": 20, "name": "a", "url": "https://a", "node_ids": [7]})"),
              OrderedJson::parse(R"({"id": 30, "name": "b", "url": "https://b", "node_ids": [3]})")});
  waitForTask(notifier.build());
  SubscriptionsNotifier subscriptions(*m_service, *m_cache, notifier);
  ASSERT_EQ(subscriptions.subscriptions().size(), 2);
  m_store->openBox(QStringLiteral("settings"))
      ->put(QStringLiteral("front_proxy_by_outbound"),
            OrderedJson::parse(R"({"node:3":1,"node:5":1,"node:7":1,"node:8":1,"subscription:20\nhttps://a":1,)"
                               R"("subscription:30\nhttps://b":1,"group:8":1})"));
  const auto stored = [&settings] {
    return json::dumpCompact(settings.box()->get(QStringLiteral("front_proxy_by_outbound")).value_or(OrderedJson()));
  };

  waitForTask(notifier.deleteNodes({8}));
  EXPECT_EQ(stored(), R"({"node:3":1,"node:5":1,"node:7":1,"subscription:20\nhttps://a":1,)"
                      R"("subscription:30\nhttps://b":1,"group:8":1})");
  waitForTask(notifier.addNode(trojanLink(9), QString()));
  ASSERT_TRUE(notifier.view()->find(8) != nullptr) << "the id is used again";
  EXPECT_EQ(settings.frontProxyNodeId(front_proxy::nodeOutbound(8)), std::nullopt);

  waitForTask(subscriptions.deleteSubscription(20));
  EXPECT_EQ(stored(), R"({"node:3":1,"node:5":1,"subscription:30\nhttps://b":1,"group:8":1})");
}

namespace {

QByteArray listText(const QList<Node> &nodes, std::vector<qint64> &ids) {
  OrderedJson list = OrderedJson::array();
  for (const Node &node : nodes) {
    list.push_back(node.toJson());
    ids.push_back(node.id);
  }
  return QByteArray::fromStdString(list.dump());
}

} // namespace

TEST_F(NodesNotifierTest, ARefreshReadBeforeANewerWriteDoesNotOverwriteIt) {
  struct Case {
    const char *label;
    std::function<void()> write;
    QList<qint64> ids; // what the store shows after the write
  };
  const QList<Node> newer{storedNode(7, trojanLink(7)), storedNode(8, trojanLink(8))};
  const std::vector<Case> cases{
      {"another writer on this thread", [&] { storeNodes(newer); }, {7, 8}},
      {"another writer on a worker",
       [&] {
         std::vector<qint64> ids;
         const std::vector<BoxText> texts = NodesCache::nodeListTexts(listText(newer, ids), ids, std::nullopt);
         const BoxLocation box = m_box->location();
         const quint64 seen = m_box->writeCount();
         ASSERT_TRUE(QtConcurrent::run([&] { return writeBoxTexts(box, seen, texts); }).result());
       },
       {7, 8}},
      {"the list reordered", [&] { waitForTask(m_notifier->reorderNodes({3, 1})); }, {3, 2, 1}},
      {"test results recorded",
       [&] { waitForTask(m_notifier->recordConnectionTestResults({{2, 85}})); },
       {1, 2, 3}},
  };
  for (const Case &c : cases) {
    storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3))});
    m_box->remove(QStringLiteral("node_order"));
    waitForTask(m_notifier->build());

    WorkerPoolGate gate;
    QCoro::Task<void> refresh = m_notifier->refresh();
    gate.release(); // the old list is read; its result waits for this thread
    c.write();
    waitForTask(std::move(refresh));

    EXPECT_EQ(ids(m_notifier->nodes()), c.ids) << c.label;
    EXPECT_EQ(m_notifier->nodes(), storedNodes()) << c.label;
  }
  EXPECT_EQ(m_notifier->nodes()[1].latencyMs, 85);
}

TEST_F(NodesNotifierTest, ResultsRecordedAfterAnotherWriteKeepThatWrite) {
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2))});
  waitForTask(m_notifier->build());
  // A subscription import wrote the store; the published list is not yet read again.
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3))});
  waitForTask(m_notifier->recordConnectionTestResults({{3, 40}}));
  const QList<Node> stored = storedNodes();
  ASSERT_EQ(ids(stored), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(stored[2].latencyMs, 40);
  EXPECT_EQ(m_notifier->nodes(), stored);
}

TEST_F(NodesNotifierTest, AFailedReadReachesTheErrorStateWithTheStoresReason) {
  struct Case {
    const char *label;
    std::function<void()> spoil;
  };
  // (Stored text that is not JSON is set aside and reads as absent: see
  // the set-aside tests.)
  const std::vector<Case> cases{
      {"the box is closed", [&] { m_store->closeAll(); }},
  };
  for (const Case &c : cases) {
    m_box->remove(QStringLiteral("node_order"));
    storeNodes({storedNode(1, trojanLink(1))});
    c.spoil();
    // The reason the store's own read gives.
    QString reason;
    try {
      NodesCache::readNodes(m_box->location(), [](OrderedJson &&) {});
    } catch (...) {
      reason = describeException(std::current_exception());
    }
    ASSERT_FALSE(reason.isEmpty()) << c.label;

    NodesNotifier refreshed(*m_service, *m_cache, nullptr, nullptr);
    EXPECT_THROW(waitForTask(refreshed.refresh()), std::exception) << c.label;
    EXPECT_EQ(refreshed.phase(), NodesNotifier::Phase::error) << c.label;
    EXPECT_EQ(refreshed.errorText(), reason) << c.label;

    NodesNotifier built(*m_service, *m_cache, nullptr, nullptr);
    waitForTask(built.build());
    EXPECT_EQ(built.phase(), NodesNotifier::Phase::error) << c.label;
    EXPECT_EQ(built.errorText(), reason) << c.label;
  }
}

// A test result recorded while the country pass waits on its lookups is in
// every list published after it: the countries found are shown over the
// newest list, never over the one the pass started from.
TEST_F(NodesNotifierTest, CountriesShownDuringThePassKeepAResultRecordedMeanwhile) {
  QStringList addresses;
  const QList<Node> nodes = plainNodes(4, addresses);
  MakerApiStandin countries;
  const auto nl = MakerApiStandin::json(200, {{"country", "nl"}});
  serveCountries(countries, addresses, {{"203.0.113.2", nl}, {"203.0.113.3", nl}, {"203.0.113.4", nl}}, {});
  NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(4000)});
  makeService({}, &resolver);
  NodesNotifier notifier(*m_service, *m_cache, nullptr, nullptr);
  bool recorded = false;
  countries.route("GET", QStringLiteral("/203.0.113.1"), [&](const MakerApiStandin::Request &) {
    if (!recorded) {
      recorded = true;
      waitForTask(notifier.recordConnectionTestResults({{4, 77}}));
    }
    return nl;
  });
  // Every list published once the result was: does it still hold it?
  bool resultShown = false;
  QList<int> laterLatencies;
  QObject::connect(&notifier, &NodesNotifier::changed, [&] {
    const int latency = notifier.nodes().size() == 4 ? notifier.nodes()[3].latencyMs : -2;
    if (latency == 77) {
      resultShown = true;
    }
    if (resultShown) {
      laterLatencies.append(latency);
    }
  });
  storeNodes(nodes);
  waitForTask(notifier.build());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifier.enriching(); }, kEventWaitMs));
  ASSERT_TRUE(recorded);

  ASSERT_GE(laterLatencies.size(), 2); // the result, the countries, their write
  for (const int latency : laterLatencies) {
    EXPECT_EQ(latency, 77);
  }
  const QList<Node> stored = storedNodes();
  EXPECT_EQ(stored[3].latencyMs, 77);
  EXPECT_EQ(stored[3].country, QStringLiteral("NL"));
  EXPECT_EQ(notifier.nodes(), stored);
}

// A large list is prepared for its readers on a worker. A list published
// while that runs stays shown when the older one is ready, and a notifier
// gone meanwhile is not touched.
TEST_F(NodesNotifierTest, AListPreparedOnAWorkerIsNotShownOverANewerOne) {
  QList<Node> large;
  for (qint64 id = 1; id <= NodesNotifier::kViewOnWorkerFrom + 5; ++id) {
    large.append(storedNode(id, QStringLiteral("trojan://pw@192.0.2.1:%1#L%1").arg(10000 + id)));
  }
  storeNodes(large);
  {
    HeldWork held(QStringLiteral("Node list view"));
    QCoro::Task<void> load = m_notifier->build();
    ASSERT_TRUE(held.isHeld());
    EXPECT_FALSE(m_notifier->hasList());
    // Most nodes deleted meanwhile: the small list that is left is shown at once.
    QSet<qint64> gone;
    for (qint64 id = 4; id <= large.size(); ++id) {
      gone.insert(id);
    }
    waitForTask(m_notifier->deleteNodes(gone));
    EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{1, 2, 3}));
    held.release();
    waitForTask(std::move(load));
    workerPool().waitForDone();
    QTest::qWait(20);
    EXPECT_EQ(ids(m_notifier->nodes()), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(m_notifier->view()->find(3)->id, 3);
    EXPECT_EQ(m_notifier->view()->find(4), nullptr);
  }

  // Without a newer list the prepared one is shown, with its index.
  storeNodes(large);
  waitForTask(m_notifier->refresh());
  ASSERT_EQ(m_notifier->nodes().size(), large.size());
  EXPECT_EQ(m_notifier->view()->position(large.last().id), large.size() - 1);

  {
    HeldWork held(QStringLiteral("Node list view"));
    QCoro::Task<void> load = m_notifier->refresh();
    ASSERT_TRUE(held.isHeld());
    m_notifier.reset();
    held.release();
    waitForTask(std::move(load)); // resumes after its notifier is gone
    workerPool().waitForDone();
  }
}

// The subscription list read again on a worker: a read that began before a
// newer one was published is not shown over it, and a read that ends after
// its notifier is gone touches nothing.
TEST_F(NodesNotifierTest, ASubscriptionsReadOnAWorkerIsNotShownOverANewerOne) {
  const auto stored = [this](QList<qint64> members) {
    OrderedJson ids = OrderedJson::array();
    for (const qint64 id : members) {
      ids.push_back(id);
    }
    storeNodes({storedNode(4, trojanLink(4)), storedNode(5, trojanLink(5))},
               {OrderedJson{{"id", 10}, {"name", "a"}, {"url", "u"}, {"node_ids", ids}}});
  };
  stored({4});
  waitForTask(m_notifier->build());
  auto subscriptions = std::make_unique<SubscriptionsNotifier>(*m_service, *m_cache, *m_notifier);
  ASSERT_EQ(subscriptions->subscriptions().at(0).nodeIds, (QList<qint64>{4}));

  stored({4, 5});
  std::optional<QCoro::Task<void>> older;
  {
    WorkerPoolGate gate;
    older.emplace(subscriptions->reloadFromStore());
    gate.release(); // it has read {4, 5}; its result waits for this thread
  }
  stored({5});
  subscriptions->reload();
  waitForTask(std::move(*older));
  EXPECT_EQ(subscriptions->subscriptions().at(0).nodeIds, (QList<qint64>{5}));

  // Without a newer read the worker's list is published.
  stored({4});
  waitForTask(subscriptions->reloadFromStore());
  EXPECT_EQ(subscriptions->subscriptions().at(0).nodeIds, (QList<qint64>{4}));

  std::optional<QCoro::Task<void>> orphan;
  {
    WorkerPoolGate gate;
    orphan.emplace(subscriptions->reloadFromStore());
    subscriptions.reset();
  }
  waitForTask(std::move(*orphan)); // resumes after its notifier is gone
}
