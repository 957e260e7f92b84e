#pragma once

// The operating system's providers: the desktop proxy, the core's file
// capabilities, network power and the installed-applications channel.

namespace zarv {

class AppContainer;
class LinuxAppsChannel;
class LinuxCorePermissions;
class NetworkPowerKeeper;
class SystemProxy;

struct SystemProxyProviderKey {
  using Type = SystemProxy;
  static constexpr const char *name = "systemProxyProvider";
};
struct CorePermissionsProviderKey {
  using Type = LinuxCorePermissions;
  static constexpr const char *name = "corePermissionsProvider";
};
struct LinuxAppsChannelProviderKey {
  using Type = LinuxAppsChannel;
  static constexpr const char *name = "linuxAppsChannelProvider";
};

void registerPlatformProviders(AppContainer &container);

SystemProxy &systemProxyProvider(AppContainer &container);
LinuxCorePermissions &corePermissionsProvider(AppContainer &container);
// None on Linux: only Windows keeps the network adapters awake.
NetworkPowerKeeper *networkPowerProvider(AppContainer &container);
LinuxAppsChannel &linuxAppsChannelProvider(AppContainer &container);

} // namespace zarv
