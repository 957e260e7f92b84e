#pragma once

// The traffic record: the store, its revision, summary and the recorder
// started by start-up; the connection list service.

#include "base/state/value_notifier.h"
#include "features/traffic/services/traffic_usage_store.h"

namespace zarv {

class AppContainer;
class ConnectionsPoller;
class ConnectionsService;
class FilteredConnectionsNotifier;
struct ConnectionsFilter;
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
struct TrafficUsageStoreProviderKey {
  using Type = TrafficUsageStore;
  static constexpr const char *name = "trafficUsageStoreProvider";
};
// Raised after a recording that added traffic and after a ranking reset.
struct TrafficRevisionProviderKey {
  using Type = ValueNotifier<int>;
  static constexpr const char *name = "trafficRevisionProvider";
};
// Outbound name -> node of the configuration last applied; the apply fills it.
struct TrafficNodeIdentitiesProviderKey {
  using Type = ValueNotifier<TrafficNodeIdentities>;
  static constexpr const char *name = "trafficNodeIdentitiesProvider";
};
// Node name -> node, for every node of the list; kept by the dashboard feed.
struct TrafficNodeNameIdentitiesProviderKey {
  using Type = ValueNotifier<TrafficNodeIdentities>;
  static constexpr const char *name = "trafficNodeNameIdentitiesProvider";
};
// Built over the controller client and the process scanner.
struct ConnectionsServiceProviderKey {
  using Type = ConnectionsService;
  static constexpr const char *name = "connectionsServiceProvider";
};

// The connections monitor: the poll (started by the page's first showing,
// then running until shutdown), the pause flag and the filter, which outlive
// the page, and the filtered list with the counts by route.
struct ConnectionsPollingProviderKey {
  using Type = ConnectionsPoller;
  static constexpr const char *name = "connectionsPollingProvider";
};
struct ConnectionsPausedProviderKey {
  using Type = ValueNotifier<bool>;
  static constexpr const char *name = "connectionsPausedProvider";
};
struct ConnectionsFilterProviderKey {
  using Type = ValueNotifier<ConnectionsFilter>;
  static constexpr const char *name = "connectionsFilterProvider";
};
struct FilteredConnectionsProviderKey {
  using Type = FilteredConnectionsNotifier;
  static constexpr const char *name = "filteredConnectionsProvider";
};

void registerTrafficProviders(AppContainer &container);

TrafficRecorder &trafficRecorderProvider(AppContainer &container);
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container);
TrafficUsageStore &trafficUsageStoreProvider(AppContainer &container);
ValueNotifier<int> &trafficRevisionProvider(AppContainer &container);
ValueNotifier<TrafficNodeIdentities> &trafficNodeIdentitiesProvider(AppContainer &container);
ValueNotifier<TrafficNodeIdentities> &trafficNodeNameIdentitiesProvider(AppContainer &container);
ConnectionsService &connectionsServiceProvider(AppContainer &container);
ConnectionsPoller &connectionsPollingProvider(AppContainer &container);
ValueNotifier<bool> &connectionsPausedProvider(AppContainer &container);
ValueNotifier<ConnectionsFilter> &connectionsFilterProvider(AppContainer &container);
FilteredConnectionsNotifier &filteredConnectionsProvider(AppContainer &container);

} // namespace zarv
