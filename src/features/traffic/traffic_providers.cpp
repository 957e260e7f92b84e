#include "features/traffic/traffic_providers.h"

#include "base/async/clock.h"
#include "base/container/app_container.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "features/traffic/services/traffic_recorder.h"

namespace zarv {

void registerTrafficProviders(AppContainer &container) {
  container.registerProvider<TrafficRecorderProviderKey>([](AppContainer &) { return std::make_unique<TrafficRecorder>(); });
  container.registerProvider<TrafficSummaryProviderKey>(
      [](AppContainer &) { return std::make_unique<TrafficSummaryNotifier>(Clock::system(), nullptr); });
}

TrafficRecorder &trafficRecorderProvider(AppContainer &container) { return container.get<TrafficRecorderProviderKey>(); }
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container) {
  return container.get<TrafficSummaryProviderKey>();
}

} // namespace zarv
