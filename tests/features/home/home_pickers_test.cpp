// The home page's pickers without dialogs: the guard messages, what each
// dialog opens with, the node picker's sections and search, and row texts.

#include "features/home/providers/home_pickers.h"
#include "base/text/bounded_text.h"
#include "features/policy/models/rule.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

const QString kPickerLanguage = QStringLiteral("en");

Node node(qint64 id, const QString &name, int latency, NodeProtocol protocol = NodeProtocol::trojan,
          const QString &country = QStringLiteral("HK")) {
  Node n;
  n.id = id;
  n.name = name;
  n.latencyMs = latency;
  n.protocol = protocol;
  n.country = country;
  n.server = QStringLiteral("192.0.2.%1").arg(id);
  n.port = 443;
  return n;
}

NodeSubscription subscription(qint64 id, const QString &name, QList<qint64> ids) {
  NodeSubscription s;
  s.id = id;
  s.name = name;
  s.nodeIds = std::move(ids);
  return s;
}

QStringList keys(const QList<NodePickerEntry> &entries) {
  QStringList list;
  for (const NodePickerEntry &entry : entries) {
    list.append(entry.key);
  }
  return list;
}

TEST(HomePickers, GuardMessagesAndDialogInputs) {
  // Node picker.
  EXPECT_EQ(nodePickerRequest(NodeListView(), {}, std::nullopt, kPickerLanguage).message, QStringLiteral("Add a node first"));
  Node expired = node(3, QStringLiteral("Old"), 80);
  expired.status = NodeStatus::expired;
  // Only expired or disabled nodes: nothing a test could change.
  Node disabled = node(5, QStringLiteral("Off"), -1);
  disabled.status = NodeStatus::disabled;
  const NodePickerRequest none = nodePickerRequest(NodeListView({expired, disabled}), {}, std::nullopt, kPickerLanguage);
  EXPECT_EQ(none.message, QStringLiteral("The current exit has no available nodes"));
  EXPECT_TRUE(none.nodesToTest.isEmpty());
  const NodePickerRequest nodes = nodePickerRequest(
      NodeListView({node(1, QStringLiteral("Slow"), 300), node(2, QStringLiteral("Fast"), 40),
                    node(4, QStringLiteral("New"), -1)}),
      {}, 2, kPickerLanguage);
  ASSERT_FALSE(nodes.message);
  ASSERT_EQ(nodes.nodes.size(), 2);
  EXPECT_EQ(nodes.nodes[0].id, 2) << "fastest first";
  EXPECT_EQ(nodes.selectedId, 2);
  EXPECT_FALSE(nodes.frontProxyMode);

  // Front proxy: an outlet first; the exit and the group's members excluded;
  // it opens with no candidate as well.
  const QList<Node> all = {node(1, QStringLiteral("A"), 50), node(2, QStringLiteral("B"), 60),
                           node(3, QStringLiteral("C"), 70)};
  EXPECT_EQ(frontProxyPickerRequest(NodeListView(all), {}, std::nullopt, std::nullopt, std::nullopt, kPickerLanguage).message,
            QStringLiteral("Select an outlet first"));
  NodePickerRequest front = frontProxyPickerRequest(NodeListView(all), {}, all[0], std::nullopt, 3, kPickerLanguage);
  EXPECT_FALSE(front.message);
  EXPECT_TRUE(front.frontProxyMode);
  EXPECT_EQ(front.selectedId, 3);
  ASSERT_EQ(front.nodes.size(), 2);
  EXPECT_EQ(front.nodes[0].id, 2);
  NodeGroup group;
  group.id = 9;
  group.nodeIds = {2, 3};
  front = frontProxyPickerRequest(NodeListView(all), {}, all[0], group, std::nullopt, kPickerLanguage);
  EXPECT_FALSE(front.message);
  EXPECT_TRUE(front.nodes.isEmpty());
  EXPECT_EQ(nodePickerEmptyText(true, true, kPickerLanguage), QStringLiteral("No other node is available as a front proxy."));
  EXPECT_EQ(nodePickerEmptyText(true, false, kPickerLanguage), QStringLiteral("No matches"));
  EXPECT_EQ(nodePickerEmptyText(false, true, kPickerLanguage), QStringLiteral("No matches"));

  // Groups.
  EXPECT_EQ(groupPickerRequest({}, std::nullopt, kPickerLanguage).message, QStringLiteral("Create a node group first"));
  const GroupPickerRequest groups = groupPickerRequest({group}, 9, kPickerLanguage);
  EXPECT_FALSE(groups.message);
  EXPECT_EQ(groups.selectedGroupId, 9);
  EXPECT_EQ(groupPickerSubtitle(group, NodeListView(all), kPickerLanguage), QStringLiteral("Lowest latency · 2 nodes"));
  EXPECT_EQ(groupPickerSubtitle(group, NodeListView({all[0]}), kPickerLanguage), QStringLiteral("Lowest latency · 0 nodes"))
      << "members gone from the node list are not counted";

  // Policies: saved ones with rules only.
  Policy unsaved;
  unsaved.name = QStringLiteral("Draft");
  unsaved.rules = {Rule{}};
  Policy empty;
  empty.id = 1;
  empty.name = QStringLiteral("Empty");
  EXPECT_EQ(policyPickerRequest({unsaved, empty}, empty, kPickerLanguage).message, QStringLiteral("No available policies"));
  Policy saved;
  saved.id = 1001;
  saved.name = QStringLiteral("Mine");
  saved.rules = {Rule{}, Rule{}};
  const PolicyPickerRequest policies = policyPickerRequest({unsaved, empty, saved}, saved, kPickerLanguage);
  ASSERT_EQ(policies.policies.size(), 1);
  EXPECT_EQ(policies.activePolicyId, 1001);
  EXPECT_EQ(policyPickerSubtitle(saved, kPickerLanguage), QStringLiteral("2 rules"));
  saved.description = QStringLiteral("Everything abroad");
  EXPECT_EQ(policyPickerSubtitle(saved, kPickerLanguage), QStringLiteral("Everything abroad"));
  EXPECT_EQ(subscriptionPickerSubtitle(subscription(5, QStringLiteral("S"), {1, 2, 3}), kPickerLanguage),
            QStringLiteral("3 nodes"));
}

// Only tested nodes can be chosen: with nodes that are untested or failed
// their last test, the picker says so and offers to test them (not the
// expired or disabled ones), instead of claiming there are no nodes.
TEST(HomePickers, UntestedNodesAreOfferedForATest) {
  Node expired = node(3, QStringLiteral("Old"), 80);
  expired.status = NodeStatus::expired;
  struct Case {
    const char *name;
    QList<Node> nodes;
    QList<qint64> toTest;
  };
  const Case cases[] = {
      {"five untested",
       {node(1, QStringLiteral("A"), -1), node(2, QStringLiteral("B"), -1), node(3, QStringLiteral("C"), -1),
        node(4, QStringLiteral("D"), -1), node(5, QStringLiteral("E"), -1)},
       {1, 2, 3, 4, 5}},
      {"failed and untested beside an expired one",
       {node(1, QStringLiteral("A"), 0), node(2, QStringLiteral("B"), -1), expired},
       {1, 2}},
  };
  for (const Case &c : cases) {
    const NodePickerRequest request = nodePickerRequest(NodeListView(c.nodes), {}, std::nullopt, kPickerLanguage);
    EXPECT_TRUE(request.nodes.isEmpty()) << c.name;
    EXPECT_EQ(request.nodesToTest, c.toTest) << c.name;
    ASSERT_TRUE(request.message.has_value()) << c.name;
    EXPECT_EQ(*request.message, QStringLiteral("Only nodes that passed a test can be chosen here. Test your %1 nodes now?")
                                    .arg(c.toTest.size()))
        << c.name;
  }
  // One tested node is enough for the picker to open as before.
  const NodePickerRequest open =
      nodePickerRequest(NodeListView({node(1, QStringLiteral("A"), -1), node(2, QStringLiteral("B"), 90)}), {}, std::nullopt,
                        kPickerLanguage);
  EXPECT_FALSE(open.message);
  EXPECT_TRUE(open.nodesToTest.isEmpty());
  EXPECT_EQ(nodeTestOffer(5, QStringLiteral("zh")).text, QStringLiteral("这里只能选择检测通过的节点。现在检测这 5 个节点吗？"));
}

TEST(NodePicker, SectionsSearchAndEnter) {
  const QList<Node> nodes = {node(1, QStringLiteral("HK Trojan"), 40), node(2, QStringLiteral("JP One"), 50, NodeProtocol::trojan, QStringLiteral("JP")),
                             node(3, QStringLiteral("Shared"), 60, NodeProtocol::vmess, QStringLiteral("US")),
                             node(4, QStringLiteral("Mine"), 70, NodeProtocol::socks5, QStringLiteral("DE"))};
  // Node 3 is listed by both subscriptions: it appears once, under Alpha.
  const QList<NodeSubscription> subscriptions = {subscription(10, QStringLiteral("Alpha"), {1, 3}),
                                                 subscription(20, QStringLiteral("Beta"), {3, 2}),
                                                 subscription(30, QStringLiteral("Empty"), {})};
  QList<NodePickerEntry> entries = nodePickerEntries(nodes, subscriptions, QString(), kPickerLanguage);
  EXPECT_EQ(keys(entries), (QStringList{"node-picker-source-mine", "node-picker-node-4", "node-picker-source-10",
                                        "node-picker-node-1", "node-picker-node-3", "node-picker-source-20",
                                        "node-picker-node-2"}));
  EXPECT_EQ(entries[0].title, QStringLiteral("My nodes"));
  EXPECT_EQ(entries[0].count, 1);
  EXPECT_EQ(entries[2].title, QStringLiteral("Subscriptions · Alpha"));
  EXPECT_EQ(entries[2].count, 2);
  EXPECT_EQ(entries[3].subtitle, label(NodeProtocol::trojan) + QStringLiteral(" · 192.0.2.1"));
  EXPECT_FALSE(nodePickerSubmitChoice(entries));

  // Every token must match; case and extra blanks do not matter.
  entries = nodePickerEntries(nodes, subscriptions, QStringLiteral("  hk   TROJAN "), kPickerLanguage);
  EXPECT_EQ(keys(entries), (QStringList{"node-picker-source-10", "node-picker-node-1"}));
  EXPECT_EQ(entries[0].count, 1);
  ASSERT_TRUE(nodePickerSubmitChoice(entries));
  EXPECT_EQ(nodePickerSubmitChoice(entries)->id, 1);

  // A subscription's name keeps all of its nodes; two left: Enter does nothing.
  entries = nodePickerEntries(nodes, subscriptions, QStringLiteral("alpha"), kPickerLanguage);
  EXPECT_EQ(keys(entries), (QStringList{"node-picker-source-10", "node-picker-node-1", "node-picker-node-3"}));
  EXPECT_FALSE(nodePickerSubmitChoice(entries));
  // Server, port, protocol key and country match as well.
  EXPECT_EQ(keys(nodePickerEntries(nodes, subscriptions, QStringLiteral("192.0.2.2 443"), kPickerLanguage)),
            (QStringList{"node-picker-source-20", "node-picker-node-2"}));
  EXPECT_EQ(keys(nodePickerEntries(nodes, subscriptions, QStringLiteral("de socks"), kPickerLanguage)),
            (QStringList{"node-picker-source-mine", "node-picker-node-4"}));
  EXPECT_TRUE(nodePickerEntries(nodes, subscriptions, QStringLiteral("nowhere"), kPickerLanguage).isEmpty());
  EXPECT_EQ(nodePickerTitle(true, kPickerLanguage), QStringLiteral("Set front proxy"));
  EXPECT_EQ(nodePickerTitle(false, kPickerLanguage), QStringLiteral("Select node"));
}

// A stored name, server or subscription name may be of any length (a hand
// edit, an older version): the picker shows and searches what it can show,
// its bounded prefix, so that opening it and typing in it cost what a short
// name costs. What lies past the prefix is neither shown nor found.
TEST(NodePicker, LongStoredTextsAreShownAndSearchedAsTheirShownPrefix) {
  const qsizetype huge = 2 * 1000 * 1000;
  const QString longText = QString(huge, QLatin1Char('x')) + QStringLiteral("TAIL");
  // The prefix with "…", and beside it a direction mark, a protocol or a section's title.
  const qsizetype bound = kDisplayPrefixLength + 32;
  struct Case {
    const char *field;
    Node node;
    QList<NodeSubscription> subscriptions;
    QString key; // the entry whose texts hold the long one
  };
  Node longName = node(1, longText, 40);
  Node longServer = node(1, QStringLiteral("Tokyo"), 40);
  longServer.server = longText;
  const QList<Case> cases = {
      {"name", longName, {}, QStringLiteral("node-picker-node-1")},
      {"server", longServer, {}, QStringLiteral("node-picker-node-1")},
      {"subscription", node(1, QStringLiteral("Tokyo"), 40), {subscription(10, longText, {1})},
       QStringLiteral("node-picker-source-10")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.field);
    const NodePickerSource source = nodePickerSource({c.node}, c.subscriptions, kPickerLanguage);
    const QList<NodePickerEntry> entries = nodePickerEntries(source, QString());
    ASSERT_EQ(entries.size(), 2);
    for (const NodePickerEntry &entry : entries) {
      EXPECT_LE(entry.title.size(), bound) << entry.key.toStdString();
      EXPECT_LE(entry.subtitle.size(), bound) << entry.key.toStdString();
    }
    // What can be seen is found, in any case; what is past the cut is not.
    EXPECT_EQ(keys(nodePickerEntries(source, QStringLiteral("XXXX"))).size(), 2);
    EXPECT_TRUE(nodePickerEntries(source, QStringLiteral("tail")).isEmpty());
  }
}

} // namespace
} // namespace zarv
