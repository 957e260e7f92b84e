#pragma once

// The traffic record: its summary, and the recorder started by start-up.

namespace zarv {

class AppContainer;
class TrafficRecorder;
class TrafficSummaryNotifier;
class ConnectionsService;

struct TrafficRecorderProviderKey {
  using Type = TrafficRecorder;
  static constexpr const char *name = "trafficRecorderProvider";
};
struct TrafficSummaryProviderKey {
  using Type = TrafficSummaryNotifier;
  static constexpr const char *name = "trafficSummaryProvider";
};

// Built over the controller client and the process scanner.
struct ConnectionsServiceProviderKey {
  using Type = ConnectionsService;
  static constexpr const char *name = "connectionsServiceProvider";
};

void registerTrafficProviders(AppContainer &container);

TrafficRecorder &trafficRecorderProvider(AppContainer &container);
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container);
ConnectionsService &connectionsServiceProvider(AppContainer &container);

} // namespace zarv
