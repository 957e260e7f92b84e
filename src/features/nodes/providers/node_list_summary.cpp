#include "features/nodes/providers/node_list_summary.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"

#include <nlohmann/json.hpp>

namespace zarv {

NodeListSummary::NodeListSummary(NodesCache *cache, QObject *parent) : QObject(parent), m_cache(cache) {
  if (m_cache != nullptr && m_cache->box() != nullptr) {
    // A stored snapshot writes several keys at once; only the two lists count.
    connect(m_cache->box(), &Box::keyChanged, this, [this](const QString &key) {
      if (key == NodesCache::nodesKey() || key == NodesCache::subscriptionsKey()) {
        reload();
      }
    });
  }
  reload();
}

void NodeListSummary::set(bool loaded, int nodes, int subscriptions) {
  if (loaded == m_loaded && nodes == m_nodes && subscriptions == m_subscriptions) {
    return;
  }
  m_loaded = loaded;
  m_nodes = nodes;
  m_subscriptions = subscriptions;
  Q_EMIT changed();
}

void NodeListSummary::reload() {
  if (m_cache == nullptr) {
    return;
  }
  try {
    set(true, m_cache->nodeCount(), m_cache->subscriptionCount());
  } catch (...) {
    // An unreadable cache is not an empty one: keep the prompt away.
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                     QStringLiteral("Node list summary failed: ") + describeException(std::current_exception()));
    set(false, 0, 0);
  }
}

} // namespace zarv
