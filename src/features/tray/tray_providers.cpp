#include "features/tray/tray_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "features/tray/services/tray_auto_refresh.h"
#include "features/tray/services/tray_backend.h"
#include "features/tray/services/tray_service.h"

namespace zarv {

void registerTrayProviders(AppContainer &container) {
  container.registerProvider<TrayServiceProviderKey>(
      [](AppContainer &) { return std::make_unique<TrayService>(TrayBackend::createDefault()); });
  container.registerProvider<TrayAutoRefreshProviderKey>([](AppContainer &c) {
    return std::make_unique<TrayAutoRefresh>(trayServiceProvider(c), appStorageProvider(c).box());
  });
}

TrayService &trayServiceProvider(AppContainer &container) { return container.get<TrayServiceProviderKey>(); }
TrayAutoRefresh &trayAutoRefreshProvider(AppContainer &container) {
  return container.get<TrayAutoRefreshProviderKey>();
}

} // namespace zarv
