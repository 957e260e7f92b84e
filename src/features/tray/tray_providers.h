#pragma once

// The tray icon with its menu, and the menu's automatic refresh.

namespace zarv {

class AppContainer;
class TrayAutoRefresh;
class TrayService;

struct TrayServiceProviderKey {
  using Type = TrayService;
  static constexpr const char *name = "trayServiceProvider";
};
struct TrayAutoRefreshProviderKey {
  using Type = TrayAutoRefresh;
  static constexpr const char *name = "trayAutoRefreshProvider";
};

void registerTrayProviders(AppContainer &container);

TrayService &trayServiceProvider(AppContainer &container);
TrayAutoRefresh &trayAutoRefreshProvider(AppContainer &container);

} // namespace zarv
