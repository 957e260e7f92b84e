#pragma once

// Views of the published node list: the nodes page's search and filter, the
// rule that tells whether a node may be selected, and the nodes a user may
// switch to (active ones, fastest first).

#include "features/nodes/models/node.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zarv {

class NodesNotifier;

struct NodesFilter {
  QString query;
  std::optional<NodeIpType> ipType;
  std::optional<NodeProtocol> protocol;

  struct Changes {
    std::optional<QString> query;
    std::optional<NodeIpType> ipType;
    std::optional<NodeProtocol> protocol;
    bool clearIpType = false;
    bool clearProtocol = false;
  };
  // A set clear flag empties its field whatever value comes with it.
  NodesFilter copyWith(const Changes &changes) const;
  bool isEmpty() const { return query.isEmpty() && !ipType && !protocol; }
  bool operator==(const NodesFilter &other) const = default;
};

// The nodes that pass the filter, in list order.
QList<Node> filterNodes(const QList<Node> &nodes, const NodesFilter &filter);
// Active or unknown (untested) nodes may be used.
bool canUseNode(const Node &node);
// Active nodes by latency, smallest first.
QList<Node> availableNodesForSwitch(const QList<Node> &nodes);

// The nodes page's filter and its result over the published list.
class NodesFilterNotifier : public QObject {
  Q_OBJECT
public:
  explicit NodesFilterNotifier(NodesNotifier &nodes, QObject *parent = nullptr);
  const NodesFilter &filter() const { return m_filter; }
  void setFilter(const NodesFilter &filter);
  QList<Node> filteredNodes() const;
  QList<Node> availableSwitchNodes() const;

Q_SIGNALS:
  void changed();

private:
  NodesNotifier &m_nodes;
  NodesFilter m_filter;
};

} // namespace zarv
