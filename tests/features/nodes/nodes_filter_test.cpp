/*
 * Checks which nodes a search filter lets through and which ones may be offered for a switch. Both
 * tests build a small node list by hand and pass it to the filter functions, then compare the
 * surviving ids. The second also builds a NodeListView from the same list, so the view and the
 * free function must agree.
 */
#include "features/nodes/providers/node_list_view.h"
#include "features/nodes/providers/nodes_filter.h"

#include <gtest/gtest.h>

using namespace zarv;

namespace {

Node node(qint64 id, const QString &name, const QString &server, NodeProtocol protocol, int latency,
          NodeStatus status = NodeStatus::unknown, NodeIpType ipType = NodeIpType::unknown) {
  Node result;
  result.id = id;
  result.name = name;
  result.server = server;
  result.protocol = protocol;
  result.latencyMs = latency;
  result.status = status;
  result.ipType = ipType;
  return result;
}

// Keeps the list's order and any repeats, so comparing ids checks sorting as well as membership.
QList<qint64> ids(const QList<Node> &nodes) {
  QList<qint64> result;
  for (const Node &n : nodes) {
    result.append(n.id);
  }
  return result;
}

} // namespace

TEST(NodesFilter, SearchTypeAndProtocol) {
  const QList<Node> nodes{
      node(1, QStringLiteral("hk-01"), QStringLiteral("a.example"), NodeProtocol::vlessVision, -1),
      node(2, QStringLiteral("other"), QStringLiteral("hk.example"), NodeProtocol::vlessReality, -1, NodeStatus::unknown,
           NodeIpType::home),
      node(3, QStringLiteral("jp 2"), QStringLiteral("b.example"), NodeProtocol::trojan, -1),
  };
  EXPECT_EQ(filterNodes(nodes, {}), nodes);
  EXPECT_EQ(ids(filterNodes(nodes, {QStringLiteral("HK")})), (QList<qint64>{1, 2}));
  // The trailing space counts: "jp " is found in "jp 2", while "hk " below matches neither "hk-01"
  // nor "hk.example".
  EXPECT_EQ(ids(filterNodes(nodes, {QStringLiteral("jp ")})), (QList<qint64>{3}));
  EXPECT_EQ(ids(filterNodes(nodes, {QStringLiteral("hk ")})), QList<qint64>{});
  // Filtering by vlessVision also lets the vlessReality node 2 through; the reverse does not hold,
  // as the next check shows.
  EXPECT_EQ(ids(filterNodes(nodes, {QString(), std::nullopt, NodeProtocol::vlessVision})), (QList<qint64>{1, 2}));
  EXPECT_EQ(ids(filterNodes(nodes, {QString(), std::nullopt, NodeProtocol::vlessReality})), (QList<qint64>{2}));
  EXPECT_EQ(ids(filterNodes(nodes, {QString(), NodeIpType::home, std::nullopt})), (QList<qint64>{2}));

  const NodesFilter set{QStringLiteral("q"), NodeIpType::idc, NodeProtocol::trojan};
  // The clear flag wins when a new value is given along with it.
  EXPECT_FALSE(set.copyWith({.ipType = NodeIpType::home, .clearIpType = true}).ipType.has_value());
  EXPECT_EQ(set.copyWith({}).protocol, NodeProtocol::trojan);
  EXPECT_FALSE(set.copyWith({.clearProtocol = true}).protocol.has_value());
}

TEST(NodesFilter, UsableNodesAndSwitchCandidates) {
  const QList<Node> nodes{
      node(1, QStringLiteral("untested"), QString(), NodeProtocol::trojan, -1),
      node(2, QStringLiteral("failed"), QString(), NodeProtocol::trojan, 0),
      node(3, QStringLiteral("slow"), QString(), NodeProtocol::trojan, 300),
      node(4, QStringLiteral("disabled"), QString(), NodeProtocol::trojan, 20, NodeStatus::disabled),
      node(5, QStringLiteral("fast"), QString(), NodeProtocol::trojan, 40),
      node(6, QStringLiteral("expired"), QString(), NodeProtocol::trojan, 30, NodeStatus::expired),
  };
  std::vector<bool> usable;
  for (const Node &n : nodes) {
    usable.push_back(canUseNode(n));
  }
  EXPECT_EQ(usable, (std::vector<bool>{true, false, true, false, true, false}));
  // Node 1 is usable at latency -1 yet is no candidate; the other two come lowest latency first,
  // 40 before 300.
  EXPECT_EQ(ids(availableNodesForSwitch(nodes)), (QList<qint64>{5, 3}));
  // The published list offers the same ones to the pickers and the tray.
  const NodeListView view(nodes);
  EXPECT_EQ(ids(view.switchCandidates()), (QList<qint64>{5, 3}));
  EXPECT_EQ(view.switchCandidateCount(), 2);
}
