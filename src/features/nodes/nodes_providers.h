#pragma once

// The node lists as the sidebar counts them.

namespace zarv {

class AppContainer;
class NodeListSummary;

struct NodeListSummaryProviderKey {
  using Type = NodeListSummary;
  static constexpr const char *name = "nodeListSummaryProvider";
};

void registerNodesProviders(AppContainer &container);

NodeListSummary &nodeListSummaryProvider(AppContainer &container);

} // namespace zarv
