#include "features/nodes/nodes_providers.h"

#include "base/api/free_sender.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/app_storage.h"
#include "features/nodes/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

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

void registerNodesProviders(AppContainer &container) {
  container.registerProvider<NodeCountryResolverProviderKey>(
      [](AppContainer &) { return std::make_unique<NodeCountryResolver>(); });
  container.registerProvider<NodesServiceProviderKey>([](AppContainer &c) {
    NodesService::Options options;
    options.mixedPort = appStorageProvider(c).mihomoMixedPort();
    // Looked up without creating it: no bridge means no connected core.
    options.coreConnected = [&c] {
      const MihomoBridge *bridge = c.find<MihomoBridgeProviderKey>();
      return bridge != nullptr && bridge->state().status == MihomoStatus::connected;
    };
    // Node tests start a private instance of the same core the runtime
    // would start.
    options.coreExecutable = [&c] { return mihomoBridgeProvider(c).executablePath(); };
    // Managed free-subscription URLs are fetched through the free service's
    // secure transport, each request over the downloader's current client.
    options.managed.isManagedUrl = [](const QString &url) { return ZarvFreeTransport::isManagedUrl(url); };
    options.managed.fetchVerified = [](QString url, ManagedSubscriptionSender send) -> QCoro::Task<QString> {
      const FreeSender freeSend = [send](QByteArray method, QUrl requestUrl, FreeHeaders headers,
                                         QByteArray body) -> QCoro::Task<FreeSecureResponse> {
        const ManagedSubscriptionResponse answer =
            co_await send(std::move(method), std::move(requestUrl), std::move(headers), std::move(body));
        co_return FreeSecureResponse{answer.statusCode, answer.body};
      };
      co_return co_await ZarvFreeTransport::instance().fetchVerified(std::move(url), freeSend);
    };
    return std::make_unique<NodesService>(nodesCacheProvider(c), &nodeCountryResolverProvider(c), std::move(options));
  });
  container.registerProvider<CurrentNodeIdProviderKey>(
      [](AppContainer &c) { return std::make_unique<CurrentNodeId>(appStorageProvider(c).lastNodeId()); });
  container.registerProvider<NodesProviderKey>([](AppContainer &c) {
    auto notifier = std::make_unique<NodesNotifier>(nodesServiceProvider(c), nodesCacheProvider(c),
                                                    &appStorageProvider(c), &currentNodeIdProvider(c));
    QPointer<NodesNotifier> target(notifier.get());
    QTimer::singleShot(0, notifier.get(), [target] {
      if (target) {
        runDetached(target->build(), QStringLiteral("Node list load"));
      }
    });
    return notifier;
  });
  container.registerProvider<SubscriptionsProviderKey>([](AppContainer &c) {
    return std::make_unique<SubscriptionsNotifier>(nodesServiceProvider(c), nodesCacheProvider(c), nodesProvider(c));
  });
  container.registerProvider<NodesFilterProviderKey>(
      [](AppContainer &c) { return std::make_unique<NodesFilterNotifier>(nodesProvider(c)); });
  container.registerProvider<CurrentNodeGroupIdProviderKey>([](AppContainer &c) {
    return std::make_unique<CurrentNodeGroupId>(appStorageProvider(c).lastNodeGroupId());
  });
  container.registerProvider<NodeGroupsProviderKey>([](AppContainer &c) {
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
          co_return subscriptionRefreshEntries(nodeGroupsProvider(c), subscriptionsProvider(c),
                                               selectedSubscriptionSource(appStorageProvider(c)));
        },
        [subscriptions](QString id) { return subscriptions->refreshSubscription(id.toLongLong()); },
        Clock::system());
    scheduler->start();
    return scheduler;
  });
}

NodeCountryResolver &nodeCountryResolverProvider(AppContainer &container) {
  return container.get<NodeCountryResolverProviderKey>();
}

NodesService &nodesServiceProvider(AppContainer &container) { return container.get<NodesServiceProviderKey>(); }

CurrentNodeId &currentNodeIdProvider(AppContainer &container) { return container.get<CurrentNodeIdProviderKey>(); }

NodesNotifier &nodesProvider(AppContainer &container) { return container.get<NodesProviderKey>(); }

SubscriptionsNotifier &subscriptionsProvider(AppContainer &container) {
  return container.get<SubscriptionsProviderKey>();
}

NodesFilterNotifier &nodesFilterProvider(AppContainer &container) { return container.get<NodesFilterProviderKey>(); }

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
