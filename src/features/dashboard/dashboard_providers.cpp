/*
 * Ties the dashboard's shared objects to the container: one factory per key, and accessors that
 * fetch the object by that key. Each factory gathers its dependencies through accessors, so the
 * wiring between features is decided here and the classes themselves never see the container. The
 * node side flows from the feed into the selection notifier, and the dashboard model reads it from
 * there. Two factories also attach behaviour to what they build: the model dismisses failures on a
 * new outbound choice, and the chart history is emptied by a disconnect.
 */
#include "features/dashboard/dashboard_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/providers/connection_dashboard_feed.h"
#include "features/dashboard/providers/connection_ticker.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/dashboard/services/outlet_geo_service.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_providers.h"

namespace zarv {

// Stores factories under their key types; the accessors below rely on these registrations.
void registerDashboardProviders(AppContainer &container) {
  container.registerProvider<OutletGeoServiceProviderKey>([](AppContainer &c) {
    return std::make_unique<OutletGeoService>(OutletGeoService::servicesFrom(appStorageProvider(c)));
  });
  // The feed writes to the selection and to both identity notifiers passed here; the other
  // arguments are what it reads or listens to.
  container.registerProvider<ConnectionDashboardFeedProviderKey>([](AppContainer &c) {
    return std::make_unique<ConnectionDashboardFeed>(
        coreConnectionControllerProvider(c), nodesProvider(c), currentNodeIdProvider(c), subscriptionsProvider(c),
        activeProxyNodeIdsProvider(c), dashboardSelectionProvider(c), trafficNodeIdentitiesProvider(c),
        trafficNodeNameIdentitiesProvider(c),
        std::initializer_list<ValueNotifierBase *>{&currentNodeGroupIdProvider(c),
                                                   &currentFrontProxyNodeIdProvider(c),
                                                   &selectedSubscriptionKeyProvider(c)});
  });
  container.registerProvider<DashboardSelectionProviderKey>(
      [](AppContainer &) { return std::make_unique<DashboardSelectionNotifier>(); });
  // Takes the selection notifier that the feed fills; this factory does not itself fetch the feed.
  container.registerProvider<DashboardVmProviderKey>([](AppContainer &c) {
    auto vm = std::make_unique<DashboardVmNotifier>(DashboardVmNotifier::Sources{
        mihomoStateProvider(c), mihomoTrafficProvider(c), appStorageProvider(c), dashboardSelectionProvider(c),
        &activePolicyProvider(c), trafficSummaryProvider(c), Clock::system()});
    // Connecting before the return is sound because moving a unique_ptr hands over ownership
    // without moving the object, so the address held by the connections stays the same.
    dismissFailuresOnOutboundChoice(c, *vm);
    return vm;
  });
  container.registerProvider<TrafficHistoryProviderKey>([](AppContainer &c) {
    auto history = std::make_unique<TrafficHistoryNotifier>(mihomoTrafficProvider(c), mihomoControllerApiProvider(c),
                                                            Clock::system());
    // Looked up at the disconnect, so a history already disposed is left alone.
    AppContainer *scope = &c;
    // The reset is added when the history is built, so a disconnect before the first read has
    // nothing to clear. The callback holds the container rather than the history, and find() may
    // yield null.
    disconnectResetsProvider(c).push_back([scope] {
      if (TrafficHistoryNotifier *made = scope->find<TrafficHistoryProviderKey>()) {
        made->clear();
      }
    });
    return history;
  });
  container.registerProvider<ConnectionTickerProviderKey>(
      [](AppContainer &) { return std::make_unique<ConnectionTicker>(Clock::system()); });
}

// This accessor and those below return references to objects the container owns, so a caller must
// not delete them or keep them beyond the container's hold.
OutletGeoService &outletGeoServiceProvider(AppContainer &container) {
  return container.get<OutletGeoServiceProviderKey>();
}
ConnectionDashboardFeed &connectionDashboardFeedProvider(AppContainer &container) {
  return container.get<ConnectionDashboardFeedProviderKey>();
}
DashboardVmNotifier &dashboardVmProvider(AppContainer &container) { return container.get<DashboardVmProviderKey>(); }

// Reacts to the change signals alone, so a selection changed by code dismisses a failure just as a
// user's choice does.
void dismissFailuresOnOutboundChoice(AppContainer &container, DashboardVmNotifier &vm) {
  // A failure goes with the outbound it was tried with, as Home's failure
  // line does (see lastConnectFailureProvider).
  DashboardVmNotifier *made = &vm;
  const auto dismiss = [made] { made->dismissFailure(); };
  // The model is the context object of all three connections, so they end when it is destroyed and
  // the captured pointer is not used afterwards.
  QObject::connect(&currentNodeIdProvider(container), &CurrentNodeId::changed, made, dismiss);
  QObject::connect(&currentNodeGroupIdProvider(container), &ValueNotifierBase::changed, made, dismiss);
  QObject::connect(&selectedSubscriptionKeyProvider(container), &ValueNotifierBase::changed, made, dismiss);
}
DashboardSelectionNotifier &dashboardSelectionProvider(AppContainer &container) {
  return container.get<DashboardSelectionProviderKey>();
}
ConnectionTicker &connectionTickerProvider(AppContainer &container) {
  return container.get<ConnectionTickerProviderKey>();
}
TrafficHistoryNotifier &trafficHistoryProvider(AppContainer &container) {
  return container.get<TrafficHistoryProviderKey>();
}

} // namespace zarv
