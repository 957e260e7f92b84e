#include "features/connect/connect_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/connect/providers/connection_ticker.h"
#include "features/connect/providers/dashboard_vm_source.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "platform/platform_providers.h"

namespace zarv {

void registerConnectProviders(AppContainer &container) {
  container.registerProvider<DesktopConnectionControllerProviderKey>([](AppContainer &c) {
    return std::make_unique<OfflineConnectionController>(appStorageProvider(c), systemProxyProvider(c));
  });
  container.registerProvider<ConnectionResumeStoreProviderKey>(
      [](AppContainer &) { return std::make_unique<ConnectionResumeStore>(); });
  container.registerProvider<DashboardVmProviderKey>(
      [](AppContainer &) { return std::make_unique<DashboardVmSource>(Clock::system()); });
  container.registerProvider<ConnectionTickerProviderKey>(
      [](AppContainer &) { return std::make_unique<ConnectionTicker>(Clock::system()); });
}

DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container) {
  return container.get<DesktopConnectionControllerProviderKey>();
}
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container) {
  return container.get<ConnectionResumeStoreProviderKey>();
}
DashboardVmSource &dashboardVmProvider(AppContainer &container) { return container.get<DashboardVmProviderKey>(); }
ConnectionTicker &connectionTickerProvider(AppContainer &container) {
  return container.get<ConnectionTickerProviderKey>();
}

} // namespace zarv
