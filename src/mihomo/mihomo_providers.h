#pragma once

// The proxy core runtime's providers: the controller secret of this run
// (never stored or logged), the controller client built from
// "mihomo_api_port" and it, the bridge (the one owner of the running core)
// with its published state and traffic, the stored listener settings and the
// rule-data updater (proxy port read once).

class QString;

namespace zarv {

class AppContainer;
class GeoDataUpdateService;
class MihomoBridge;
class MihomoControllerApi;
class MihomoStateNotifier;
class ProxyListenerSettingsNotifier;
class TrafficStatsNotifier;

struct MihomoControllerSecretProviderKey {
  using Type = QString;
  static constexpr const char *name = "mihomoControllerSecretProvider";
};
struct MihomoControllerApiProviderKey {
  using Type = MihomoControllerApi;
  static constexpr const char *name = "mihomoControllerApiProvider";
};
struct MihomoBridgeProviderKey {
  using Type = MihomoBridge;
  static constexpr const char *name = "mihomoBridgeProvider";
};
struct MihomoStateProviderKey {
  using Type = MihomoStateNotifier;
  static constexpr const char *name = "mihomoStateProvider";
};
struct MihomoTrafficProviderKey {
  using Type = TrafficStatsNotifier;
  static constexpr const char *name = "mihomoTrafficProvider";
};
struct ProxyListenerSettingsProviderKey {
  using Type = ProxyListenerSettingsNotifier;
  static constexpr const char *name = "proxyListenerSettingsProvider";
};
struct GeoDataUpdateServiceProviderKey {
  using Type = GeoDataUpdateService;
  static constexpr const char *name = "geoDataUpdateServiceProvider";
};

void registerMihomoProviders(AppContainer &container);

const QString &mihomoControllerSecretProvider(AppContainer &container);
MihomoControllerApi &mihomoControllerApiProvider(AppContainer &container);
MihomoBridge &mihomoBridgeProvider(AppContainer &container);
MihomoStateNotifier &mihomoStateProvider(AppContainer &container);
TrafficStatsNotifier &mihomoTrafficProvider(AppContainer &container);
ProxyListenerSettingsNotifier &proxyListenerSettingsProvider(AppContainer &container);
GeoDataUpdateService &geoDataUpdateServiceProvider(AppContainer &container);

} // namespace zarv
