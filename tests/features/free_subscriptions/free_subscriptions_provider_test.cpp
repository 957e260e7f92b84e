// The catalog provider's wiring: transport, settings box, keyring device id
// and the web API client; the flush at creation and every 120 s.
#include "base/api/api_host.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/secure_storage.h"
#include "features/auth/auth_providers.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "support/event_wait.h"
#include "support/free_service_fixture.h"
#include "support/keyring_test_support.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

class FreeProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    trustAuthority(standin);
    // The environment belongs to the whole process. It is set before a container exists, and
    // TearDown removes it so that it does not reach other tests.
    qputenv(ApiHost::kEnvironmentVariable, standin.origin().toString().toUtf8());
    standin.serveFreeService(testFreeService(
        settings, OrderedJson::parse(R"({"subscriptions": [{"id": 5, "name": "Free", "url": "https://s.example/f"}]})")));
    boxes = std::make_unique<BoxStore>(dir.path());
    boxes->openBox(box_names::settings);
    // The same id as install_id in the stored event below.
    keyring->entries[QStringLiteral("device_id")] = QStringLiteral("device-1");
    // One unsent event is in the box before the catalog exists. It gives the flush at creation
    // something to send, and the test without a key something that must stay.
    boxes->box(box_names::settings)
        ->put(QLatin1String(FreeSubscriptionCatalog::kOutboxKey),
              OrderedJson::parse(R"([{"subscription_id": 5, "platform": "linux", "install_id": "device-1", "event_id": "left-over", "node_count": 3}])"));
  }
  void TearDown() override { qunsetenv(ApiHost::kEnvironmentVariable); }

  // Registers the providers first and then overrides two of them. The settings are a parameter, so
  // a test can build the transport from a changed copy.
  std::unique_ptr<AppContainer> container(FreeServiceSettings own) {
    auto c = std::make_unique<AppContainer>(*boxes);
    registerBaseProviders(*c);
    registerAuthProviders(*c);
    registerFreeSubscriptionsProviders(*c, [](AppContainer &) { return SidebarFreeImportWorkflow::Functions{}; });
    c->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(keyring));
    c->overrideProvider<FreeTransportProviderKey>(std::make_unique<const ZarvFreeTransport>(own));
    return c;
  }

  // Members are initialised in this order, and settings takes its origin from standin, so standin
  // has to come first. Likewise boxes comes after dir and is destroyed before the folder is
  // removed.
  MakerApiStandin standin{MakerApiStandin::Transport::tlsTestAuthority};
  FreeServiceSettings settings = testFreeSettings(standin.origin());
  QTemporaryDir dir;
  std::unique_ptr<BoxStore> boxes;
  // Shared with the SecureStorage made in container(), so entries put here are the ones the
  // providers read.
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

} // namespace

TEST_F(FreeProviderTest, TheCatalogFlushesAtOnceAndEvery120Seconds) {
  auto c = container(settings);
  // Asking for the provider creates the catalog, and that starts the flush; the test itself does
  // not call flush().
  FreeSubscriptionCatalog &catalog = freeSubscriptionsProvider(*c);
  ASSERT_TRUE(standin.waitForRequests(QLatin1String(MakerApiStandin::kImportsPath), 1));
  EXPECT_TRUE(QTest::qWaitFor([&] { return catalog.outbox().isEmpty(); }, kEventWaitMs));
  EXPECT_EQ(standin.importEvents()[0]["event_id"], "left-over");
  // The timer is found by its object name among the catalog's children. Checking its interval
  // proves the 120 s period without waiting for it.
  const auto *timer = catalog.findChild<QTimer *>(QStringLiteral("free-outbox-flush"));
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 120000);

  waitForTask(catalog.refresh());
  ASSERT_EQ(catalog.entries().size(), 1);
  // The refreshed list must also be in the settings box, as this is where a later start reads its
  // cache.
  EXPECT_EQ(boxes->box(box_names::settings)->get(QLatin1String(FreeSubscriptionCatalog::kCatalogKey))->at(0)["id"], 5);
}

TEST_F(FreeProviderTest, WithoutAKeyTheCatalogIsUnavailableAndSendsNothing) {
  FreeServiceSettings none = settings;
  none.baseKey.clear();
  auto c = container(none);
  FreeSubscriptionCatalog &catalog = freeSubscriptionsProvider(*c);
  EXPECT_FALSE(catalog.available());
  waitForTask(catalog.refresh());
  waitForTask(catalog.flush());
  // A wrongly sent request would need a moment to arrive. Without this pause the check for no
  // requests could pass too early.
  QTest::qWait(100);
  EXPECT_TRUE(standin.requests().isEmpty());
  // The left-over event is kept and not dropped while the service is unavailable.
  EXPECT_EQ(catalog.outbox().size(), 1);
}
