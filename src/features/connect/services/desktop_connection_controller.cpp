#include "features/connect/services/desktop_connection_controller.h"

#include "base/async/async.h"
#include "base/async/first_emission.h"
#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/storage_exception.h"
#include "base/storage/unsaved_changes.h"
#include "features/connect/services/connection_scope.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/services/proxy_entry_cache.h"
#include "features/policy/services/yaml_builder.h"
#include "features/process_rules/services/process_rules_service.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/system_proxy.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QSet>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

const QString kSelectedSubscriptionSource = QStringLiteral("selected_subscription_source");
const QString kPreflightLastLinkPrefix = QStringLiteral("group_preflight_last_link_");
const QString kProxyListeners = QStringLiteral("proxy_listeners_v1");

// A refusal is kept (the card under the Connect button, the error state) and
// shown later, so it carries both languages; userMessage() shows it in the
// interface language of that moment.
FormatException formatError(const char *en, const char *zh) {
  return FormatException(QString::fromUtf8(en) + QStringLiteral(" / ") + QString::fromUtf8(zh));
}

FormatException selectFirst() { return formatError("Select a node or node group first", "请先选择节点或节点组"); }
FormatException noAvailableNodes() {
  return formatError("The current exit has no available nodes", "当前出口没有可用节点");
}
FormatException subscriptionRemoved() {
  return formatError("Subscription removed. Select another source.", "订阅已删除，请重新选择");
}

// The LAN address the listener is set to is not among this computer's now.
class LanAddressUnavailableException : public FormatException {
public:
  using FormatException::FormatException;
};

// The desktop could not be pointed at the core's listener (its settings
// program missing, refusing or not answering): no node changes that. It
// reads as the failure it wraps.
class DesktopProxyException : public ZarvException {
public:
  explicit DesktopProxyException(std::exception_ptr cause) : ZarvException(describeException(cause)) {}
};

// Whether a failure met while trying one candidate would meet every other
// one too: it comes from what the attempt uses besides the node (the process
// rules, a stored setting, the store, the core's files and program, the
// program's own listeners, the TUN capabilities, the desktop's proxy
// settings). Such a failure ends the flow with its own reason and says
// nothing of any node. Any other failure (the core refuses the node's entry,
// the node does not answer, its delay test fails) is the candidate's.
bool failsEveryCandidate(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CoreAccessException &) {
    // Each further start would also ask the user again.
    return true;
  } catch (const SetAsideValueException &) {
    return true;
  } catch (const StorageException &) {
    return true;
  } catch (const FileSystemException &) {
    return true;
  } catch (const MihomoUnavailableException &) {
    return true;
  } catch (const CoreListenerException &) {
    return true;
  } catch (const LanBindingException &) {
    return true;
  } catch (const LanAddressUnavailableException &) {
    return true;
  } catch (const DesktopProxyException &) {
    return true;
  } catch (...) {
    return false;
  }
}

Policy fallbackPolicy() {
  Policy policy;
  policy.name = AppI18n::pickCurrent(QStringLiteral("Default proxy"), QStringLiteral("默认代理"));
  policy.rules = {Rule::make(RuleAction::proxy, RuleType::match, QString())};
  return policy;
}

void logLine(const QString &level, const QString &category, const QString &message) {
  ConnectionLog::instance().record(level, category, message);
}

// Awaits `task` unless `gone` finishes first: then the wait ends at once with
// nothing (a default value), and the task's own end, whenever its peer
// answers, is dropped. Every caller asks after the wait whether its owner
// still lives.
template <typename T> QCoro::Task<T> unlessGone(QCoro::Task<T> task, std::shared_ptr<Completion> gone) {
  auto outcome = detail::launch(std::move(task));
  if (!outcome->done.isDone() && !gone->isDone()) {
    co_await detail::firstFinished(outcome->done, *gone);
  }
  if (!outcome->done.isDone()) {
    if constexpr (std::is_void_v<T>) {
      co_return;
    } else {
      co_return T{};
    }
  }
  co_return outcome->take();
}

QCoro::Task<void> nextChange(NodesNotifier *nodes) { co_await firstEmission(nodes, &NodesNotifier::changed); }

// A value that may be large (a part of the node list), shared by what reads
// it; whoever lets it go last, a worker frees it.
template <typename T> std::shared_ptr<const T> sharedFreedOnWorker(T value) {
  return std::shared_ptr<const T>(new T(std::move(value)),
                                  [](const T *held) { workerPool().start([held] { delete held; }); });
}

// What an apply reads of the node list grows with it: made on a worker from
// the published list. (Plain functions, not coroutines: the work is handed
// over outside any coroutine frame.)
QCoro::Task<QString> groupSignatureOnWorker(NodeGroup group, std::shared_ptr<const NodeListView> view) {
  return onWorker([group = std::move(group), view = std::move(view)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Node group signature"));
    return nodeGroupSignature(group, view->nodes());
  });
}

QCoro::Task<std::shared_ptr<const QList<Node>>> groupCandidatesOnWorker(NodeGroup group,
                                                                        std::shared_ptr<const NodeListView> view,
                                                                        std::optional<QString> lastLink,
                                                                        QDateTime now) {
  return onWorker([group = std::move(group), view = std::move(view), lastLink = std::move(lastLink), now] {
    return sharedFreedOnWorker(orderedNodeGroupCandidates(group, view->nodes(), lastLink, now));
  });
}

QCoro::Task<NodeGroup> preflightRuntimeGroupOnWorker(NodeGroup group, std::shared_ptr<const NodeListView> view,
                                                     qint64 chosenId, QSet<qint64> failedIds, QDateTime now) {
  return onWorker([group = std::move(group), view = std::move(view), chosenId, failedIds = std::move(failedIds),
                   now] { return fastPreflightRuntimeGroup(group, view->nodes(), chosenId, failedIds, now); });
}

// What the subscription flow reads of the node list (the subscription's
// members, their freshness, the candidates and the connection keys, a parse
// and a hash each) grows with the list: it is made on a worker from the
// published list. (Plain functions, not coroutines: the work is handed over
// outside any coroutine frame.)

// Every member tested since the last update and, unless a failed node is
// being replaced, at least one candidate: nothing needs testing.
QCoro::Task<bool> subscriptionResultsFreshOnWorker(NodeSubscription subscription,
                                                   std::shared_ptr<const NodeListView> view, QDateTime now,
                                                   bool replacingFailedNode) {
  return onWorker([subscription = std::move(subscription), view = std::move(view), now, replacingFailedNode] {
    LatestOnWorker::passTestSeam(QStringLiteral("Subscription freshness"));
    return subscriptionTestsAreFresh(subscription, view->nodes(), now) &&
           (replacingFailedNode || !orderedSubscriptionCandidates(subscription, view->nodes(), now).isEmpty());
  });
}

struct MembersToTest {
  QList<qint64> ids;
  QHash<qint64, QString> keys;
};

QCoro::Task<MembersToTest> subscriptionMembersOnWorker(NodeSubscription subscription,
                                                       std::shared_ptr<const NodeListView> view) {
  return onWorker([subscription = std::move(subscription), view = std::move(view)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Subscription members"));
    MembersToTest members;
    for (const Node &member : subscriptionMembers(subscription, view->nodes())) {
      members.ids.append(member.id);
      members.keys.insert(member.id, nodeConnectionKey(member));
    }
    return members;
  });
}

} // namespace

// Freed on a worker, like the list they come from.
struct SubscriptionCandidates {
  std::shared_ptr<const QList<Node>> nodes;
  // Each candidate's connection key when the list was made.
  std::shared_ptr<const QHash<qint64, QString>> keys;
};

namespace {

// The candidates in the order they are tried, without the node that failed.
QCoro::Task<SubscriptionCandidates>
subscriptionCandidatesOnWorker(NodeSubscription subscription, std::shared_ptr<const NodeListView> view, QDateTime now,
                               std::optional<Node> failedNode) {
  return onWorker([subscription = std::move(subscription), view = std::move(view), now,
                   failedNode = std::move(failedNode)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Subscription candidates"));
    const std::optional<QString> failedKey =
        failedNode ? std::optional<QString>(nodeConnectionKey(*failedNode)) : std::nullopt;
    QList<Node> nodes;
    QHash<qint64, QString> keys;
    for (const Node &node : orderedSubscriptionCandidates(subscription, view->nodes(), now)) {
      QString key = nodeConnectionKey(node);
      if (failedKey && key == *failedKey) {
        continue;
      }
      keys.insert(node.id, std::move(key));
      nodes.append(node);
    }
    return SubscriptionCandidates{sharedFreedOnWorker(std::move(nodes)), sharedFreedOnWorker(std::move(keys))};
  });
}

// The candidate is still a member of the subscription as it is now, usable,
// and its connection has not changed since the candidates were made.
QCoro::Task<bool> subscriptionCandidateUsableOnWorker(NodeSubscription subscriptionNow,
                                                      std::shared_ptr<const NodeListView> view, qint64 id,
                                                      QString key) {
  return onWorker([subscriptionNow = std::move(subscriptionNow), view = std::move(view), id, key = std::move(key)] {
    if (!subscriptionNow.nodeIds.contains(id)) {
      return false;
    }
    const Node *now = view->find(id);
    if (now == nullptr || now->status == NodeStatus::disabled || now->status == NodeStatus::expired) {
      return false;
    }
    return nodeConnectionKey(*now) == key;
  });
}

} // namespace

QString subscriptionConnectionPhaseText(SubscriptionConnectionPhase phase) {
  static const char *const names[] = {"idle", "waiting", "updating", "testing", "connecting", "failed"};
  return QStringLiteral("SubscriptionConnectionPhase.") + QLatin1String(names[static_cast<int>(phase)]);
}

CoreConnectionController::CoreConnectionController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_state(m_deps.state),
      m_applies(std::make_unique<SerialChain>()), m_subscriptionOperations(std::make_unique<SerialChain>()),
      m_entryCache(std::make_shared<ProxyEntryCache>()), m_alive(std::make_shared<bool>(true)),
      m_gone(std::make_shared<Completion>()) {
  QObject::connect(&m_deps.bridge->stateNotifier(), &MihomoStateNotifier::changed, this,
                   [this](const MihomoState &state) { stateChanged(state); });
}

CoreConnectionController::~CoreConnectionController() { dispose(); }

template <typename T> QCoro::Task<T> CoreConnectionController::untilGone(QCoro::Task<T> task) const {
  return unlessGone(std::move(task), m_gone);
}

QCoro::Task<void> CoreConnectionController::stopCore() { return untilGone(m_deps.bridge->stop()); }

std::function<bool()> CoreConnectionController::applyCurrentTest(quint64 stops) const {
  // The alive flag first: a controller that has gone cannot be asked.
  return [this, alive = m_alive, stops] { return *alive && !m_shutDown && m_stopRequests == stops; };
}

QCoro::Task<void> CoreConnectionController::stopForShutdown() {
  m_shutDown = true;
  ++m_stopRequests;
  ++m_subscriptionSequence;
  m_state.subscriptionProgress->setValue(SubscriptionConnectionProgress());
  // The flows' waits end now; the stop below is the shutdown's own.
  m_gone->finish();
  co_await m_deps.bridge->stop();
}

void CoreConnectionController::dispose() {
  m_disposed = true;
  *m_alive = false;
  QObject::disconnect(&m_deps.bridge->stateNotifier(), nullptr, this, nullptr);
  // What its work waits on ends with it: no flow waits for a peer's answer
  // that nothing needs any more.
  m_gone->finish();
}

// Selection.

std::optional<Node> CoreConnectionController::currentNode() const {
  const std::optional<qint64> id = m_deps.currentNodeId->id();
  if (!id) {
    return std::nullopt;
  }
  if (const Node *node = m_deps.nodes->view()->find(*id)) {
    return *node;
  }
  return std::nullopt;
}

std::optional<NodeGroup> CoreConnectionController::currentNodeGroup() const {
  const std::optional<qint64> id = m_state.nodeGroupId->value();
  if (!id || !m_deps.nodeGroups) {
    return std::nullopt;
  }
  for (const NodeGroup &group : m_deps.nodeGroups()) {
    if (group.id == id) {
      return group;
    }
  }
  return std::nullopt;
}

std::optional<NodeSubscription> CoreConnectionController::latestSubscription(const QString &key) const {
  for (const NodeSubscription &subscription : m_deps.subscriptions().subscriptions()) {
    if (subscriptionSourceKey(subscription) == key) {
      return subscription;
    }
  }
  return std::nullopt;
}

std::optional<NodeSubscription> CoreConnectionController::currentSubscription() const {
  const std::optional<QString> key = m_state.selectedSubscriptionKey->value();
  return key ? latestSubscription(*key) : std::nullopt;
}

bool CoreConnectionController::subscriptionSelectionStale() const {
  const std::optional<QString> key = m_state.selectedSubscriptionKey->value();
  return key && !latestSubscription(*key);
}

std::optional<QString> CoreConnectionController::outboundKey() const {
  if (const std::optional<NodeSubscription> subscription = currentSubscription()) {
    return QStringLiteral("subscription:") + subscriptionSourceKey(*subscription);
  }
  if (const std::optional<qint64> group = m_state.nodeGroupId->value()) {
    return QStringLiteral("group:") + QString::number(*group);
  }
  if (const std::optional<qint64> node = m_deps.currentNodeId->id()) {
    return QStringLiteral("node:") + QString::number(*node);
  }
  return std::nullopt;
}

std::function<bool(const QString &)> CoreConnectionController::goneOutbounds() const {
  // Only from a list read whole: one still loading, or unreadable, would take
  // every entry with it. Groups go only by their deletion, which forgets
  // theirs.
  if (m_deps.nodes->phase() != NodesNotifier::Phase::data) {
    return {};
  }
  QSet<QString> sources;
  for (const NodeSubscription &subscription : m_deps.subscriptions().subscriptions()) {
    sources.insert(subscriptionSourceKey(subscription));
  }
  return [view = m_deps.nodes->view(), sources = std::move(sources)](const QString &outbound) {
    static const QString node = QStringLiteral("node:");
    static const QString subscription = QStringLiteral("subscription:");
    if (outbound.startsWith(node)) {
      bool ok = false;
      const qint64 id = outbound.mid(node.size()).toLongLong(&ok);
      return ok && view->find(id) == nullptr;
    }
    if (outbound.startsWith(subscription)) {
      return !sources.contains(outbound.mid(subscription.size()));
    }
    return false;
  };
}

void CoreConnectionController::invalidateFrontProxy() {
  const std::optional<QString> key = outboundKey();
  m_state.frontProxyNodeId->setValue(key ? m_deps.storage->frontProxyNodeId(*key) : std::nullopt);
}

bool CoreConnectionController::coreRunning() const { return isMihomoRunning(m_deps.bridge->state().status); }

QCoro::Task<void> CoreConnectionController::waitForNodes() {
  const std::shared_ptr<bool> alive = m_alive;
  while (m_deps.nodes->phase() == NodesNotifier::Phase::loading && !m_deps.nodes->hasList()) {
    co_await untilGone(nextChange(m_deps.nodes));
    if (!*alive) {
      co_return;
    }
  }
}

// Applying a configuration.

QCoro::Task<void> CoreConnectionController::applyConfiguration(bool restart, bool preflightGroup,
                                                                  bool onlyWhileRunning) {
  // One document at a time: a change queued behind another builds from the
  // selection as it is when its turn comes, so the last one wins. Whether the
  // core runs is asked at that turn too: a change made while another one
  // restarts the core must not be dropped for the moment's "connecting".
  // A disconnect or the shutdown asked for after this request ends it.
  std::function<bool()> current = applyCurrentTest(m_stopRequests);
  std::function<QCoro::Task<void>()> job = [this, current, restart, preflightGroup,
                                            onlyWhileRunning]() -> QCoro::Task<void> {
    if (!current() || (onlyWhileRunning && !coreRunning())) {
      co_return;
    }
    // Its waits end with the controller: the chain, and whoever waits on this
    // apply, go on at once; the apply itself stops at its next check.
    co_await untilGone(applyNow(restart, preflightGroup, current));
  };
  co_await m_applies->enqueue<void>(std::move(job));
}

// What an apply builds from: the selection, the policy, the process rules and
// the nodes as they are when its turn comes.
struct CoreConnectionController::ApplyInputs {
  std::optional<Node> selectedNode;
  std::optional<NodeGroup> selectedGroup;
  Policy policy;
  bool routing = false;
  QList<ProcessRule> processRules;
  // The published node list; read on workers only.
  std::shared_ptr<const NodeListView> view;
  QList<NodeGroup> groups;
  std::optional<qint64> frontProxyId;
  std::optional<QString> signature;
  // The selected group as the core gets it: narrowed by a preflight.
  std::optional<NodeGroup> runtimeGroup;
  // The link the preflight chose, remembered for the group's next preflight.
  std::optional<QString> chosenLink;
};

struct CoreConnectionController::ApplyPorts {
  ProxyListenerSettings listeners;
  int mixedPort = 0;
  int apiPort = 0;
  int speedTestPort = 0;
  int sourcePort = 0;
};

CoreConnectionController::ApplyInputs CoreConnectionController::readApplyInputs() const {
  ApplyInputs inputs;
  inputs.selectedNode = currentNode();
  inputs.selectedGroup = currentNodeGroup();
  if (!inputs.selectedNode && !inputs.selectedGroup) {
    throw selectFirst();
  }
  const std::optional<Policy> active = m_deps.activePolicy ? m_deps.activePolicy() : std::nullopt;
  inputs.policy = active ? *active : fallbackPolicy();
  inputs.routing = m_deps.processRoutingEnabled && m_deps.processRoutingEnabled();
  inputs.processRules = inputs.routing && m_deps.processRules ? m_deps.processRules() : QList<ProcessRule>();
  inputs.view = m_deps.nodes->view();
  inputs.groups = m_deps.nodeGroups ? m_deps.nodeGroups() : QList<NodeGroup>();
  inputs.frontProxyId = m_state.frontProxyNodeId->value();
  inputs.runtimeGroup = inputs.selectedGroup;
  return inputs;
}

void CoreConnectionController::useEarlierPreflight(ApplyInputs &inputs, bool preflightGroup) const {
  if (inputs.selectedGroup && !preflightGroup && inputs.signature == m_preflightSignature && m_preflightRuntimeGroup) {
    inputs.runtimeGroup = m_preflightRuntimeGroup;
  }
}

QCoro::Task<void> CoreConnectionController::preflightNodeGroup(ApplyInputs &inputs, std::function<bool()> current) {
  const std::shared_ptr<bool> alive = m_alive;
  const NodeGroup selectedGroup = *inputs.selectedGroup;
  const QString lastLinkKey = kPreflightLastLinkPrefix + QString::number(selectedGroup.id.value_or(0));
  std::optional<QString> lastLink;
  try {
    lastLink = m_deps.storage->get<QString>(lastLinkKey);
  } catch (const FormatException &) {
  }
  const QDateTime now = m_deps.clock->nowUtc();
  const std::shared_ptr<const QList<Node>> ordered =
      co_await groupCandidatesOnWorker(selectedGroup, inputs.view, lastLink, now);
  if (!current()) {
    co_return;
  }
  const QList<Node> &candidates = *ordered;
  if (candidates.isEmpty()) {
    throw noAvailableNodes();
  }
  m_state.nodeGroupPreflight->setValue(true);
  try {
    std::optional<Node> chosen;
    QSet<qint64> failed;
    for (const Node &candidate : candidates) {
      if (candidate.hasFreshSuccessfulConnectionTest(now, selectedGroup.coreHealthCheckUrl())) {
        chosen = candidate;
        break;
      }
      // One at a time: parallel private cores would compete for the uplink
      // and make the first answer the loudest rather than the best.
      QList<qint64> single;
      single.append(candidate.id);
      std::function<void(int, int)> ignoreProgress = [](int, int) {};
      const QHash<qint64, int> results =
          co_await m_deps.testNodes(single, selectedGroup.coreHealthCheckUrl(), ignoreProgress);
      if (!current()) {
        break; // the flag is put back below
      }
      const std::optional<QHash<qint64, QString>> anyConnection;
      const QString probeUrl = selectedGroup.coreHealthCheckUrl();
      co_await m_deps.nodes->recordConnectionTestResults(results, anyConnection, probeUrl);
      if (!current()) {
        break;
      }
      if (results.value(candidate.id, 0) > 0) {
        chosen = candidate;
        break;
      }
      failed.insert(candidate.id);
    }
    if (!current()) {
      if (*alive) {
        m_state.nodeGroupPreflight->setValue(false);
      }
      co_return;
    }
    if (!chosen) {
      throw formatError("No node in the group passed the connection test", "节点组真连接检测未找到可用节点");
    }
    if (!chosen->link.isEmpty()) {
      inputs.chosenLink = chosen->link;
    }
    inputs.view = m_deps.nodes->view();
    inputs.runtimeGroup = co_await preflightRuntimeGroupOnWorker(selectedGroup, inputs.view, chosen->id, failed,
                                                                 m_deps.clock->nowUtc());
    if (!current()) {
      if (*alive) {
        m_state.nodeGroupPreflight->setValue(false);
      }
      co_return;
    }
  } catch (...) {
    if (*alive) {
      m_state.nodeGroupPreflight->setValue(false);
    }
    throw;
  }
  m_state.nodeGroupPreflight->setValue(false);
}

ConnectionConfigurationScope CoreConnectionController::applyScope(const ApplyInputs &inputs) {
  const std::optional<NodeGroup> &runtimeGroup = inputs.runtimeGroup;
  QList<NodeGroup> scopeGroups = inputs.groups;
  if (runtimeGroup) {
    for (NodeGroup &group : scopeGroups) {
      if (group.id == runtimeGroup->id) {
        group = *runtimeGroup;
      }
    }
  }
  ConnectionConfigurationScope scope = buildConnectionConfigurationScope(
      scopeGroups, inputs.view->nodes(), inputs.frontProxyId, inputs.processRules, runtimeGroup, inputs.selectedNode);
  if (scope.nodes.isEmpty()) {
    throw noAvailableNodes();
  }
  if (runtimeGroup) {
    const QSet<qint64> members(runtimeGroup->nodeIds.begin(), runtimeGroup->nodeIds.end());
    const bool any = std::any_of(scope.nodes.begin(), scope.nodes.end(),
                                 [&](const Node &node) { return members.contains(node.id); });
    if (!any) {
      throw noAvailableNodes();
    }
  }
  return scope;
}

QCoro::Task<std::shared_ptr<const ConnectionConfigurationScope>>
CoreConnectionController::applyScopeOnWorker(ApplyInputs inputs) {
  return onWorker([inputs = std::move(inputs)] {
    LatestOnWorker::passTestSeam(QStringLiteral("Connection scope"));
    return sharedFreedOnWorker(applyScope(inputs));
  });
}

struct CoreConnectionController::AppliedDocument {
  QString text;
  QHash<QString, qint64> proxyNodeIds;
  // The connection key of each node in the document.
  QHash<qint64, QString> connectionKeys;
};

QCoro::Task<CoreConnectionController::AppliedDocument>
CoreConnectionController::documentOnWorker(YamlBuilder::Input input,
                                           std::shared_ptr<const ConnectionConfigurationScope> scope,
                                           std::shared_ptr<ProxyEntryCache> cache) {
  // The applies run one at a time, so the cache has one builder at a time;
  // it is shared so that it outlives a controller gone meanwhile.
  return onWorker([input = std::move(input), scope = std::move(scope), cache = std::move(cache)]() mutable {
    LatestOnWorker::passTestSeam(QStringLiteral("Configuration document"));
    input.entryCache = cache.get();
    YamlBuilder::Document document = YamlBuilder::buildDocument(input);
    AppliedDocument applied;
    applied.text = QString::fromUtf8(document.bytes);
    applied.proxyNodeIds = std::move(document.proxyNodeIds);
    for (const Node &node : scope->nodes) {
      applied.connectionKeys.insert(node.id, nodeConnectionKey(node));
    }
    return applied;
  });
}

QCoro::Task<CoreConnectionController::ApplyPorts> CoreConnectionController::prepareApplyPorts() {
  const std::shared_ptr<bool> alive = m_alive;
  AppStorage &storage = *m_deps.storage;
  ApplyPorts ports;
  ports.listeners = ProxyListenerSettingsNotifier::read(storage);
  co_await validateProxyListeners(ports.listeners);
  // The caller stops too when the controller has gone.
  if (!*alive) {
    co_return ports;
  }

  ports.mixedPort = storage.mihomoMixedPort();
  ports.apiPort = storage.mihomoApiPort();
  const bool running = coreRunning();
  if (ports.listeners.lanEnabled && !running) {
    co_await m_deps.checkLanBinding(ports.listeners.lanAddress, ports.mixedPort);
    if (!*alive) {
      co_return ports;
    }
  }

  ports.speedTestPort = running && m_state.speedTestPort->value()
                            ? *m_state.speedTestPort->value()
                            : availableAuxiliaryPort(ports.mixedPort, ports.apiPort);
  ports.sourcePort = running && m_state.sourceGeoPort->value()
                         ? *m_state.sourceGeoPort->value()
                         : availableAuxiliaryPort(ports.mixedPort, ports.apiPort, {ports.speedTestPort});
  co_return ports;
}

YamlBuilder::Input CoreConnectionController::documentInput(const ApplyInputs &inputs,
                                                            const ConnectionConfigurationScope &scope,
                                                            const ApplyPorts &ports, bool tunEnabled,
                                                            const QString &secret) {
  YamlBuilder::Input input;
  input.apiPort = ports.apiPort;
  input.tunEnabled = tunEnabled;
  input.frontProxyNodeId = inputs.frontProxyId;
  input.mixedPort = ports.mixedPort;
  input.nodeGroups = scope.groups;
  input.nodes = scope.nodes;
  input.policy = inputs.policy;
  input.processRoutingEnabled = inputs.routing;
  input.processRules = inputs.processRules;
  input.proxyListeners = ports.listeners;
  input.secret = secret;
  input.selectedGroup = inputs.runtimeGroup;
  input.selectedNodeId = inputs.selectedNode ? std::optional<qint64>(inputs.selectedNode->id) : std::nullopt;
  input.sourceGeoPort = ports.sourcePort;
  input.speedTestPort = ports.speedTestPort;
  return input;
}

void CoreConnectionController::watchGroupDelays(const QHash<QString, qint64> &names,
                                                const QHash<qint64, QString> &connectionKeys) {
  // The document's names are unique and trimmed ("name #2"): everything that
  // maps a core proxy name back to a node goes through the builder's map.
  std::weak_ptr<bool> alive = m_alive;
  NodesNotifier *nodesNotifier = m_deps.nodes;
  m_deps.bridge->setOnGroupDelay(
      [alive, names, connectionKeys, nodesNotifier](QMap<QString, int> delays, QString url) -> QCoro::Task<void> {
        const auto live = alive.lock();
        if (!live || !*live) {
          co_return;
        }
        QHash<qint64, int> byId;
        for (auto it = delays.constBegin(); it != delays.constEnd(); ++it) {
          const auto found = names.constFind(it.key());
          if (found != names.constEnd()) {
            byId.insert(*found, it.value());
          }
        }
        try {
          const std::optional<QHash<qint64, QString>> keys = connectionKeys;
          co_await nodesNotifier->recordConnectionTestResults(byId, keys, url);
        } catch (const std::exception &error) {
          logLine(QStringLiteral("WARNING"), QStringLiteral("connection"),
                  QStringLiteral("Group test cache update failed: ") + QString::fromUtf8(error.what()));
        }
      });
}

QCoro::Task<void> CoreConnectionController::startCoreWithDocument(QString document, bool restart, int mixedPort,
                                                                  std::function<bool()> current) {
  const std::shared_ptr<bool> alive = m_alive;
  AppStorage &storage = *m_deps.storage;
  if (restart) {
    co_await m_deps.bridge->restart(document);
  } else {
    co_await m_deps.bridge->start(document);
  }
  // A disconnect or the shutdown meanwhile stops the core: the desktop proxy
  // must not be pointed at it.
  if (!current()) {
    co_return;
  }

  std::exception_ptr failure;
  try {
    co_await selectPrimaryFirstTarget();
    if (!current()) {
      co_return;
    }
    if (!storage.tunEnabled() && storage.systemProxyEnabled()) {
      std::exception_ptr desktopFailure;
      try {
        co_await m_deps.systemProxy->enable(QStringLiteral("127.0.0.1"), mixedPort);
      } catch (...) {
        desktopFailure = std::current_exception();
      }
      if (desktopFailure) {
        throw DesktopProxyException(desktopFailure);
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (*alive) {
      try {
        co_await m_deps.bridge->stop();
      } catch (...) {
      }
    }
    if (!*alive) {
      std::rethrow_exception(failure);
    }
    m_state.speedTestPort->setValue(std::nullopt);
    m_state.sourceGeoPort->setValue(std::nullopt);
    std::rethrow_exception(failure);
  }
}

void CoreConnectionController::publishApplied(const ApplyInputs &inputs, const ApplyPorts &ports,
                                              bool preflightGroup, const QHash<QString, qint64> &names) {
  m_state.speedTestPort->setValue(ports.speedTestPort);
  m_state.sourceGeoPort->setValue(ports.sourcePort);
  if (preflightGroup && inputs.runtimeGroup) {
    m_preflightSignature = inputs.signature;
    m_preflightRuntimeGroup = inputs.runtimeGroup;
    if (inputs.chosenLink && inputs.selectedGroup && inputs.selectedGroup->id) {
      // The core runs with the choice already: a failure to remember it for
      // the next connect is told, and the connect stands.
      try {
        m_deps.storage->box()->put(kPreflightLastLinkPrefix + QString::number(*inputs.selectedGroup->id),
                                   OrderedJson(inputs.chosenLink->toStdString()));
      } catch (const BoxWriteException &error) {
        logLine(QStringLiteral("WARNING"), QStringLiteral("connection"),
                QStringLiteral("The group's tested choice could not be saved: ") + describeException(error));
        UnsavedChanges::instance().record(error.message());
      }
    }
  }
  m_state.activeProxyNodeIds->setValue(names);
  Q_EMIT applied();
}

QCoro::Task<void> CoreConnectionController::applyNow(bool restart, bool preflightGroup,
                                                     std::function<bool()> current) {
  if (m_state.nodeGroupId->value()) {
    co_await waitForNodes();
    if (!current()) {
      co_return;
    }
  }
  // Every group goes into the document, and the selected one is looked up
  // among them; the process rules go in too. Lists still being read on a
  // worker are waited for, never read again on this thread.
  const std::vector<std::function<QCoro::Task<void>()>> waits{m_deps.nodeGroupsLoaded, m_deps.processRulesLoaded};
  for (const std::function<QCoro::Task<void>()> &loaded : waits) {
    if (loaded) {
      co_await loaded();
      if (!current()) {
        co_return;
      }
    }
  }
  // Everything that reads the node list (the group's members, the document's
  // scope, the document itself and its nodes' connection keys) runs on a
  // worker: its cost grows with the list.
  ApplyInputs inputs = readApplyInputs();
  if (inputs.selectedGroup) {
    inputs.signature = co_await groupSignatureOnWorker(*inputs.selectedGroup, inputs.view);
    if (!current()) {
      co_return;
    }
    useEarlierPreflight(inputs, preflightGroup);
  }
  if (preflightGroup && inputs.selectedGroup) {
    co_await preflightNodeGroup(inputs, current);
    if (!current()) {
      co_return;
    }
  }
  const std::shared_ptr<const ConnectionConfigurationScope> scope = co_await applyScopeOnWorker(inputs);
  if (!current()) {
    co_return;
  }
  const ApplyPorts ports = co_await prepareApplyPorts();
  if (!current()) {
    co_return;
  }
  YamlBuilder::Input input = documentInput(inputs, *scope, ports, m_deps.storage->tunEnabled(), m_deps.secret);
  AppliedDocument document = co_await documentOnWorker(std::move(input), scope, m_entryCache);
  if (!current()) {
    co_return;
  }
  watchGroupDelays(document.proxyNodeIds, document.connectionKeys);
  // The names go out before the core starts with them: its traffic counts
  // under these nodes from its first reading on. A start that fails puts the
  // previous names back, as every other provider keeps its previous value.
  const std::shared_ptr<bool> alive = m_alive;
  const QHash<QString, qint64> previousNames = m_state.activeProxyNodeIds->value();
  m_state.activeProxyNodeIds->setValue(document.proxyNodeIds);
  std::exception_ptr startFailure;
  try {
    co_await startCoreWithDocument(std::move(document.text), restart, ports.mixedPort, current);
  } catch (...) {
    startFailure = std::current_exception();
  }
  if (startFailure) {
    if (*alive && m_state.activeProxyNodeIds->value() == document.proxyNodeIds) {
      m_state.activeProxyNodeIds->setValue(previousNames);
    }
    std::rethrow_exception(startFailure);
  }
  if (!current()) {
    co_return;
  }
  publishApplied(inputs, ports, preflightGroup, document.proxyNodeIds);
}

QCoro::Task<void> CoreConnectionController::validateProxyListeners(ProxyListenerSettings settings) {
  if (!settings.lanEnabled) {
    co_return;
  }
  const std::vector<LanProxyAddress> addresses = co_await m_deps.loadLanAddresses();
  const bool found = ProxyListenerSettings::isLanAddress(settings.lanAddress) &&
                     std::any_of(addresses.begin(), addresses.end(),
                                 [&](const LanProxyAddress &entry) { return entry.address == settings.lanAddress; });
  if (!found) {
    throw LanAddressUnavailableException(
        formatError("Select an available LAN IP address.", "请选择当前可用的局域网 IP").message());
  }
}

QCoro::Task<void> CoreConnectionController::selectPrimaryFirstTarget() {
  const std::shared_ptr<bool> alive = m_alive;
  const FreedOnWorker<OrderedJson> answer(co_await m_deps.bridge->getProxies());
  const OrderedJson &proxies = *answer;
  if (!*alive || !proxies.is_object() || !proxies.contains("Proxy")) {
    co_return;
  }
  const OrderedJson &group = proxies["Proxy"];
  if (!group.is_object() || !group.contains("all") || !group["all"].is_array() || group["all"].empty()) {
    co_return;
  }
  const OrderedJson &first = group["all"][0];
  const QString name = first.is_string() ? QString::fromStdString(first.get<std::string>())
                                         : QString::fromStdString(first.dump());
  co_await m_deps.bridge->selectProxy(name);
}

// Commands.

QCoro::Task<void> CoreConnectionController::connect() { co_await attemptConnect(connectSelection(false)); }

QCoro::Task<void> CoreConnectionController::reconnect() { co_await attemptConnect(connectSelection(true)); }

QCoro::Task<void> CoreConnectionController::attemptConnect(QCoro::Task<void> attempt) {
  // The failure's notifier goes with the container, as the controller does.
  const std::shared_ptr<bool> alive = m_alive;
  ValueNotifier<std::optional<QString>> *failure = m_state.lastConnectFailure;
  if (failure != nullptr) {
    failure->setValue(std::nullopt);
  }
  try {
    co_await std::move(attempt);
  } catch (...) {
    if (failure != nullptr && *alive) {
      failure->setValue(describeException(std::current_exception()));
    }
    throw;
  }
}

// Connect and reconnect differ only in whether a running core is restarted.
QCoro::Task<void> CoreConnectionController::connectSelection(bool restart) {
  if (m_state.nodeGroupPreflight->value()) {
    co_return;
  }
  if (const std::optional<NodeSubscription> subscription = currentSubscription()) {
    co_await runSubscriptionFlow(*subscription, std::nullopt);
    co_return;
  }
  // The subscription's flow writes its own failure line; a node's or a
  // group's Connect writes it here, whatever stopped it (a document that
  // cannot be built, a port taken, the desktop proxy refused), so the log
  // tells why the core never started.
  std::exception_ptr failure;
  try {
    if (m_state.selectedSubscriptionKey->value()) {
      // The selection names nothing any more: it is let go (with the node
      // its last connection used, which was never the user's own choice),
      // so that it is not kept as if it still stood. The user is told to
      // choose.
      m_state.selectedSubscriptionKey->setValue(std::nullopt);
      m_deps.currentNodeId->set(std::nullopt);
      m_deps.storage->remove(kSelectedSubscriptionSource);
      m_deps.storage->setLastNodeId(std::nullopt);
      invalidateFrontProxy();
      throw subscriptionRemoved();
    }
    co_await applyConfiguration(restart, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logLine(QStringLiteral("ERROR"), QStringLiteral("connection"),
            QStringLiteral("Connection failed: ") + describeException(failure));
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> CoreConnectionController::disconnect() {
  const std::shared_ptr<bool> alive = m_alive;
  // What was asked to connect before ends at its next step.
  ++m_stopRequests;
  const int sequence = co_await cancelSubscriptionConnection();
  if (!*alive || sequence != m_subscriptionSequence) {
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await stopCore();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return;
  }
  m_state.speedTestPort->setValue(std::nullopt);
  m_state.sourceGeoPort->setValue(std::nullopt);
  if (m_deps.afterDisconnect) {
    m_deps.afterDisconnect();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> CoreConnectionController::selectNode(Node node) {
  const std::shared_ptr<bool> alive = m_alive;
  co_await clearSubscriptionSelection();
  if (!*alive) {
    co_return;
  }
  m_deps.currentNodeId->set(node.id);
  m_state.nodeGroupId->setValue(std::nullopt);
  m_deps.storage->setLastNodeId(node.id);
  m_deps.storage->setLastNodeGroupId(std::nullopt);
  invalidateFrontProxy();
  co_await reconfigureIfConnected(false);
}

QCoro::Task<void> CoreConnectionController::selectNodeGroup(NodeGroup group) {
  const std::shared_ptr<bool> alive = m_alive;
  co_await clearSubscriptionSelection();
  if (!*alive) {
    co_return;
  }
  if (!group.id) {
    throw formatError("The node group has not been saved", "节点组尚未保存");
  }
  const std::optional<qint64> previousGroup = m_state.nodeGroupId->value();
  const std::optional<qint64> previousNode = m_deps.currentNodeId->id();
  m_state.nodeGroupId->setValue(group.id);
  m_deps.currentNodeId->set(std::nullopt);
  m_deps.storage->setLastNodeGroupId(group.id);
  m_deps.storage->setLastNodeId(std::nullopt);
  invalidateFrontProxy();
  try {
    co_await reconfigureIfConnected(true);
  } catch (...) {
    if (!*alive) {
      throw;
    }
    m_state.nodeGroupId->setValue(previousGroup);
    m_deps.currentNodeId->set(previousNode);
    m_deps.storage->setLastNodeGroupId(previousGroup);
    m_deps.storage->setLastNodeId(previousNode);
    invalidateFrontProxy();
    throw;
  }
}

QCoro::Task<void> CoreConnectionController::selectPolicy(Policy policy) {
  if (!policy.id) {
    throw formatError("The policy has not been saved", "策略尚未保存");
  }
  if (m_deps.activatingPolicyId->value()) {
    co_return;
  }
  const std::shared_ptr<bool> alive = m_alive;
  const std::optional<qint64> previousActive = m_deps.activePolicyId->value();
  const std::optional<qint64> previousStored = m_deps.storage->lastPolicyId();
  m_deps.activatingPolicyId->setValue(policy.id);
  try {
    m_deps.activePolicyId->setValue(policy.id);
    m_deps.storage->setLastPolicyId(policy.id);
    co_await reconfigureIfConnected(false);
  } catch (...) {
    if (!*alive) {
      throw;
    }
    m_deps.activePolicyId->setValue(previousActive);
    m_deps.storage->setLastPolicyId(previousStored);
    m_deps.activatingPolicyId->setValue(std::nullopt);
    throw;
  }
  if (*alive) {
    m_deps.activatingPolicyId->setValue(std::nullopt);
  }
}

QCoro::Task<void> CoreConnectionController::selectSubscription(NodeSubscription subscription) {
  const std::shared_ptr<bool> alive = m_alive;
  const int sequence = co_await cancelSubscriptionConnection();
  if (!*alive || sequence != m_subscriptionSequence) {
    co_return;
  }
  const QString key = subscriptionSourceKey(subscription);
  if (!latestSubscription(key)) {
    throw subscriptionRemoved();
  }
  co_await stopCore();
  if (!*alive || sequence != m_subscriptionSequence) {
    co_return;
  }
  m_state.selectedSubscriptionKey->setValue(key);
  m_state.nodeGroupId->setValue(std::nullopt);
  m_deps.currentNodeId->set(std::nullopt);
  m_state.speedTestPort->setValue(std::nullopt);
  m_state.sourceGeoPort->setValue(std::nullopt);
  m_deps.storage->box()->put(kSelectedSubscriptionSource, OrderedJson(key.toStdString()));
  m_deps.storage->setLastNodeId(std::nullopt);
  m_deps.storage->setLastNodeGroupId(std::nullopt);
  invalidateFrontProxy();
}

QCoro::Task<void> CoreConnectionController::connectSubscription(NodeSubscription subscription) {
  co_await attemptConnect(runSubscriptionFlow(std::move(subscription), std::nullopt));
}

QCoro::Task<void> CoreConnectionController::setFrontProxy(std::optional<Node> node) {
  const std::optional<QString> key = outboundKey();
  if (!key) {
    throw selectFirst();
  }
  if (node) {
    const std::optional<NodeGroup> group = currentNodeGroup();
    if (m_deps.currentNodeId->id() == node->id || (group && group->nodeIds.contains(node->id))) {
      throw formatError("The front proxy cannot be the same as the exit", "前置节点不能与落地出口相同");
    }
  }
  const std::optional<qint64> id = node ? std::optional<qint64>(node->id) : std::nullopt;
  m_deps.storage->setFrontProxyNodeId(*key, id, goneOutbounds());
  m_state.frontProxyNodeId->setValue(id);
  co_await reconfigureIfConnected(false);
}

QCoro::Task<void> CoreConnectionController::setSystemProxyEnabled(bool enabled) {
  m_deps.storage->setSystemProxyEnabled(enabled);
  const MihomoState &state = m_deps.bridge->state();
  if (enabled && isMihomoRunning(state.status) && !state.tunEnabled) {
    co_await m_deps.systemProxy->enable(QStringLiteral("127.0.0.1"), m_deps.storage->mihomoMixedPort());
  } else {
    co_await m_deps.systemProxy->disable();
  }
}

QCoro::Task<void> CoreConnectionController::setProxyListeners(ProxyListenerSettings settings) {
  if (m_state.proxyListenerUpdating->value()) {
    co_return;
  }
  const MihomoStatus status = m_deps.bridge->state().status;
  if (status == MihomoStatus::connecting || status == MihomoStatus::disconnecting) {
    throw StateError(QStringLiteral("The connection is changing. Please try again shortly. / 连接状态正在变化，请稍后重试"));
  }
  m_state.proxyListenerUpdating->setValue(true);
  const std::shared_ptr<bool> alive = m_alive;
  AppStorage &storage = *m_deps.storage;
  const ProxyListenerSettings old = ProxyListenerSettingsNotifier::read(storage);
  const bool matters = old.lanEnabled != settings.lanEnabled ||
                       (old.lanEnabled && settings.lanEnabled && old.lanAddress != settings.lanAddress);
  const bool running = coreRunning();
  try {
    co_await validateProxyListeners(settings);
    if (!*alive) {
      co_return;
    }
    if (settings.lanEnabled && (!running || !old.lanEnabled || old.lanAddress != settings.lanAddress)) {
      co_await m_deps.checkLanBinding(settings.lanAddress, storage.mihomoMixedPort());
      if (!*alive) {
        co_return;
      }
    }
    storage.box()->put(kProxyListeners, settings.toJson());
    if (running && matters) {
      std::exception_ptr first;
      try {
        co_await applyConfiguration(true, false);
      } catch (...) {
        first = std::current_exception();
      }
      if (!*alive) {
        co_return;
      }
      if (first) {
        storage.box()->put(kProxyListeners, old.toJson());
        try {
          co_await applyConfiguration(true, false);
        } catch (...) {
        }
        if (!*alive) {
          co_return;
        }
        std::rethrow_exception(first);
      }
    }
    logLine(QStringLiteral("INFO"), QStringLiteral("proxy"),
            QStringLiteral("LAN proxy ") + (settings.lanEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled")) +
                QStringLiteral(" address=") + settings.lanAddress);
  } catch (...) {
    logLine(QStringLiteral("ERROR"), QStringLiteral("proxy"),
            QStringLiteral("LAN proxy change failed: ") + describeException(std::current_exception()));
    if (*alive) {
      m_state.proxyListenerUpdating->setValue(false);
    }
    throw;
  }
  m_state.proxyListenerUpdating->setValue(false);
}

QCoro::Task<void> CoreConnectionController::reconfigureIfConnected() { co_await reconfigureIfConnected(false); }

QCoro::Task<void> CoreConnectionController::reconfigureIfConnected(bool preflightGroup) {
  const SubscriptionConnectionPhase phase = m_state.subscriptionProgress->value().phase;
  if (phase != SubscriptionConnectionPhase::idle && phase != SubscriptionConnectionPhase::failed) {
    co_return;
  }
  // A change of the outbound, the policy or the rules restarts a running
  // core; when that fails the core is down, and the log says why, as it does
  // for a Connect.
  std::exception_ptr failure;
  try {
    co_await applyConfiguration(true, preflightGroup, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logLine(QStringLiteral("ERROR"), QStringLiteral("connection"),
            QStringLiteral("Reconfiguration failed: ") + describeException(failure));
    std::rethrow_exception(failure);
  }
}

QCoro::Task<void> CoreConnectionController::selectNode(OrderedJson node) {
  co_await selectNode(Node::fromJson(node));
}

QCoro::Task<void> CoreConnectionController::selectNodeGroup(OrderedJson group) {
  co_await selectNodeGroup(NodeGroup::fromJson(group));
}

QCoro::Task<void> CoreConnectionController::selectPolicy(OrderedJson policy) {
  co_await selectPolicy(Policy::fromJson(policy));
}

QCoro::Task<void> CoreConnectionController::activatePolicy(Policy policy) { co_await selectPolicy(std::move(policy)); }

QCoro::Task<void> DesktopConnectionController::activatePolicy(Policy policy) { co_await selectPolicy(policy.toJson()); }

QCoro::Task<void> CoreConnectionController::activateNode(Node node) { co_await selectNode(std::move(node)); }

QCoro::Task<void> CoreConnectionController::activateNodeGroup(NodeGroup group) {
  co_await selectNodeGroup(std::move(group));
}

QCoro::Task<void> DesktopConnectionController::activateNode(Node node) { co_await selectNode(node.toJson()); }

QCoro::Task<void> DesktopConnectionController::activateNodeGroup(NodeGroup group) {
  co_await selectNodeGroup(group.toJson());
}

// Subscription flow.

bool CoreConnectionController::subscriptionCurrent(int sequence) const {
  return !m_disposed && !m_shutDown && m_subscriptionSequence == sequence;
}

std::function<bool()> CoreConnectionController::currentTest(int sequence) const {
  // The alive flag first: a controller that has gone cannot be asked.
  return [this, alive = m_alive, sequence] { return *alive && subscriptionCurrent(sequence); };
}

void CoreConnectionController::publishProgress(int sequence, qint64 subscriptionId,
                                                  SubscriptionConnectionPhase phase, int completed, int total,
                                                  std::optional<QString> error) {
  if (!subscriptionCurrent(sequence)) {
    return;
  }
  m_state.subscriptionProgress->setValue({subscriptionId, phase, completed, total, std::move(error)});
}

QCoro::Task<int> CoreConnectionController::cancelSubscriptionConnection() {
  const int sequence = ++m_subscriptionSequence;
  m_state.subscriptionProgress->setValue(SubscriptionConnectionProgress());
  co_await m_subscriptionOperations->drain();
  co_return sequence;
}

QCoro::Task<void> CoreConnectionController::clearSubscriptionSelection() {
  const std::shared_ptr<bool> alive = m_alive;
  co_await cancelSubscriptionConnection();
  if (!*alive) {
    co_return;
  }
  m_state.selectedSubscriptionKey->setValue(std::nullopt);
  m_deps.storage->remove(kSelectedSubscriptionSource);
}

QCoro::Task<void> CoreConnectionController::runSubscriptionFlow(NodeSubscription subscription,
                                                                   std::optional<Node> failedNode) {
  const int sequence = ++m_subscriptionSequence;
  publishProgress(sequence, subscription.id, SubscriptionConnectionPhase::waiting);
  std::function<QCoro::Task<void>()> body = [this, alive = m_alive, subscription, failedNode,
                                             sequence]() -> QCoro::Task<void> {
    // Its turn comes after the operations queued before it.
    if (*alive) {
      co_await subscriptionBody(subscription, failedNode, sequence);
    }
  };
  co_await m_subscriptionOperations->enqueue<void>(std::move(body));
}

NodeSubscription CoreConnectionController::requireSubscription(const QString &key) const {
  const std::optional<NodeSubscription> found = latestSubscription(key);
  if (!found) {
    throw subscriptionRemoved();
  }
  return *found;
}

void CoreConnectionController::rememberSubscriptionSelection(const QString &key) {
  m_state.selectedSubscriptionKey->setValue(key);
  m_state.nodeGroupId->setValue(std::nullopt);
  m_deps.currentNodeId->set(std::nullopt);
  m_deps.storage->setLastNodeId(std::nullopt);
  m_deps.storage->box()->put(kSelectedSubscriptionSource, OrderedJson(key.toStdString()));
  m_deps.storage->setLastNodeGroupId(std::nullopt);
}

QCoro::Task<bool> CoreConnectionController::refreshSubscriptionNodes(QString key, std::optional<Node> failedNode,
                                                                     int sequence, qint64 subscriptionId) {
  const auto current = currentTest(sequence);
  co_await stopCore();
  if (!current()) {
    co_return false;
  }
  co_await waitForNodes();
  if (!current()) {
    co_return false;
  }
  if (failedNode) {
    // (Arguments of an awaited call are kept in variables: GCC 12 may
    // destroy temporaries of an awaiting full-expression twice.)
    QHash<qint64, int> failedResult;
    failedResult.insert(failedNode->id, 0);
    QHash<qint64, QString> failedKey;
    failedKey.insert(failedNode->id, nodeConnectionKey(*failedNode));
    const std::optional<QHash<qint64, QString>> failedKeys = failedKey;
    const QString defaultUrl;
    co_await untilGone(m_deps.nodes->recordConnectionTestResults(failedResult, failedKeys, defaultUrl));
    if (!current()) {
      co_return false;
    }
  }
  if (!subscriptionUpdateIsFresh(requireSubscription(key), m_deps.clock->nowUtc())) {
    publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::updating);
    co_await untilGone(m_deps.subscriptions().refreshSubscription(subscriptionId));
    if (!current()) {
      co_return false;
    }
  }
  co_return true;
}

QCoro::Task<bool> CoreConnectionController::testSubscriptionNodes(QString key, std::optional<Node> failedNode,
                                                                  int sequence, qint64 subscriptionId) {
  const auto current = currentTest(sequence);
  const bool fresh = co_await subscriptionResultsFreshOnWorker(requireSubscription(key), m_deps.nodes->view(),
                                                               m_deps.clock->nowUtc(), failedNode.has_value());
  if (!current()) {
    co_return false;
  }
  if (fresh) {
    co_return true;
  }
  publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::waiting);
  while (m_deps.nodeTestRunning && m_deps.nodeTestRunning()) {
    co_await untilGone(sleepFor(*m_deps.clock, std::chrono::milliseconds(200)));
    if (!current()) {
      co_return false;
    }
  }
  MembersToTest members = co_await subscriptionMembersOnWorker(requireSubscription(key), m_deps.nodes->view());
  if (!current()) {
    co_return false;
  }
  publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::testing, 0,
                  static_cast<int>(members.ids.size()));
  const QList<qint64> ids = std::move(members.ids);
  const QHash<qint64, QString> keys = std::move(members.keys);
  // The test reports progress until it ends, which may be after the
  // controller has gone.
  auto progress = [this, current, sequence, subscriptionId](int completed, int total) {
    if (!current()) {
      return;
    }
    if (completed != total) {
      const int step = std::clamp((total + 49) / 50, 1, 64);
      if (completed % step != 0) {
        return;
      }
    }
    publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::testing, completed, total);
  };
  const QHash<qint64, int> results = co_await untilGone(m_deps.testNodes(ids, defaultNodeProbeUrl(), progress));
  if (!current()) {
    co_return false;
  }
  const std::optional<QHash<qint64, QString>> testedKeys = keys;
  const QString defaultUrl;
  co_await untilGone(m_deps.nodes->recordConnectionTestResults(results, testedKeys, defaultUrl));
  co_return true;
}

QCoro::Task<SubscriptionCandidates>
CoreConnectionController::subscriptionCandidates(QString key, std::optional<Node> failedNode) {
  co_return co_await subscriptionCandidatesOnWorker(requireSubscription(key), m_deps.nodes->view(),
                                                    m_deps.clock->nowUtc(), std::move(failedNode));
}

QCoro::Task<bool> CoreConnectionController::subscriptionCandidateUsable(QString key, qint64 id, QString connectionKey) {
  const std::optional<NodeSubscription> subscriptionNow = latestSubscription(key);
  if (!subscriptionNow) {
    co_return false;
  }
  if (m_deps.storage->frontProxyNodeId(QStringLiteral("subscription:") + key) == id) {
    co_return false;
  }
  co_return co_await subscriptionCandidateUsableOnWorker(*subscriptionNow, m_deps.nodes->view(), id,
                                                         std::move(connectionKey));
}

QCoro::Task<std::optional<Node>> CoreConnectionController::connectFirstWorkingCandidate(QString key,
                                                                                       SubscriptionCandidates candidates,
                                                                                       int sequence,
                                                                                       qint64 subscriptionId) {
  const std::shared_ptr<bool> alive = m_alive;
  const auto current = currentTest(sequence);
  const int count = static_cast<int>(candidates.nodes->size());
  for (int i = 0; i < count; ++i) {
    const Node &candidate = candidates.nodes->at(i);
    const QString connectionKey = candidates.keys->value(candidate.id);
    if (!current()) {
      co_return std::nullopt;
    }
    const bool usable = co_await subscriptionCandidateUsable(key, candidate.id, connectionKey);
    if (!current()) {
      co_return std::nullopt;
    }
    if (!usable) {
      continue;
    }
    publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::connecting, i + 1, count);
    co_await stopCore();
    if (!current()) {
      co_return std::nullopt;
    }
    int delay = 0;
    std::exception_ptr sharedFailure;
    try {
      m_deps.currentNodeId->set(candidate.id);
      m_deps.storage->setLastNodeId(candidate.id);
      invalidateFrontProxy();
      co_await applyConfiguration(false, false);
      if (!current()) {
        // A newer request stops the core this attempt started; a controller
        // that has gone, or stopped for the shutdown, has nothing left to stop.
        if (*alive && !m_shutDown) {
          co_await stopCore();
        }
        co_return std::nullopt;
      }
      delay = co_await untilGone(m_deps.bridge->verifySelectedConnection());
    } catch (...) {
      if (failsEveryCandidate(std::current_exception())) {
        // No other node can do better: the flow ends with this reason, and
        // the node keeps the result it had.
        sharedFailure = std::current_exception();
      } else if (current()) {
        logLine(QStringLiteral("WARNING"), QStringLiteral("connection"),
                QStringLiteral("Subscription node ") + QString::number(candidate.id) + QStringLiteral(" failed: ") +
                    describeException(std::current_exception()));
      }
      delay = 0;
    }
    if (sharedFailure && current()) {
      std::rethrow_exception(sharedFailure);
    }
    if (!current()) {
      if (*alive && !m_shutDown) {
        co_await stopCore();
      }
      co_return std::nullopt;
    }
    const bool stillUsable = co_await subscriptionCandidateUsable(key, candidate.id, connectionKey);
    if (!current()) {
      if (*alive && !m_shutDown) {
        co_await stopCore();
      }
      co_return std::nullopt;
    }
    if (!stillUsable) {
      co_await stopCore();
      continue;
    }
    QHash<qint64, int> measured;
    measured.insert(candidate.id, std::max(delay, 0));
    QHash<qint64, QString> measuredKey;
    measuredKey.insert(candidate.id, connectionKey);
    const std::optional<QHash<qint64, QString>> measuredKeys = measuredKey;
    const QString defaultUrl;
    co_await untilGone(m_deps.nodes->recordConnectionTestResults(measured, measuredKeys, defaultUrl));
    if (delay > 0) {
      co_return candidate;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<void> CoreConnectionController::reportSubscriptionFailure(std::exception_ptr failure, int sequence,
                                                                      qint64 subscriptionId) {
  const auto current = currentTest(sequence);
  if (!current()) {
    co_return;
  }
  try {
    co_await stopCore();
  } catch (...) {
  }
  if (!current()) {
    co_return;
  }
  m_state.speedTestPort->setValue(std::nullopt);
  m_state.sourceGeoPort->setValue(std::nullopt);
  const QString text = describeException(failure);
  logLine(QStringLiteral("ERROR"), QStringLiteral("connection"), QStringLiteral("Subscription connection failed: ") + text);
  publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::failed, 0, 0, text);
  std::rethrow_exception(failure);
}

QCoro::Task<void> CoreConnectionController::subscriptionBody(NodeSubscription subscription,
                                                                std::optional<Node> failedNode, int sequence) {
  const qint64 subscriptionId = subscription.id;
  const QString key = subscriptionSourceKey(subscription);
  const auto current = currentTest(sequence);
  std::exception_ptr failure;
  try {
    if (!current()) {
      co_return;
    }
    requireSubscription(key);
    rememberSubscriptionSelection(key);
    if (!co_await refreshSubscriptionNodes(key, failedNode, sequence, subscriptionId) || !current()) {
      co_return;
    }
    if (!co_await testSubscriptionNodes(key, failedNode, sequence, subscriptionId) || !current()) {
      co_return;
    }
    SubscriptionCandidates candidates = co_await subscriptionCandidates(key, failedNode);
    if (!current()) {
      co_return;
    }
    const std::optional<Node> chosen =
        co_await connectFirstWorkingCandidate(key, std::move(candidates), sequence, subscriptionId);
    if (!current()) {
      co_return;
    }
    if (!chosen) {
      if (current()) {
        co_await stopCore();
      }
      if (!current()) {
        co_return;
      }
      throw formatError(
          "No node in this subscription passed the connection test. Test again or switch subscriptions.",
          "该订阅没有通过真连接检测的可用节点，请检测或切换其他订阅");
    }
    publishProgress(sequence, subscriptionId, SubscriptionConnectionPhase::idle);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await reportSubscriptionFailure(failure, sequence, subscriptionId);
  }
}

void CoreConnectionController::stateChanged(const MihomoState &state) {
  if (state.status == MihomoStatus::recovering && state.egressFailed) {
    scheduleSubscriptionRecovery();
  }
}

void CoreConnectionController::scheduleSubscriptionRecovery() {
  if (m_disposed || m_shutDown || m_subscriptionRecoveryScheduled) {
    return;
  }
  const SubscriptionConnectionPhase phase = m_state.subscriptionProgress->value().phase;
  if (phase != SubscriptionConnectionPhase::idle && phase != SubscriptionConnectionPhase::failed) {
    return;
  }
  const std::optional<NodeSubscription> subscription = currentSubscription();
  const std::optional<Node> node = currentNode();
  if (!subscription || !node) {
    return;
  }
  const int sequence = m_subscriptionSequence;
  const QString key = subscriptionSourceKey(*subscription);
  m_subscriptionRecoveryScheduled = true;
  std::weak_ptr<bool> alive = m_alive;
  m_deps.clock->startTimer(std::chrono::milliseconds(0), this, [this, alive, sequence, key, subscription, node] {
    const auto live = alive.lock();
    if (!live || !*live) {
      return;
    }
    m_subscriptionRecoveryScheduled = false;
    const SubscriptionConnectionPhase phaseNow = m_state.subscriptionProgress->value().phase;
    const MihomoState &state = m_deps.bridge->state();
    if (m_disposed || sequence != m_subscriptionSequence || m_state.selectedSubscriptionKey->value() != key ||
        m_deps.currentNodeId->id() != node->id ||
        (phaseNow != SubscriptionConnectionPhase::idle && phaseNow != SubscriptionConnectionPhase::failed) ||
        state.status != MihomoStatus::recovering || !state.egressFailed) {
      return;
    }
    logLine(QStringLiteral("WARNING"), QStringLiteral("connection"),
            QStringLiteral("Subscription exit failed; trying the next tested node"));
    // The flow publishes and logs its own failure.
    runDetached(runSubscriptionFlow(*subscription, node), QStringLiteral("Subscription failover"),
                [](const QString &) {});
  });
}

} // namespace zarv
