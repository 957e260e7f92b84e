/*
 * Tells the container how to build the parts of the traffic record and of the connections monitor,
 * and defines the accessors through which they are asked for. The factories fetch what they need
 * through the same accessors, so asking for one part brings in those beneath it: the filtered list
 * asks for the poller, the poller for the service, and the service for the controller client and
 * the process scanner. On the record side, the recorder and the summary are both given the one
 * store and the one revision notifier. A key has to be registered before its accessor is used.
 */
#include "features/traffic/traffic_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/providers/filtered_connections_notifier.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "features/traffic/services/connections_service.h"
#include "features/traffic/services/traffic_recorder.h"

#include <QCoroTask>
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"

namespace zarv {

void registerTrafficProviders(AppContainer &container) {
  container.registerProvider<TrafficUsageStoreProviderKey>(
      [](AppContainer &c) { return std::make_unique<TrafficUsageStore>(appStorageProvider(c), Clock::system()); });
  container.registerProvider<TrafficRevisionProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<int>>(0); });
  container.registerProvider<TrafficNodeIdentitiesProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<TrafficNodeIdentities>>(); });
  container.registerProvider<TrafficNodeNameIdentitiesProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<TrafficNodeIdentities>>(); });
  // The two identity notifiers have the same type, so swapping them would still compile: the names
  // of the applied configuration come first, those of the node list second.
  container.registerProvider<TrafficRecorderProviderKey>([](AppContainer &c) {
    return std::make_unique<TrafficRecorder>(mihomoControllerApiProvider(c), trafficUsageStoreProvider(c),
                                             trafficNodeIdentitiesProvider(c), trafficNodeNameIdentitiesProvider(c),
                                             trafficRevisionProvider(c), Clock::system());
  });
  container.registerProvider<TrafficSummaryProviderKey>([](AppContainer &c) {
    // Captured as a plain pointer and read again at each call, so the store has to outlive the
    // summary notifier.
    TrafficUsageStore *store = &trafficUsageStoreProvider(c);
    auto summary = std::make_unique<TrafficSummaryNotifier>(Clock::system(), [store] { return store->summary(); });
    // A raised revision is what makes the summary stale; without this connection it would not hear
    // of a recording or a ranking reset. The notifier is the receiver, so the connection ends with
    // it.
    QObject::connect(&trafficRevisionProvider(c), &ValueNotifierBase::changed, summary.get(),
                     &TrafficSummaryNotifier::invalidate);
    return summary;
  });
  container.registerProvider<ConnectionsServiceProviderKey>([](AppContainer &c) {
    return std::make_unique<ConnectionsService>(mihomoControllerApiProvider(c), processScannerProvider(c),
                                                Clock::system());
  });
  container.registerProvider<ConnectionsPausedProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<bool>>(false); });
  // Built as a ConnectionsFilterNotifier, but handed out by the accessor as the ValueNotifier of
  // the filter that the key names.
  container.registerProvider<ConnectionsFilterProviderKey>(
      [](AppContainer &) { return std::make_unique<ConnectionsFilterNotifier>(); });
  container.registerProvider<ConnectionsPollingProviderKey>([](AppContainer &c) {
    ConnectionsService *service = &connectionsServiceProvider(c);
    MihomoStateNotifier *state = &mihomoStateProvider(c);
    // The second function looks at the core's status at each call instead of fixing it now. The
    // service and the state are held as plain pointers and have to outlive the poller.
    auto poller = std::make_unique<ConnectionsPoller>(
        [service] { return service->fetchSnapshot(); }, connectionsPausedProvider(c), Clock::system(),
        [state] { return isMihomoRunning(state->value().status); });
    // Returning the unique_ptr moves only the ownership, so this address stays valid. Passing it
    // as the context object as well makes Qt drop the connection when the poller is destroyed,
    // before the lambda could use a dead pointer.
    ConnectionsPoller *raw = poller.get();
    QObject::connect(state, &MihomoStateNotifier::changed, raw, [raw] { raw->coreStateChanged(); });
    return poller;
  });
  container.registerProvider<FilteredConnectionsProviderKey>([](AppContainer &c) {
    return std::make_unique<FilteredConnectionsNotifier>(connectionsPollingProvider(c), connectionsFilterProvider(c));
  });
}

TrafficRecorder &trafficRecorderProvider(AppContainer &container) { return container.get<TrafficRecorderProviderKey>(); }
TrafficSummaryNotifier &trafficSummaryProvider(AppContainer &container) {
  return container.get<TrafficSummaryProviderKey>();
}
TrafficUsageStore &trafficUsageStoreProvider(AppContainer &container) {
  return container.get<TrafficUsageStoreProviderKey>();
}
ValueNotifier<int> &trafficRevisionProvider(AppContainer &container) {
  return container.get<TrafficRevisionProviderKey>();
}
ValueNotifier<TrafficNodeIdentities> &trafficNodeIdentitiesProvider(AppContainer &container) {
  return container.get<TrafficNodeIdentitiesProviderKey>();
}
ValueNotifier<TrafficNodeIdentities> &trafficNodeNameIdentitiesProvider(AppContainer &container) {
  return container.get<TrafficNodeNameIdentitiesProviderKey>();
}
ConnectionsService &connectionsServiceProvider(AppContainer &container) {
  return container.get<ConnectionsServiceProviderKey>();
}

} // namespace zarv

namespace zarv {

ConnectionsPoller &connectionsPollingProvider(AppContainer &container) {
  return container.get<ConnectionsPollingProviderKey>();
}
ValueNotifier<bool> &connectionsPausedProvider(AppContainer &container) {
  return container.get<ConnectionsPausedProviderKey>();
}
ValueNotifier<ConnectionsFilter> &connectionsFilterProvider(AppContainer &container) {
  return container.get<ConnectionsFilterProviderKey>();
}
FilteredConnectionsNotifier &filteredConnectionsProvider(AppContainer &container) {
  return container.get<FilteredConnectionsProviderKey>();
}

} // namespace zarv
