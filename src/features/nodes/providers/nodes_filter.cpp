/*
 * Narrows the published node list for the nodes page and picks nodes fit for use or switching. The
 * free functions work on the list they are given and return copies in a new list.
 * NodesFilterNotifier keeps the current filter, computes its result at each call and passes on the
 * node list's changed(), so one signal covers both a new filter and new nodes.
 */
#include "features/nodes/providers/nodes_filter.h"

#include "features/nodes/providers/nodes_notifier.h"

#include <algorithm>

namespace zarv {

NodesFilter NodesFilter::copyWith(const Changes &changes) const {
  NodesFilter next = *this;
  if (changes.query) {
    next.query = *changes.query;
  }
  // The clear flag is tested first because an empty optional in the changes already means "leave
  // as it is".
  if (changes.clearIpType) {
    next.ipType.reset();
  } else if (changes.ipType) {
    next.ipType = changes.ipType;
  }
  if (changes.clearProtocol) {
    next.protocol.reset();
  } else if (changes.protocol) {
    next.protocol = changes.protocol;
  }
  return next;
}

QList<Node> filterNodes(const QList<Node> &nodes, const NodesFilter &filter) {
  if (filter.isEmpty()) {
    return nodes;
  }
  const QString query = filter.query.toLower();
  QList<Node> result;
  for (const Node &node : nodes) {
    const bool matches = query.isEmpty() || node.name.toLower().contains(query) ||
                         node.server.toLower().contains(query) || label(node.protocol).toLower().contains(query);
    const bool typeMatches = !filter.ipType || node.ipType == *filter.ipType;
    // One-way match: filtering for vlessVision also lets vlessReality nodes through, but filtering
    // for vlessReality does not show vlessVision ones.
    const bool protocolMatches =
        !filter.protocol || node.protocol == *filter.protocol ||
        (*filter.protocol == NodeProtocol::vlessVision && node.protocol == NodeProtocol::vlessReality);
    if (matches && typeMatches && protocolMatches) {
      result.append(node);
    }
  }
  return result;
}

bool canUseNode(const Node &node) {
  const NodeStatus status = node.effectiveStatus();
  return status == NodeStatus::active || status == NodeStatus::unknown;
}

QList<Node> availableNodesForSwitch(const QList<Node> &nodes) {
  QList<Node> result;
  for (const Node &node : nodes) {
    // Reads the stored status, not effectiveStatus() as canUseNode() does; a latency of zero or
    // less also excludes a node.
    if (node.status != NodeStatus::expired && node.status != NodeStatus::disabled && node.latencyMs > 0) {
      result.append(node);
    }
  }
  // Stable, so nodes with equal latency keep their list order.
  std::stable_sort(result.begin(), result.end(),
                   [](const Node &a, const Node &b) { return a.latencyMs < b.latencyMs; });
  return result;
}

NodesFilterNotifier::NodesFilterNotifier(NodesNotifier &nodes, QObject *parent) : QObject(parent), m_nodes(nodes) {
  connect(&m_nodes, &NodesNotifier::changed, this, &NodesFilterNotifier::changed);
}

void NodesFilterNotifier::setFilter(const NodesFilter &filter) {
  if (filter == m_filter) {
    return;
  }
  m_filter = filter;
  Q_EMIT changed();
}

QList<Node> NodesFilterNotifier::filteredNodes() const { return filterNodes(m_nodes.nodes(), m_filter); }

QList<Node> NodesFilterNotifier::availableSwitchNodes() const { return m_nodes.view()->switchCandidates(); }

} // namespace zarv
