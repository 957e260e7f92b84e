/*
 * Wires the node-group objects and the subscription refresh scheduler into the container. Each
 * factory fetches what it depends on through the provider functions, so asking for one object
 * reaches the others it needs: the current group needs the group list and the selected id, and the
 * group list itself needs that id. The selected id depends on storage alone, which keeps the chain
 * free of cycles.
 */
#include "features/node_groups/node_groups_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"

#include <QCoroTask>

namespace zarv {
namespace {

// The subscription selected for connecting, as connection control stores it
// together with every change of its selection.
std::optional<QString> selectedSubscriptionSource(const AppStorage &storage) {
  try {
    return storage.get<QString>(QStringLiteral("selected_subscription_source"));
  } catch (const ZarvException &) {
    return std::nullopt; // not a text: nothing is selected
  }
}

} // namespace

void registerNodeGroupsProviders(AppContainer &container) {
  container.registerProvider<CurrentNodeGroupIdProviderKey>([](AppContainer &c) {
    return std::make_unique<CurrentNodeGroupId>(appStorageProvider(c).lastNodeGroupId());
  });
  container.registerProvider<NodeGroupsProviderKey>([](AppContainer &c) {
    // The notifier receives the address of the selected-id object, so that object has to stay
    // alive as long as the notifier uses it.
    return std::make_unique<NodeGroupsNotifier>(appStorageProvider(c), nodesCacheProvider(c), subscriptionsProvider(c),
                                                &currentNodeGroupIdProvider(c));
  });
  container.registerProvider<CurrentNodeGroupProviderKey>([](AppContainer &c) {
    return std::make_unique<CurrentNodeGroup>(currentNodeGroupIdProvider(c), nodeGroupsProvider(c));
  });
  container.registerProvider<SubscriptionRefreshSchedulerProviderKey>([](AppContainer &c) {
    SubscriptionsNotifier *subscriptions = &subscriptionsProvider(c);
    auto scheduler = std::make_unique<SubscriptionRefreshScheduler>(
        [&c]() -> QCoro::Task<QList<SubscriptionRefreshEntry>> {
          // Groups, subscriptions and the stored selection are looked up on each call, not
          // captured once, so a later change shows in the next list of entries. The closure holds
          // the container by reference and must not be called after the container is gone.
          co_return subscriptionRefreshEntries(nodeGroupsProvider(c), subscriptionsProvider(c),
                                               selectedSubscriptionSource(appStorageProvider(c)));
        },
        [subscriptions](QString id) { return subscriptions->refreshSubscription(id.toLongLong()); },
        Clock::system());
    // Started before it is handed over, so whoever first asks for the scheduler gets a running one
    // and need not call start.
    scheduler->start();
    return scheduler;
  });
}

NodeGroupsNotifier &nodeGroupsProvider(AppContainer &container) { return container.get<NodeGroupsProviderKey>(); }

CurrentNodeGroupId &currentNodeGroupIdProvider(AppContainer &container) {
  return container.get<CurrentNodeGroupIdProviderKey>();
}

CurrentNodeGroup &currentNodeGroupProvider(AppContainer &container) {
  return container.get<CurrentNodeGroupProviderKey>();
}

SubscriptionRefreshScheduler &subscriptionRefreshSchedulerProvider(AppContainer &container) {
  return container.get<SubscriptionRefreshSchedulerProviderKey>();
}

} // namespace zarv
