/*
 * Turns the state of nodes, subscriptions and tests into what the nodes page shows: texts in the
 * user's language, filters, section lists, button states and table heights. The functions are free
 * and keep nothing between calls, so a result depends on the arguments alone. nodesPageLists does
 * the heavy work: it filters the published list once, then splits it by membership into own nodes
 * and subscription sections. The other list helpers order those sections, decide which are open
 * and count their members. The texts choose their wording through pick.
 */
#include "features/nodes/providers/nodes_page_model.h"
#include "base/i18n/user_message.h"

#include "features/free_subscriptions/models/sidebar_free_import.h"
#include "features/nodes/providers/nodes_notifier.h"

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

// Both wordings are UTF-8 literals. The choice is left to BadgeText, so the page's texts follow
// the same language rule as the badges.
QString pick(const QString &language, const char *en, const char *zh) {
  return BadgeText{QString::fromUtf8(en), QString::fromUtf8(zh)}.in(language);
}


} // namespace

QString nodesCountsText(int total, int online, const QString &language) {
  return pick(language, "Total", "共") + QStringLiteral(" ") + QString::number(total) + QStringLiteral(" · ") +
         QString::number(online) + QStringLiteral(" ") + pick(language, "online", "在线");
}

QString nodesFooterText(int shown, int total, const QString &language) {
  return pick(language, "Showing", "显示") + QStringLiteral(" ") + QString::number(shown) + QStringLiteral(" / ") +
         pick(language, "Total", "共") + QStringLiteral(" ") + QString::number(total);
}

QString ownNodesTabTitle(int count, const QString &language) {
  return pick(language, "My nodes", "我的节点") + QStringLiteral(" (") + QString::number(count) + QStringLiteral(")");
}

QString subscriptionsTabTitle(int count, const QString &language) {
  return pick(language, "Subscriptions", "订阅节点") + QStringLiteral(" (") + QString::number(count) +
         QStringLiteral(")");
}

QString nodesFilterChipLabel(NodesFilterChip chip, const QString &language) {
  switch (chip) {
  case NodesFilterChip::all:
    return pick(language, "All", "全部");
  case NodesFilterChip::idc:
    return QStringLiteral("IDC");
  case NodesFilterChip::residential:
    return pick(language, "RES", "住宅");
  case NodesFilterChip::vless:
    return QStringLiteral("VLESS");
  case NodesFilterChip::trojan:
    return QStringLiteral("Trojan");
  case NodesFilterChip::hysteria2:
    return QStringLiteral("HY2");
  }
  // The switch has no default, so a compiler can warn about a chip added without a case; only a
  // value outside the enum gets here.
  return QString();
}

// The query plays no part: with a search text but no type or protocol, the "all" chip still counts
// as selected. An unset option compares unequal to any value, so the other chips need no extra
// check.
bool nodesFilterChipSelected(const NodesFilter &filter, NodesFilterChip chip) {
  switch (chip) {
  case NodesFilterChip::all:
    return !filter.ipType && !filter.protocol;
  case NodesFilterChip::idc:
    return filter.ipType == NodeIpType::idc;
  case NodesFilterChip::residential:
    return filter.ipType == NodeIpType::home;
  case NodesFilterChip::vless:
    return filter.protocol == NodeProtocol::vlessVision;
  case NodesFilterChip::trojan:
    return filter.protocol == NodeProtocol::trojan;
  case NodesFilterChip::hysteria2:
    return filter.protocol == NodeProtocol::hysteria2;
  }
  return false;
}

// Starts from an empty filter, so whatever the previous chip had set is dropped. With the query
// "hk" and protocol trojan, a click on idc gives "hk" with IP type idc and no protocol. A second
// click on the same chip gives the same filter again; it does not switch it off.
NodesFilter applyNodesFilterChip(const NodesFilter &filter, NodesFilterChip chip) {
  NodesFilter next;
  next.query = filter.query;
  switch (chip) {
  case NodesFilterChip::all:
    break;
  case NodesFilterChip::idc:
    next.ipType = NodeIpType::idc;
    break;
  case NodesFilterChip::residential:
    next.ipType = NodeIpType::home;
    break;
  case NodesFilterChip::vless:
    next.protocol = NodeProtocol::vlessVision;
    break;
  case NodesFilterChip::trojan:
    next.protocol = NodeProtocol::trojan;
    break;
  case NodesFilterChip::hysteria2:
    next.protocol = NodeProtocol::hysteria2;
    break;
  }
  return next;
}

// Both counters are written first and the mode then picks which to show, so a ping-only run of 10
// with 3 done has "Ping 3/10" and no connection part.
QString nodeTestProgressText(const NodeTestProgress &progress, const QString &language) {
  const QString total = QString::number(progress.total);
  const QString ping = QStringLiteral("Ping ") + QString::number(progress.pingCompleted) + QStringLiteral("/") + total;
  const QString connection = pick(language, "Connection", "真连接") + QStringLiteral(" ") +
                             QString::number(progress.connectionCompleted) + QStringLiteral("/") + total;
  QString mode;
  switch (progress.mode) {
  case NodeTestMode::both:
    mode = ping + QStringLiteral(" · ") + connection;
    break;
  case NodeTestMode::ping:
    mode = ping;
    break;
  case NodeTestMode::connection:
    mode = connection;
    break;
  }
  return pick(language, "Total", "共") + QStringLiteral(" ") + total + QStringLiteral(" · ") + mode +
         QStringLiteral(" · ") + QString::number(nodeTestProgressPercent(progress)) + QStringLiteral("%");
}

int nodeTestProgressPercent(const NodeTestProgress &progress) {
  // Rounds to the nearest whole percent, so a fraction of 0.126 gives 13. The clamp keeps the text
  // within 0 to 100 even if the counters run past the total.
  return std::clamp(static_cast<int>(std::lround(progress.fraction() * 100)), 0, 100);
}

QString freeImportBannerText(const SidebarFreeImportStatus &status, const QString &language) {
  switch (status.phase) {
  case SidebarFreeImportPhase::idle:
    break;
  case SidebarFreeImportPhase::waiting:
    return pick(language, "Waiting for the current check before testing the new subscription…",
                "等待当前节点检测结束，即将检测新订阅…");
  case SidebarFreeImportPhase::testing:
    return pick(language, "Testing the new subscription; you can keep using this page…",
                "正在检测新订阅节点，您可以继续操作页面…");
  case SidebarFreeImportPhase::complete:
    // A finished check has two wordings: with 3 of 10 reachable the line reads "3/10 nodes
    // available", while with none it advises a retry. The numbers go in after the language is
    // chosen, so each wording can place them freely.
    if (status.reachable > 0) {
      return pick(language,
                  "Check complete: {available}/{total} nodes available. Connect directly with the subscription.",
                  "检测完成：{available}/{total} 个节点可用，可以直接使用订阅连接。")
          .replace(QStringLiteral("{available}"), QString::number(status.reachable))
          .replace(QStringLiteral("{total}"), QString::number(status.total));
    }
    return pick(language, "Check complete: no node passed the connection test. Retry or import another subscription.",
                "检测完成：没有通过真连接检测的节点，请重试或导入其他订阅。");
  case SidebarFreeImportPhase::failed:
    return withReasonColon(pick(language, "Automatic check failed; retry from the subscription card",
                                "自动检测失败，请在订阅卡片中重试")) +
           (status.error ? userMessage(*status.error, language) : QString());
  }
  return QString();
}

QList<NodeSubscription> orderSubscriptions(const QList<NodeSubscription> &subscriptions,
                                           std::optional<qint64> requestedId, const QSet<qint64> &freeImportIds) {
  QList<NodeSubscription> requested;
  QList<NodeSubscription> imported;
  QList<NodeSubscription> rest;
  for (const NodeSubscription &subscription : subscriptions) {
    // The requested id is tested first, so a subscription that is also freshly imported lands in
    // one group only. For ids 1, 2, 3, 4 with 3 requested and 2 and 3 imported, the result is 3,
    // 2, 1, 4.
    if (requestedId && subscription.id == *requestedId) {
      requested.append(subscription);
    } else if (freeImportIds.contains(subscription.id)) {
      imported.append(subscription);
    } else {
      rest.append(subscription);
    }
  }
  return requested + imported + rest;
}

// A stored entry wins, even one that closes the first section. Without an entry the answer depends
// on the order passed in, so such a section can close when another one moves to the top.
bool subscriptionExpanded(const QHash<qint64, bool> &expanded, qint64 id, const QList<NodeSubscription> &ordered) {
  const auto entry = expanded.constFind(id);
  if (entry != expanded.constEnd()) {
    return *entry;
  }
  return !ordered.isEmpty() && ordered.first().id == id;
}

// Ids whose node is gone are skipped; an id listed twice counts twice.
int subscriptionMemberCount(const NodeSubscription &subscription, const QHash<qint64, int> &nodeIndex) {
  return static_cast<int>(std::count_if(subscription.nodeIds.begin(), subscription.nodeIds.end(),
                                        [&nodeIndex](qint64 id) { return nodeIndex.contains(id); }));
}

// Walks the member ids, not the node list, which is what keeps the stored order. The index must
// have been made from this same allNodes, as its positions are used directly. An empty filteredIds
// means that nothing passes, not that there is no filter.
QList<Node> subscriptionSectionNodes(const NodeSubscription &subscription, const QList<Node> &allNodes,
                                     const QHash<qint64, int> &nodeIndex, const QSet<qint64> &filteredIds) {
  QList<Node> nodes;
  for (const qint64 id : subscription.nodeIds) {
    const auto found = nodeIndex.constFind(id);
    if (found != nodeIndex.constEnd() && filteredIds.contains(id)) {
      nodes.append(allNodes.at(*found));
    }
  }
  return nodes;
}

NodesPageLists nodesPageLists(const QList<Node> &all, const NodesFilter &filter,
                              const QList<NodeSubscription> &subscriptions) {
  NodesPageLists lists;
  lists.total = static_cast<int>(all.size());
  for (const Node &node : all) {
    lists.online += node.isOnline() ? 1 : 0;
  }
  // The ids of all subscriptions together: a node in two of them shows in both sections but is
  // left out of the user's own nodes once and for all.
  QSet<qint64> subscriptionIds;
  for (const NodeSubscription &subscription : subscriptions) {
    for (const qint64 id : subscription.nodeIds) {
      subscriptionIds.insert(id);
    }
  }
  // An empty filter passes the list as it is, shared, without a copy.
  const QList<Node> filtered = filterNodes(all, filter);
  // Without member ids there is nothing to split. The sections and member counts stay empty here,
  // even for subscriptions that exist, so a lookup by id must allow for a missing entry.
  if (subscriptionIds.isEmpty()) {
    lists.own = filtered;
    lists.ownTotal = lists.total;
    return lists;
  }
  for (const Node &node : filtered) {
    if (!subscriptionIds.contains(node.id)) {
      lists.own.append(node);
    }
  }
  // Counted over the full list, not the filtered one. With 5 nodes, 2 of them in subscriptions,
  // and a filter that lets 1 own node through, own holds 1 node and ownTotal is 3.
  for (const Node &node : all) {
    lists.ownTotal += subscriptionIds.contains(node.id) ? 0 : 1;
  }
  // Maps a node id to its position in `all`, so that each member is found without a search through
  // the list.
  QHash<qint64, int> index;
  index.reserve(all.size());
  for (int i = 0; i < all.size(); ++i) {
    index.insert(all[i].id, i);
  }
  // Filled only for a real filter. The membership test below asks filter.isEmpty() first, so an
  // empty set is not mistaken for "nothing passes".
  QSet<qint64> filteredIds;
  if (!filter.isEmpty()) {
    for (const Node &node : filtered) {
      filteredIds.insert(node.id);
    }
  }
  for (const NodeSubscription &subscription : subscriptions) {
    // The count ignores the filter, so it can be larger than the section's list.
    lists.memberCounts.insert(subscription.id, subscriptionMemberCount(subscription, index));
    QList<Node> members;
    for (const qint64 id : subscription.nodeIds) {
      const auto found = index.constFind(id);
      if (found != index.constEnd() && (filter.isEmpty() || filteredIds.contains(id))) {
        members.append(all.at(*found));
      }
    }
    lists.sections.insert(subscription.id, std::move(members));
  }
  return lists;
}

QString subscriptionUpdateText(const std::optional<QDateTime> &updatedAt, const QString &language) {
  if (!updatedAt) {
    return pick(language, "Never updated", "未刷新");
  }
  // Month, day, hour and minute are padded to two digits, so March becomes 03; the year is joined
  // as it is. The inserted values are digits only, so the chained arg calls cannot meet a marker
  // brought in by an earlier one.
  const QDateTime local = updatedAt->toLocalTime();
  return QString::number(local.date().year()) + QStringLiteral("-") +
         QStringLiteral("%1-%2 %3:%4")
             .arg(local.date().month(), 2, 10, QLatin1Char('0'))
             .arg(local.date().day(), 2, 10, QLatin1Char('0'))
             .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
             .arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

// Refresh and delete do not look at pageBusy, so they stay usable while the page is busy with
// something else. A test needs at least one existing member; connecting does not look at the
// count.
SubscriptionControls subscriptionControls(bool refreshing, bool testing, bool pageBusy, bool connectingThis,
                                          int memberCount) {
  SubscriptionControls controls;
  controls.connectEnabled = !refreshing && !testing && !pageBusy;
  controls.refreshEnabled = !testing && !connectingThis;
  controls.testEnabled = !refreshing && !pageBusy && !connectingThis && memberCount > 0;
  controls.deleteEnabled = !connectingThis;
  return controls;
}

int subscriptionTableHeight(int available, int subscriptions, int expanded) {
  constexpr int kMinimum = 72;
  // Also keeps the division below from running with no expanded section.
  if (expanded <= 0 || available < 0) {
    return kMinimum;
  }
  // With 600 available, 3 subscriptions and 2 expanded, 204 + 16 + 76 = 296 is taken, 304 is left
  // and each table gets 152. With 200 available the rest is negative and the minimum of 72
  // applies.
  const int left = available - (subscriptions * 68 + 16 + 38 * expanded);
  return std::max(kMinimum, left / expanded);
}

QString nodeTestResultText(const Node &node, const QString &language) {
  // A latency of zero or less reads as a timeout. The table's latency sort draws its line at the
  // same place.
  const auto value = [&language](int latency) {
    return latency > 0 ? QString::number(latency) + QStringLiteral("ms") : pick(language, "Timeout", "超时");
  };
  return pick(language, "Check complete", "检测完成") + QStringLiteral(": Ping ") + value(node.pingLatencyMs) +
         QStringLiteral(" · ") + pick(language, "Connection", "真连接") + QStringLiteral(" ") + value(node.latencyMs);
}

QString useNodeMessage(bool connected, const QString &name, const QString &language) {
  return (connected ? pick(language, "Connected to", "已连接到") : pick(language, "Switched to", "已切换到")) +
         QStringLiteral(" ") + quoted(name, language);
}

QString deleteNodesQuestion(const QList<Node> &nodes, const QString &language) {
  const QString undone = pick(language, "This cannot be undone.", "此操作不可撤销。");
  if (nodes.size() > 1) {
    return pick(language, "Delete the selected {count} nodes?", "确定要删除选中的 {count} 个节点？")
               .replace(QStringLiteral("{count}"), QString::number(nodes.size())) +
           QStringLiteral(" ") + undone;
  }
  // An empty list falls through to the wording for one node, with an empty name.
  const QString name = nodes.isEmpty() ? QString() : nodes.first().name;
  // The name goes in by plain replacement, so a name with "%1" or similar in it is not taken for a
  // marker.
  return pick(language, "Delete {name}?", "确定要删除{name}？").replace(QStringLiteral("{name}"), quoted(name, language)) +
         QStringLiteral(" ") + undone;
}

QString deleteSubscriptionQuestion(const QString &name, const QString &language) {
  return pick(language, "Delete the subscription {name} and its nodes?", "确定要删除订阅{name}及其中的节点吗？")
      .replace(QStringLiteral("{name}"), quoted(name, language));
}

QString copiedLinksText(int count, const QString &language) {
  // English carries a singular and a plural form around the bar; Chinese has one form for both.
  return pick(language, "Copied", "已复制") + QStringLiteral(" ") +
         pickPlural(count, QStringLiteral("%n node link|%n node links"), language, QStringLiteral("%n 个节点链接"));
}

std::optional<QString> joinNodeLinks(const QList<Node> &nodes) {
  if (nodes.isEmpty()) {
    return std::nullopt;
  }
  QStringList links;
  for (const Node &node : nodes) {
    // The first blank link drops the links collected so far, so a caller gets the links of all the
    // nodes or none, never a part that looks complete.
    if (node.link.isBlank()) {
      return std::nullopt;
    }
    links.append(node.link);
  }
  return links.join(QLatin1Char('\n'));
}

} // namespace zarv
