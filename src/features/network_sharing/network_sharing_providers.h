#pragma once

// Sharing this computer's network as the exit of the user's servers.

namespace zarv {

class AppContainer;
class NetworkSharingService;

struct NetworkSharingProviderKey {
  using Type = NetworkSharingService;
  static constexpr const char *name = "networkSharingProvider";
};

void registerNetworkSharingProviders(AppContainer &container);

NetworkSharingService &networkSharingProvider(AppContainer &container);
// Whether this build can offer this computer as a link's exit.
bool networkSharingSupportedProvider(AppContainer &container);

} // namespace zarv
