/*
 * Wires the free-subscription objects into the application container and offers a typed getter for
 * each. The catalog is built from callbacks over the transport, the API client, the storage box
 * and the secure storage, so it needs none of those types itself. Its factory also starts event
 * delivery, once at creation and then from a timer. The callbacks keep plain pointers to the other
 * providers' objects, so those must outlive the catalog.
 */
#include "features/free_subscriptions/free_subscriptions_providers.h"

#include "base/api/api_client.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/state/value_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/secure_storage.h"
#include "features/auth/auth_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"

#include <QCoroTask>
#include <QTimer>

#include <nlohmann/json.hpp>

namespace zarv {

void registerFreeSubscriptionsProviders(
    AppContainer &container, std::function<SidebarFreeImportWorkflow::Functions(AppContainer &)> nodeAccess) {
  // Registered as unowned because instance() hands out a shared object by reference, which the
  // container must not destroy.
  container.registerUnownedProvider<FreeTransportProviderKey>(
      [](AppContainer &) -> const ZarvFreeTransport & { return ZarvFreeTransport::instance(); });
  container.registerProvider<FreeSubscriptionsProviderKey>([](AppContainer &c) {
    const ZarvFreeTransport *transport = &freeTransportProvider(c);
    ApiClient *api = &apiClientProvider(c);
    AppStorage *storage = &appStorageProvider(c);
    SecureStorage *secure = &secureStorageProvider(c);
    FreeSubscriptionCatalog::Functions functions;
    // Read once, when the catalog is created; unlike the callbacks below, it is not asked again
    // later.
    functions.available = transport->available();
    functions.fetch = [transport]() { return transport->catalog(); };
    // Import statistics never make the desktop ask for the keyring's password.
    functions.deviceId = [secure]() { return secure->deviceIdWithoutAsking(); };
    functions.read = [storage](const QString &key) { return storage->box()->get(key); };
    // Nothing is awaited here, so the put is done by the time the task completes. It is a
    // coroutine only to fit the asynchronous signature.
    functions.write = [storage](QString key, OrderedJson value) -> QCoro::Task<void> {
      storage->box()->put(key, value);
      co_return;
    };
    functions.sendEvent = [api](OrderedJson event) -> QCoro::Task<void> {
      // Delivered only when the answer's "data" is an object.
      const QString path = QLatin1String(FreeSubscriptionCatalog::kImportsPath);
      co_await api->post<ApiType::object>(path, event);
    };
    auto catalog = std::make_unique<FreeSubscriptionCatalog>(std::move(functions));
    // The timer and the detached flush need a pointer that stays usable after the unique_ptr is
    // returned. Moving the unique_ptr leaves the object at the same address.
    FreeSubscriptionCatalog *raw = catalog.get();
    runDetached(raw->flush(), QStringLiteral("Free import event delivery"));
    // The catalog is the timer's parent and the connection's context, so destroying the catalog
    // also ends the periodic flush.
    auto *timer = new QTimer(raw);
    timer->setObjectName(QStringLiteral("free-outbox-flush"));
    timer->setInterval(std::chrono::seconds(kFreeOutboxFlushSeconds));
    QObject::connect(timer, &QTimer::timeout, raw,
                     [raw] { runDetached(raw->flush(), QStringLiteral("Free import event delivery")); });
    timer->start();
    return catalog;
  });
  container.registerProvider<SidebarFreeImportProviderKey>([](AppContainer &) {
    return std::make_unique<ValueNotifier<std::optional<SidebarFreeImportRequest>>>(std::nullopt);
  });
  // nodeAccess is copied into the factory and called only when the workflow is created, so
  // registration itself does not touch the node providers.
  container.registerProvider<SidebarFreeImportWorkflowProviderKey>([nodeAccess](AppContainer &c) {
    return std::make_unique<SidebarFreeImportWorkflow>(nodeAccess(c), Clock::system());
  });
}

const ZarvFreeTransport &freeTransportProvider(AppContainer &container) {
  return container.get<FreeTransportProviderKey>();
}
FreeSubscriptionCatalog &freeSubscriptionsProvider(AppContainer &container) {
  return container.get<FreeSubscriptionsProviderKey>();
}
ValueNotifier<std::optional<SidebarFreeImportRequest>> &sidebarFreeImportProvider(AppContainer &container) {
  return container.get<SidebarFreeImportProviderKey>();
}
SidebarFreeImportWorkflow &sidebarFreeImportWorkflowProvider(AppContainer &container) {
  return container.get<SidebarFreeImportWorkflowProviderKey>();
}

} // namespace zarv
