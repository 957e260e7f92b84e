#pragma once

// Connection control: the controller start-up, the tray and the pages act
// through, the stored intent to be connected, and what the shell and the
// sidebar show of the connection.

namespace zarv {

class AppContainer;
class ConnectionResumeStore;
class ConnectionTicker;
class DashboardSelectionNotifier;
class DashboardVmNotifier;
class TrafficHistoryNotifier;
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
  using Type = DashboardVmNotifier;
  static constexpr const char *name = "dashboardVmProvider";
};
// The node side of the dashboard model (current node and group, node list,
// front proxy, subscription), filled by the owners of that selection.
struct DashboardSelectionProviderKey {
  using Type = DashboardSelectionNotifier;
  static constexpr const char *name = "dashboardSelectionProvider";
};
struct ConnectionTickerProviderKey {
  using Type = ConnectionTicker;
  static constexpr const char *name = "connectionTickerProvider";
};

// The live chart's last minute, split by route; sampled on every traffic
// sample of the core from its first read on.
struct TrafficHistoryProviderKey {
  using Type = TrafficHistoryNotifier;
  static constexpr const char *name = "trafficHistoryProvider";
};

void registerConnectProviders(AppContainer &container);

DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container);
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container);
DashboardVmNotifier &dashboardVmProvider(AppContainer &container);
DashboardSelectionNotifier &dashboardSelectionProvider(AppContainer &container);
ConnectionTicker &connectionTickerProvider(AppContainer &container);
TrafficHistoryNotifier &trafficHistoryProvider(AppContainer &container);

} // namespace zarv
