/*
 * Checks how node groups and their subscription bindings are read from JSON, written back and
 * turned into lists of nodes. Small builders make nodes and subscriptions from an id, and idsOf
 * reduces results to ids, so that the expectations compare order and content at once. The JSON
 * tests cover defaults, repaired values and wrong kinds. The member tests cover resolving, sorting
 * and splitting candidates into sections. The binding tests resolve followed subscriptions through
 * exclusions and extras, then edit the result and resolve it again. The tests share no state; each
 * builds its own input.
 */
#include "features/node_groups/models/node_group.h"
#include "features/node_groups/models/subscription_binding.h"
#include "mihomo/default_probe_url.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

OrderedJson parse(const char *text) { return OrderedJson::parse(text); }

// Both latencies default to -1, which stands for untested; 0 is a separate value used for a failed
// test. The link follows from the id, so two nodes built with one id also share a link.
Node node(qint64 id, int latency = -1, int ping = -1) {
  Node n;
  n.id = id;
  n.name = QStringLiteral("N%1").arg(id);
  n.link = QStringLiteral("trojan://pw@192.0.2.%1:443").arg(id);
  n.latencyMs = latency;
  n.pingLatencyMs = ping;
  return n;
}

// Keeps order and repeats, so a comparison also catches a wrong sort or a node listed twice.
QList<qint64> idsOf(const QList<Node> &nodes) {
  QList<qint64> ids;
  for (const Node &n : nodes) {
    ids.append(n.id);
  }
  return ids;
}

NodeSubscription subscription(qint64 id, QList<qint64> nodeIds) {
  NodeSubscription s;
  s.id = id;
  s.url = QStringLiteral("http://sub.test/%1").arg(id);
  s.nodeIds = std::move(nodeIds);
  return s;
}

} // namespace

TEST(NodeGroupJson, MissingValuesReadAsDefaultsAndKnownKeysKeepTheirKind) {
  // An empty object is valid input: a missing key takes its default and does not throw. The
  // written form is compared as text, so the order of the keys counts too.
  const NodeGroup bare = NodeGroup::fromJson(parse("{}"));
  EXPECT_FALSE(bare.id.has_value());
  EXPECT_EQ(bare.name, QStringLiteral("未命名"));
  EXPECT_EQ(bare.strategy, NodeGroupStrategy::leastPing);
  EXPECT_EQ(bare.healthCheckUrl, defaultNodeProbeUrl());
  EXPECT_EQ(bare.interval, 300);
  EXPECT_EQ(bare.tolerance, 50);
  EXPECT_TRUE(bare.nodeIds.isEmpty());
  EXPECT_FALSE(bare.subscriptionBinding.has_value());
  // Neither an id nor a binding is written when there is none.
  EXPECT_EQ(bare.toJson().dump(), R"({"name":"未命名","strategy":"leastPing","node_ids":[],)"
                                   R"("health_check_url":")" + defaultNodeProbeUrl().toStdString() +
                                       R"(","interval":300,"tolerance":50})");

  // Numbers lose their fraction: 7.9 becomes 7 and 12.9 becomes 12. In node_ids, "x" and null are
  // dropped, and although both "4" and 4.0 stand for 4, the result holds a single 4, giving 3, 4.
  const NodeGroup read = NodeGroup::fromJson(parse(R"({"id": 7.9, "name": "G", "node_ids": [3, "4", "x", 4.0, null],
      "interval": 12.9, "tolerance": 80, "health_check_url": " http://probe.test/204 "})"));
  EXPECT_EQ(read.id, std::optional<qint64>(7));
  EXPECT_EQ(read.nodeIds, (QList<qint64>{3, 4}));
  EXPECT_EQ(read.interval, 12);
  EXPECT_EQ(read.healthCheckUrl, QStringLiteral(" http://probe.test/204 ")); // kept with its blanks
  // What was repaired on reading must be stable: writing the group and reading it again gives an
  // equal one.
  EXPECT_EQ(NodeGroup::fromJson(read.toJson()), read);

  // A key that is present with the wrong kind throws, unlike a missing one. Even "300" is refused
  // as an interval, although text is tolerated inside node_ids.
  for (const char *wrong : {R"({"interval": "300"})", R"({"name": 5})", R"({"node_ids": "1,2"})", R"({"id": "1"})",
                            R"({"strategy": 1})", R"({"health_check_url": 204})", R"({"tolerance": [50]})"}) {
    EXPECT_THROW(NodeGroup::fromJson(parse(wrong)), FormatException) << wrong;
  }
}

TEST(NodeGroupJson, StoredProbeUrlOfEarlierInstallationsMigrates) {
  OrderedJson map = parse("{}");
  // A stored former default is replaced by the current one on reading, while a URL that differs
  // from it is left alone. Null counts as missing.
  map["health_check_url"] = previousDefaultNodeProbeUrl().toStdString();
  EXPECT_EQ(NodeGroup::fromJson(map).healthCheckUrl, defaultNodeProbeUrl());
  map["health_check_url"] = "https://other.test/204";
  EXPECT_EQ(NodeGroup::fromJson(map).healthCheckUrl, QStringLiteral("https://other.test/204"));
  map["health_check_url"] = nullptr;
  EXPECT_EQ(NodeGroup::fromJson(map).healthCheckUrl, defaultNodeProbeUrl());
}

TEST(NodeGroupJson, StrategyTexts) {
  struct Case {
    const char *stored;
    NodeGroupStrategy strategy;
    const char *written;
    const char *coreType;
  };
  // Reading accepts the core's spelling as well as the stored one, but writing settles on one:
  // "load-balance" is read as loadBalance, written as "loadBalance" and handed to the core as
  // "load-balance" again.
  for (const Case &c : {Case{"leastPing", NodeGroupStrategy::leastPing, "leastPing", "url-test"},
                        Case{"url-test", NodeGroupStrategy::leastPing, "leastPing", "url-test"},
                        Case{"", NodeGroupStrategy::leastPing, "leastPing", "url-test"},
                        Case{"fallback", NodeGroupStrategy::fallback, "fallback", "fallback"},
                        Case{"loadBalance", NodeGroupStrategy::loadBalance, "loadBalance", "load-balance"},
                        Case{"load-balance", NodeGroupStrategy::loadBalance, "loadBalance", "load-balance"}}) {
    OrderedJson map = parse("{}");
    map["strategy"] = c.stored;
    const NodeGroup group = NodeGroup::fromJson(map);
    EXPECT_EQ(group.strategy, c.strategy) << c.stored;
    EXPECT_EQ(group.toJson()["strategy"], c.written) << c.stored;
    EXPECT_EQ(nodeGroupStrategyCoreType(group.strategy), QLatin1String(c.coreType)) << c.stored;
  }
}

TEST(NodeGroupMembers, ResolveCopyAndSort) {
  NodeGroup group;
  group.nodeIds = {5, 2, 5, 9};
  // The order comes from the group's ids, not from the node list. The repeated 5 counts once, and
  // 9 is dropped because no node has that id.
  EXPECT_EQ(idsOf(group.resolveMembers({node(2), node(5), node(5, 10)})), (QList<qint64>{5, 2}));
  EXPECT_EQ(group.resolveMembers({node(2), node(5), node(5, 10)}).first().latencyMs, -1); // the first wins

  // copyWith replaces only what it is given and cannot clear a binding.
  group.subscriptionBinding = SubscriptionBinding{};
  const NodeGroup copy = group.copyWith(4, QList<qint64>{1});
  EXPECT_EQ(copy.id, std::optional<qint64>(4));
  EXPECT_EQ(copy.nodeIds, (QList<qint64>{1}));
  EXPECT_TRUE(copy.subscriptionBinding.has_value());

  // A 0 ms, B 120 ms, C untested, D 80 ms, E 120 ms.
  const QList<Node> nodes{node(1, 0, 30), node(2, 120, -1), node(3, -1, 20), node(4, 80, 0), node(5, 120, 10)};
  // Positive latencies come first, ascending: 80, then the two of 120 in list order (2 before 5).
  // Nodes 1 (0) and 3 (-1) follow.
  EXPECT_EQ(idsOf(sortNodeGroupMembers(nodes, NodeGroupMemberSort::proxy)), (QList<qint64>{4, 2, 5, 1, 3}));
  // By ping: 10, 20, 30, then nodes 2 (-1) and 4 (0). Failed and untested rank alike and keep
  // their list order; otherwise 0 and -1 would stand in the same order here as in the proxy sort.
  EXPECT_EQ(idsOf(sortNodeGroupMembers(nodes, NodeGroupMemberSort::ping)), (QList<qint64>{5, 3, 1, 2, 4}));
  EXPECT_EQ(idsOf(sortNodeGroupMembers(nodes, NodeGroupMemberSort::original)), (QList<qint64>{1, 2, 3, 4, 5}));
}

TEST(NodeGroupMembers, CandidateSections) {
  Node testedFailed = node(3, 0);
  // Latency 0 together with a test time makes node 3 a failed node rather than an untested one.
  testedFailed.connectionTestedAt = QDateTime::currentDateTimeUtc();
  // Node 1 is the user's own; 2 belongs to the first subscription that lists
  // it; 3 was tested and failed; 4 and 5 were never tested.
  const QList<Node> nodes{node(1), node(2, 90), node(2, 40), testedFailed, node(4), node(5)};
  const QList<NodeSubscription> subscriptions{subscription(10, {2, 3}), subscription(11, {2, 4}),
                                              subscription(12, {}), subscription(13, {5})};

  const QList<NodeGroupMemberSection> all =
      nodeGroupMemberSections(nodes, subscriptions, NodeGroupMemberSort::original);
  ASSERT_EQ(all.size(), 4); // own, 10, 11, 13: the empty one has no section
  EXPECT_FALSE(all[0].subscription.has_value());
  EXPECT_EQ(idsOf(all[0].nodes), (QList<qint64>{1}));
  EXPECT_EQ(all[1].subscription->id, 10);
  EXPECT_EQ(idsOf(all[1].nodes), (QList<qint64>{2, 3}));
  EXPECT_EQ(all[1].nodes[0].latencyMs, 90); // a node listed twice is shown once
  EXPECT_TRUE(all[1].tested);
  EXPECT_EQ(idsOf(all[2].nodes), (QList<qint64>{4}));
  EXPECT_FALSE(all[2].tested);

  // With the last argument true, nodes without a working latency are left out, but their sections
  // stay. That makes five: the user's own and one for each of the four subscriptions, now
  // including the empty 12.
  const QList<NodeGroupMemberSection> usable =
      nodeGroupMemberSections(nodes, subscriptions, NodeGroupMemberSort::proxy, true);
  ASSERT_EQ(usable.size(), 5);
  EXPECT_EQ(idsOf(usable[1].nodes), (QList<qint64>{2}));
  EXPECT_TRUE(usable[2].nodes.isEmpty()); // never tested: kept, untested
  EXPECT_FALSE(usable[2].tested);
  EXPECT_TRUE(usable[3].nodes.isEmpty());
  EXPECT_FALSE(usable[3].tested);

  // An empty section can mean two things, and the tested flag tells them apart: here a test ran
  // and nothing passed. No node is the user's own, so there is no section for those.
  const QList<NodeGroupMemberSection> failedOnly =
      nodeGroupMemberSections({testedFailed}, {subscription(10, {3})}, NodeGroupMemberSort::proxy, true);
  ASSERT_EQ(failedOnly.size(), 1);
  EXPECT_TRUE(failedOnly[0].nodes.isEmpty());
  EXPECT_TRUE(failedOnly[0].tested);
}

TEST(SubscriptionBindingJson, ReadingAndWriting) {
  // Without a list under source_ids there is no binding at all, and nothing is thrown. An empty
  // list is still a binding, equal to a default one.
  EXPECT_FALSE(SubscriptionBinding::fromJson(parse(R"({"source_ids": "1\nhttp://x"})")).has_value());
  EXPECT_FALSE(SubscriptionBinding::fromJson(parse(R"([["a"]])")).has_value());
  EXPECT_FALSE(SubscriptionBinding::fromJson(parse("{}")).has_value());
  const std::optional<SubscriptionBinding> empty = SubscriptionBinding::fromJson(parse(R"({"source_ids": []})"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, SubscriptionBinding{});
  EXPECT_EQ(empty->origin, QStringLiteral("subscription"));

  // Repeats collapse, null is dropped and the number 5 becomes the text "5". An extra_node_ids
  // that is no list reads as empty instead of throwing, unlike node_ids of a group.
  const std::optional<SubscriptionBinding> read = SubscriptionBinding::fromJson(
      parse(R"({"source_ids": ["k", "k"], "excluded_keys": ["a", null, "a", 5], "extra_node_ids": 9,
                "origin": "free"})"));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sourceIds, QStringList{QStringLiteral("k")});
  EXPECT_EQ(read->excludedKeys, (QStringList{QStringLiteral("a"), QStringLiteral("5")}));
  EXPECT_TRUE(read->extraNodeIds.isEmpty());
  EXPECT_EQ(read->toJson().dump(),
            R"({"source_ids":["k"],"excluded_keys":["a","5"],"extra_node_ids":[],"origin":"free"})");

  // The key is the id, a newline and the URL without surrounding blanks, so stray blanks do not
  // change which subscription is meant.
  EXPECT_EQ(subscriptionSourceKey(12, QStringLiteral("  https://sub.test/a \n")),
            QStringLiteral("12\nhttps://sub.test/a"));
}

TEST(SubscriptionBindingRules, ResolveAndEdit) {
  const QString key = subscriptionSourceKey(1, QStringLiteral("http://sub.test/1"));
  const SubscriptionSources sources{{key, {{1, "L1"}, {2, "L2"}, {3, "L3"}}}};
  QList<SubscriptionMember> all{{1, "L1"}, {2, "L2"}, {3, "L3"}, {9, "L9"}};
  SubscriptionBinding binding;
  // The second key has no entry in sources and so adds no nodes. Exclusions name links, whereas
  // extras name node ids as text.
  binding.sourceIds = {key, QStringLiteral("5\nhttp://deleted.test")};
  binding.excludedKeys = {QStringLiteral("L2")};
  binding.extraNodeIds = {QStringLiteral("9")};

  // Node 2 falls out through its link L2, and 9 is added after the subscription's nodes. In the
  // next check 9 is absent from the known nodes, so the extra is skipped.
  EXPECT_EQ(binding.resolve(sources, all), (QList<qint64>{1, 3, 9}));
  EXPECT_EQ(binding.resolve(sources, all.mid(0, 3)), (QList<qint64>{1, 3}));

  // The edit turns the chosen ids back into rules: 3 is followed but not chosen, so L3 is
  // excluded; 2 is chosen again, so L2 is no longer excluded; 9 comes from no source, so it stays
  // an extra.
  const SubscriptionBinding edited = binding.edited({1, 2, 9}, sources);
  EXPECT_EQ(edited.excludedKeys, QStringList{QStringLiteral("L3")});
  EXPECT_EQ(edited.extraNodeIds, QStringList{QStringLiteral("9")});
  EXPECT_EQ(edited.sourceIds, binding.sourceIds); // a deleted subscription's key stays
  EXPECT_EQ(edited.resolve(sources, all), (QList<qint64>{1, 2, 9}));

  // A node whose link an earlier followed subscription already brought in
  // counts once.
  const QString second = subscriptionSourceKey(2, QStringLiteral("http://sub.test/2"));
  SubscriptionSources two = sources;
  // Node 7 carries the link L1 that node 1 already brought in, so it is skipped despite its
  // different id, and only 8 is new.
  two.insert(second, {{7, "L1"}, {8, "L8"}});
  all.append({{7, "L1"}, {8, "L8"}});
  SubscriptionBinding both;
  both.sourceIds = {key, second};
  EXPECT_EQ(both.resolve(two, all), (QList<qint64>{1, 2, 3, 8}));
}
