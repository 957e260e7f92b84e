#pragma once

// One publication of the node list together with what its readers look up
// in it: where each id stands and the nodes a user may switch to, fastest
// first. It is made on a worker before the list
// is published (the work grows with the list), is never changed afterwards
// and is shared by every reader; the last reader to let it go frees it on a
// worker.

#include "features/nodes/models/node.h"

#include <QHash>
#include <QList>

#include <memory>
#include <optional>

namespace zarv {

class NodeListView {
public:
  NodeListView() = default;
  // Reads the whole list: made on a worker for a large one.
  explicit NodeListView(QList<Node> nodes);

  // A shared view whose last owner frees it on a worker.
  static std::shared_ptr<const NodeListView> make(QList<Node> nodes);
  static std::shared_ptr<const NodeListView> empty();

  const QList<Node> &nodes() const { return m_nodes; }
  qsizetype size() const { return m_nodes.size(); }
  bool isEmpty() const { return m_nodes.isEmpty(); }
  // The first node with the id; null when there is none.
  const Node *find(qint64 id) const;
  std::optional<qsizetype> position(qint64 id) const;
  // The nodes of `ids` that exist, each once, in the order of `ids`.
  QList<Node> resolve(const QList<qint64> &ids) const;
  // Where the nodes of `ids` that exist stand, each once, in list order.
  QList<qsizetype> positionsOf(const QList<qint64> &ids) const;
  // Active nodes by connection latency, smallest first (the nodes that the
  // pickers and the tray offer).
  qsizetype switchCandidateCount() const { return m_switchOrder.size(); }
  QList<Node> switchCandidates() const;

private:
  QList<Node> m_nodes;
  QHash<qint64, qsizetype> m_positions;
  QList<qsizetype> m_switchOrder;
};

} // namespace zarv
