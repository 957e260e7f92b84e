#include "features/nodes/providers/nodes_notifier.h"

#include "base/async/clock.h"
#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/memory/release_memory.h"
#include "base/storage/app_storage.h"
#include "base/json/json.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/services/loopback_ip_browser_proxy.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/nodes_state.h"
#include "mihomo/default_probe_url.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace zarv {

double NodeTestProgress::fraction() const {
  const int denominator = mode == NodeTestMode::both ? total * 2 : total;
  if (denominator == 0) {
    return 0;
  }
  return std::clamp(double(pingCompleted + connectionCompleted) / double(denominator), 0.0, 1.0);
}

void CurrentNodeId::set(std::optional<qint64> id) {
  if (id == m_id) {
    return;
  }
  m_id = id;
  Q_EMIT changed();
}

void forgetDeletedFrontProxies(AppStorage *storage, const QSet<qint64> &nodeIds, std::optional<qint64> subscription) {
  if (storage == nullptr) {
    return;
  }
  QSet<QString> nodes;
  for (const qint64 id : nodeIds) {
    nodes.insert(front_proxy::nodeOutbound(id));
  }
  const QString prefix = subscription ? front_proxy::subscriptionOutboundPrefix(*subscription) : QString();
  try {
    storage->forgetFrontProxies([&nodes, &prefix](const QString &outbound) {
      return nodes.contains(outbound) || (!prefix.isEmpty() && outbound.startsWith(prefix));
    });
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                     QStringLiteral("The front proxies of deleted items were not forgotten: ") +
                                         describeException(error));
  }
}

NodesNotifier::NodesNotifier(NodesService &service, NodesCache &cache, AppStorage *storage, CurrentNodeId *current,
                             QObject *parent)
    : QObject(parent), m_service(service), m_cache(cache), m_storage(storage), m_current(current) {}

NodesNotifier::~NodesNotifier() { m_enrichment.next(); }

namespace {

// Not a coroutine: the work is handed over outside any coroutine frame.
QCoro::Task<std::shared_ptr<const NodeListView>> nodeListViewOnWorker(QList<Node> nodes) {
  return onWorker([nodes = std::move(nodes)]() mutable {
    LatestOnWorker::passTestSeam(QStringLiteral("Node list view"));
    return NodeListView::make(std::move(nodes));
  });
}

struct TestTargets {
  QList<qint64> ids;
  QHash<qint64, QString> keys;
};

// The nodes of `ids` in list order, each once, with their connection keys.
// Not a coroutine: the work is handed over outside any coroutine frame.
QCoro::Task<TestTargets> testTargetsOnWorker(std::shared_ptr<const NodeListView> view, QList<qint64> ids) {
  return onWorker([view = std::move(view), ids = std::move(ids)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Node test targets"));
    TestTargets targets;
    const QList<qsizetype> positions = view->positionsOf(ids);
    targets.ids.reserve(positions.size());
    targets.keys.reserve(positions.size());
    for (const qsizetype position : positions) {
      const Node &node = view->nodes().at(position);
      targets.ids.append(node.id);
      targets.keys.insert(node.id, nodeConnectionKey(node));
    }
    return targets;
  });
}

// The real-connection delay of every result.
QCoro::Task<QHash<qint64, int>> connectionLatenciesOnWorker(QHash<qint64, NodeTestResult> results) {
  return onWorker([results = std::move(results)] {
    QHash<qint64, int> connections;
    connections.reserve(results.size());
    for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
      connections.insert(it.key(), it->connectionLatencyMs);
    }
    return connections;
  });
}

// The links to look up IP information for, in list order: nodes that
// answered, whose connection is the one tested, that lack their IP type or
// risk score, and whose link is not held back until later than `now`.
QCoro::Task<QStringList> ipLookupLinksOnWorker(std::shared_ptr<const NodeListView> view, QHash<qint64, int> latencies,
                                               std::optional<QHash<qint64, QString>> keys,
                                               QHash<QString, QDateTime> backoff, QDateTime now) {
  return onWorker([view = std::move(view), latencies = std::move(latencies), keys = std::move(keys),
                   backoff = std::move(backoff), now] {
    QList<qint64> answered;
    for (auto it = latencies.constBegin(); it != latencies.constEnd(); ++it) {
      if (it.value() > 0) {
        answered.append(it.key());
      }
    }
    QStringList links;
    for (const qsizetype position : view->positionsOf(answered)) {
      const Node &node = view->nodes().at(position);
      if (node.link.isEmpty() || (node.ipType != NodeIpType::unknown && node.riskScore)) {
        continue;
      }
      if (keys && keys->value(node.id) != nodeConnectionKey(node)) {
        continue;
      }
      const auto held = backoff.constFind(node.link);
      if (held != backoff.constEnd() && *held > now) {
        continue;
      }
      links.append(node.link);
    }
    return links;
  });
}

} // namespace

void NodesNotifier::publish(std::shared_ptr<const NodeListView> view) {
  // The view that goes is freed on a worker by whoever lets it go last.
  m_view = std::move(view);
  m_hasList = true;
  m_phase = Phase::data;
  m_error.clear();
  Q_EMIT changed();
}

QCoro::Task<void> NodesNotifier::publishStored(NodesService::NodeList list) {
  // Steps of the writer end in order, but their results reach here through
  // the event loop: a list older than one shown, or one being prepared, is
  // not shown again.
  if (m_publishedWrites && list.storeWrites < *m_publishedWrites) {
    co_return;
  }
  m_publishedWrites = list.storeWrites;
  const std::uint64_t publication = m_publications.next();
  if (list.nodes.size() < kViewOnWorkerFrom) {
    publish(NodeListView::make(std::move(list.nodes)));
    co_return;
  }
  // Its readers' index of a large list is made on a worker; the window
  // gets it ready.
  QPointer<NodesNotifier> self(this);
  std::shared_ptr<const NodeListView> view = co_await nodeListViewOnWorker(std::move(list.nodes));
  if (!self || !m_publications.isCurrent(publication)) {
    co_return;
  }
  publish(std::move(view));
}

QCoro::Task<void> NodesNotifier::applyChange(NodesChange change) {
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<NodesNotifier> self(this);
  const NodesService::NodeList list = co_await m_service.change(change);
  if (self) {
    co_await publishStored(list);
  }
}

QCoro::Task<void> NodesNotifier::build() {
  m_enrichment.next();
  QPointer<NodesNotifier> self(this);
  try {
    const NodesService::NodeList list = co_await m_service.readNodeList();
    if (!self) {
      co_return;
    }
    co_await publishStored(list);
    if (!self) {
      co_return;
    }
    scheduleEnrichment(list.nodes);
    releaseFreedMemory(); // the stored text and its parse are gone
  } catch (...) {
    if (!self) {
      co_return;
    }
    m_phase = Phase::error;
    m_error = describeException(std::current_exception());
    Q_EMIT changed();
  }
}

QCoro::Task<void> NodesNotifier::refresh() {
  if (!m_hasList && m_phase != Phase::loading) {
    m_phase = Phase::loading;
    Q_EMIT changed();
  }
  m_enrichment.next();
  QPointer<NodesNotifier> self(this);
  std::optional<NodesService::NodeList> list;
  try {
    list = co_await m_service.readNodeList();
  } catch (...) {
    if (self && !m_hasList) {
      m_phase = Phase::error;
      m_error = describeException(std::current_exception());
      Q_EMIT changed();
    }
    throw;
  }
  if (!self) {
    co_return;
  }
  co_await publishStored(*list);
  if (!self) {
    co_return;
  }
  scheduleEnrichment(list->nodes);
}

QCoro::Task<void> NodesNotifier::applyListAfterEdit(bool enrich) {
  QPointer<NodesNotifier> self(this);
  const NodesService::NodeList list = co_await m_service.readNodeList();
  if (!self) {
    co_return;
  }
  co_await publishStored(list);
  if (!self) {
    co_return;
  }
  if (enrich) {
    scheduleEnrichment(list.nodes);
  }
}

// The edits below resume after their write: the notifier (and the
// container with it) may have gone meanwhile, when the application quit
// while the write ran. The write stands; there is nothing left to publish.
// Each holds the store for its whole work, so that a shutdown waits for it.

QCoro::Task<void> NodesNotifier::addNode(QString link, QString name) {
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<NodesNotifier> self(this);
  co_await m_service.addNode(link, name);
  if (self) {
    co_await applyListAfterEdit(false);
  }
}

QCoro::Task<int> NodesNotifier::importNodes(QString text, QString name) {
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<NodesNotifier> self(this);
  const QList<Node> added = co_await m_service.importNodes(text, name);
  if (self) {
    co_await applyListAfterEdit(true);
  }
  co_return static_cast<int>(added.size());
}

QCoro::Task<void> NodesNotifier::updateNode(qint64 id, QString link, QString name) {
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<NodesNotifier> self(this);
  co_await m_service.updateNode(id, link, name);
  if (self) {
    co_await applyListAfterEdit(true);
  }
}

QCoro::Task<void> NodesNotifier::deleteNodes(QSet<qint64> ids) {
  if (ids.isEmpty()) {
    co_return;
  }
  const std::shared_ptr<void> edit = m_service.holdEdit();
  QPointer<NodesNotifier> self(this);
  co_await m_service.deleteNodes(ids);
  if (!self) {
    co_return;
  }
  if (m_current != nullptr && m_current->id() && ids.contains(*m_current->id())) {
    m_current->set(std::nullopt);
    if (m_storage != nullptr) {
      m_storage->setLastNodeId(std::nullopt);
    }
  }
  forgetDeletedFrontProxies(m_storage, ids);
  co_await applyListAfterEdit(false);
}

QCoro::Task<void> NodesNotifier::deleteNode(qint64 id) {
  QSet<qint64> ids;
  ids.insert(id);
  co_await deleteNodes(ids);
}

QCoro::Task<void> NodesNotifier::reorderNodes(QList<qint64> ids) {
  // Made over the stored list as the change finds it, on its worker: only
  // the order is written.
  const NodesChange edit = [ids](NodesState &state) -> unsigned {
    QHash<qint64, qsizetype> at;
    for (qsizetype i = 0; i < state.nodes.size(); ++i) {
      at.insert(state.nodes[i].id, i);
    }
    QList<qint64> requested;
    QSet<qint64> seen;
    for (const qint64 id : ids) {
      if (at.contains(id) && !seen.contains(id)) {
        seen.insert(id);
        requested.append(id);
      }
    }
    // The given nodes take the places the same nodes held, in the new order.
    // With none known the order stays as it is and is still written, so the
    // stored order always holds the list as shown after a reorder.
    QList<Node> reordered;
    reordered.reserve(state.nodes.size());
    qsizetype next = 0;
    for (const Node &node : std::as_const(state.nodes)) {
      reordered.append(seen.contains(node.id) ? state.nodes[at.value(requested[next++])] : node);
    }
    OrderedJson order = OrderedJson::array();
    for (const Node &node : std::as_const(reordered)) {
      order.push_back(node.id);
    }
    state.nodes = std::move(reordered);
    state.order = std::move(order);
    return kOrderPart;
  };
  co_await applyChange(edit);
}

QCoro::Task<void> NodesNotifier::recordConnectionTestResults(QHash<qint64, int> latencies,
                                                             std::optional<QHash<qint64, QString>> connectionKeys,
                                                             QString url) {
  if (latencies.isEmpty()) {
    co_return;
  }
  QPointer<NodesNotifier> self(this);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString testUrl = url.isEmpty() ? defaultNodeProbeUrl() : url;
  const NodesChange edit = [latencies, connectionKeys, now, testUrl](NodesState &state) -> unsigned {
    bool changed = false;
    for (qsizetype i = 0; i < state.nodes.size(); ++i) {
      const Node &node = std::as_const(state.nodes)[i];
      const auto latency = latencies.constFind(node.id);
      if (latency == latencies.constEnd()) {
        continue;
      }
      if (connectionKeys && connectionKeys->value(node.id) != nodeConnectionKey(node)) {
        continue;
      }
      Node &tested = state.nodes[i];
      tested.latencyMs = *latency;
      tested.connectionTestedAt = now;
      tested.connectionTestUrl = testUrl;
      tested.status = *latency > 0 ? NodeStatus::active : NodeStatus::unreachable;
      changed = true;
    }
    return changed ? kNodesPart : 0U;
  };
  co_await applyChange(edit);
  if (self) {
    co_await scheduleIPInfoLookup(std::move(latencies), std::move(connectionKeys));
  }
}

QCoro::Task<void> NodesNotifier::testNodes(QList<qint64> ids) { co_await runTests(std::move(ids), NodeTestMode::both); }

QCoro::Task<void> NodesNotifier::testAll() {
  const std::shared_ptr<const NodeListView> view = m_view;
  QList<qint64> ids;
  ids.reserve(view->size());
  for (const Node &node : view->nodes()) {
    ids.append(node.id);
  }
  co_await runTests(ids, NodeTestMode::both);
}

QCoro::Task<void> NodesNotifier::testPingNodes(QList<qint64> ids) {
  co_await runTests(std::move(ids), NodeTestMode::ping);
}

QCoro::Task<void> NodesNotifier::testConnectionNodes(QList<qint64> ids) {
  co_await runTests(std::move(ids), NodeTestMode::connection);
}

QCoro::Task<void> NodesNotifier::runTests(QList<qint64> ids, NodeTestMode mode) {
  // A request while a run is prepared is one while it runs: the first wins.
  if (m_progress.isRunning || m_preparingRun) {
    co_return;
  }
  QPointer<NodesNotifier> self(this);
  // The targets in stored order and their connection keys (a parse and a
  // hash each), made on a worker from the published list.
  m_preparingRun = true;
  QCoro::Task<TestTargets> finding = testTargetsOnWorker(m_view, std::move(ids));
  std::optional<TestTargets> found;
  try {
    found = co_await std::move(finding);
  } catch (...) {
    if (self) {
      m_preparingRun = false;
    }
    throw;
  }
  if (!self) {
    co_return;
  }
  m_preparingRun = false;
  const QList<qint64> &targets = found->ids;
  const QHash<qint64, QString> &keys = found->keys;
  // (A run shown from elsewhere meanwhile.)
  if (targets.isEmpty() || m_progress.isRunning) {
    co_return;
  }
  setTestProgress({static_cast<int>(targets.size()), 0, 0, true, mode});
  const auto report = [self](NodeTestPhase phase, int completed, int total) {
    if (!self || !shouldPublishTestProgress(completed, total)) {
      return;
    }
    self->reportTestProgress(phase, completed, total);
  };
  std::exception_ptr failure;
  try {
    if (mode == NodeTestMode::both) {
      const NodesService::TestProgress progress = report;
      const QHash<qint64, NodeTestResult> results = co_await m_service.testNodes(targets, progress);
      if (self) {
        co_await applyTestResults(results, keys);
      }
    } else if (mode == NodeTestMode::ping) {
      const NodesService::CountProgress progress = [report](int completed, int total) {
        report(NodeTestPhase::ping, completed, total);
      };
      const QHash<qint64, int> results = co_await m_service.testPingNodes(targets, progress);
      if (self) {
        const NodesChange edit = [results, keys](NodesState &state) -> unsigned {
          bool changed = false;
          for (qsizetype i = 0; i < state.nodes.size(); ++i) {
            const Node &node = std::as_const(state.nodes)[i];
            const auto latency = results.constFind(node.id);
            if (latency != results.constEnd() && keys.value(node.id) == nodeConnectionKey(node)) {
              state.nodes[i].pingLatencyMs = *latency;
              changed = true;
            }
          }
          return changed ? kNodesPart : 0U;
        };
        co_await applyChange(edit);
      }
    } else {
      const NodesService::CountProgress progress = [report](int completed, int total) {
        report(NodeTestPhase::connection, completed, total);
      };
      const QHash<qint64, int> results = co_await m_service.testConnectionNodes(targets, progress);
      if (self) {
        const std::optional<QHash<qint64, QString>> testedKeys = keys;
        const QString defaultUrl;
        co_await recordConnectionTestResults(results, testedKeys, defaultUrl);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    NodeTestProgress done = m_heldProgress.value_or(m_progress);
    done.isRunning = false;
    setTestProgress(done);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> NodesNotifier::testNode(qint64 id) {
  QHash<qint64, QString> keys;
  if (const Node *node = m_view->find(id)) {
    keys.insert(id, nodeConnectionKey(*node));
  }
  QPointer<NodesNotifier> self(this);
  const NodeTestResult result = co_await m_service.testNode(id);
  if (self) {
    QHash<qint64, NodeTestResult> results;
    results.insert(id, result);
    co_await applyTestResults(results, keys);
  }
}

QCoro::Task<void> NodesNotifier::applyTestResults(QHash<qint64, NodeTestResult> results, QHash<qint64, QString> keys) {
  QPointer<NodesNotifier> self(this);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString url = defaultNodeProbeUrl();
  const NodesChange edit = [results, keys, now, url](NodesState &state) -> unsigned {
    bool changed = false;
    for (qsizetype i = 0; i < state.nodes.size(); ++i) {
      const Node &node = std::as_const(state.nodes)[i];
      const auto result = results.constFind(node.id);
      if (result == results.constEnd() || !keys.contains(node.id) || keys.value(node.id) != nodeConnectionKey(node)) {
        continue;
      }
      Node &tested = state.nodes[i];
      tested.pingLatencyMs = result->pingLatencyMs;
      tested.latencyMs = result->connectionLatencyMs;
      tested.connectionTestedAt = now;
      tested.connectionTestUrl = url;
      tested.status = result->reachable ? NodeStatus::active : NodeStatus::unreachable;
      changed = true;
    }
    return changed ? kNodesPart : 0U;
  };
  co_await applyChange(edit);
  if (!self) {
    co_return;
  }
  QCoro::Task<QHash<qint64, int>> taken = connectionLatenciesOnWorker(std::move(results));
  QHash<qint64, int> latencies = co_await std::move(taken);
  if (self) {
    co_await scheduleIPInfoLookup(std::move(latencies), std::move(keys));
  }
}

QCoro::Task<void> NodesNotifier::scheduleIPInfoLookup(QHash<qint64, int> latencies,
                                                     std::optional<QHash<qint64, QString>> keys) {
  // Where no lookup can find anything, none is queued: each would walk the
  // list for its node and change nothing.
  if (!NodeIPBrowser::canLookUp()) {
    co_return;
  }
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QPointer<NodesNotifier> self(this);
  // The nodes to look up are picked on a worker: every one needs its
  // connection key, and a run may have tested the whole list.
  QCoro::Task<QStringList> picking =
      ipLookupLinksOnWorker(m_view, std::move(latencies), std::move(keys), m_lookupBackoff, now);
  const QStringList links = co_await std::move(picking);
  if (!self || links.isEmpty()) {
    co_return;
  }
  // One step of the chain walks them in order, one lookup at a time.
  runDetached(m_lookups.enqueue<void>([self, links, now]() -> QCoro::Task<void> {
    if (self) {
      co_await self->lookupIPInfoLinks(links, now);
    }
  }),
              QStringLiteral("IP information lookup"), [](const QString &) {});
}

QCoro::Task<void> NodesNotifier::lookupIPInfoLinks(QStringList links, QDateTime now) {
  QPointer<NodesNotifier> self(this);
  for (const QString &link : std::as_const(links)) {
    if (!self) {
      co_return;
    }
    // A link looked up since it was picked (by an earlier step, or twice in
    // this one) waits for its time.
    const auto backoff = m_lookupBackoff.constFind(link);
    if (backoff != m_lookupBackoff.constEnd() && *backoff > now) {
      continue;
    }
    m_lookupBackoff.insert(link, now.addSecs(qint64(kIPInfoBackoffHours) * 3600));
    // A failed lookup is dropped so that the others go on.
    try {
      co_await lookupIPInfo(link);
    } catch (...) {
    }
  }
}

QCoro::Task<void> NodesNotifier::lookupIPInfo(QString link) {
  QPointer<NodesNotifier> self(this);
  std::optional<Node> target;
  const std::shared_ptr<const NodeListView> view = m_view;
  for (const Node &node : view->nodes()) {
    if (node.link == link && (node.ipType == NodeIpType::unknown || !node.riskScore)) {
      target = node;
      break;
    }
  }
  if (!target) {
    co_return;
  }
  const std::optional<NodeIPBrowserResult> result = co_await m_service.lookupIPInfo(*target);
  if (!self || !result) {
    co_return;
  }
  const NodesChange edit = [link, found = *result](NodesState &state) -> unsigned {
    for (qsizetype i = 0; i < state.nodes.size(); ++i) {
      if (std::as_const(state.nodes)[i].link == link) {
        Node &node = state.nodes[i];
        node.ipType = nodeIpTypeFromKey(found.ipType);
        node.riskScore = found.riskScore;
        node.ipInfoSource = found.source;
        // The store fills nodes on the same address in from this one.
        return kNodesPart;
      }
    }
    return 0;
  };
  co_await applyChange(edit);
}

QCoro::Task<void> NodesNotifier::drainIPInfoLookups() { co_await m_lookups.drain(); }

bool NodesNotifier::shouldPublishTestProgress(int completed, int total) {
  if (completed >= total) {
    return true;
  }
  const int step = std::clamp((total + 49) / 50, 1, 64);
  return completed % step == 0;
}

void NodesNotifier::setTestProgress(const NodeTestProgress &progress) {
  m_heldProgress.reset();
  if (m_progressTimer != nullptr) {
    m_progressTimer->stop();
  }
  if (progress == m_progress) {
    return;
  }
  m_progress = progress;
  m_progressShown.start();
  Q_EMIT testProgressChanged();
}

void NodesNotifier::reportTestProgress(NodeTestPhase phase, int completed, int total) {
  NodeTestProgress next = m_heldProgress.value_or(m_progress);
  (phase == NodeTestPhase::connection ? next.connectionCompleted : next.pingCompleted) = completed;
  const qint64 since = m_progressShown.isValid() ? m_progressShown.elapsed() : kTestProgressEveryMs;
  if (total <= kTimedTestProgressFrom || completed >= total || since >= kTestProgressEveryMs) {
    setTestProgress(next);
    return;
  }
  // Every report reaches the page's rows and bar: in a long run they are
  // taken together, so that the window is not redrawn for each batch.
  m_heldProgress = next;
  if (m_progressTimer == nullptr) {
    m_progressTimer = new QTimer(this);
    m_progressTimer->setSingleShot(true);
    connect(m_progressTimer, &QTimer::timeout, this, [this] {
      if (m_heldProgress) {
        setTestProgress(*m_heldProgress);
      }
    });
  }
  if (!m_progressTimer->isActive()) {
    m_progressTimer->start(static_cast<int>(kTestProgressEveryMs - since));
  }
}

void NodesNotifier::scheduleEnrichment(QList<Node> nodes) {
  const std::uint64_t generation = m_enrichment.next();
  QPointer<NodesNotifier> self(this);
  ++m_enriching;
  QTimer::singleShot(0, this, [self, generation, nodes = std::move(nodes)] {
    if (self) {
      runDetached(self->enrichCounted(generation, nodes), QStringLiteral("Country enrichment"));
    }
  });
}

QCoro::Task<void> NodesNotifier::enrichCounted(std::uint64_t generation, QList<Node> nodes) {
  QPointer<NodesNotifier> self(this);
  std::exception_ptr failure;
  try {
    co_await enrich(generation, std::move(nodes));
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    --m_enriching;
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

namespace {

// A node without a country, as the enrichment found it.
struct CountryCandidate {
  Node node;
  // From the words of its name and server; empty when they say nothing.
  QString inferred;
  // Whether the network may tell what the words did not.
  bool lookUp = false;
  // What was found; empty while nothing is.
  QString answer;
};

// What one enrichment pass has found: the candidates, and of each id with a
// country found, its candidate. The pass changes it only between its waits;
// a worker or the store's writer reads it while the pass waits for them.
struct CountryFinds {
  std::vector<CountryCandidate> candidates;
  QHash<qint64, std::size_t> found;
};

// Whether `now` still has the connection the candidate had. The key depends
// on the link and the name alone, so equal ones need no key.
bool sameConnection(const Node &now, const CountryCandidate &candidate) {
  if (now.link == candidate.node.link && now.name == candidate.node.name) {
    return true;
  }
  return nodeConnectionKey(candidate.node) == nodeConnectionKey(now);
}

// The nodes without a country that the words tell or the network may;
// runs on a worker.
std::vector<CountryCandidate> countryCandidates(const QList<Node> &nodes, bool network) {
  std::vector<CountryCandidate> candidates;
  for (const Node &node : nodes) {
    if (!node.country.trimmed().isEmpty()) {
      continue;
    }
    CountryCandidate candidate;
    candidate.node = node;
    candidate.inferred = NodeCountryResolver::inferCountry(node.name, node.server);
    candidate.lookUp = network && candidate.inferred.isEmpty() && NodeCountryResolver::mayLookUp(node.server);
    if (!candidate.inferred.isEmpty() || candidate.lookUp) {
      candidate.answer = candidate.inferred;
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

// Writes the countries found into the stored list, where a node still has
// no country and the connection it was looked up for.
bool applyCountries(QList<Node> &stored, const CountryFinds &finds) {
  bool changed = false;
  for (qsizetype i = 0; i < stored.size(); ++i) {
    const Node &node = std::as_const(stored)[i];
    const auto at = finds.found.constFind(node.id);
    if (at == finds.found.constEnd() || !node.country.trimmed().isEmpty() ||
        !sameConnection(node, finds.candidates[*at])) {
      continue;
    }
    stored[i].country = finds.candidates[*at].answer;
    changed = true;
  }
  return changed;
}

// The list shown with the countries found so far, prepared for its readers;
// none when it changes nothing.
std::optional<std::shared_ptr<const NodeListView>> withCountries(const QList<Node> &shown, const CountryFinds &finds) {
  QList<Node> nodes = shown;
  if (!applyCountries(nodes, finds)) {
    return std::nullopt;
  }
  return NodeListView::make(std::move(nodes));
}

// Not coroutines: the work is handed over outside any coroutine frame.
QCoro::Task<std::vector<CountryCandidate>> countryCandidatesOnWorker(QList<Node> nodes, bool network) {
  return onWorker([nodes = std::move(nodes), network] { return countryCandidates(nodes, network); });
}

QCoro::Task<std::optional<std::shared_ptr<const NodeListView>>>
withCountriesOnWorker(std::shared_ptr<const NodeListView> shown, std::shared_ptr<const CountryFinds> finds) {
  return onWorker([shown = std::move(shown), finds = std::move(finds)] { return withCountries(shown->nodes(), *finds); });
}

} // namespace

QCoro::Task<void> NodesNotifier::enrich(std::uint64_t generation, QList<Node> nodes) {
  QPointer<NodesNotifier> self(this);
  if (!m_enrichment.isCurrent(generation)) {
    co_return;
  }
  // Reading every name is work that grows with the list: done on a worker,
  // which gets its own copy.
  auto finds = std::make_shared<CountryFinds>();
  finds->candidates = co_await countryCandidatesOnWorker(std::move(nodes), m_service.looksUpCountries());
  if (!self || !m_enrichment.isCurrent(generation) || finds->candidates.empty()) {
    co_return;
  }
  std::vector<CountryCandidate> &candidates = finds->candidates;
  std::vector<std::size_t> network;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].lookUp) {
      network.push_back(i);
    } else {
      finds->found.insert(candidates[i].node.id, i);
    }
  }
  int pending = static_cast<int>(finds->found.size());
  // With nothing to ask, what the words told is shown with its write.
  bool changedAny = network.empty() && pending > 0;
  // Answers may come at once (cached, or no network asked): the loop gives
  // the event loop a turn after a few milliseconds of them.
  QElapsedTimer slice;
  slice.start();
  for (std::size_t start = 0; start < network.size(); start += kCountryBatch) {
    const std::size_t end = std::min(network.size(), start + kCountryBatch);
    std::vector<QCoro::Task<QString>> lookups;
    for (std::size_t i = start; i < end; ++i) {
      lookups.push_back(m_service.lookUpCountry(candidates[network[i]].node.server));
    }
    QList<QString> answers;
    for (QCoro::Task<QString> &lookup : lookups) {
      answers.append(co_await std::move(lookup));
    }
    if (!self || !m_enrichment.isCurrent(generation)) {
      co_return;
    }
    for (std::size_t i = start; i < end; ++i) {
      if (!answers[static_cast<qsizetype>(i - start)].isEmpty()) {
        CountryCandidate &candidate = candidates[network[i]];
        candidate.answer = answers[static_cast<qsizetype>(i - start)];
        finds->found.insert(candidate.node.id, network[i]);
        ++pending;
      }
    }
    const bool last = end == network.size();
    if (pending > 0 && (pending >= kCountryPublishEvery || last)) {
      // Shown over the list shown now, which holds every write so far; the
      // store gets them with the pass's one write. A large list is copied
      // and prepared on a worker, and what it made is dropped when another
      // list was shown meanwhile (the pass's write carries it).
      const std::shared_ptr<const NodeListView> shown = m_view;
      std::optional<std::shared_ptr<const NodeListView>> next;
      if (shown->size() < kViewOnWorkerFrom) {
        next = withCountries(shown->nodes(), *finds);
      } else {
        next = co_await withCountriesOnWorker(shown, finds);
        if (!self || !m_enrichment.isCurrent(generation)) {
          co_return;
        }
      }
      if (next) {
        changedAny = true;
        if (m_view == shown) {
          publish(std::move(*next));
        }
      }
      pending = 0;
    }
    if (!last && slice.elapsed() >= kEnrichmentSliceMs) {
      co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
      if (!self || !m_enrichment.isCurrent(generation)) {
        co_return;
      }
      slice.restart();
    }
  }
  // One write of every country found, made by the store's writer over the
  // list as it is then; what is shown after it is what it stored.
  if (changedAny && m_enrichment.isCurrent(generation)) {
    std::shared_ptr<const CountryFinds> written = finds;
    const NodesChange edit = [written](NodesState &state) -> unsigned {
      return applyCountries(state.nodes, *written) ? kNodesPart : 0U;
    };
    co_await applyChange(edit);
    if (!self) {
      co_return;
    }
    releaseOnWorker(std::move(finds->candidates));
  }
  // The pass read and wrote the whole list, possibly several times.
  releaseFreedMemory();
}

} // namespace zarv
