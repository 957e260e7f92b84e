#pragma once

// The node store, the published node and subscription lists, the selected
// node and the country resolver.

#include <optional>

namespace zarv {

class AppContainer;
class CurrentNodeId;
class NodeCountryResolver;
class NodesFilterNotifier;
class NodesNotifier;
class NodesService;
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

void registerNodesProviders(AppContainer &container);

NodeCountryResolver &nodeCountryResolverProvider(AppContainer &container);
NodesService &nodesServiceProvider(AppContainer &container);
CurrentNodeId &currentNodeIdProvider(AppContainer &container);
// Its first load starts on the next turn of the event loop.
NodesNotifier &nodesProvider(AppContainer &container);
SubscriptionsNotifier &subscriptionsProvider(AppContainer &container);
// The nodes page's filter, the filtered list and the switch candidates.
NodesFilterNotifier &nodesFilterProvider(AppContainer &container);

} // namespace zarv
