/*
 * Indexes a node list once, in the constructor, so that later lookups need no scan. Both indexes
 * hold positions in m_nodes, not copies, and stay valid because the list is never changed after
 * construction. Lookups by id go through the hash, and the switch candidates are read from an
 * order sorted in advance.
 */
#include "features/nodes/providers/node_list_view.h"

#include "base/async/worker_task.h"

#include <QSet>

#include <algorithm>

namespace zarv {

NodeListView::NodeListView(QList<Node> nodes) : m_nodes(std::move(nodes)) {
  m_positions.reserve(m_nodes.size());
  for (qsizetype i = 0; i < m_nodes.size(); ++i) {
    const Node &node = m_nodes.at(i);
    // When an id occurs twice, the first position wins.
    if (!m_positions.contains(node.id)) {
      m_positions.insert(node.id, i);
    }
    if (node.status != NodeStatus::expired && node.status != NodeStatus::disabled && node.latencyMs > 0) {
      m_switchOrder.append(i);
    }
  }
  // Stable, so equal latencies keep list order: latencies 80, 0, 35, 80 on otherwise usable nodes
  // give positions 2, 0, 3.
  std::stable_sort(m_switchOrder.begin(), m_switchOrder.end(), [this](qsizetype a, qsizetype b) {
    return m_nodes.at(a).latencyMs < m_nodes.at(b).latencyMs;
  });
}

std::shared_ptr<const NodeListView> NodeListView::make(QList<Node> nodes) {
  // The last copy of a list of a hundred thousand takes tens of
  // milliseconds to free: whoever lets the view go last, a worker frees it.
  return std::shared_ptr<const NodeListView>(new NodeListView(std::move(nodes)), [](const NodeListView *view) {
    // An empty view costs nothing to free, so it is not worth a worker job.
    if (view->isEmpty()) {
      delete view;
      return;
    }
    workerPool().start([view] { delete view; });
  });
}

std::shared_ptr<const NodeListView> NodeListView::empty() {
  static const std::shared_ptr<const NodeListView> none = std::make_shared<const NodeListView>();
  return none;
}

// The pointer leads into this view's list, so the caller must hold the view while using it.
const Node *NodeListView::find(qint64 id) const {
  const auto at = m_positions.constFind(id);
  return at == m_positions.constEnd() ? nullptr : &m_nodes.at(*at);
}

std::optional<qsizetype> NodeListView::position(qint64 id) const {
  const auto at = m_positions.constFind(id);
  return at == m_positions.constEnd() ? std::nullopt : std::optional<qsizetype>(*at);
}

QList<Node> NodeListView::resolve(const QList<qint64> &ids) const {
  QList<Node> members;
  QSet<qint64> seen;
  for (const qint64 id : ids) {
    // Ids are marked as seen before the lookup, so a repeated unknown id is not looked up again.
    if (seen.contains(id)) {
      continue;
    }
    seen.insert(id);
    if (const Node *node = find(id)) {
      members.append(*node);
    }
  }
  return members;
}

QList<qsizetype> NodeListView::positionsOf(const QList<qint64> &ids) const {
  QList<qsizetype> positions;
  for (const qint64 id : ids) {
    if (const std::optional<qsizetype> at = position(id)) {
      positions.append(*at);
    }
  }
  // Sorting gives list order and puts repeats side by side, which unique needs: positions 4, 1, 4
  // become 1, 4.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

QList<Node> NodeListView::switchCandidates() const {
  QList<Node> candidates;
  candidates.reserve(m_switchOrder.size());
  for (const qsizetype position : m_switchOrder) {
    candidates.append(m_nodes.at(position));
  }
  return candidates;
}

} // namespace zarv
