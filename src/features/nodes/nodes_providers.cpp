/*
 * Registers the factories that wire the node features together and offers a typed accessor for
 * each. Factories fetch what they depend on through the same accessors, so asking for the filter
 * leads to the nodes notifier, and from there to the nodes service, the cache and the country
 * resolver. The service receives callbacks that hold the container by reference, so the container
 * must outlive it.
 */
#include "features/nodes/nodes_providers.h"

#include "base/api/free_sender.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/app_storage.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/nodes_service.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

namespace zarv {
void registerNodesProviders(AppContainer &container) {
  container.registerProvider<NodeCountryResolverProviderKey>(
      [](AppContainer &) { return std::make_unique<NodeCountryResolver>(); });
  container.registerProvider<NodesServiceProviderKey>([](AppContainer &c) {
    NodesService::Options options;
    // Evaluated once, when the service is made, whereas the callbacks below ask again on each
    // call.
    options.mixedPort = appStorageProvider(c).mihomoMixedPort();
    // Looked up without creating it: no bridge means no connected core.
    options.coreConnected = [&c] {
      // Runs at the time of the question, so a bridge that appears or connects later is noticed
      // without making the service anew.
      const MihomoBridge *bridge = c.find<MihomoBridgeProviderKey>();
      return bridge != nullptr && bridge->state().status == MihomoStatus::connected;
    };
    // Node tests start a private instance of the same core the runtime
    // would start.
    options.coreExecutable = [&c] { return mihomoBridgeProvider(c).executablePath(); };
    // Managed free-subscription URLs are fetched through the free service's
    // secure transport, each request over the downloader's current client.
    options.managed.isManagedUrl = [](const QString &url) { return ZarvFreeTransport::isManagedUrl(url); };
    // Both parameters are taken by value: a coroutine keeps them in its own frame, while
    // references could dangle once the caller moves on during a suspension.
    options.managed.fetchVerified = [](QString url, ManagedSubscriptionSender send) -> QCoro::Task<QString> {
      const FreeSender freeSend = [send](QByteArray method, QUrl requestUrl, FreeHeaders headers,
                                         QByteArray body) -> QCoro::Task<FreeSecureResponse> {
        // Adapts one sender signature to the other; of the answer, just the status code and the
        // body are passed on.
        const ManagedSubscriptionResponse answer =
            co_await send(std::move(method), std::move(requestUrl), std::move(headers), std::move(body));
        co_return FreeSecureResponse{answer.statusCode, answer.body};
      };
      // Awaited here instead of returning the inner task, because freeSend lives in this frame and
      // has to last until the fetch has finished.
      co_return co_await ZarvFreeTransport::instance().fetchVerified(std::move(url), freeSend);
    };
    return std::make_unique<NodesService>(nodesCacheProvider(c), &nodeCountryResolverProvider(c), std::move(options));
  });
  container.registerProvider<CurrentNodeIdProviderKey>(
      [](AppContainer &c) { return std::make_unique<CurrentNodeId>(appStorageProvider(c).lastNodeId()); });
  container.registerProvider<NodesProviderKey>([](AppContainer &c) {
    // The load is posted, not started here: at this point the container has not yet received the
    // notifier, and whoever asked for it has had no chance to connect to it.
    auto notifier = std::make_unique<NodesNotifier>(nodesServiceProvider(c), nodesCacheProvider(c),
                                                    &appStorageProvider(c), &currentNodeIdProvider(c));
    QPointer<NodesNotifier> target(notifier.get());
    // The notifier is also the timer's context object, so the call is dropped if the notifier is
    // destroyed first. Moving the unique_ptr out on return does not change the address that target
    // holds.
    QTimer::singleShot(0, notifier.get(), [target] {
      if (target) {
        runDetached(target->build(), QStringLiteral("Node list load"));
      }
    });
    return notifier;
  });
  // Depends on the nodes notifier, so asking for the subscriptions also asks for the node list.
  container.registerProvider<SubscriptionsProviderKey>([](AppContainer &c) {
    return std::make_unique<SubscriptionsNotifier>(nodesServiceProvider(c), nodesCacheProvider(c), nodesProvider(c));
  });
  container.registerProvider<NodesFilterProviderKey>(
      [](AppContainer &c) { return std::make_unique<NodesFilterNotifier>(nodesProvider(c)); });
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

} // namespace zarv
