#pragma once

// The traffic recorder, started by start-up.

namespace zarv {

class AppContainer;
class TrafficRecorder;

struct TrafficRecorderProviderKey {
  using Type = TrafficRecorder;
  static constexpr const char *name = "trafficRecorderProvider";
};

void registerTrafficProviders(AppContainer &container);

TrafficRecorder &trafficRecorderProvider(AppContainer &container);

} // namespace zarv
