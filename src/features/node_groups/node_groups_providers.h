#pragma once

// The node groups, the selected node group, and the subscription refresh
// scheduler that keeps the subscriptions groups follow up to date.

namespace zarv {

class AppContainer;
class CurrentNodeGroup;
class CurrentNodeGroupId;
class NodeGroupsNotifier;
class SubscriptionRefreshScheduler;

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

void registerNodeGroupsProviders(AppContainer &container);

// The node groups, read at once from the settings box.
NodeGroupsNotifier &nodeGroupsProvider(AppContainer &container);
// Starts from the stored last node group id.
CurrentNodeGroupId &currentNodeGroupIdProvider(AppContainer &container);
CurrentNodeGroup &currentNodeGroupProvider(AppContainer &container);
// Refreshes the subscriptions that node groups follow or that are selected
// for connecting; started when first read, disposed with the container.
SubscriptionRefreshScheduler &subscriptionRefreshSchedulerProvider(AppContainer &container);

} // namespace zarv
