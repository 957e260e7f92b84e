#include "features/nodes/providers/subscriptions_notifier.h"

#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/storage/box.h"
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

namespace {

// The subscriptions of stored maps; one that cannot be used is not shown (the
// node store's read sets it aside and names it).
void appendSubscription(QList<NodeSubscription> &list, const OrderedJson &map) {
  if (!NodeSubscription::unusableReason(map)) {
    list.append(NodeSubscription::fromJson(map));
  }
}

// Not a coroutine: the work is handed over outside any coroutine frame. The
// worker reads the box on a connection of its own.
QCoro::Task<QList<NodeSubscription>> storedSubscriptionsOnWorker(BoxLocation box) {
  return onWorker([box = std::move(box)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Stored subscriptions"));
    QList<NodeSubscription> list;
    NodesCache::readSubscriptions(box, [&list](OrderedJson &&map) { appendSubscription(list, map); });
    return list;
  });
}

} // namespace

QList<NodeSubscription> SubscriptionsNotifier::reload() {
  m_reads.next();
  QList<NodeSubscription> list;
  for (const OrderedJson &map : m_cache.readSubscriptions()) {
    appendSubscription(list, map);
  }
  publish(list);
  return list;
}

QCoro::Task<void> SubscriptionsNotifier::reloadFromStore() {
  const std::uint64_t read = m_reads.next();
  QPointer<SubscriptionsNotifier> self(this);
  QList<NodeSubscription> list = co_await storedSubscriptionsOnWorker(m_cache.box()->location());
  if (self && m_reads.isCurrent(read)) {
    publish(std::move(list));
  }
}

void SubscriptionsNotifier::publish(QList<NodeSubscription> list) {
  const bool differs = list != m_subscriptions;
  m_subscriptions = std::move(list);
  if (differs) {
    Q_EMIT changed();
  }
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
      co_await reloadFromStore();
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
  // quit while it ran); there is nothing left to publish. The store is held
  // until the list is published, so that a shutdown waits for it all.
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<SubscriptionsNotifier> self(this);
  QSet<qint64> members;
  for (const NodeSubscription &subscription : std::as_const(m_subscriptions)) {
    if (subscription.id == id) {
      members = QSet<qint64>(subscription.nodeIds.cbegin(), subscription.nodeIds.cend());
    }
  }
  co_await m_service.deleteSubscription(id);
  if (!self) {
    co_return;
  }
  co_await m_nodes.refresh();
  if (!self) {
    co_return;
  }
  // Members the user added stay with their front proxies; the others went
  // with the subscription.
  const std::shared_ptr<const NodeListView> view = m_nodes.view();
  members.removeIf([&view](qint64 member) { return view->find(member) != nullptr; });
  forgetDeletedFrontProxies(m_nodes.storage(), members, id);
  co_await reloadFromStore();
}

void SubscriptionsNotifier::setTestNavigation(std::optional<qint64> id) {
  if (id == m_testNavigation) {
    return;
  }
  m_testNavigation = id;
  Q_EMIT testNavigationChanged();
}

} // namespace zarv
