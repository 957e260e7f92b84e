#pragma once

// The nodes page's rules, apart from its widgets: the toolbar and footer
// texts, the filter chips, the test progress line, the free-import banner,
// the order and contents of the subscription sections, their controls'
// enablement and heights, the confirmation and result messages, and the
// check of a subscription URL.

#include "features/nodes/models/node.h"
#include "features/nodes/models/node_badges.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/providers/nodes_filter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace zarv {

struct NodeTestProgress;
struct SidebarFreeImportStatus;

// "Total 5 · 3 online".
QString nodesCountsText(int total, int online, const QString &language);
// "Showing 3 / Total 5".
QString nodesFooterText(int shown, int total, const QString &language);
// "My nodes (3)", "Subscriptions (2)".
QString ownNodesTabTitle(int count, const QString &language);
QString subscriptionsTabTitle(int count, const QString &language);

// The chips of the filter row, in their order.
enum class NodesFilterChip { all, idc, residential, vless, trojan, hysteria2 };
inline constexpr NodesFilterChip kNodesFilterChips[] = {NodesFilterChip::all,   NodesFilterChip::idc,
                                                        NodesFilterChip::residential, NodesFilterChip::vless,
                                                        NodesFilterChip::trojan, NodesFilterChip::hysteria2};
QString nodesFilterChipLabel(NodesFilterChip chip, const QString &language);
bool nodesFilterChipSelected(const NodesFilter &filter, NodesFilterChip chip);
// The filter after a click on the chip: one IP type or one protocol, the query kept.
NodesFilter applyNodesFilterChip(const NodesFilter &filter, NodesFilterChip chip);

// "Total 10 · Ping 3/10 · Connection 2/10 · 25%".
QString nodeTestProgressText(const NodeTestProgress &progress, const QString &language);
int nodeTestProgressPercent(const NodeTestProgress &progress);

// The banner line of a free import's check; empty while idle.
QString freeImportBannerText(const SidebarFreeImportStatus &status, const QString &language);

// The subscriptions in the order the second tab shows them: the requested
// one, then the freshly imported ones, then the rest, each group in list order.
QList<NodeSubscription> orderSubscriptions(const QList<NodeSubscription> &subscriptions,
                                           std::optional<qint64> requestedId, const QSet<qint64> &freeImportIds);
// A section without an entry is expanded only when it is the first one.
bool subscriptionExpanded(const QHash<qint64, bool> &expanded, qint64 id, const QList<NodeSubscription> &ordered);
// How many member ids name an existing node.
int subscriptionMemberCount(const NodeSubscription &subscription, const QHash<qint64, int> &nodeIndex);
// The members in stored order that exist and pass the filter.
QList<Node> subscriptionSectionNodes(const NodeSubscription &subscription, const QList<Node> &allNodes,
                                     const QHash<qint64, int> &nodeIndex, const QSet<qint64> &filteredIds);
// What the page shows of the published list: counted, filtered and split
// between the user's own nodes and the subscriptions' sections. The work
// grows with the list: for a large list it is done on a worker.
struct NodesPageLists {
  int total = 0;
  int online = 0;
  // The user's own nodes: filtered, and all of them.
  QList<Node> own;
  int ownTotal = 0;
  // By subscription id: the members that exist and pass the filter, and the
  // number of members that exist.
  QHash<qint64, QList<Node>> sections;
  QHash<qint64, int> memberCounts;
};
NodesPageLists nodesPageLists(const QList<Node> &all, const NodesFilter &filter,
                              const QList<NodeSubscription> &subscriptions);
// From this many nodes on, the page's lists are made on a worker.
inline constexpr qsizetype kNodesPageListsOnWorkerFrom = 2000;

// "Never updated", or the local time as 2025-03-07 09:05.
QString subscriptionUpdateText(const std::optional<QDateTime> &updatedAt, const QString &language);

struct SubscriptionControls {
  bool connectEnabled = false;
  bool refreshEnabled = false;
  bool testEnabled = false;
  bool deleteEnabled = false;
};
SubscriptionControls subscriptionControls(bool refreshing, bool testing, bool pageBusy, bool connectingThis,
                                          int memberCount);
// The height of each expanded section's table: what is left of `available`
// after every header, shared equally, at least 72. 72 with none expanded or
// with no bound (available < 0).
int subscriptionTableHeight(int available, int subscriptions, int expanded);

// "Check complete: Ping 42ms · Connection Timeout".
QString nodeTestResultText(const Node &node, const QString &language);
// "Connected to "N1"" or "Switched to "N1"".
QString useNodeMessage(bool connected, const QString &name, const QString &language);
// The delete dialog's question for one node (by name) or several (by count).
QString deleteNodesQuestion(const QList<Node> &nodes, const QString &language);
QString deleteSubscriptionQuestion(const QString &name, const QString &language);
// "Copied 3 node links".
QString copiedLinksText(int count, const QString &language);

// The links of the nodes joined by line feeds, in the order given; none for
// no nodes or when any link is blank.
std::optional<QString> joinNodeLinks(const QList<Node> &nodes);

} // namespace zarv
