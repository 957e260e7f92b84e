#pragma once

// Keeps the dashboard's node-side inputs and the traffic recorder's node
// identities in step with connection control: the current node, group, front
// proxy and subscription, the node list, and the proxy names of the last
// applied document (so two nodes of one name are told apart). The node list
// also gives the recorder each node by its name, so that a core's traffic
// counts under its node from the first reading, before the names of its
// document are known.

#include "base/async/latest_on_worker.h"
#include "base/state/value_notifier.h"
#include "features/traffic/services/traffic_usage_store.h"

#include <QObject>

#include <memory>

namespace zarv {

class CurrentNodeId;
class DashboardSelectionNotifier;
class CoreConnectionController;
class NodeListView;
class NodesNotifier;
class SubscriptionsNotifier;

class ConnectionDashboardFeed : public QObject {
  Q_OBJECT
public:
  // `inputs`: the selection's other notifiers (group id, front proxy,
  // selected subscription); a change of any of them refreshes.
  ConnectionDashboardFeed(CoreConnectionController &controller, NodesNotifier &nodes, CurrentNodeId &currentNode,
                          SubscriptionsNotifier &subscriptions, ValueNotifier<QHash<QString, qint64>> &names,
                          DashboardSelectionNotifier &selection, ValueNotifier<TrafficNodeIdentities> &identities,
                          ValueNotifier<TrafficNodeIdentities> &nodeNameIdentities,
                          std::initializer_list<ValueNotifierBase *> inputs, QObject *parent = nullptr);

  // Publishes both values from the current inputs.
  void refresh();

private:
  // Node names -> identities, made anew only when the list is another one.
  void refreshNodeNames();

  CoreConnectionController &m_controller;
  NodesNotifier &m_nodes;
  CurrentNodeId &m_currentNode;
  DashboardSelectionNotifier &m_selection;
  ValueNotifier<TrafficNodeIdentities> &m_identities;
  ValueNotifier<QHash<QString, qint64>> &m_names;
  ValueNotifier<TrafficNodeIdentities> &m_nodeNameIdentities;
  std::weak_ptr<const NodeListView> m_namedList;
  LatestOnWorker m_work;
  LatestOnWorker m_nodeNameWork;
};

} // namespace zarv
