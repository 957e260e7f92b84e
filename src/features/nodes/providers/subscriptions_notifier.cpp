#include "features/nodes/providers/subscriptions_notifier.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/nodes_service.h"

#include <QCoroTask>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <exception>

namespace zarv {

struct SubscriptionsNotifier::Refresh {
  Completion done;
  std::exception_ptr error;
};

SubscriptionsNotifier::SubscriptionsNotifier(NodesService &service, NodesCache &cache, NodesNotifier &nodes,
                                             QObject *parent)
    : QObject(parent), m_service(service), m_cache(cache), m_nodes(nodes) {
  reload();
}

SubscriptionsNotifier::~SubscriptionsNotifier() = default;

QList<NodeSubscription> SubscriptionsNotifier::reload() {
  QList<NodeSubscription> list;
  for (const OrderedJson &map : m_cache.readSubscriptions()) {
    try {
      NodeSubscription subscription = NodeSubscription::fromJson(map);
      if (subscription.id > 0) {
        list.append(std::move(subscription));
      }
    } catch (const FormatException &) {
      // An entry of the wrong shape is not shown.
    }
  }
  const bool differs = list != m_subscriptions;
  m_subscriptions = list;
  if (differs) {
    Q_EMIT changed();
  }
  return list;
}

QSet<qint64> SubscriptionsNotifier::subscriptionNodeIds() const {
  QSet<qint64> ids;
  for (const NodeSubscription &subscription : m_subscriptions) {
    for (const qint64 id : subscription.nodeIds) {
      ids.insert(id);
    }
  }
  return ids;
}

QCoro::Task<void> SubscriptionsNotifier::runRefresh(qint64 id, std::shared_ptr<Refresh> refresh) {
  QPointer<SubscriptionsNotifier> self(this);
  try {
    co_await m_service.refreshSubscription(id);
    if (self) {
      co_await m_nodes.refresh();
    }
    if (self) {
      reload();
    }
  } catch (...) {
    refresh->error = std::current_exception();
  }
  if (self) {
    const auto entry = m_refreshes.find(id);
    if (entry != m_refreshes.end() && entry->second == refresh) {
      m_refreshes.erase(entry);
    }
  }
  refresh->done.finish();
}

QCoro::Task<void> SubscriptionsNotifier::refreshSubscription(qint64 id) {
  std::shared_ptr<Refresh> refresh;
  const auto running = m_refreshes.find(id);
  if (running != m_refreshes.end()) {
    refresh = running->second;
  } else {
    refresh = std::make_shared<Refresh>();
    m_refreshes.emplace(id, refresh);
    // Its failure reaches every caller through `refresh`, not the log.
    runDetached(runRefresh(id, refresh), QStringLiteral("Subscription refresh"), [](const QString &) {});
  }
  co_await refresh->done.wait();
  if (refresh->error) {
    std::rethrow_exception(refresh->error);
  }
}

QCoro::Task<void> SubscriptionsNotifier::deleteSubscription(qint64 id) {
  // The write stands when the notifier goes meanwhile (the application
  // quit while it ran); there is nothing left to publish.
  QPointer<SubscriptionsNotifier> self(this);
  co_await m_service.deleteSubscription(id);
  if (!self) {
    co_return;
  }
  co_await m_nodes.refresh();
  if (self) {
    reload();
  }
}

void SubscriptionsNotifier::setTestNavigation(std::optional<qint64> id) {
  if (id == m_testNavigation) {
    return;
  }
  m_testNavigation = id;
  Q_EMIT testNavigationChanged();
}

} // namespace zarv
