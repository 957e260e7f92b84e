#pragma once

// Connection control: the controller start-up, the tray and the pages act
// through, the stored intent to be connected, and what the shell and the
// sidebar show of the connection.

namespace zarv {

class AppContainer;
class ConnectionResumeStore;
class ConnectionTicker;
class DashboardVmSource;
class DesktopConnectionController;

struct DesktopConnectionControllerProviderKey {
  using Type = DesktopConnectionController;
  static constexpr const char *name = "desktopConnectionControllerProvider";
};
struct ConnectionResumeStoreProviderKey {
  using Type = ConnectionResumeStore;
  static constexpr const char *name = "connectionResumeStoreProvider";
};
struct DashboardVmProviderKey {
  using Type = DashboardVmSource;
  static constexpr const char *name = "dashboardVmProvider";
};
struct ConnectionTickerProviderKey {
  using Type = ConnectionTicker;
  static constexpr const char *name = "connectionTickerProvider";
};

void registerConnectProviders(AppContainer &container);

DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container);
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container);
DashboardVmSource &dashboardVmProvider(AppContainer &container);
ConnectionTicker &connectionTickerProvider(AppContainer &container);

} // namespace zarv
