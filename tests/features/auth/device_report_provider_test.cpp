#include "base/api/api_client.h"
#include "base/api/api_exception.h"
#include "base/api/api_host.h"
#include "base/api/auth_state_notifier.h"
#include "base/api/auth_token_notifier.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/build_info.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "base/container/app_container.h"
#include "support/keyring_test_support.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/secure_storage.h"
#include "features/auth/providers/device_report_provider.h"
#include "features/auth/services/device_info_service.h"
#include "support/maker_api_standin.h"
#include "features/auth/services/device_report_scheduler.h"
#include "base/base_providers.h"
#include "features/auth/auth_providers.h"

#include <QCoroTask>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;
using zarv::test::FakeKeyring;
using zarv::test::MakerApiStandin;
using namespace std::chrono_literals;

namespace {

const QString kReportPath = QStringLiteral("/api/client/devices/report");
const QString kDeviceId = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f");

// Points the host setting at the stand-in for one test.
class HostSetting {
public:
  explicit HostSetting(const QUrl &origin) { qputenv(ApiHost::kEnvironmentVariable, origin.toString().toUtf8()); }
  ~HostSetting() { qunsetenv(ApiHost::kEnvironmentVariable); }
};

class DeviceReportWiring : public ::testing::Test {
protected:
  void SetUp() override {
    boxes = std::make_unique<BoxStore>(dir.path());
    boxes->openBox(box_names::settings);
    // With an id already stored the service has no need to create one, so the body sent can be
    // compared with a known value.
    keyring->entries[QStringLiteral("device_id")] = kDeviceId;
  }
  Box *settings() const { return boxes->box(box_names::settings); }

  QTemporaryDir dir;
  std::unique_ptr<BoxStore> boxes;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  MakerApiStandin standin;
  HostSetting host{standin.origin()};
};

} // namespace

// The report reaches the service on the scheduler's clock, and the schedule
// that follows is stored in the settings box.
TEST_F(DeviceReportWiring, ReportsReachTheServiceAndTheScheduleIsStored) {
  FakeClock clock(QDateTime::currentDateTimeUtc());
  SecureStorage storage(keyring);
  DeviceInfoService info(storage);
  auto scheduler = createDeviceReportScheduler(*boxes, info, deviceReportEndpoint(), clock);
  scheduler->start();
  // The record is read straight after start(), without running the event loop: the first due time
  // must be stored by the time start() returns.
  const auto firstDue = settings()->get(QString::fromLatin1(kDeviceActivityScheduleKey));
  ASSERT_TRUE(firstDue);
  const std::int64_t firstWait = (*firstDue)["next_at_ms"].get<std::int64_t>() - clock.nowUtc().toMSecsSinceEpoch();
  EXPECT_GE(firstWait, 0);
  EXPECT_LE(firstWait, 60'000);
  EXPECT_EQ((*firstDue)["failures"], 0);

  // Exactly to the due time: moving further would also run out the report's
  // 45 s limit on this clock while the real exchange is still going.
  clock.advance(std::chrono::milliseconds(firstWait));
  ASSERT_TRUE(standin.waitForRequests(kReportPath, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !scheduler->isSending(); }, test::kEventWaitMs));
  const OrderedJson sent = json::parse(standin.requests(kReportPath).front().body);
  EXPECT_EQ(sent["device_id"], kDeviceId.toStdString());
  EXPECT_EQ(sent["install_id"], kDeviceId.toStdString());
  EXPECT_EQ(sent["platform"], "linux");
  EXPECT_EQ(scheduler->failureCount(), 0);
  const OrderedJson afterSuccess = *settings()->get(QString::fromLatin1(kDeviceActivityScheduleKey));
  const std::int64_t wait = afterSuccess["next_at_ms"].get<std::int64_t>() - clock.nowUtc().toMSecsSinceEpoch();
  // After a success the wait lies between 14,400,000 and 28,800,000 ms. The draw is not fixed in
  // this test, so only the range can be checked.
  EXPECT_GE(wait, 4 * 3'600'000);
  EXPECT_LE(wait, 8 * 3'600'000);

  // The service refuses the next one: a failure shortens the wait.
  standin.reply("POST", kReportPath, MakerApiStandin::envelope(1, QStringLiteral("no"), nullptr));
  // The refusal must be set before this step, since moving the clock to the due time starts the
  // second report.
  clock.advance(std::chrono::milliseconds(wait));
  ASSERT_TRUE(standin.waitForRequests(kReportPath, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler->failureCount() == 1; }, test::kEventWaitMs));
  const OrderedJson afterFailure = *settings()->get(QString::fromLatin1(kDeviceActivityScheduleKey));
  EXPECT_EQ(afterFailure["failures"], 1);
  const std::int64_t retry = afterFailure["next_at_ms"].get<std::int64_t>() - clock.nowUtc().toMSecsSinceEpoch();
  // One failure means a base of 15 minutes, or 900,000 ms, spread by 20 % either way: 720,000 to
  // 1,080,000.
  EXPECT_GE(retry, 720'000);
  EXPECT_LE(retry, 1'080'000);
}

TEST_F(DeviceReportWiring, AClosedSettingsBoxIsNeitherReadNorWritten) {
  // The 5 is a marker: had the closed box been read, failureCount() would be 5 below instead of 0.
  // A due time must still be set without the record.
  settings()->put(QString::fromLatin1(kDeviceActivityScheduleKey),
                  json::parse(std::string(R"({"next_at_ms":1,"failures":5})")));
  boxes->closeAll();
  FakeClock clock;
  SecureStorage storage(keyring);
  DeviceInfoService info(storage);
  auto scheduler = createDeviceReportScheduler(*boxes, info, deviceReportEndpoint(), clock);
  scheduler->start();
  EXPECT_EQ(scheduler->failureCount(), 0);
  ASSERT_TRUE(scheduler->dueTime());
}

// With no host of the maker's service configured (the default) nothing is
// reported, no schedule is stored, and the keyring is never opened: on a
// desktop without a keyring, opening it would ask the user to create one.
TEST_F(DeviceReportWiring, WithoutAHostNothingIsSentAndTheKeyringIsNotOpened) {
  // A build with its own default host would still have an endpoint after the variable is unset, so
  // the case cannot be set up there.
  if (!build_info::apiBaseUrl().isEmpty()) {
    GTEST_SKIP() << "this build names a default host";
  }
  // Undoes what the fixture's HostSetting did. Its destructor unsets the variable once more, which
  // does no harm.
  qunsetenv(ApiHost::kEnvironmentVariable);
  ASSERT_TRUE(deviceReportEndpoint().host().isEmpty());

  FakeClock clock(QDateTime::currentDateTimeUtc());
  SecureStorage storage(keyring);
  DeviceInfoService info(storage);
  auto scheduler = createDeviceReportScheduler(*boxes, info, deviceReportEndpoint(), clock);
  scheduler->start();
  // Nine hours is beyond the longest wait of eight, so a report armed by mistake would have come
  // due. The short real wait then lets queued work run before the checks.
  clock.advance(std::chrono::hours(9));
  QTest::qWait(50);
  EXPECT_FALSE(scheduler->dueTime());
  EXPECT_FALSE(scheduler->isSending());
  EXPECT_EQ(keyring->reads + keyring->writes, 0);
  EXPECT_FALSE(settings()->contains(QString::fromLatin1(kDeviceActivityScheduleKey)));

  // The same through the container, as start-up reads it.
  AppContainer container(*boxes);
  registerBaseProviders(container);
  registerAuthProviders(container);
  // The override comes before the scheduler is first read, so that the provider is built over the
  // counting fake and not over the desktop's keyring.
  container.overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(keyring));
  DeviceReportScheduler &provided = deviceReportSchedulerProvider(container);
  QTest::qWait(50);
  EXPECT_FALSE(provided.dueTime());
  EXPECT_EQ(keyring->reads + keyring->writes, 0);
  container.dispose();
  EXPECT_TRUE(standin.requests(kReportPath).empty());
}

// The container's provider starts the reports at once and stops them when
// the container is disposed.
TEST_F(DeviceReportWiring, ProviderStartsOnFirstReadAndStopsOnDispose) {
  // A due time stored shortly ahead is kept, so the first report comes soon.
  OrderedJson soon = OrderedJson::object();
  // No clock is replaced in this container, so the due time is real: 1.5 s ahead is still in the
  // future when the provider reads it, yet short enough to wait for.
  soon["next_at_ms"] = QDateTime::currentMSecsSinceEpoch() + 1500;
  // A count other than zero shows that the record was loaded, and its fall to 0 later marks the
  // moment the success was recorded.
  soon["failures"] = 2;
  settings()->put(QString::fromLatin1(kDeviceActivityScheduleKey), soon);

  AppContainer container(*boxes);
  registerBaseProviders(container);
  registerAuthProviders(container);
  container.overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(keyring));
  DeviceReportScheduler &scheduler = deviceReportSchedulerProvider(container);
  EXPECT_EQ(scheduler.failureCount(), 2);
  ASSERT_TRUE(standin.waitForRequests(kReportPath, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return scheduler.failureCount() == 0; }, test::kEventWaitMs));
  EXPECT_EQ(json::parse(standin.requests(kReportPath).front().body)["device_id"], kDeviceId.toStdString());
  container.dispose();
  // Exactly one request is expected, because after a success the next report is at least four
  // hours away.
  EXPECT_EQ(standin.requests(kReportPath).size(), 1);
}

TEST_F(DeviceReportWiring, ApiClientProviderLogsOutOnAnUnauthorisedAnswer) {
  AppContainer container(*boxes);
  registerBaseProviders(container);
  registerAuthProviders(container);
  authTokenProvider(container).setToken(QStringLiteral("tok"));
  ApiClient &client = apiClientProvider(container);
  EXPECT_EQ(client.baseUrl(), standin.apiBase());
  // The client is given the path without /api, which its base URL supplies. The answer carries 401
  // both as the envelope's code and as the HTTP status.
  standin.reply("GET", QStringLiteral("/api/client/promotions"),
                MakerApiStandin::envelope(401, QStringLiteral("登录已过期"), nullptr, 401));
  EXPECT_THROW(waitForTask(client.get<ApiType::any>(QStringLiteral("/client/promotions"))), ApiException);
  // The header shows that the request went out with the token, so the empty token below is the
  // effect of the answer and not a missing login.
  EXPECT_EQ(standin.requests().back().header("Authorization"), "Bearer tok");
  EXPECT_EQ(authTokenProvider(container).token(), std::nullopt);
  EXPECT_EQ(authStateProvider(container).state(), AuthState::loggedOut);
}
