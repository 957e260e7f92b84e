#pragma once

// The tray icon with its menu, and the menu's automatic refresh.

#include <QString>

namespace zarv {

class AppContainer;
struct TrayMenuInputs;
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

// What the tray menu shows now, read from the providers.
TrayMenuInputs readTrayMenuInputs(AppContainer &container, const QString &assetRoot);

} // namespace zarv
