#include "features/dashboard/providers/connection_dashboard_feed.h"

#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"

namespace zarv {

ConnectionDashboardFeed::ConnectionDashboardFeed(CoreConnectionController &controller, NodesNotifier &nodes,
                                                 CurrentNodeId &currentNode, SubscriptionsNotifier &subscriptions,
                                                 ValueNotifier<QHash<QString, qint64>> &names,
                                                 DashboardSelectionNotifier &selection,
                                                 ValueNotifier<TrafficNodeIdentities> &identities,
                                                 std::initializer_list<ValueNotifierBase *> inputs, QObject *parent)
    : QObject(parent), m_controller(controller), m_nodes(nodes), m_selection(selection), m_identities(identities),
      m_names(names) {
  connect(&nodes, &NodesNotifier::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&currentNode, &CurrentNodeId::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&subscriptions, &SubscriptionsNotifier::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&names, &ValueNotifierBase::changed, this, &ConnectionDashboardFeed::refresh);
  for (ValueNotifierBase *input : inputs) {
    connect(input, &ValueNotifierBase::changed, this, &ConnectionDashboardFeed::refresh);
  }
  refresh();
}

void ConnectionDashboardFeed::refresh() {
  const QList<Node> &nodes = m_nodes.nodes();
  DashboardSelection selection;
  selection.nodes = nodes;
  selection.node = m_controller.currentNode();
  if (const std::optional<NodeGroup> group = m_controller.currentNodeGroup()) {
    DashboardNodeGroup entry;
    entry.id = group->id.value_or(0);
    entry.name = group->name;
    entry.memberIds = group->nodeIds;
    entry.strategyLabel = nodeGroupStrategyLabel(group->strategy);
    selection.group = entry;
  }
  if (const std::optional<qint64> front = m_controller.frontProxyNodeId()) {
    for (const Node &node : nodes) {
      if (node.id == *front) {
        selection.frontProxyNode = node;
      }
    }
  }
  if (const std::optional<NodeSubscription> subscription = m_controller.currentSubscription()) {
    selection.subscriptionName = subscription->name;
  }
  m_selection.setValue(std::move(selection));

  // Outbound names of the last document -> the nodes they were written for.
  TrafficNodeIdentities identities;
  const QHash<QString, qint64> &names = m_names.value();
  for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
    for (const Node &node : nodes) {
      if (node.id == it.value()) {
        identities.insert(it.key(), trafficNodeIdentity(node));
        break;
      }
    }
  }
  m_identities.setValue(std::move(identities));
}

} // namespace zarv
