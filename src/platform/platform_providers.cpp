/*
 * Tells the container how to make each platform service, under a key type that names the service's
 * type, and offers accessors that fetch it by the same key. Registration therefore has to come
 * before the first access. The proxy and permission services are given the same process runner.
 */
#include "platform/platform_providers.h"

#include "base/container/app_container.h"
#include "base/storage/application_support.h"
#include "platform/linux/linux_apps_channel.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/network_power_keeper.h"
#include "platform/linux/process_runner.h"

namespace zarv {

void registerPlatformProviders(AppContainer &container) {
  container.registerProvider<SystemProxyProviderKey>([](AppContainer &) {
    // The directory is handed over as a function, not as a path, so it is not looked up here.
    return std::make_unique<LinuxSystemProxy>(SystemProcessRunner::instance(), &applicationSupportDirectory);
  });
  container.registerProvider<CorePermissionsProviderKey>(
      [](AppContainer &) { return std::make_unique<LinuxCorePermissions>(SystemProcessRunner::instance()); });
  container.registerProvider<LinuxAppsChannelProviderKey>(
      [](AppContainer &) { return std::make_unique<LinuxAppsChannel>(); });
}

SystemProxy &systemProxyProvider(AppContainer &container) { return container.get<SystemProxyProviderKey>(); }
LinuxCorePermissions &corePermissionsProvider(AppContainer &container) {
  return container.get<CorePermissionsProviderKey>();
}
// Callers have to check this pointer for null, unlike the references the other accessors return.
NetworkPowerKeeper *networkPowerProvider(AppContainer &) { return nullptr; }
LinuxAppsChannel &linuxAppsChannelProvider(AppContainer &container) {
  return container.get<LinuxAppsChannelProviderKey>();
}

} // namespace zarv
