#pragma once

// Updates: the update check, download and installation service and the one
// update task.

namespace zarv {

class AppContainer;
class AppUpdater;
class UpdateConnectionGuard;
class UpdateManager;

struct AppUpdaterProviderKey {
  using Type = AppUpdater;
  static constexpr const char *name = "appUpdaterProvider";
};
// The connection record and core stop around an AppImage installation.
struct UpdateConnectionGuardProviderKey {
  using Type = UpdateConnectionGuard;
  static constexpr const char *name = "updateConnectionGuardProvider";
};
struct UpdateManagerProviderKey {
  using Type = UpdateManager;
  static constexpr const char *name = "updateManagerProvider";
};

void registerUpdatesProviders(AppContainer &container);

AppUpdater &appUpdaterProvider(AppContainer &container);
UpdateConnectionGuard &updateConnectionGuardProvider(AppContainer &container);
UpdateManager &updateManagerProvider(AppContainer &container);

} // namespace zarv
