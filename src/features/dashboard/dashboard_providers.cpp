#include "features/dashboard/dashboard_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/dashboard/services/outlet_geo_service.h"

namespace zarv {

void registerDashboardProviders(AppContainer &container) {
  container.registerProvider<OutletGeoServiceProviderKey>([](AppContainer &c) {
    return std::make_unique<OutletGeoService>(OutletGeoService::servicesFrom(appStorageProvider(c)));
  });
}

OutletGeoService &outletGeoServiceProvider(AppContainer &container) {
  return container.get<OutletGeoServiceProviderKey>();
}

} // namespace zarv
