#pragma once

// The home page's own providers: the machine's LAN addresses for the
// listener strip, loaded once and refreshed on request.

namespace zarv {

class AppContainer;
class LanProxyAddressesNotifier;

struct LanProxyAddressesProviderKey {
  using Type = LanProxyAddressesNotifier;
  static constexpr const char *name = "lanProxyAddressesProvider";
};

void registerHomeProviders(AppContainer &container);

LanProxyAddressesNotifier &lanProxyAddressesProvider(AppContainer &container);

} // namespace zarv
