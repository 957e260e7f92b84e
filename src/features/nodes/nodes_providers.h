#pragma once

// The node store, the published node, subscription and node-group lists, the
// selected node and node group, the subscription refresh scheduler and the
// country resolver.

#include <optional>

namespace zarv {

class AppContainer;
class CurrentNodeGroup;
class CurrentNodeGroupId;
class CurrentNodeId;
class NodeCountryResolver;
class NodeGroupsNotifier;
class NodesFilterNotifier;
class NodesNotifier;
class NodesService;
class SubscriptionRefreshScheduler;
class SubscriptionsNotifier;

struct NodeCountryResolverProviderKey {
  using Type = NodeCountryResolver;
  static constexpr const char *name = "nodeCountryResolverProvider";
};
struct NodesServiceProviderKey {
  using Type = NodesService;
  static constexpr const char *name = "nodesServiceProvider";
};
struct CurrentNodeIdProviderKey {
  using Type = CurrentNodeId;
  static constexpr const char *name = "currentNodeIdProvider";
};
struct NodesProviderKey {
  using Type = NodesNotifier;
  static constexpr const char *name = "nodesProvider";
};
struct SubscriptionsProviderKey {
  using Type = SubscriptionsNotifier;
  static constexpr const char *name = "subscriptionsProvider";
};

struct NodesFilterProviderKey {
  using Type = NodesFilterNotifier;
  static constexpr const char *name = "nodesFilterProvider";
};

struct NodeGroupsProviderKey {
  using Type = NodeGroupsNotifier;
  static constexpr const char *name = "nodeGroupsProvider";
};
struct CurrentNodeGroupIdProviderKey {
  using Type = CurrentNodeGroupId;
  static constexpr const char *name = "currentNodeGroupIdProvider";
};
struct CurrentNodeGroupProviderKey {
  using Type = CurrentNodeGroup;
  static constexpr const char *name = "currentNodeGroupProvider";
};
struct SubscriptionRefreshSchedulerProviderKey {
  using Type = SubscriptionRefreshScheduler;
  static constexpr const char *name = "subscriptionRefreshSchedulerProvider";
};

void registerNodesProviders(AppContainer &container);

NodeCountryResolver &nodeCountryResolverProvider(AppContainer &container);
NodesService &nodesServiceProvider(AppContainer &container);
CurrentNodeId &currentNodeIdProvider(AppContainer &container);
// Its first load starts on the next turn of the event loop.
NodesNotifier &nodesProvider(AppContainer &container);
SubscriptionsNotifier &subscriptionsProvider(AppContainer &container);
// The nodes page's filter, the filtered list and the switch candidates.
NodesFilterNotifier &nodesFilterProvider(AppContainer &container);
// The node groups, read at once from the settings box.
NodeGroupsNotifier &nodeGroupsProvider(AppContainer &container);
// Starts from the stored last node group id.
CurrentNodeGroupId &currentNodeGroupIdProvider(AppContainer &container);
CurrentNodeGroup &currentNodeGroupProvider(AppContainer &container);
// Refreshes the subscriptions that node groups follow or that are selected
// for connecting; started when first read, disposed with the container.
SubscriptionRefreshScheduler &subscriptionRefreshSchedulerProvider(AppContainer &container);

} // namespace zarv
