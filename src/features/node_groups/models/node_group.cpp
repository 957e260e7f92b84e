/*
 * Converts node groups to and from stored JSON, maps their strategies to names, and turns lists of
 * node ids into nodes to show or use. Reading is strict about the type of most fields but lenient
 * about values: unknown strategies and odd intervals are kept out of the core's way by fallbacks,
 * some applied at load and some only when the core values are asked for. Keys it does not know are
 * carried from fromJson to toJson. The section builder groups nodes by subscription and hands each
 * group to the shared sort.
 */
#include "features/node_groups/models/node_group.h"
#include "features/nodes/models/stored_fields.h"

#include "base/exceptions.h"
#include "features/nodes/models/link_encoding.h"
#include "mihomo/default_probe_url.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace zarv {
namespace {

qint64 truncatedGroupNumber(const OrderedJson &value, const char *key) {
  return stored_fields::truncated(value, key, QStringLiteral("\"%1\" of a node group is not a number"));
}

// Throws on a non-text value, null included, instead of converting it; the key is named in the
// message so the bad field can be found.
QString groupText(const OrderedJson &value, const char *key) {
  if (!value.is_string()) {
    throw FormatException(QStringLiteral("\"%1\" of a node group is not a text").arg(QLatin1String(key)));
  }
  return QString::fromStdString(value.get_ref<const std::string &>());
}

// Every key toJson writes or fromJson reads.
constexpr std::string_view kNodeGroupFields[] = {
    "id", "name", "strategy", "node_ids", "subscription_binding", "health_check_url", "interval", "tolerance"};

// Only the ping sort reads the ping figure; every other sort value falls to latencyMs.
int latencyOf(const Node &node, NodeGroupMemberSort sort) {
  return sort == NodeGroupMemberSort::ping ? node.pingLatencyMs : node.latencyMs;
}

} // namespace

// The returned word is what toJson stores, so changing it would make saved groups read back as
// another strategy. The least-ping case leaves the switch and shares the final return, which also
// covers a value outside the enum.
QString nodeGroupStrategyKey(NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return QStringLiteral("fallback");
  case NodeGroupStrategy::loadBalance:
    return QStringLiteral("loadBalance");
  case NodeGroupStrategy::leastPing:
    break;
  }
  return QStringLiteral("leastPing");
}

// Accepts the core's spelling "load-balance" beside the stored "loadBalance". Anything else, an
// empty or unknown key included, becomes leastPing and raises no error.
NodeGroupStrategy nodeGroupStrategyFromKey(const QString &key) {
  if (key == QLatin1String("fallback")) {
    return NodeGroupStrategy::fallback;
  }
  if (key == QLatin1String("loadBalance") || key == QLatin1String("load-balance")) {
    return NodeGroupStrategy::loadBalance;
  }
  return NodeGroupStrategy::leastPing;
}

QString nodeGroupStrategyLabel(NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return QStringLiteral("📦 主备切换");
  case NodeGroupStrategy::loadBalance:
    return QStringLiteral("⚖️ 负载均衡");
  case NodeGroupStrategy::leastPing:
    break;
  }
  return QStringLiteral("⚡ 最快延迟");
}

QString nodeGroupStrategyDescription(NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return QStringLiteral("主节点不可用时按顺序切换备用节点");
  case NodeGroupStrategy::loadBalance:
    return QStringLiteral("同时使用多个节点，按连接分流");
  case NodeGroupStrategy::leastPing:
    break;
  }
  return QStringLiteral("定期测速，自动切换到延迟最低的节点");
}

// These are the core's group types, not the stored keys: loadBalance becomes "load-balance" and
// leastPing becomes "url-test". Only "fallback" is the same in both.
QString nodeGroupStrategyCoreType(NodeGroupStrategy strategy) {
  switch (strategy) {
  case NodeGroupStrategy::fallback:
    return QStringLiteral("fallback");
  case NodeGroupStrategy::loadBalance:
    return QStringLiteral("load-balance");
  case NodeGroupStrategy::leastPing:
    break;
  }
  return QStringLiteral("url-test");
}

// An absent argument means "keep", so this can replace an id or a binding but cannot clear one. An
// empty node list, in contrast, is a value and does replace the old one.
NodeGroup NodeGroup::copyWith(std::optional<qint64> newId, std::optional<QList<qint64>> newNodeIds,
                              std::optional<SubscriptionBinding> newBinding) const {
  NodeGroup copy = *this;
  if (newId) {
    copy.id = newId;
  }
  if (newNodeIds) {
    copy.nodeIds = std::move(*newNodeIds);
  }
  if (newBinding) {
    copy.subscriptionBinding = std::move(newBinding);
  }
  return copy;
}

OrderedJson NodeGroup::toJson() const {
  OrderedJson map = OrderedJson::object();
  // A group without an id is written without the key, not with a null, and so reads back without
  // an id.
  if (id) {
    map["id"] = *id;
  }
  map["name"] = name.toStdString();
  map["strategy"] = nodeGroupStrategyKey(strategy).toStdString();
  OrderedJson ids = OrderedJson::array();
  for (const qint64 nodeId : nodeIds) {
    ids.push_back(nodeId);
  }
  map["node_ids"] = std::move(ids);
  if (subscriptionBinding) {
    map["subscription_binding"] = subscriptionBinding->toJson();
  }
  map["health_check_url"] = healthCheckUrl.toStdString();
  map["interval"] = interval;
  map["tolerance"] = tolerance;
  // Comes last and is given the list of known keys, which must be kept in step with the fields
  // written above.
  json::appendOtherFields(map, otherFields, kNodeGroupFields);
  return map;
}

NodeGroup NodeGroup::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A node group is not a map"));
  }
  NodeGroup group;
  // A missing list leaves the group without members; a value of another type is an error for the
  // whole group, whereas a single unreadable element below is just skipped.
  if (const OrderedJson *ids = stored_fields::present(map, "node_ids")) {
    if (!ids->is_array()) {
      throw FormatException(QStringLiteral("\"node_ids\" of a node group is not a list"));
    }
    for (const OrderedJson &element : *ids) {
      if (element.is_number_integer() || element.is_number_unsigned()) {
        group.nodeIds.append(truncatedGroupNumber(element, "node_ids"));
        continue;
      }
      // Anything else counts only when its text form is a decimal integer:
      // the text "4" does, the number 4.0 ("4.0") does not.
      bool ok = false;
      const qint64 parsed = link_encoding::textForm(element).toLongLong(&ok, 10);
      if (ok) {
        group.nodeIds.append(parsed);
      }
    }
  }
  // Looks the key up directly, so whatever is stored there, even null, is passed to the binding's
  // own reader.
  if (const auto binding = map.find("subscription_binding"); binding != map.end()) {
    group.subscriptionBinding = SubscriptionBinding::fromJson(*binding);
  }
  if (const OrderedJson *id = stored_fields::present(map, "id")) {
    group.id = truncatedGroupNumber(*id, "id");
  }
  const OrderedJson *name = stored_fields::present(map, "name");
  group.name = name ? groupText(*name, "name") : QStringLiteral("未命名");
  const OrderedJson *strategy = stored_fields::present(map, "strategy");
  // No stored strategy gives an empty key, which maps to leastPing.
  group.strategy = nodeGroupStrategyFromKey(strategy ? groupText(*strategy, "strategy") : QString());
  const OrderedJson *url = stored_fields::present(map, "health_check_url");
  // A missing address is passed on as "no value", so the migration decides what a group without
  // one gets.
  group.healthCheckUrl =
      migrateDefaultNodeProbeUrl(url ? std::optional<QString>(groupText(*url, "health_check_url")) : std::nullopt);
  // When absent, the member's initial value stays. The number is taken without a range check;
  // coreInterval and coreTolerance deal with values below 1.
  if (const OrderedJson *interval = stored_fields::present(map, "interval")) {
    group.interval = truncatedGroupNumber(*interval, "interval");
  }
  if (const OrderedJson *tolerance = stored_fields::present(map, "tolerance")) {
    group.tolerance = truncatedGroupNumber(*tolerance, "tolerance");
  }
  group.otherFields = json::otherFields(map, kNodeGroupFields);
  return group;
}

// The result follows the order of nodeIds, not that of the given nodes. With ids 3, 1, 3, 9 and
// only nodes 1 and 3 present, it is 3, 1: the repeat and the unknown id are dropped. If two nodes
// share an id, the first one wins.
QList<Node> NodeGroup::resolveMembers(const QList<Node> &nodes) const {
  QHash<qint64, const Node *> byId;
  byId.reserve(nodes.size());
  for (const Node &node : nodes) {
    if (!byId.contains(node.id)) {
      // Stores addresses into the caller's list, which is valid only because that list is not
      // changed before the function returns.
      byId.insert(node.id, &node);
    }
  }
  QList<Node> members;
  QSet<qint64> seen;
  for (const qint64 nodeId : nodeIds) {
    if (seen.contains(nodeId)) {
      continue;
    }
    seen.insert(nodeId);
    if (const Node *node = byId.value(nodeId)) {
      members.append(*node);
    }
  }
  return members;
}

bool NodeGroup::isUsableHealthCheckUrl(const QString &url) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) {
    return false;
  }
  const QUrl parsed(trimmed, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !parsed.host().isEmpty();
}

QString NodeGroup::coreHealthCheckUrl() const {
  // The check trims before it parses, so the same trimming is needed here to hand over the text
  // that was checked.
  return isUsableHealthCheckUrl(healthCheckUrl) ? healthCheckUrl.trimmed() : defaultNodeProbeUrl();
}

// Zero and negative intervals give the default, while the stored value stays untouched: 0 yields
// kDefaultInterval, 1 stays 1.
qint64 NodeGroup::coreInterval() const { return interval >= 1 ? interval : kDefaultInterval; }

qint64 NodeGroup::coreTolerance() const { return tolerance >= 1 ? tolerance : kDefaultTolerance; }

// Returns the nodes without a subscription first, then one section per subscription in the given
// order. Repeated node ids and repeated subscription ids count once, at their first appearance, so
// a node is listed in one section at most.
QList<NodeGroupMemberSection> nodeGroupMemberSections(const QList<Node> &nodes,
                                                      const QList<NodeSubscription> &subscriptions,
                                                      NodeGroupMemberSort sort, bool successfulSubscriptionsOnly) {
  // The first subscription that lists a node owns it.
  QHash<qint64, qint64> owner;
  for (const NodeSubscription &subscription : subscriptions) {
    for (const qint64 nodeId : subscription.nodeIds) {
      if (!owner.contains(nodeId)) {
        owner.insert(nodeId, subscription.id);
      }
    }
  }
  QList<Node> own;
  bool hasOwn = false;
  QHash<qint64, QList<Node>> buckets;
  QSet<qint64> seenNodes;
  for (const Node &node : nodes) {
    if (seenNodes.contains(node.id)) {
      continue;
    }
    seenNodes.insert(node.id);
    const auto it = owner.constFind(node.id);
    // No subscription claims this node, so it goes to the leading section.
    if (it == owner.constEnd()) {
      own.append(node);
      hasOwn = true;
    } else {
      buckets[*it].append(node);
    }
  }

  QList<NodeGroupMemberSection> sections;
  if (hasOwn) {
    sections.append({std::nullopt, sortNodeGroupMembers(own, sort), false});
  }
  QSet<qint64> seenSubscriptions;
  for (const NodeSubscription &subscription : subscriptions) {
    if (seenSubscriptions.contains(subscription.id)) {
      continue;
    }
    seenSubscriptions.insert(subscription.id);
    const QList<Node> bucket = buckets.value(subscription.id);
    // Normally a subscription without nodes is left out. In successful-only mode it still gets a
    // section, possibly with an empty list.
    if (bucket.isEmpty() && !successfulSubscriptionsOnly) {
      continue;
    }
    QList<Node> listed;
    bool tested = false;
    for (const Node &node : bucket) {
      // Looks at every node of the bucket, before the filter below, so a section whose tests all
      // failed can be empty and still count as tested. A latency of 0 marks a node as tested but
      // does not pass the filter.
      if (node.connectionTestedAt || node.latencyMs >= 0) {
        tested = true;
      }
      if (!successfulSubscriptionsOnly || node.latencyMs > 0) {
        listed.append(node);
      }
    }
    // The filter used latencyMs whatever the sort is; the chosen sort only orders what is left.
    sections.append({subscription, sortNodeGroupMembers(listed, sort), tested});
  }
  return sections;
}

QList<Node> sortNodeGroupMembers(const QList<Node> &nodes, NodeGroupMemberSort sort) {
  QList<Node> sorted = nodes;
  if (sort == NodeGroupMemberSort::original) {
    return sorted;
  }
  // Only figures above 0 are measurements; the rest go to the end. Latencies 0, 80, -1, 30 become
  // 30, 80, 0, -1. Two nodes without a measurement compare as equal, and the stable sort keeps
  // those in their original order.
  std::stable_sort(sorted.begin(), sorted.end(), [sort](const Node &a, const Node &b) {
    const int left = latencyOf(a, sort);
    const int right = latencyOf(b, sort);
    if (left > 0 && right > 0) {
      return left < right;
    }
    return left > 0 && right <= 0;
  });
  return sorted;
}

} // namespace zarv
