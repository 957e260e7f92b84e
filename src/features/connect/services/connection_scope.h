#pragma once

// The pure decisions of connection control: which nodes and groups one
// configuration document holds, the order in which a node group's members are
// tried before connecting, which node each proxy entry of a written document
// stands for, and the subscription flow's choice of candidates.

#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"
#include "features/node_groups/models/node_group.h"
#include "features/process_rules/models/process_rule.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zarv {

struct ConnectionConfigurationScope {
  QList<Node> nodes;                // in node-list order
  QList<NodeGroup> groups;  // in group-list order
};

// The nodes and groups that the outbound, the front proxy and the process
// rules can reach; nothing else goes into the document.
ConnectionConfigurationScope buildConnectionConfigurationScope(const QList<NodeGroup> &groups,
                                                               const QList<Node> &nodes,
                                                               std::optional<qint64> frontProxyNodeId,
                                                               const QList<ProcessRule> &processRules,
                                                               const std::optional<NodeGroup> &runtimeGroup,
                                                               const std::optional<Node> &selectedNode);

// The group's members (stored order, duplicates and unknown ids dropped).
QList<Node> resolveGroupMembers(const NodeGroup &group, const QList<Node> &nodes);

// The members in the order the group preflight tries them: fresh successes
// with the group's URL first (the last chosen link ahead), then the last
// chosen link, measured latencies, untested, failed.
QList<Node> orderedNodeGroupCandidates(const NodeGroup &group, const QList<Node> &nodes,
                                       const std::optional<QString> &lastLink, const QDateTime &nowUtc);

// The group with the chosen member first, followed by the other members
// with a fresh success that did not fail in this preflight.
NodeGroup fastPreflightRuntimeGroup(const NodeGroup &group, const QList<Node> &nodes,
                                            qint64 chosenId, const QSet<qint64> &failedIds, const QDateTime &nowUtc);

// Equal texts mean that the group, its strategy, its test URL, its members
// and every member's share link are unchanged.
QString nodeGroupSignature(const NodeGroup &group, const QList<Node> &nodes);

// The document name, in the document's map of proxy names to node ids
// (YamlBuilder::Document), of the first node (in list order, as
// the document has them) named exactly `name` ("Proxy" when such nodes exist
// but none is in the document); when no node has that exact name, of the
// first whose trimmed name is `name` trimmed; none when no node of that name
// is in the document.
std::optional<QString> documentNameOfNode(const QHash<QString, qint64> &proxyNodeIds, const QList<Node> &nodes,
                                          const QString &name);

// A TCP port on 127.0.0.1 that was free a moment ago and is neither of the
// two given ports nor excluded. StateError after five tries.
int availableAuxiliaryPort(int mixedPort, int controllerPort, const QSet<int> &exclude = {});

// Subscriptions as an outbound.

// The subscription's id in decimal, a line feed and its trimmed URL.
QString subscriptionSourceKey(const NodeSubscription &subscription);
// Less than 24 hours old and not in the future.
bool isFreshTime(const std::optional<QDateTime> &time, const QDateTime &nowUtc);
bool subscriptionUpdateIsFresh(const NodeSubscription &subscription, const QDateTime &nowUtc);
// Nodes of the subscription that are neither disabled nor expired, in list order.
QList<Node> subscriptionMembers(const NodeSubscription &subscription, const QList<Node> &nodes);
// Members with a fresh success against the default probe, fastest first, then by id.
QList<Node> orderedSubscriptionCandidates(const NodeSubscription &subscription, const QList<Node> &nodes,
                                          const QDateTime &nowUtc);
// Every member was tested with the default probe since the last update, less
// than 24 hours ago.
bool subscriptionTestsAreFresh(const NodeSubscription &subscription, const QList<Node> &nodes,
                               const QDateTime &nowUtc);

} // namespace zarv
