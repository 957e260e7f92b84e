/*
 * Registers the notifier for the machine's LAN addresses with the container and hands it out;
 * registration has to come before the first lookup.
 */
#include "features/home/home_providers.h"

#include "base/container/app_container.h"
#include "features/connect/connect_providers.h"
#include "features/home/providers/lan_proxy_addresses_notifier.h"

#include <QCoroTask>

namespace zarv {

void registerHomeProviders(AppContainer &container) {
  container.registerProvider<LanProxyAddressesProviderKey>([](AppContainer &c) {
    // The loader is looked up in the container at each load, not once when the notifier is made.
    AppContainer *scope = &c;
    // Through the controller's loader, so both see the same addresses.
    return std::make_unique<LanProxyAddressesNotifier>([scope] { return lanProxyAddressLoaderProvider(*scope)(); });
  });
}

LanProxyAddressesNotifier &lanProxyAddressesProvider(AppContainer &container) {
  return container.get<LanProxyAddressesProviderKey>();
}

} // namespace zarv
