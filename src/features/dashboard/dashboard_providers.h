#pragma once

// The home page's measuring services: the outlet geolocation shared by the
// world map for the life of the run (its caches and exit memory included).

namespace zarv {

class AppContainer;
class OutletGeoService;

struct OutletGeoServiceProviderKey {
  using Type = OutletGeoService;
  static constexpr const char *name = "outletGeoServiceProvider";
};

void registerDashboardProviders(AppContainer &container);

OutletGeoService &outletGeoServiceProvider(AppContainer &container);

} // namespace zarv
