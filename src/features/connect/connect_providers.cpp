#include "features/connect/connect_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/connect/providers/connection_ticker.h"
#include "features/connect/providers/dashboard_vm_notifier.h"
#include "features/connect/providers/traffic_history.h"
#include "features/policy/policy_providers.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_providers.h"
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
  container.registerProvider<DashboardSelectionProviderKey>(
      [](AppContainer &) { return std::make_unique<DashboardSelectionNotifier>(); });
  container.registerProvider<DashboardVmProviderKey>([](AppContainer &c) {
    return std::make_unique<DashboardVmNotifier>(DashboardVmNotifier::Sources{
        mihomoStateProvider(c), mihomoTrafficProvider(c), appStorageProvider(c), dashboardSelectionProvider(c),
        &activePolicyProvider(c), trafficSummaryProvider(c), Clock::system()});
  });
  container.registerProvider<TrafficHistoryProviderKey>([](AppContainer &c) {
    return std::make_unique<TrafficHistoryNotifier>(mihomoTrafficProvider(c), mihomoControllerApiProvider(c),
                                                    Clock::system());
  });
  container.registerProvider<ConnectionTickerProviderKey>(
      [](AppContainer &) { return std::make_unique<ConnectionTicker>(Clock::system()); });
}

DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container) {
  return container.get<DesktopConnectionControllerProviderKey>();
}
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container) {
  return container.get<ConnectionResumeStoreProviderKey>();
}
DashboardVmNotifier &dashboardVmProvider(AppContainer &container) { return container.get<DashboardVmProviderKey>(); }
DashboardSelectionNotifier &dashboardSelectionProvider(AppContainer &container) {
  return container.get<DashboardSelectionProviderKey>();
}
ConnectionTicker &connectionTickerProvider(AppContainer &container) {
  return container.get<ConnectionTickerProviderKey>();
}

} // namespace zarv

namespace zarv {
TrafficHistoryNotifier &trafficHistoryProvider(AppContainer &container) {
  return container.get<TrafficHistoryProviderKey>();
}
} // namespace zarv
