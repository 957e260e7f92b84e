#include "features/dashboard/providers/connection_dashboard_feed.h"

#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"

#include <optional>
#include <utility>

namespace zarv {

ConnectionDashboardFeed::ConnectionDashboardFeed(CoreConnectionController &controller, NodesNotifier &nodes,
                                                 CurrentNodeId &currentNode, SubscriptionsNotifier &subscriptions,
                                                 ValueNotifier<QHash<QString, qint64>> &names,
                                                 DashboardSelectionNotifier &selection,
                                                 ValueNotifier<TrafficNodeIdentities> &identities,
                                                 ValueNotifier<TrafficNodeIdentities> &nodeNameIdentities,
                                                 std::initializer_list<ValueNotifierBase *> inputs, QObject *parent)
    : QObject(parent), m_controller(controller), m_nodes(nodes), m_currentNode(currentNode), m_selection(selection),
      m_identities(identities), m_names(names), m_nodeNameIdentities(nodeNameIdentities) {
  connect(&nodes, &NodesNotifier::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&currentNode, &CurrentNodeId::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&subscriptions, &SubscriptionsNotifier::changed, this, &ConnectionDashboardFeed::refresh);
  connect(&names, &ValueNotifierBase::changed, this, &ConnectionDashboardFeed::refresh);
  for (ValueNotifierBase *input : inputs) {
    connect(input, &ValueNotifierBase::changed, this, &ConnectionDashboardFeed::refresh);
  }
  refresh();
}

namespace {

struct DashboardFeedValues {
  DashboardSelection selection;
  TrafficNodeIdentities identities;
  bool identitiesChanged = true;
};

// Everything is looked up by id in the published index: a refresh costs the
// group's members and the document's names, never a walk of the list.
DashboardFeedValues dashboardFeedValues(DashboardSelection selection, std::optional<qint64> currentNodeId,
                                        std::optional<qint64> frontProxyId, const QHash<QString, qint64> &names) {
  DashboardFeedValues values;
  const NodeListView &nodes = *selection.nodes;
  if (currentNodeId) {
    if (const Node *node = nodes.find(*currentNodeId)) {
      selection.node = *node;
    }
  }
  if (frontProxyId) {
    if (const Node *node = nodes.find(*frontProxyId)) {
      selection.frontProxyNode = *node;
    }
  }
  // Outbound names of the last document -> the nodes they were written for.
  for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
    if (const Node *node = nodes.find(it.value())) {
      values.identities.insert(it.key(), trafficNodeIdentity(*node));
    }
  }
  values.selection = std::move(selection);
  return values;
}

} // namespace

void ConnectionDashboardFeed::refreshNodeNames() {
  const std::shared_ptr<const NodeListView> view = m_nodes.view();
  if (!view || m_namedList.lock() == view) {
    return;
  }
  m_namedList = view;
  // The table has an entry per node: it is compared with the one in place
  // where it is made, and the one it replaces is freed on a worker, as
  // either on the window's thread kept a list of 128,000 waiting 50 ms.
  m_nodeNameWork.run(
      this, view->size() >= NodesNotifier::kViewOnWorkerFrom,
      [view, current = m_nodeNameIdentities.value()]() mutable -> std::optional<TrafficNodeIdentities> {
        const TrafficNodeIdentities before = std::exchange(current, TrafficNodeIdentities());
        TrafficNodeIdentities made = trafficNodeNameIdentities(view->nodes());
        if (made == before) {
          return std::nullopt;
        }
        return made;
      },
      [this](std::optional<TrafficNodeIdentities> identities) {
        if (identities) {
          releaseOnWorker(m_nodeNameIdentities.exchangeValue(std::move(*identities)));
        }
      },
      QStringLiteral("Traffic node names"));
}

void ConnectionDashboardFeed::refresh() {
  refreshNodeNames();
  DashboardSelection selection;
  selection.nodes = m_nodes.view();
  if (const std::optional<NodeGroup> group = m_controller.currentNodeGroup()) {
    DashboardNodeGroup entry;
    entry.id = group->id.value_or(0);
    entry.name = group->name;
    entry.memberIds = group->nodeIds;
    entry.strategyLabel = nodeGroupStrategyLabel(group->strategy);
    selection.group = entry;
  }
  if (const std::optional<NodeSubscription> subscription = m_controller.currentSubscription()) {
    selection.subscriptionName = subscription->name;
  }
  const QHash<QString, qint64> names = m_names.value();
  // The names of a document over a large subscription are many thousands:
  // then they are looked up on a worker.
  // (The identities are compared where they are made, as the node names.)
  // A subscription selected but gone chose no outlet: the node its last
  // connection used is not shown as one.
  const std::optional<qint64> currentNode =
      m_controller.subscriptionSelectionStale() ? std::nullopt : m_currentNode.id();
  m_work.run(
      this, names.size() >= NodesNotifier::kViewOnWorkerFrom,
      [selection = std::move(selection), current = currentNode, front = m_controller.frontProxyNodeId(),
       names, identities = m_identities.value()]() mutable {
        const TrafficNodeIdentities before = std::exchange(identities, TrafficNodeIdentities());
        DashboardFeedValues values = dashboardFeedValues(std::move(selection), current, front, names);
        values.identitiesChanged = values.identities != before;
        return values;
      },
      [this](DashboardFeedValues values) {
        m_selection.setValue(std::move(values.selection));
        if (values.identitiesChanged) {
          releaseOnWorker(m_identities.exchangeValue(std::move(values.identities)));
        } else {
          releaseOnWorker(std::move(values.identities));
        }
      },
      QStringLiteral("Dashboard node inputs"));
}

} // namespace zarv
