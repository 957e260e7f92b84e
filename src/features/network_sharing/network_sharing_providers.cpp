#include "features/network_sharing/network_sharing_providers.h"

#include "base/container/app_container.h"
#include "features/network_sharing/services/network_sharing_service.h"

namespace zarv {

void registerNetworkSharingProviders(AppContainer &container) {
  container.registerProvider<NetworkSharingProviderKey>(
      [](AppContainer &) { return std::make_unique<NetworkSharingService>(); });
}

NetworkSharingService &networkSharingProvider(AppContainer &container) {
  return container.get<NetworkSharingProviderKey>();
}

} // namespace zarv
