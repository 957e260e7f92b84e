#pragma once

// The one entry for connecting: connect, reconnect and disconnect the proxy
// core, and change what it connects through (node, node group, subscription,
// policy, front proxy, system proxy, LAN listener). Commands store the choice
// and, while the core runs, apply a newly built configuration document at
// once. Every document is built and handed to the core in one serial queue,
// so overlapping changes never interleave: the last one queued is the one the
// core runs with.

#include "base/json/json.h"
#include "base/state/value_notifier.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"
#include "features/policy/models/policy.h"
#include "features/policy/services/yaml_builder.h"
#include "features/node_groups/models/node_group.h"
#include "features/process_rules/models/process_rule.h"
#include "mihomo/lan_proxy_address.h"
#include "mihomo/proxy_listener_settings.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppStorage;
class Clock;
class Completion;
class CurrentNodeId;
class MihomoBridge;
class NodesNotifier;
class PolicyIdHolder;
class ProxyEntryCache;
class SerialChain;
class SubscriptionsNotifier;
class SystemProxy;
struct ConnectionConfigurationScope;
struct MihomoState;
struct SubscriptionCandidates;

enum class SubscriptionConnectionPhase { idle, waiting, updating, testing, connecting, failed };
// "SubscriptionConnectionPhase." followed by the value's name.
QString subscriptionConnectionPhaseText(SubscriptionConnectionPhase phase);

struct SubscriptionConnectionProgress {
  std::optional<qint64> subscriptionId;
  SubscriptionConnectionPhase phase = SubscriptionConnectionPhase::idle;
  int completed = 0; // testing: nodes tested; connecting: 1-based attempt
  int total = 0;
  std::optional<QString> error; // failed only

  bool operator==(const SubscriptionConnectionProgress &other) const = default;
};

// A real connection test of the given nodes through a private core: node id
// -> delay in milliseconds, 0 for a failure. `progress` gets (completed, total).
using ConnectionNodeTester = std::function<QCoro::Task<QHash<qint64, int>>(
    QList<qint64> ids, QString url, std::function<void(int, int)> progress)>;

// What connection control publishes for the rest of the application.
struct ConnectionControlState {
  // Proxy name in the last applied document -> node id. Never cleared.
  ValueNotifier<QHash<QString, qint64>> *activeProxyNodeIds = nullptr;
  ValueNotifier<std::optional<int>> *speedTestPort = nullptr;
  ValueNotifier<std::optional<int>> *sourceGeoPort = nullptr;
  ValueNotifier<bool> *nodeGroupPreflight = nullptr;
  ValueNotifier<SubscriptionConnectionProgress> *subscriptionProgress = nullptr;
  ValueNotifier<std::optional<QString>> *selectedSubscriptionKey = nullptr;
  ValueNotifier<std::optional<qint64>> *nodeGroupId = nullptr;
  ValueNotifier<std::optional<qint64>> *frontProxyNodeId = nullptr;
  ValueNotifier<bool> *proxyListenerUpdating = nullptr;
  // Why the last connect attempt failed, kept until the next attempt starts
  // so that the page can still say it after the message bar is gone.
  ValueNotifier<std::optional<QString>> *lastConnectFailure = nullptr;
};

// What the shell, the tray and start-up ask of connection control; nodes,
// groups and policies are passed as their stored maps.
class DesktopConnectionController {
public:
  virtual ~DesktopConnectionController() = default;
  virtual QCoro::Task<void> connect() = 0;
  virtual QCoro::Task<void> disconnect() = 0;
  virtual QCoro::Task<void> selectNode(OrderedJson node) = 0;
  virtual QCoro::Task<void> selectNodeGroup(OrderedJson group) = 0;
  virtual QCoro::Task<void> selectPolicy(OrderedJson policy) = 0;
  // The same for a policy at hand (the Routing Policy page's): by default
  // through its map.
  virtual QCoro::Task<void> activatePolicy(Policy policy);
  // The same for a node or a group at hand (the tray's choice): by default
  // through its map.
  virtual QCoro::Task<void> activateNode(Node node);
  virtual QCoro::Task<void> activateNodeGroup(NodeGroup group);
  // Stores "system_proxy_enabled" and switches the desktop proxy accordingly.
  virtual QCoro::Task<void> setSystemProxyEnabled(bool enabled) = 0;
  // Re-applies the whole configuration when a connection runs (a changed
  // active policy or process rules); nothing otherwise.
  virtual QCoro::Task<void> reconfigureIfConnected() = 0;
};

// The controller of the running core.
class CoreConnectionController : public QObject, public DesktopConnectionController {
  Q_OBJECT
public:
  struct Dependencies {
    AppStorage *storage = nullptr;
    MihomoBridge *bridge = nullptr;
    SystemProxy *systemProxy = nullptr;
    NodesNotifier *nodes = nullptr;
    CurrentNodeId *currentNodeId = nullptr;
    std::function<SubscriptionsNotifier &()> subscriptions;
    PolicyIdHolder *activePolicyId = nullptr;
    PolicyIdHolder *activatingPolicyId = nullptr;
    std::function<std::optional<Policy>()> activePolicy;
    std::function<bool()> processRoutingEnabled;
    std::function<QList<ProcessRule>()> processRules;
    // Completes once the stored process rules read at start (on a worker)
    // are taken; none: nothing to wait for.
    std::function<QCoro::Task<void>()> processRulesLoaded;
    // The node groups in list order, as the document builder reads them.
    std::function<QList<NodeGroup>()> nodeGroups;
    // Completes once the node groups read so far are published (the list is
    // read on a worker); none: they always are.
    std::function<QCoro::Task<void>()> nodeGroupsLoaded;
    ConnectionNodeTester testNodes;
    // A node test of the nodes page is running.
    std::function<bool()> nodeTestRunning;
    std::function<QCoro::Task<std::vector<LanProxyAddress>>()> loadLanAddresses;
    std::function<QCoro::Task<void>(QString, int)> checkLanBinding;
    // Resets what others keep of the live connection, once a disconnect has
    // stopped the core.
    std::function<void()> afterDisconnect;
    QString secret;
    Clock *clock = nullptr;
    ConnectionControlState state;
  };

  explicit CoreConnectionController(Dependencies dependencies, QObject *parent = nullptr);
  ~CoreConnectionController() override;

  QCoro::Task<void> connect() override;
  QCoro::Task<void> reconnect();
  QCoro::Task<void> disconnect() override;
  QCoro::Task<void> selectNode(Node node);
  QCoro::Task<void> selectNodeGroup(NodeGroup group);
  QCoro::Task<void> selectPolicy(Policy policy);
  QCoro::Task<void> selectSubscription(NodeSubscription subscription);
  QCoro::Task<void> connectSubscription(NodeSubscription subscription);
  QCoro::Task<void> setFrontProxy(std::optional<Node> node);
  QCoro::Task<void> setSystemProxyEnabled(bool enabled) override;
  QCoro::Task<void> setProxyListeners(ProxyListenerSettings settings);
  QCoro::Task<void> reconfigureIfConnected() override;
  QCoro::Task<void> reconfigureIfConnected(bool preflightGroup);

  // The stored records, as the tray passes them.
  QCoro::Task<void> selectNode(OrderedJson node) override;
  QCoro::Task<void> selectNodeGroup(OrderedJson group) override;
  QCoro::Task<void> selectPolicy(OrderedJson policy) override;
  // Without the round trip through the policy's map, whose cost grows with
  // the policy (a stored name of megabytes).
  QCoro::Task<void> activatePolicy(Policy policy) override;
  // Likewise for a node and a group (a group's map grows with its members).
  QCoro::Task<void> activateNode(Node node) override;
  QCoro::Task<void> activateNodeGroup(NodeGroup group) override;

  // The outbound key: "subscription:<source key>", "group:<id>", "node:<id>".
  std::optional<QString> outboundKey() const;
  std::optional<NodeSubscription> currentSubscription() const;
  // A subscription is selected but no stored one has its source key any
  // more (deleted, or set aside because it could not be used): nothing is
  // chosen to connect with, whatever node its last connection used.
  bool subscriptionSelectionStale() const;
  std::optional<Node> currentNode() const;
  std::optional<NodeGroup> currentNodeGroup() const;
  std::optional<qint64> frontProxyNodeId() const { return m_state.frontProxyNodeId->value(); }
  // Re-reads the front proxy stored for the current outbound.
  void invalidateFrontProxy();
  // Which entries of the front-proxy map belong to a node or subscription
  // that no longer exists (empty while the node list is not read whole).
  std::function<bool(const QString &outboundKey)> goneOutbounds() const;

  // Ends all pending work at its next check; the provider's disposal.
  void dispose();
  // The shutdown's stop of the core: a subscription flow, a group's
  // preflight or an apply in progress ends at its next step without changing
  // anything, none starts afterwards, and the core is stopped.
  QCoro::Task<void> stopForShutdown();

Q_SIGNALS:
  // A configuration was applied; the name map is in the published state.
  void applied();

private:
  QCoro::Task<void> connectSelection(bool restart);
  // Runs one connect attempt and keeps its failure (see lastConnectFailure).
  QCoro::Task<void> attemptConnect(QCoro::Task<void> attempt);
  struct ApplyOptions {
    bool restart = false;
    bool preflightGroup = false;
  };
  struct ApplyResult;

  QCoro::Task<void> applyConfiguration(bool restart, bool preflightGroup, bool onlyWhileRunning = false);
  QCoro::Task<void> applyNow(bool restart, bool preflightGroup, std::function<bool()> current);
  // False once the controller has gone, the shutdown has stopped the core or
  // a disconnect was asked after `stops` was read.
  std::function<bool()> applyCurrentTest(quint64 stops) const;
  // The stages of an apply, in order.
  struct ApplyInputs;
  struct ApplyPorts;
  // The inputs read from the list (the group's signature, its candidates,
  // the scope, the document and its nodes' connection keys) are made on a
  // worker: their cost grows with the node list.
  ApplyInputs readApplyInputs() const;
  // The group narrowed by the last preflight while the group is unchanged.
  void useEarlierPreflight(ApplyInputs &inputs, bool preflightGroup) const;
  QCoro::Task<void> preflightNodeGroup(ApplyInputs &inputs, std::function<bool()> current);
  static ConnectionConfigurationScope applyScope(const ApplyInputs &inputs);
  static QCoro::Task<std::shared_ptr<const ConnectionConfigurationScope>> applyScopeOnWorker(ApplyInputs inputs);
  QCoro::Task<ApplyPorts> prepareApplyPorts();
  static YamlBuilder::Input documentInput(const ApplyInputs &inputs, const ConnectionConfigurationScope &scope,
                                          const ApplyPorts &ports, bool tunEnabled, const QString &secret);
  struct AppliedDocument;
  static QCoro::Task<AppliedDocument> documentOnWorker(YamlBuilder::Input input,
                                                       std::shared_ptr<const ConnectionConfigurationScope> scope,
                                                       std::shared_ptr<ProxyEntryCache> cache);
  void watchGroupDelays(const QHash<QString, qint64> &names, const QHash<qint64, QString> &connectionKeys);
  QCoro::Task<void> startCoreWithDocument(QString document, bool restart, int mixedPort,
                                          std::function<bool()> current);
  void publishApplied(const ApplyInputs &inputs, const ApplyPorts &ports, bool preflightGroup,
                      const QHash<QString, qint64> &names);
  QCoro::Task<void> validateProxyListeners(ProxyListenerSettings settings);
  QCoro::Task<void> selectPrimaryFirstTarget();
  QCoro::Task<void> waitForNodes();
  // `task`, awaited until the controller goes (see m_gone).
  template <typename T> QCoro::Task<T> untilGone(QCoro::Task<T> task) const;
  // The core's stop, awaited until the controller goes.
  QCoro::Task<void> stopCore();
  bool coreRunning() const;

  QCoro::Task<int> cancelSubscriptionConnection();
  QCoro::Task<void> clearSubscriptionSelection();
  QCoro::Task<void> runSubscriptionFlow(NodeSubscription subscription, std::optional<Node> failedNode);
  QCoro::Task<void> subscriptionBody(NodeSubscription subscription, std::optional<Node> failedNode, int sequence);
  // The steps of connecting a subscription; a step that answers false or no
  // node has seen a newer request take over.
  NodeSubscription requireSubscription(const QString &key) const;
  void rememberSubscriptionSelection(const QString &key);
  QCoro::Task<bool> refreshSubscriptionNodes(QString key, std::optional<Node> failedNode, int sequence,
                                             qint64 subscriptionId);
  QCoro::Task<bool> testSubscriptionNodes(QString key, std::optional<Node> failedNode, int sequence,
                                          qint64 subscriptionId);
  // The members, their freshness and the candidates are read from the
  // published list on a worker.
  QCoro::Task<SubscriptionCandidates> subscriptionCandidates(QString key, std::optional<Node> failedNode);
  QCoro::Task<bool> subscriptionCandidateUsable(QString key, qint64 id, QString connectionKey);
  // Tries the candidates in order; each failed one is recorded as failed.
  // A failure that is not the candidate's (one every candidate would meet)
  // ends the tries at once: it is thrown, and no node is recorded.
  QCoro::Task<std::optional<Node>> connectFirstWorkingCandidate(QString key, SubscriptionCandidates candidates,
                                                                int sequence, qint64 subscriptionId);
  QCoro::Task<void> reportSubscriptionFailure(std::exception_ptr failure, int sequence, qint64 subscriptionId);
  bool subscriptionCurrent(int sequence) const;
  // subscriptionCurrent() for a step that resumes after a wait: false also
  // once the controller has gone.
  std::function<bool()> currentTest(int sequence) const;
  std::optional<NodeSubscription> latestSubscription(const QString &key) const;
  void publishProgress(int sequence, qint64 subscriptionId, SubscriptionConnectionPhase phase, int completed = 0,
                       int total = 0, std::optional<QString> error = std::nullopt);
  void stateChanged(const MihomoState &state);
  void scheduleSubscriptionRecovery();

  Dependencies m_deps;
  ConnectionControlState &m_state;
  std::unique_ptr<SerialChain> m_applies;
  std::unique_ptr<SerialChain> m_subscriptionOperations;
  // The core entries of the last document's links: an apply after a change
  // of selection, policy or a few nodes parses only the links it has not seen.
  std::shared_ptr<ProxyEntryCache> m_entryCache;
  std::shared_ptr<bool> m_alive;
  // Finished when the controller goes or the shutdown stops the core: every
  // wait of its work on a peer ends then.
  std::shared_ptr<Completion> m_gone;
  bool m_disposed = false;
  bool m_shutDown = false;
  // Raised by every disconnect and by the shutdown's stop: an apply asked
  // for before gives up.
  quint64 m_stopRequests = 0;
  std::optional<QString> m_preflightSignature;
  std::optional<NodeGroup> m_preflightRuntimeGroup;
  int m_subscriptionSequence = 0;
  bool m_subscriptionRecoveryScheduled = false;
};

} // namespace zarv
