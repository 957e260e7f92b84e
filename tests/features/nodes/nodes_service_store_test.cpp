/*
 * Checks what the service returns and what it leaves in storage when nodes are listed, added,
 * imported, edited and deleted. A typical test seeds the cache, waits for a service task, then
 * compares the returned nodes with the stored ones. To show that a call wrote nothing, a test puts
 * "marker" under last_fetched_at and expects to find it afterwards, which rests on a list write
 * replacing that stamp. The later tests cover records the service cannot use and fields it does
 * not know.
 */
#include "nodes_service_fixture.h"

#include <nlohmann/json.hpp>

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/set_aside_values.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "support/maker_api_standin.h"

#include <QCoroTask>

#include <vector>

using namespace zarv;
using namespace zarv::test;

namespace {

// Turns both outcomes into text for one comparison. A call that does not throw gives "<ok>", which
// equals no expected message, so a missing failure shows up as a mismatch. Exceptions other than
// ZarvException pass through.
QString failureOf(const std::function<void()> &call) {
  try {
    call();
  } catch (const ZarvException &error) {
    return error.message();
  }
  return QStringLiteral("<ok>");
}

// Member ids are taken as raw JSON so that one list can mix numbers, strings and doubles.
OrderedJson subscriptionMap(qint64 id, std::initializer_list<OrderedJson> nodeIds) {
  OrderedJson map = {{"id", id}, {"name", "S"}, {"url", "http://127.0.0.1/s"}, {"auto_update_interval", 3600}};
  // Set to an array first, so that a subscription without members still holds [] and not a missing
  // key.
  map["node_ids"] = OrderedJson::array();
  for (const OrderedJson &value : nodeIds) {
    map["node_ids"].push_back(value);
  }
  return map;
}

} // namespace

TEST_F(NodesServiceTest, ListingDropsBadRecordsAndWritesTheCleanedList) {
  Node duplicateId = storedNode(2, trojanLink(22));
  Node spacedLink = storedNode(5, QStringLiteral("  ") + trojanLink(1) + QStringLiteral(" "));
  // Of these eight records three survive. Ids 0 and -3 are not positive, the second node 2 repeats
  // an id, node 3 has a link of an unknown scheme, and node 5 has the link of node 1 once the
  // spaces around it are trimmed.
  storeNodes({storedNode(0, trojanLink(10)), storedNode(-3, trojanLink(11)), storedNode(1, trojanLink(1)),
              storedNode(2, trojanLink(2)), duplicateId, storedNode(3, QStringLiteral("nonsense://x")), spacedLink,
              storedNode(4, trojanLink(4))});

  const QList<Node> listed = waitForTask(m_service->listNodes());
  EXPECT_EQ(ids(listed), (QList<qint64>{1, 2, 4}));
  EXPECT_EQ(listed[1].link, trojanLink(2)); // the first of two nodes with one id survives
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1, 2, 4}));

  // A clean list is not written again.
  const std::optional<OrderedJson> stamp = m_box->get(QStringLiteral("last_fetched_at"));
  m_box->put(QStringLiteral("last_fetched_at"), "marker");
  waitForTask(m_service->listNodes());
  EXPECT_EQ(m_box->get(QStringLiteral("last_fetched_at")), OrderedJson("marker"));
  EXPECT_TRUE(stamp.has_value());
}

TEST_F(NodesServiceTest, AddingNodes) {
  const Node first = waitForTask(m_service->addNode(trojanLink(1), QStringLiteral("  Mine  ")));
  EXPECT_EQ(first.id, 1);
  EXPECT_EQ(first.name, QStringLiteral("Mine"));
  EXPECT_EQ(first.server, QStringLiteral("192.0.2.1"));
  EXPECT_EQ(first.latencyMs, -1);
  // With no name given, the link's fragment becomes the name. The service has no resolver here, so
  // JP can only come from the link itself, whose fragment is "Tokyo 1".
  const Node second = waitForTask(m_service->addNode(trojanLink(2, QStringLiteral("Tokyo 1")), QString()));
  EXPECT_EQ(second.name, QStringLiteral("Tokyo 1"));
  EXPECT_EQ(second.country, QStringLiteral("JP"));

  // The link alone decides what is a duplicate: a different name does not get the same link in a
  // second time.
  for (const QString &name : {QString(), QStringLiteral("other")}) {
    EXPECT_EQ(failureOf([&] { waitForTask(m_service->addNode(trojanLink(1), name)); }),
              QStringLiteral("该节点链接已存在 / Node link already exists"));
  }
  EXPECT_THROW(waitForTask(m_service->addNode(QStringLiteral("nonsense://x"), QString())), ZarvException);

  // Ids are not reserved: the largest one comes back after its deletion.
  waitForTask(m_service->deleteNodes({2}));
  // Only id 1 is left in the list, so the next id is 1 + 1 = 2.
  EXPECT_EQ(waitForTask(m_service->addNode(trojanLink(3), QString())).id, 2);
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1, 2}));
}

TEST_F(NodesServiceTest, OverlappingAddsAllLand) {
  // Each add waits for a country lookup; the lookups answer in turn, after
  // every add has read the list.
  MakerApiStandin countries;
  constexpr int kCount = 12;
  for (int n = 1; n <= kCount; ++n) {
    countries.reply("GET", QStringLiteral("/203.0.113.%1").arg(n), MakerApiStandin::json(200, {{"country", "nl"}}));
  }
  NodeCountryResolver resolver({countries.origin(), countries.origin(), std::chrono::milliseconds(4000)});
  makeService({}, &resolver);

  // QCoro tasks start running when they are created, so the first loop sets all twelve adds going
  // before the second loop awaits one of them; awaiting inside the first loop would run them one
  // after another. The lambda is a named local because the coroutine reaches this through it, and
  // it has to live until the task is done.
  auto all = [this]() -> QCoro::Task<QList<Node>> {
    std::vector<QCoro::Task<Node>> tasks;
    for (int n = 1; n <= kCount; ++n) {
      tasks.push_back(m_service->addNode(QStringLiteral("trojan://pw@203.0.113.%1:443#plain%1").arg(n), QString()));
    }
    QList<Node> added;
    for (QCoro::Task<Node> &task : tasks) {
      added.append(co_await std::move(task));
    }
    co_return added;
  };
  const QList<Node> added = waitForTask(all());
  QSet<qint64> distinct;
  for (const Node &node : added) {
    distinct.insert(node.id);
    EXPECT_EQ(node.country, QStringLiteral("NL"));
  }
  // The list is empty when the adds begin, so ids chosen before the lookup would all be 1. Twelve
  // different ids, and twelve stored nodes, show that the id is chosen and the node appended
  // against the list as it stands after the wait.
  EXPECT_EQ(distinct.size(), kCount);
  EXPECT_EQ(storedNodes().size(), kCount);
  EXPECT_EQ(countries.requests().size(), kCount);
}

TEST_F(NodesServiceTest, ImportingNodes) {
  const QString two = trojanLink(1) + QStringLiteral("\n\n") + trojanLink(2);
  // A given name applies only when the text holds a single link. Here there are two, so "Named" is
  // ignored and each node takes its own fragment. The blank line between them is skipped.
  const QList<Node> added = waitForTask(m_service->importNodes(two, QStringLiteral("Named")));
  ASSERT_EQ(added.size(), 2);
  EXPECT_EQ(added[0].name, QStringLiteral("N1"));
  EXPECT_EQ(added[1].name, QStringLiteral("N2"));
  EXPECT_EQ(ids(added), (QList<qint64>{1, 2}));

  const QList<Node> one = waitForTask(m_service->importNodes(trojanLink(3), QStringLiteral(" Named ")));
  ASSERT_EQ(one.size(), 1);
  EXPECT_EQ(one[0].name, QStringLiteral("Named"));

  m_box->put(QStringLiteral("last_fetched_at"), "marker");
  // Links already stored are passed over without an error, unlike in addNode. With nothing new
  // left, the result is empty and the list is not written.
  EXPECT_TRUE(waitForTask(m_service->importNodes(two, QString())).isEmpty());
  EXPECT_EQ(m_box->get(QStringLiteral("last_fetched_at")), OrderedJson("marker"));
  // One bad line rejects the whole import: link 4 is valid but is not stored either, so the count
  // below stays at three.
  EXPECT_THROW(waitForTask(m_service->importNodes(trojanLink(4) + QStringLiteral("\nnonsense"), QString())),
               ZarvException);
  EXPECT_EQ(storedNodes().size(), 3);
}

TEST_F(NodesServiceTest, UpdatingNodes) {
  Node tested = storedNode(1, trojanLink(1));
  tested.country = QStringLiteral("SG");
  tested.ipType = NodeIpType::idc;
  tested.riskScore = 30;
  tested.ipInfoSource = QStringLiteral("probe");
  tested.latencyMs = 85;
  tested.pingLatencyMs = 20;
  tested.status = NodeStatus::active;
  tested.connectionTestUrl = QStringLiteral("http://probe.example/204");
  tested.connectionTestedAt = QDateTime::currentDateTimeUtc();
  tested.monthlyLimit = 1000;
  storeNodes({tested, storedNode(2, trojanLink(2))});

  // Same connection, new name: the test results stay.
  const Node renamed = waitForTask(m_service->updateNode(1, trojanLink(1, QStringLiteral("Old")), QStringLiteral("New")));
  EXPECT_EQ(renamed.name, QStringLiteral("New"));
  EXPECT_EQ(renamed.latencyMs, 85);
  EXPECT_EQ(renamed.pingLatencyMs, 20);
  EXPECT_EQ(renamed.status, NodeStatus::active);
  EXPECT_EQ(renamed.connectionTestedAt, tested.connectionTestedAt);
  EXPECT_EQ(renamed.country, QStringLiteral("SG"));
  EXPECT_EQ(renamed.riskScore, 30);

  // A new server: IP metadata cleared, country inferred again, results gone.
  const Node moved = waitForTask(
      m_service->updateNode(1, QStringLiteral("trojan://pw@jp.example.net:443#x"), QStringLiteral("Moved")));
  // No resolver is set, so JP is inferred from the link and replaces the SG stored before.
  EXPECT_EQ(moved.country, QStringLiteral("JP"));
  EXPECT_EQ(moved.ipType, NodeIpType::unknown);
  EXPECT_FALSE(moved.riskScore.has_value());
  EXPECT_TRUE(moved.ipInfoSource.isEmpty());
  EXPECT_EQ(moved.latencyMs, -1);
  // The monthly limit does not describe the server, so it outlives the move while the risk score
  // and latency do not.
  EXPECT_EQ(moved.monthlyLimit, 1000);
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1, 2}));
  EXPECT_EQ(storedNodes()[0].link, QStringLiteral("trojan://pw@jp.example.net:443#x"));

  // An unknown id is an error for an update. The next check tries to give node 1 the link that
  // node 2 already holds, which is refused just as in addNode.
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->updateNode(9, trojanLink(9), QString())); }),
            QStringLiteral("节点不存在 / Node no longer exists"));
  EXPECT_EQ(failureOf([&] { waitForTask(m_service->updateNode(1, trojanLink(2), QString())); }),
            QStringLiteral("该节点链接已存在 / Node link already exists"));
}

// A test result belongs to the connection it measured: an edit that changes
// what the core dials (a password, the transport), on the same host and port,
// leaves the node untested, so that group preflights and subscription
// connects test it again instead of trusting the old result. An edit that
// only re-encodes the same connection keeps it.
TEST_F(NodesServiceTest, EditsThatChangeTheConnectionDropItsTestResults) {
  struct Case {
    const char *what;
    QString link;
    // Whether latencies, status and test time should still be there after the edit.
    bool keepsResults;
  };
  const std::vector<Case> cases = {
      {"another password", QStringLiteral("trojan://other@192.0.2.1:443#N1"), false},
      {"another transport", QStringLiteral("trojan://pw@192.0.2.1:443?type=ws&path=%2Fws&host=cdn.example#N1"), false},
      {"another server name", QStringLiteral("trojan://pw@192.0.2.1:443?sni=other.example#N1"), false},
      {"the same connection, another fragment", QStringLiteral("trojan://pw@192.0.2.1:443#Renamed"), true},
  };
  const QString probe = QStringLiteral("http://probe.example/204");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Node tested = storedNode(1, trojanLink(1));
    tested.latencyMs = 85;
    tested.pingLatencyMs = 20;
    tested.status = NodeStatus::active;
    tested.connectionTestUrl = probe;
    tested.connectionTestedAt = QDateTime::currentDateTimeUtc();
    storeNodes({tested});
    // One instant serves both freshness checks, so time passing during the update cannot change
    // the answer. The assertion before the edit shows that there was a fresh result to lose.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(tested.hasFreshSuccessfulConnectionTest(now, probe));

    waitForTask(m_service->updateNode(1, c.link, QStringLiteral("Same name")));
    const Node edited = storedNodes().at(0);
    EXPECT_EQ(edited.server, QStringLiteral("192.0.2.1"));
    EXPECT_EQ(edited.port, 443);
    EXPECT_EQ(edited.hasFreshSuccessfulConnectionTest(now, probe), c.keepsResults);
    // -1 means not measured. It differs from 0, which stands for a test that failed.
    EXPECT_EQ(edited.latencyMs, c.keepsResults ? 85 : -1);
    EXPECT_EQ(edited.pingLatencyMs, c.keepsResults ? 20 : -1);
    EXPECT_EQ(edited.connectionTestedAt.has_value(), c.keepsResults);
    EXPECT_EQ(edited.status, c.keepsResults ? NodeStatus::active : NodeStatus::unknown);
  }
}

TEST_F(NodesServiceTest, DeletingNodesRemembersFailedSubscriptionMembers) {
  Node failed = storedNode(1, trojanLink(1));
  // Latency 0 marks a failed test, while node 3 keeps the untested default.
  failed.latencyMs = 0;
  Node passed = storedNode(2, trojanLink(2));
  passed.latencyMs = 40;
  // The members name nodes 1, 2 and 3 as a number, a string and a double; "x" names no node.
  storeNodes({failed, passed, storedNode(3, trojanLink(3))}, {subscriptionMap(100, {1, "2", 3.0, "x"})});

  m_box->put(QStringLiteral("last_fetched_at"), "marker");
  // Ids that are not positive match nothing, so the list is not written.
  waitForTask(m_service->deleteNodes({0, -1}));
  EXPECT_EQ(m_box->get(QStringLiteral("last_fetched_at")), OrderedJson("marker"));

  waitForTask(m_service->deleteNodes({1, 2}));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{3}));
  const OrderedJson subscription = m_cache->readSubscriptions().at(0);
  // Members are matched by the id they read as, so both 1 and "2" go. The double and the
  // unreadable "x" stay in the list.
  EXPECT_EQ(subscription["node_ids"], OrderedJson::parse(R"([3.0, "x"])"));
  // Node 2 passed its test with 40, so only the failed node 1 leaves its connection key behind.
  EXPECT_EQ(subscription["unusable_node_keys"], OrderedJson::array({nodeConnectionKey(failed).toStdString()}));
}

TEST_F(NodesServiceTest, DeletingASubscriptionKeepsSharedAndOwnNodes) {
  storeNodes({storedNode(1, trojanLink(1)), storedNode(2, trojanLink(2)), storedNode(3, trojanLink(3)),
              storedNode(4, trojanLink(4))},
             {subscriptionMap(100, {1, 2}), subscriptionMap(200, {2})});
  // Node 1 belongs to subscription 100 alone and goes with it. Node 2 is also listed by 200, and
  // nodes 3 and 4 are in no subscription, so those three stay.
  waitForTask(m_service->deleteSubscription(100));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{2, 3, 4}));
  ASSERT_EQ(m_cache->readSubscriptions().size(), 1u);

  // An unknown subscription id is no error and changes nothing.
  waitForTask(m_service->deleteSubscription(12345));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{2, 3, 4}));
  EXPECT_EQ(m_cache->readSubscriptions().size(), 1u);
}

TEST_F(NodesServiceTest, NodesOnOneAddressShareIpMetadata) {
  auto onAddress = [](qint64 id, const QString &server, NodeIpType type, std::optional<int> risk) {
    // The port in the link comes from the id, 401 for node 1 and 402 for node 2. Nodes on one
    // server thus have different links, and the listing below does not drop them as duplicates.
    Node node = storedNode(id, QStringLiteral("trojan://pw@%1:%2#n").arg(server).arg(400 + id));
    node.server = server;
    node.ipType = type;
    node.riskScore = risk;
    if (risk) {
      node.ipInfoSource = QStringLiteral("probe");
    }
    return node;
  };
  bool changed = false;
  const QList<Node> pair{onAddress(1, QStringLiteral("198.51.100.7"), NodeIpType::idc, 30),
                         onAddress(2, QStringLiteral("198.51.100.7"), NodeIpType::unknown, std::nullopt),
                         onAddress(3, QStringLiteral("host.example"), NodeIpType::unknown, std::nullopt)};
  // Node 2 has the address of node 1 and no metadata, so it takes over idc, 30 and the source.
  // Node 3 is on another host and stays unknown.
  const QList<Node> filled = NodesService::fillMissingNodeIPMetadata(pair, &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(filled[1].ipType, NodeIpType::idc);
  EXPECT_EQ(filled[1].riskScore, 30);
  EXPECT_EQ(filled[1].ipInfoSource, QStringLiteral("probe"));
  EXPECT_EQ(filled[2].ipType, NodeIpType::unknown);

  QList<Node> conflicting = pair;
  // Node 4 claims home and 10 for the address that node 1 calls idc and 30. When known values
  // disagree, none is passed on, so node 2 stays unknown. The flag is still true from the first
  // call, so the call itself has to set it to false.
  conflicting.append(onAddress(4, QStringLiteral("198.51.100.7"), NodeIpType::home, 10));
  const QList<Node> untouched = NodesService::fillMissingNodeIPMetadata(conflicting, &changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(untouched[1].ipType, NodeIpType::unknown);

  // The service applies it when it writes.
  storeNodes(pair);
  EXPECT_EQ(waitForTask(m_service->listNodes())[1].riskScore, 30);
  EXPECT_EQ(storedNodes()[1].ipType, NodeIpType::idc);
}

TEST(NodesServiceIds, StoredIdsAreReadLeniently) {
  // Fractions are cut off, not rounded, so 7.9 gives 7, and a string may have a space in front. A
  // bool gives no id, although it could be converted to 1.
  const std::vector<std::pair<OrderedJson, std::optional<qint64>>> cases{
      {7, 7}, {7.9, 7}, {"12", 12}, {" 12", 12}, {"x", std::nullopt}, {nullptr, std::nullopt}, {true, std::nullopt},
  };
  for (const auto &[value, expected] : cases) {
    EXPECT_EQ(NodesService::toInt(value), expected) << value.dump();
  }
}

// A stored node that cannot be used stays out of the list (and so out of
// the core's configuration document), but is never dropped from the store
// without a word: the write that leaves it out keeps it, as stored, under
// a key of its own in the same transaction, logs each with its reason
// (never its link: it holds credentials) and tells the user where it is.
TEST_F(NodesServiceTest, StoredNodesThatCannotBeUsedAreSetAsideNamedAndLogged) {
  // The registry is shared by the whole process, so values left by other tests have to go before
  // this one counts.
  SetAsideValues::instance().clear();
  // This record can still be read as a node, only without a link. The next one, with text for a
  // port, cannot be read at all, and the two take different ways into the kept list.
  OrderedJson noLink = storedNode(11, trojanLink(11)).toJson();
  noLink.erase("link");
  OrderedJson textPort = storedNode(12, trojanLink(12)).toJson();
  textPort["port"] = "x";
  const std::vector<OrderedJson> unusable{
      noLink, textPort, storedNode(13, QStringLiteral("trojan://198.51.100.3:443#NoPassword")).toJson(),
      storedNode(14, QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.4:8388?plugin=simple-obfs%3Bobfs%3Dhttp#Obfs"))
          .toJson(),
      storedNode(15, QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@198.51.100.5:8388?plugin=unknown#Unknown")).toJson()};
  std::vector<OrderedJson> maps{storedNode(1, trojanLink(1)).toJson()};
  maps.insert(maps.end(), unusable.begin(), unusable.end());
  maps.push_back(storedNode(2, trojanLink(2)).toJson());
  test::seedNodeCache(*m_cache, maps, {});
  // The log is shared too, so only lines after this position are looked at.
  const qsizetype logged = ConnectionLog::instance().entries().size();

  EXPECT_EQ(ids(waitForTask(m_service->listNodes())), (QList<qint64>{1, 2}));
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1, 2}));
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  // All five nodes go under one key as one entry, not under five.
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_TRUE(setAside.front().entries);
  const std::optional<OrderedJson> kept = m_box->get(setAside.front().keptAs);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), unusable.size());
  // Those that could not be read at all are kept exactly as stored; the
  // others as read, with their links.
  EXPECT_EQ((*kept)[0], textPort);
  std::vector<qint64> keptIds;
  for (const OrderedJson &node : *kept) {
    keptIds.push_back(node["id"].get<qint64>());
  }
  // Node 12 comes first because it already fails while being read. The others are read and then
  // found unusable, and they keep their stored order.
  EXPECT_EQ(keptIds, (std::vector<qint64>{12, 11, 13, 14, 15}));
  // Starts at 2 because the first two places hold nodes 12 and 11, in the other order than in
  // unusable, and node 11 has no link. From node 13 on, both lists line up.
  for (std::size_t i = 2; i < unusable.size(); ++i) {
    EXPECT_EQ((*kept)[i]["link"], unusable[i]["link"]);
  }
  const QStringList lines = ConnectionLog::instance().entries().mid(logged).filter(QStringLiteral("A stored node cannot be used"));
  EXPECT_EQ(lines.size(), static_cast<qsizetype>(unusable.size())) << lines.join('\n').toStdString();
  for (const QString &line : lines) {
    // These are pieces of the credentials in the links above, such as the start of the part before
    // the @ in the ss links.
    EXPECT_FALSE(line.contains(QStringLiteral("secret")) || line.contains(QStringLiteral("YWVz")) ||
                 line.contains(QStringLiteral("pw@")))
        << line.toStdString();
  }
  // A line names the node by its id and the field at fault, so the record can be found without its
  // link.
  EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("node 12: \"port\""))) << lines.join('\n').toStdString();
  EXPECT_TRUE(setAsideValueText(setAside.front()).contains(setAside.front().keptAs));

  // Read again: nothing more to set aside, nothing written.
  SetAsideValues::instance().clear();
  m_box->put(QStringLiteral("last_fetched_at"), "marker");
  // A new service on the same cache shows that the result comes from what is stored, not from
  // something the first service remembers.
  makeService({});
  waitForTask(m_service->listNodes());
  EXPECT_TRUE(SetAsideValues::instance().all().empty());
  EXPECT_EQ(m_box->get(QStringLiteral("last_fetched_at")), OrderedJson("marker"));
}

// Fields a newer version (or the user) stored with a node are no loss to
// this one: every rewrite of the list (a cleaning, an edit, another node's
// removal) writes them back as they were, in their order, after the fields
// this version knows.
TEST_F(NodesServiceTest, FieldsThisVersionDoesNotKnowSurviveEveryRewrite) {
  // Serves later as the list of known keys: what node 1 holds beyond these is what has to survive.
  OrderedJson kept = storedNode(1, trojanLink(1)).toJson();
  // Before the known fields, among them and after them.
  OrderedJson future = OrderedJson::object();
  future["zz_first"] = OrderedJson{{"b", 1}, {"a", {true, nullptr, 2.5}}};
  // The ordered JSON type keeps insertion order, so copying key by key puts zz_first before the
  // known fields and tags right after server.
  for (const auto &[key, value] : kept.items()) {
    future[key] = value;
    if (key == "server") {
      future["tags"] = OrderedJson::array({"家", "work"});
    }
  }
  future["last_word"] = "ﻻ";
  std::vector<OrderedJson> maps{future, storedNode(2, trojanLink(2)).toJson(),
                                storedNode(3, QStringLiteral("nonsense://x")).toJson()};
  test::seedNodeCache(*m_cache, maps, {});
  // Reads the raw maps from the box, since reading through Node could hide a field that was lost
  // or moved. The result is compared as text, so a changed order fails the test as well as a
  // changed value.
  const auto others = [&] {
    for (const OrderedJson &map : m_box->getMapList(QStringLiteral("nodes"))) {
      if (map.value("id", 0) == 1) {
        OrderedJson found = OrderedJson::object();
        for (const auto &[key, value] : map.items()) {
          if (!kept.contains(key)) {
            found[key] = value;
          }
        }
        return json::dumpCompact(found);
      }
    }
    // Gives a readable mismatch if a rewrite drops the node altogether.
    return std::string("node 1 is gone");
  };
  const std::string expected = R"({"zz_first":{"b":1,"a":[true,null,2.5]},"tags":["家","work"],"last_word":"ﻻ"})";

  // The unusable node 3 makes the listing write the list again.
  EXPECT_EQ(ids(waitForTask(m_service->listNodes())), (QList<qint64>{1, 2}));
  EXPECT_EQ(others(), expected);
  // The edit changes a known field of the same node, so the new name and the unknown fields have
  // to end up in one record.
  waitForTask(m_service->updateNode(1, trojanLink(1), QStringLiteral("Renamed")));
  EXPECT_EQ(others(), expected);
  EXPECT_EQ(storedNodes()[0].name, QStringLiteral("Renamed"));
  // Node 1 is not touched by this call, but it is written again along with the shortened list.
  waitForTask(m_service->deleteNodes({2}));
  EXPECT_EQ(others(), expected);
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1}));
}
