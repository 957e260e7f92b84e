#include "features/nodes/nodes_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/nodes/providers/node_list_summary.h"

namespace zarv {

void registerNodesProviders(AppContainer &container) {
  container.registerProvider<NodeListSummaryProviderKey>(
      [](AppContainer &c) { return std::make_unique<NodeListSummary>(&nodesCacheProvider(c)); });
}

NodeListSummary &nodeListSummaryProvider(AppContainer &container) {
  return container.get<NodeListSummaryProviderKey>();
}

} // namespace zarv
