#pragma once

// The published subscription list, read from the node cache, and the entry
// through which pages, connection control and the refresh scheduler refresh
// or delete a subscription. At most one refresh per subscription id runs;
// callers that arrive meanwhile share its outcome.

#include "base/async/async.h"
#include "features/nodes/models/node_subscription.h"

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QSet>

#include <map>
#include <memory>
#include <optional>

namespace zarv {

class NodesCache;
class NodesNotifier;
class NodesService;

class SubscriptionsNotifier : public QObject {
  Q_OBJECT
public:
  SubscriptionsNotifier(NodesService &service, NodesCache &cache, NodesNotifier &nodes, QObject *parent = nullptr);
  ~SubscriptionsNotifier() override;

  const QList<NodeSubscription> &subscriptions() const { return m_subscriptions; }
  // The union of the node ids of all subscriptions.
  QSet<qint64> subscriptionNodeIds() const;

  // Reads the list again and publishes it.
  QList<NodeSubscription> reload();
  // reload() with the reading on a worker: a list whose members number in
  // the hundred thousands is parsed there. What it read is published unless
  // another read was published after it began.
  QCoro::Task<void> reloadFromStore();
  QCoro::Task<void> refreshSubscription(qint64 id);
  QCoro::Task<void> deleteSubscription(qint64 id);

  // A subscription whose nodes the nodes page is asked to test.
  std::optional<qint64> testNavigation() const { return m_testNavigation; }
  void setTestNavigation(std::optional<qint64> id);

Q_SIGNALS:
  void changed();
  void testNavigationChanged();

private:
  struct Refresh;
  QCoro::Task<void> runRefresh(qint64 id, std::shared_ptr<Refresh> refresh);
  void publish(QList<NodeSubscription> list);

  NodesService &m_service;
  NodesCache &m_cache;
  NodesNotifier &m_nodes;
  QList<NodeSubscription> m_subscriptions;
  std::map<qint64, std::shared_ptr<Refresh>> m_refreshes;
  std::optional<qint64> m_testNavigation;
  GenerationCounter m_reads;
};

} // namespace zarv
