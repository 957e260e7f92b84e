#pragma once

// Sharing the proxy with the local network.

namespace zarv {

class AppContainer;
class NetworkSharingService;

struct NetworkSharingProviderKey {
  using Type = NetworkSharingService;
  static constexpr const char *name = "networkSharingProvider";
};

void registerNetworkSharingProviders(AppContainer &container);

NetworkSharingService &networkSharingProvider(AppContainer &container);

} // namespace zarv
