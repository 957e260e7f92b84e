/*
 * Helpers that choose what a connection works with: the groups and nodes a configuration needs,
 * the order in which nodes are tried, whether earlier tests still count, a free local port and the
 * document's name for a node. They keep nothing between calls, and those that depend on time take
 * the current time as an argument. Group and subscription candidates are ranked by different
 * rules, so a change to one does not carry over to the other.
 */
#include "features/connect/services/connection_scope.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/core_rule_text.h"
#include "mihomo/default_probe_url.h"

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QTcpServer>

#include <algorithm>

namespace zarv {

namespace {

constexpr qint64 kFreshWindowMs = 24LL * 60 * 60 * 1000;

bool usableStatus(const Node &node) {
  return node.status != NodeStatus::disabled && node.status != NodeStatus::expired;
}

} // namespace

ConnectionConfigurationScope buildConnectionConfigurationScope(const QList<NodeGroup> &groups,
                                                               const QList<Node> &nodes,
                                                               std::optional<qint64> frontProxyNodeId,
                                                               const QList<ProcessRule> &processRules,
                                                               const std::optional<NodeGroup> &runtimeGroup,
                                                               const std::optional<Node> &selectedNode) {
  QSet<QString> targets;
  for (const ProcessRule &rule : processRules) {
    // Blank targets are left out, as they would otherwise match a group or node whose name trims
    // to nothing.
    if (rule.enabled && rule.action == ProcessRuleAction::proxy && rule.targetProxy &&
        !trimmedProxyName(*rule.targetProxy).isEmpty()) {
      targets.insert(trimmedProxyName(*rule.targetProxy));
    }
  }

  ConnectionConfigurationScope scope;
  for (const NodeGroup &group : groups) {
    // The check on the id matters: two groups without one would compare equal, and an unsaved
    // group would pass as the runtime group.
    const bool isRuntime = runtimeGroup && group.id && group.id == runtimeGroup->id;
    if (isRuntime || targets.contains(trimmedProxyName(group.name))) {
      scope.groups.append(group);
    }
  }

  QSet<qint64> ids;
  if (selectedNode) {
    ids.insert(selectedNode->id);
  }
  // Taken from the runtime group itself, since its member list may differ from that of the listed
  // group with the same id, or it may not be listed at all.
  if (runtimeGroup) {
    for (qint64 id : runtimeGroup->nodeIds) {
      ids.insert(id);
    }
  }
  for (const NodeGroup &group : scope.groups) {
    for (qint64 id : group.nodeIds) {
      ids.insert(id);
    }
  }
  // A rule's target may name a single node as well as a group, so the same names are matched
  // against both.
  for (const Node &node : nodes) {
    if (targets.contains(trimmedProxyName(node.name))) {
      ids.insert(node.id);
    }
  }
  if (frontProxyNodeId) {
    ids.insert(*frontProxyNodeId);
  }
  // Going through the list keeps its order and adds each entry once, however many sources named
  // its id. An id with no node in the list is dropped, the selected node's included.
  for (const Node &node : nodes) {
    if (ids.contains(node.id)) {
      scope.nodes.append(node);
    }
  }
  return scope;
}

QList<Node> resolveGroupMembers(const NodeGroup &group, const QList<Node> &nodes) {
  return group.resolveMembers(nodes);
}

QList<Node> orderedNodeGroupCandidates(const NodeGroup &group, const QList<Node> &nodes,
                                       const std::optional<QString> &lastLink, const QDateTime &nowUtc) {
  struct Ranked {
    Node node;
    int rank;
    int index;
  };
  const QList<Node> members = resolveGroupMembers(group, nodes);
  std::vector<Ranked> ranked;
  for (int i = 0; i < members.size(); ++i) {
    const Node &node = members[i];
    const bool fresh = node.hasFreshSuccessfulConnectionTest(nowUtc, group.coreHealthCheckUrl());
    const bool last = lastLink && node.link == *lastLink;
    // Lower ranks are tried first: the last used node if freshly tested, other fresh ones, the
    // last used without a fresh test, then the rest by positive, negative and zero latency.
    int rank = 5;
    if (last && fresh) {
      rank = 0;
    } else if (fresh) {
      rank = 1;
    } else if (last) {
      rank = 2;
    } else if (node.latencyMs > 0) {
      rank = 3;
    } else if (node.latencyMs < 0) {
      rank = 4;
    }
    ranked.push_back({node, rank, i});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
    if (a.rank != b.rank) {
      return a.rank < b.rank;
    }
    // Latency counts only within ranks 1 and 3; elsewhere the member order decides. A fresh last
    // used node at 200 ms still comes before fresh ones at 40 and 80 ms.
    if ((a.rank == 1 || a.rank == 3) && a.node.latencyMs != b.node.latencyMs) {
      return a.node.latencyMs < b.node.latencyMs;
    }
    return a.index < b.index;
  });
  QList<Node> ordered;
  for (const Ranked &entry : ranked) {
    ordered.append(entry.node);
  }
  return ordered;
}

// Puts the chosen node first without testing it for freshness, then adds the fresh members that
// did not fail. With members 1 to 4, 3 chosen, 1 failed and only 2 fresh, the result is 3, 2. The
// other fields are copied, so the id still matches the stored group in
// buildConnectionConfigurationScope().
NodeGroup fastPreflightRuntimeGroup(const NodeGroup &group, const QList<Node> &nodes,
                                            qint64 chosenId, const QSet<qint64> &failedIds, const QDateTime &nowUtc) {
  NodeGroup runtime = group;
  runtime.nodeIds = {chosenId};
  for (const Node &member : resolveGroupMembers(group, nodes)) {
    if (member.id != chosenId && !failedIds.contains(member.id) &&
        member.hasFreshSuccessfulConnectionTest(nowUtc, group.coreHealthCheckUrl())) {
      runtime.nodeIds.append(member.id);
    }
  }
  return runtime;
}

// Two signatures are equal when id, strategy, check address, member ids and member links agree,
// order included. The links are there because an edited node can keep its id. The group's name is
// not part of it, so a rename leaves the signature as it was.
QString nodeGroupSignature(const NodeGroup &group, const QList<Node> &nodes) {
  QStringList ids;
  for (qint64 id : group.nodeIds) {
    ids.append(QString::number(id));
  }
  QStringList links;
  for (const Node &member : resolveGroupMembers(group, nodes)) {
    links.append(member.link);
  }
  const OrderedJson stored = group.toJson();
  const QString strategy =
      stored.contains("strategy") ? QString::fromStdString(json::dumpCompact(stored["strategy"])) : QString();
  return QStringList{group.id ? QString::number(*group.id) : QString(), strategy, group.healthCheckUrl,
                     ids.join(QLatin1Char(',')), links.join(QLatin1Char('|'))}
      .join(QLatin1Char(':'));
}

int availableAuxiliaryPort(int mixedPort, int controllerPort, const QSet<int> &exclude) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    QTcpServer server;
    // Port 0 lets the system pick a free port. A failed listen uses up one of the five attempts,
    // just as an unsuitable port does.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
      continue;
    }
    const int port = server.serverPort();
    // Closed before the port is returned, so that the caller can bind it.
    server.close();
    if (port != mixedPort && port != controllerPort && !exclude.contains(port)) {
      return port;
    }
  }
  throw StateError(QStringLiteral("No local speed test port is available"));
}

// The address is part of the key, so a subscription whose address changes no longer matches a
// stored selection; spaces around it make no difference.
QString subscriptionSourceKey(const NodeSubscription &subscription) {
  return QString::number(subscription.id) + QLatin1Char('\n') + subscription.url.trimmed();
}

bool isFreshTime(const std::optional<QDateTime> &time, const QDateTime &nowUtc) {
  if (!time || !time->isValid()) {
    return false;
  }
  const qint64 age = time->msecsTo(nowUtc);
  // A time in the future is not fresh, nor is one exactly 24 hours old.
  return age >= 0 && age < kFreshWindowMs;
}

bool subscriptionUpdateIsFresh(const NodeSubscription &subscription, const QDateTime &nowUtc) {
  return isFreshTime(subscription.updatedAt, nowUtc);
}

QList<Node> subscriptionMembers(const NodeSubscription &subscription, const QList<Node> &nodes) {
  const QSet<qint64> ids(subscription.nodeIds.begin(), subscription.nodeIds.end());
  QList<Node> members;
  for (const Node &node : nodes) {
    // Disabled and expired nodes are dropped here, so they neither become candidates nor hold up
    // subscriptionTestsAreFresh().
    if (ids.contains(node.id) && usableStatus(node)) {
      members.append(node);
    }
  }
  return members;
}

QList<Node> orderedSubscriptionCandidates(const NodeSubscription &subscription, const QList<Node> &nodes,
                                          const QDateTime &nowUtc) {
  const QString probe = defaultNodeProbeUrl();
  QList<Node> candidates;
  for (const Node &node : subscriptionMembers(subscription, nodes)) {
    // Nodes without a fresh success against the default probe address are left out, not ranked
    // last as in a group, so the result may be empty.
    if (node.hasFreshSuccessfulConnectionTest(nowUtc, probe)) {
      candidates.append(node);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Node &a, const Node &b) {
    // The id settles equal latencies, which makes the order independent of the node list.
    return a.latencyMs != b.latencyMs ? a.latencyMs < b.latencyMs : a.id < b.id;
  });
  return candidates;
}

bool subscriptionTestsAreFresh(const NodeSubscription &subscription, const QList<Node> &nodes,
                               const QDateTime &nowUtc) {
  if (!subscriptionUpdateIsFresh(subscription, nowUtc)) {
    return false;
  }
  const QList<Node> members = subscriptionMembers(subscription, nodes);
  // Needed because all_of is true for an empty list, which would count as tested.
  if (members.isEmpty()) {
    return false;
  }
  const QString probe = defaultNodeProbeUrl();
  return std::all_of(members.begin(), members.end(), [&](const Node &node) {
    // A test must not be older than the last update: with an update at 10:00, a test from 09:50
    // does not count. Only time and address are compared, not the result. Reading updatedAt relies
    // on the freshness check above, which fails when it is not set.
    return node.connectionTestedAt && *node.connectionTestedAt >= *subscription.updatedAt &&
           isFreshTime(node.connectionTestedAt, nowUtc) && node.connectionTestUrl == probe;
  });
}

// Has three outcomes: the document's name for the matching node, "Proxy" when a node has exactly
// this name but is not in the document, and none when no node in the document matches even after
// trimming.
std::optional<QString> documentNameOfNode(const QHash<QString, qint64> &proxyNodeIds, const QList<Node> &nodes,
                                          const QString &name) {
  QHash<qint64, QString> documentNames;
  documentNames.reserve(proxyNodeIds.size());
  for (auto it = proxyNodeIds.constBegin(); it != proxyNodeIds.constEnd(); ++it) {
    // Turned round to look up by node id, since the document's name for a node may differ from the
    // node's own.
    documentNames.insert(it.value(), it.key());
  }
  // The node the rule was given, by its exact name, before any node whose
  // name only trims to the same text ("JP" and "JP" with a no-break space).
  const auto firstInDocument = [&](const auto &matches) -> std::optional<QString> {
    for (const Node &node : nodes) {
      if (matches(node)) {
        if (const auto found = documentNames.constFind(node.id); found != documentNames.constEnd()) {
          return *found;
        }
      }
    }
    return std::nullopt;
  };
  const auto exactly = [&](const Node &node) { return node.name == name; };
  if (std::any_of(nodes.begin(), nodes.end(), exactly)) {
    // That node is not in the running document: its rule goes through the
    // main group until the next configuration includes it, never through a
    // node whose name merely trims alike.
    return firstInDocument(exactly).value_or(QStringLiteral("Proxy"));
  }
  const QString wanted = trimmedProxyName(name);
  return firstInDocument([&](const Node &node) { return trimmedProxyName(node.name) == wanted; });
}

} // namespace zarv
