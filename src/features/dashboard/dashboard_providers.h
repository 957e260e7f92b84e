#pragma once

// The home page's data: the dashboard model the home page, the sidebar and the
// tray show, the node side that feeds it, the connected-time ticker, the live
// chart's history, and the outlet geolocation shared by the world map for the
// life of the run (its caches and exit memory included).

namespace zarv {

class AppContainer;
class ConnectionDashboardFeed;
class ConnectionTicker;
class DashboardSelectionNotifier;
class DashboardVmNotifier;
class OutletGeoService;
class TrafficHistoryNotifier;

struct OutletGeoServiceProviderKey {
  using Type = OutletGeoService;
  static constexpr const char *name = "outletGeoServiceProvider";
};
// Fills the dashboard's node-side inputs and the traffic recorder's node
// identities from the selection and the last applied document.
struct ConnectionDashboardFeedProviderKey {
  using Type = ConnectionDashboardFeed;
  static constexpr const char *name = "connectionDashboardFeedProvider";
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
// sample of the core from its first read on, and emptied by a disconnect.
struct TrafficHistoryProviderKey {
  using Type = TrafficHistoryNotifier;
  static constexpr const char *name = "trafficHistoryProvider";
};

void registerDashboardProviders(AppContainer &container);

OutletGeoService &outletGeoServiceProvider(AppContainer &container);
ConnectionDashboardFeed &connectionDashboardFeedProvider(AppContainer &container);
DashboardVmNotifier &dashboardVmProvider(AppContainer &container);
// Lets `vm` dismiss the core's failure whenever the user chooses another
// node, node group or subscription, as Home's failure line goes then.
void dismissFailuresOnOutboundChoice(AppContainer &container, DashboardVmNotifier &vm);
DashboardSelectionNotifier &dashboardSelectionProvider(AppContainer &container);
ConnectionTicker &connectionTickerProvider(AppContainer &container);
TrafficHistoryNotifier &trafficHistoryProvider(AppContainer &container);

} // namespace zarv
