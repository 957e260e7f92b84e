#include "features/traffic/traffic_providers.h"

#include "base/async/clock.h"
#include "base/container/app_container.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/services/connections_service.h"
#include "features/traffic/services/traffic_recorder.h"
#include "mihomo/mihomo_providers.h"

namespace zarv {

void registerTrafficProviders(AppContainer &container) {
  container.registerProvider<TrafficRecorderProviderKey>([](AppContainer &) { return std::make_unique<TrafficRecorder>(); });
  container.registerProvider<TrafficSummaryProviderKey>(
      [](AppContainer &) { return std::make_unique<TrafficSummaryNotifier>(Clock::system(), nullptr); });
  container.registerProvider<ConnectionsServiceProviderKey>([](AppContainer &c) {
    return std::make_unique<ConnectionsService>(mihomoControllerApiProvider(c), processScannerProvider(c),
                                                Clock::system());
  });
}

TrafficRecorder &trafficRecorderProvider(AppContainer &container) { return container.get<TrafficRecorderProviderKey>(); }
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container) {
  return container.get<TrafficSummaryProviderKey>();
}

} // namespace zarv

namespace zarv {
ConnectionsService &connectionsServiceProvider(AppContainer &container) {
  return container.get<ConnectionsServiceProviderKey>();
}
} // namespace zarv
