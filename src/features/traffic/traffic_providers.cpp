#include "features/traffic/traffic_providers.h"

#include "base/container/app_container.h"
#include "features/traffic/services/traffic_recorder.h"

namespace zarv {

void registerTrafficProviders(AppContainer &container) {
  container.registerProvider<TrafficRecorderProviderKey>([](AppContainer &) { return std::make_unique<TrafficRecorder>(); });
}

TrafficRecorder &trafficRecorderProvider(AppContainer &container) { return container.get<TrafficRecorderProviderKey>(); }

} // namespace zarv
