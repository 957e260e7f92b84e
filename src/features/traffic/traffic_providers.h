#pragma once

// The traffic record: its summary, and the recorder started by start-up.

namespace zarv {

class AppContainer;
class TrafficRecorder;
class TrafficSummaryNotifier;

struct TrafficRecorderProviderKey {
  using Type = TrafficRecorder;
  static constexpr const char *name = "trafficRecorderProvider";
};
struct TrafficSummaryProviderKey {
  using Type = TrafficSummaryNotifier;
  static constexpr const char *name = "trafficSummaryProvider";
};

void registerTrafficProviders(AppContainer &container);

TrafficRecorder &trafficRecorderProvider(AppContainer &container);
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container);

} // namespace zarv
