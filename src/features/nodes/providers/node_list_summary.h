#pragma once

// Whether the user has any nodes or subscriptions, as read from the node
// cache. The sidebar offers its free-subscription prompt only while both lists
// are loaded and empty. The nodes and subscriptions notifiers will take its
// place once they exist.

#include <QObject>

namespace zarv {

class NodesCache;

class NodeListSummary : public QObject {
  Q_OBJECT
public:
  // Without a cache the lists count as still loading.
  explicit NodeListSummary(NodesCache *cache, QObject *parent = nullptr);

  bool nodesLoaded() const { return m_loaded; }
  int nodeCount() const { return m_nodes; }
  int subscriptionCount() const { return m_subscriptions; }
  bool isEmpty() const { return m_loaded && m_nodes == 0 && m_subscriptions == 0; }

  void set(bool loaded, int nodes, int subscriptions);
  // Reads the cache again.
  void reload();

Q_SIGNALS:
  void changed();

private:
  NodesCache *m_cache;
  bool m_loaded = false;
  int m_nodes = 0;
  int m_subscriptions = 0;
};

} // namespace zarv
