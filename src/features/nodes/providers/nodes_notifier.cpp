#include "features/nodes/providers/nodes_notifier.h"

#include "base/async/clock.h"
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

NodesNotifier::NodesNotifier(NodesService &service, NodesCache &cache, AppStorage *storage, CurrentNodeId *current,
                             QObject *parent)
    : QObject(parent), m_service(service), m_cache(cache), m_storage(storage), m_current(current) {}

NodesNotifier::~NodesNotifier() { m_enrichment.next(); }

void NodesNotifier::publish(QList<Node> nodes) {
  releaseOnWorker(std::exchange(m_nodes, std::move(nodes)));
  m_hasList = true;
  m_phase = Phase::data;
  m_error.clear();
  Q_EMIT changed();
}

void NodesNotifier::publishStored(const NodesService::NodeList &list) {
  // Steps of the writer end in order, but their results reach here through
  // the event loop: a list older than the one shown is not shown again.
  if (m_publishedWrites && list.storeWrites < *m_publishedWrites) {
    return;
  }
  m_publishedWrites = list.storeWrites;
  publish(list.nodes);
}

QCoro::Task<void> NodesNotifier::applyChange(NodesChange change) {
  QPointer<NodesNotifier> self(this);
  const NodesService::NodeList list = co_await m_service.change(change);
  if (self) {
    publishStored(list);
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
    publishStored(list);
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
  publishStored(*list);
  scheduleEnrichment(list->nodes);
}

QCoro::Task<void> NodesNotifier::applyListAfterEdit(bool enrich) {
  QPointer<NodesNotifier> self(this);
  const NodesService::NodeList list = co_await m_service.readNodeList();
  if (!self) {
    co_return;
  }
  publishStored(list);
  if (enrich) {
    scheduleEnrichment(list.nodes);
  }
}

// The edits below resume after their write: the notifier (and the
// container with it) may have gone meanwhile, when the application quit
// while the write ran. The write stands; there is nothing left to publish.

QCoro::Task<void> NodesNotifier::addNode(QString link, QString name) {
  QPointer<NodesNotifier> self(this);
  co_await m_service.addNode(link, name);
  if (self) {
    co_await applyListAfterEdit(false);
  }
}

QCoro::Task<int> NodesNotifier::importNodes(QString text, QString name) {
  QPointer<NodesNotifier> self(this);
  const QList<Node> added = co_await m_service.importNodes(text, name);
  if (self) {
    co_await applyListAfterEdit(true);
  }
  co_return static_cast<int>(added.size());
}

QCoro::Task<void> NodesNotifier::updateNode(qint64 id, QString link, QString name) {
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
    if (requested.isEmpty()) {
      return 0;
    }
    // The given nodes take the places the same nodes held, in the new order.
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
    scheduleIPInfoLookup(latencies, connectionKeys);
  }
}

QCoro::Task<void> NodesNotifier::testNodes(QList<qint64> ids) { co_await runTests(std::move(ids), NodeTestMode::both); }

QCoro::Task<void> NodesNotifier::testAll() {
  QList<qint64> ids;
  for (const Node &node : std::as_const(m_nodes)) {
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
  const QSet<qint64> wanted(ids.begin(), ids.end());
  QList<qint64> targets;
  QHash<qint64, QString> keys;
  for (const Node &node : std::as_const(m_nodes)) {
    if (wanted.contains(node.id) && !keys.contains(node.id)) {
      targets.append(node.id);
      keys.insert(node.id, nodeConnectionKey(node));
    }
  }
  if (targets.isEmpty() || m_progress.isRunning) {
    co_return;
  }
  QPointer<NodesNotifier> self(this);
  setTestProgress({static_cast<int>(targets.size()), 0, 0, true, mode});
  const auto report = [self](NodeTestPhase phase, int completed, int total) {
    if (!self || !shouldPublishTestProgress(completed, total)) {
      return;
    }
    NodeTestProgress next = self->m_progress;
    (phase == NodeTestPhase::connection ? next.connectionCompleted : next.pingCompleted) = completed;
    self->setTestProgress(next);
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
    NodeTestProgress done = m_progress;
    done.isRunning = false;
    setTestProgress(done);
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> NodesNotifier::testNode(qint64 id) {
  QHash<qint64, QString> keys;
  for (const Node &node : std::as_const(m_nodes)) {
    if (node.id == id) {
      keys.insert(id, nodeConnectionKey(node));
      break;
    }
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
  QHash<qint64, int> latencies;
  for (auto it = results.constBegin(); it != results.constEnd(); ++it) {
    latencies.insert(it.key(), it->connectionLatencyMs);
  }
  scheduleIPInfoLookup(latencies, keys);
}

void NodesNotifier::scheduleIPInfoLookup(const QHash<qint64, int> &latencies,
                                         const std::optional<QHash<qint64, QString>> &keys) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QPointer<NodesNotifier> self(this);
  for (const Node &node : std::as_const(m_nodes)) {
    if (latencies.value(node.id, 0) <= 0 || node.link.isEmpty()) {
      continue;
    }
    if (keys && keys->value(node.id) != nodeConnectionKey(node)) {
      continue;
    }
    if (node.ipType != NodeIpType::unknown && node.riskScore) {
      continue;
    }
    const auto backoff = m_lookupBackoff.constFind(node.link);
    if (backoff != m_lookupBackoff.constEnd() && *backoff > now) {
      continue;
    }
    m_lookupBackoff.insert(node.link, now.addSecs(qint64(kIPInfoBackoffHours) * 3600));
    const QString link = node.link;
    // A failed step is dropped so that the chain goes on.
    runDetached(m_lookups.enqueue<void>([self, link]() -> QCoro::Task<void> {
      if (self) {
        co_await self->lookupIPInfo(link);
      }
    }),
                QStringLiteral("IP information lookup"), [](const QString &) {});
  }
}

QCoro::Task<void> NodesNotifier::lookupIPInfo(QString link) {
  QPointer<NodesNotifier> self(this);
  std::optional<Node> target;
  for (const Node &node : std::as_const(m_nodes)) {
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
  if (progress == m_progress) {
    return;
  }
  m_progress = progress;
  Q_EMIT testProgressChanged();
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
  // Its connection key, computed only when a stored node with its id no
  // longer has its link and name.
  std::optional<QString> key;
};

// Whether `now` still has the connection the candidate had. The key depends
// on the link and the name alone, so equal ones need no key.
bool sameConnection(const Node &now, CountryCandidate &candidate) {
  if (now.link == candidate.node.link && now.name == candidate.node.name) {
    return true;
  }
  if (!candidate.key) {
    candidate.key = nodeConnectionKey(candidate.node);
  }
  return *candidate.key == nodeConnectionKey(now);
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
bool applyCountries(QList<Node> &stored, const QHash<qint64, std::size_t> &found,
                    std::vector<CountryCandidate> &candidates) {
  bool changed = false;
  for (qsizetype i = 0; i < stored.size(); ++i) {
    const Node &node = std::as_const(stored)[i];
    const auto at = found.constFind(node.id);
    if (at == found.constEnd() || !node.country.trimmed().isEmpty() || !sameConnection(node, candidates[*at])) {
      continue;
    }
    stored[i].country = candidates[*at].answer;
    changed = true;
  }
  return changed;
}

// Not a coroutine: the work is handed over outside any coroutine frame.
QCoro::Task<std::vector<CountryCandidate>> countryCandidatesOnWorker(QList<Node> nodes, bool network) {
  return onWorker([nodes = std::move(nodes), network] { return countryCandidates(nodes, network); });
}

} // namespace

QCoro::Task<void> NodesNotifier::enrich(std::uint64_t generation, QList<Node> nodes) {
  QPointer<NodesNotifier> self(this);
  if (!m_enrichment.isCurrent(generation)) {
    co_return;
  }
  // Reading every name is work that grows with the list: done on a worker,
  // which gets its own copy.
  std::vector<CountryCandidate> candidates =
      co_await countryCandidatesOnWorker(std::move(nodes), m_service.looksUpCountries());
  if (!self || !m_enrichment.isCurrent(generation) || candidates.empty()) {
    co_return;
  }
  // The candidate of each id with a country found, for the publications.
  QHash<qint64, std::size_t> found;
  std::vector<std::size_t> network;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].lookUp) {
      network.push_back(i);
    } else {
      found.insert(candidates[i].node.id, i);
    }
  }
  int pending = static_cast<int>(found.size());
  bool changedAny = false;
  const auto apply = [&found, &candidates](QList<Node> &stored) { return applyCountries(stored, found, candidates); };
  // Shown over the list shown now, which holds every write so far; the
  // store gets them with the pass's one write.
  const auto publishFound = [&]() {
    QList<Node> shown = m_nodes;
    if (apply(shown)) {
      changedAny = true;
      publish(std::move(shown));
    }
    pending = 0;
  };
  // With nothing to ask, what the words told is shown with its write.
  changedAny = network.empty() && pending > 0;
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
        found.insert(candidate.node.id, network[i]);
        ++pending;
      }
    }
    const bool last = end == network.size();
    if (pending > 0 && (pending >= kCountryPublishEvery || last)) {
      publishFound();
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
    auto shared = std::make_shared<std::pair<QHash<qint64, std::size_t>, std::vector<CountryCandidate>>>(
        std::move(found), std::move(candidates));
    const NodesChange edit = [shared](NodesState &state) -> unsigned {
      return applyCountries(state.nodes, shared->first, shared->second) ? kNodesPart : 0U;
    };
    co_await applyChange(edit);
    if (!self) {
      co_return;
    }
    releaseOnWorker(std::move(shared));
  }
  // The pass read and wrote the whole list, possibly several times.
  releaseFreedMemory();
}

} // namespace zarv
