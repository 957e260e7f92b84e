/*
 * Wires the proxy-core services into the application container and gives typed accessors to fetch
 * them. The factories look up what they need through such accessors: the controller secret goes
 * into the controller API, the API goes into the bridge, and the bridge supplies the state and
 * traffic notifiers. The listener settings and the geo-data service depend on the application
 * storage instead.
 */
#include "mihomo/mihomo_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/app_storage.h"
#include "mihomo/geo_data_update_service.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_controller_secret.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "mihomo/traffic_stats_notifier.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/system_proxy.h"
#include "platform/platform_providers.h"

#include <QCoroTask>

namespace zarv {

void registerMihomoProviders(AppContainer &container) {
  // Code that needs the secret in use must read it through this provider:
  // generateMihomoControllerSecret() makes a new value at each call, which would not match the one
  // given to the controller API.
  container.registerProvider<MihomoControllerSecretProviderKey>(
      [](AppContainer &) { return std::make_unique<QString>(generateMihomoControllerSecret()); });
  container.registerProvider<MihomoControllerApiProviderKey>([](AppContainer &c) {
    const QString &secret = mihomoControllerSecretProvider(c);
    // The port is read from storage as the API object is built; nothing here passes on a later
    // change.
    return std::make_unique<MihomoControllerApi>(appStorageProvider(c).mihomoApiPort(), secret);
  });
  container.registerProvider<MihomoBridgeProviderKey>([](AppContainer &c) {
    // Held as pointers so that the closures below can copy them. Capturing these locals by
    // reference would leave the closures dangling once the factory returns. The objects themselves
    // must stay alive as long as the closures may be called.
    ConnectionLog *log = &connectionLogProvider(c);
    SystemProxy *proxy = &systemProxyProvider(c);
    LinuxCorePermissions *permissions = &corePermissionsProvider(c);
    MihomoBridge::Options options;
    options.tunAccess = [permissions](QString path) { return permissions->ensureTunAccess(std::move(path)); };
    return std::make_unique<MihomoBridge>(
        mihomoControllerApiProvider(c),
        [log](const QString &level, const QString &category, const QString &message) {
          log->record(level, category, message);
        },
        [proxy] { return proxy->disable(); }, options);
  });
  // The notifier belongs with the bridge, so the container gets a reference and no ownership.
  // Asking for it also asks for the bridge.
  container.registerUnownedProvider<MihomoStateProviderKey>(
      [](AppContainer &c) -> MihomoStateNotifier & { return mihomoBridgeProvider(c).stateNotifier(); });
  container.registerUnownedProvider<MihomoTrafficProviderKey>(
      [](AppContainer &c) -> TrafficStatsNotifier & { return mihomoBridgeProvider(c).trafficNotifier(); });
  container.registerProvider<ProxyListenerSettingsProviderKey>(
      [](AppContainer &c) { return std::make_unique<ProxyListenerSettingsNotifier>(appStorageProvider(c)); });
  container.registerProvider<GeoDataUpdateServiceProviderKey>(
      [](AppContainer &c) { return std::make_unique<GeoDataUpdateService>(appStorageProvider(c).mihomoMixedPort()); });
}

const QString &mihomoControllerSecretProvider(AppContainer &container) {
  return container.get<MihomoControllerSecretProviderKey>();
}
MihomoControllerApi &mihomoControllerApiProvider(AppContainer &container) {
  return container.get<MihomoControllerApiProviderKey>();
}
MihomoBridge &mihomoBridgeProvider(AppContainer &container) { return container.get<MihomoBridgeProviderKey>(); }
MihomoStateNotifier &mihomoStateProvider(AppContainer &container) { return container.get<MihomoStateProviderKey>(); }
TrafficStatsNotifier &mihomoTrafficProvider(AppContainer &container) {
  return container.get<MihomoTrafficProviderKey>();
}
ProxyListenerSettingsNotifier &proxyListenerSettingsProvider(AppContainer &container) {
  return container.get<ProxyListenerSettingsProviderKey>();
}
GeoDataUpdateService &geoDataUpdateServiceProvider(AppContainer &container) {
  return container.get<GeoDataUpdateServiceProviderKey>();
}

} // namespace zarv
