#pragma once

// A node group: a set of the user's nodes that the proxy core runs as one
// automatic proxy group (lowest latency, fallback in order, or load
// balance), its stored form, the resolution of its member ids against the
// node list, and the candidate sections and member orders of the group
// editor. Immutable value: only the id, the member ids and the binding are
// replaced, through copyWith.

#include "base/json/json.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"
#include "features/node_groups/models/subscription_binding.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

enum class NodeGroupStrategy { leastPing, fallback, loadBalance };

// The stored text ("leastPing", "fallback", "loadBalance").
QString nodeGroupStrategyKey(NodeGroupStrategy strategy);
// "load-balance" is read as load balance too; every unknown text is least ping.
NodeGroupStrategy nodeGroupStrategyFromKey(const QString &key);
// The label and description shown by the node-group pages.
QString nodeGroupStrategyLabel(NodeGroupStrategy strategy);
QString nodeGroupStrategyDescription(NodeGroupStrategy strategy);
// The core's proxy-group type: "url-test", "fallback" or "load-balance".
QString nodeGroupStrategyCoreType(NodeGroupStrategy strategy);

struct NodeGroup {
  static constexpr qint64 kDefaultInterval = 300; // seconds
  static constexpr qint64 kDefaultTolerance = 50; // milliseconds

  std::optional<qint64> id; // none until the group is created
  QString name;
  NodeGroupStrategy strategy = NodeGroupStrategy::leastPing;
  // Member ids in the user's order; may name nodes that are gone and, as
  // read from storage, repeat an id.
  QList<qint64> nodeIds;
  // When set, the member ids are recomputed from it on every read.
  std::optional<SubscriptionBinding> subscriptionBinding;
  QString healthCheckUrl;
  qint64 interval = kDefaultInterval;
  qint64 tolerance = kDefaultTolerance;
  // The stored fields this version does not know (written by a newer one, or
  // by hand), as the compact text of a map in their stored order; empty when
  // there are none. Written back unchanged after the known ones.
  QByteArray otherFields;

  // A none argument keeps the current value, so a binding cannot be cleared.
  NodeGroup copyWith(std::optional<qint64> newId, std::optional<QList<qint64>> newNodeIds = std::nullopt,
                     std::optional<SubscriptionBinding> newBinding = std::nullopt) const;

  OrderedJson toJson() const;
  // Missing values read as their defaults; the previous default probe URL
  // becomes the current one. Throws FormatException for a value of the wrong
  // kind under a known key.
  static NodeGroup fromJson(const OrderedJson &map);

  // The member nodes in the group's order: each id once, the first node with
  // that id; ids without a node are skipped.
  QList<Node> resolveMembers(const QList<Node> &nodes) const;

  // What the core is given. The core refuses a group whose probe URL is not
  // an http(s) URL or whose interval or tolerance is below 1, so such stored
  // values fall back to the defaults here rather than break the whole
  // configuration.
  static bool isUsableHealthCheckUrl(const QString &url);
  QString coreHealthCheckUrl() const;
  qint64 coreInterval() const;
  qint64 coreTolerance() const;

  bool operator==(const NodeGroup &other) const = default;
};

enum class NodeGroupMemberSort { original, ping, proxy };

struct NodeGroupMemberSection {
  std::optional<NodeSubscription> subscription; // none for the user's own nodes
  QList<Node> nodes;
  // Some node of the subscription had a real-connection test; always false
  // for the own nodes.
  bool tested = false;

  bool operator==(const NodeGroupMemberSection &other) const = default;
};

// The candidates of the group editor: the own nodes first, then one section
// per subscription. With `successfulSubscriptionsOnly` a subscription's
// section lists only nodes whose last real-connection test succeeded, and is
// kept even when that leaves it empty.
QList<NodeGroupMemberSection> nodeGroupMemberSections(const QList<Node> &nodes,
                                                      const QList<NodeSubscription> &subscriptions,
                                                      NodeGroupMemberSort sort,
                                                      bool successfulSubscriptionsOnly = false);

// A sorted copy: tested nodes by latency first, the others after them in
// their given order.
QList<Node> sortNodeGroupMembers(const QList<Node> &nodes, NodeGroupMemberSort sort);

} // namespace zarv
