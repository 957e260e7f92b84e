// The network sharing service over a real deployment service: the probe loop
// through the real runtime, the process supervisor and the stand-in sharing
// core; the restart when the physical network changes; and the races of
// switching with shutdown and with switching off, held at the fake runtime's
// gates.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/storage/keyring_exception.h"
#include "features/deployment/services/deployment_service.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/services/sharing_runtime.h"
#include "support/fake_sharing_runtime.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"

#include "network_sharing_fixture.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using namespace test;


QByteArray listing(const QString &folder, const QString &file) {
  QFile input(test::sourcePath("tests/platform/linux/fixtures/uplink/" + folder + "/" + file));
  EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << input.fileName().toStdString();
  return input.readAll();
}


// The real runtime: the guard and the stand-in sharing core on loopback, the
// physical network from recorded `ip -j` listings.
class NetworkSharingProbeLoopTest : public NetworkSharingServiceTest {
protected:
  void SetUp() override {
    NetworkSharingServiceTest::SetUp();
    ASSERT_TRUE(m_app.isValid() && m_records.isValid());
    QDir(m_app.path()).mkpath(QStringLiteral("libexec"));
    QFile::link(test::buildPath(QStringLiteral("libexec/zarv-core-guard")), m_app.filePath(QStringLiteral("libexec/zarv-core-guard")));
    QFile::link(test::buildPath(QStringLiteral("tests/share_standin")), m_app.filePath(QStringLiteral("zarv-share")));
    qputenv("ZARV_SHARE_STANDIN_RECORD", m_records.path().toLocal8Bit());
    m_runner.setScript([this](const test::RecordedCall &call) -> std::optional<ProcessResult> {
      if (call.program != QLatin1String("ip")) {
        return std::nullopt;
      }
      const QString file = call.arguments.contains(QStringLiteral("-4"))   ? QStringLiteral("ipv4-routes.json")
                           : call.arguments.contains(QStringLiteral("-6")) ? QStringLiteral("ipv6-routes.json")
                                                                           : QStringLiteral("addresses.json");
      return test::exited(0, listing(m_fixture, file));
    });
  }
  void TearDown() override { qunsetenv("ZARV_SHARE_STANDIN_RECORD"); }

  QList<OrderedJson> recorded() const {
    QList<OrderedJson> configs;
    for (const QFileInfo &file :
         QDir(m_records.path()).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time | QDir::Reversed)) {
      QFile input(file.filePath());
      input.open(QIODevice::ReadOnly);
      const QByteArray bytes = input.readAll();
      configs << json::parse(bytes);
    }
    return configs;
  }

  // Refreshes until the server's channel is online; the core may still be
  // starting at the first probe, which the service retries at its next pass.
  static void refreshUntilOnline(NetworkSharingService &sharing, const QString &id) {
    for (int pass = 0; pass < 50 && sharing.stateFor(id) != SharingChannelState::online; ++pass) {
      waitForTask(sharing.refresh());
    }
  }

  QTemporaryDir m_app;
  QTemporaryDir m_records;
  test::ScriptedProcessRunner m_runner;
  QString m_fixture = QStringLiteral("laptop-ethernet-wifi-tun");
};

TEST_F(NetworkSharingProbeLoopTest, AStoredServerComesOnlineAndRestartsWhenTheNetworkChanges) {
  const QString id = sharedServer().id;
  m_stored = record(true, {id});
  auto runtime = std::make_shared<LinuxSharingRuntime>(
      m_runner, [](QString path) -> QCoro::Task<QString> { co_return path; }, m_app.path());
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  ASSERT_TRUE(sharing->enabled()) << sharing->lastError().value_or(QString()).toStdString();
  refreshUntilOnline(*sharing, id);
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::online);
  EXPECT_TRUE(sharing->canUse(id, kDevice));
  EXPECT_FALSE(sharing->canUse(id, QStringLiteral("another-device")));
  EXPECT_EQ(sharing->onlineCount(), 1);
  EXPECT_EQ(sharing->errorFor(id), std::nullopt);
  EXPECT_EQ(sharing->interfaceName(), QStringLiteral("enp3s0"));
  EXPECT_EQ(sharing->lastError(), std::nullopt);
  ASSERT_EQ(recorded().size(), 1);

  // Same network: the running core is probed again, not restarted.
  waitForTask(sharing->refresh());
  EXPECT_EQ(recorded().size(), 1);

  m_fixture = QStringLiteral("equal-metrics");
  waitForTask(sharing->refresh());
  refreshUntilOnline(*sharing, id);
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::online);
  EXPECT_EQ(sharing->interfaceName(), QStringLiteral("eth0"));
  const QList<OrderedJson> configs = recorded();
  ASSERT_EQ(configs.size(), 2);
  EXPECT_EQ(configs[1]["outbounds"][1]["streamSettings"]["sockopt"]["interface"], "eth0");

  waitForTask(sharing->shutdown());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::off);
  EXPECT_FALSE(sharing->canUse(id, kDevice));
  EXPECT_TRUE(m_writes.isEmpty());
  EXPECT_EQ(parsed(*m_stored)["enabled"], true);
}

TEST_F(NetworkSharingServiceTest, ShutdownDuringSwitchOnWins) {
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  runtime->enableGate = std::make_shared<test::SharingGate>();
  auto switching = detail::launch(sharing->setEnabled(true));
  waitForTask(runtime->enableGate->entered->wait());
  EXPECT_TRUE(sharing->busy());
  waitForTask(sharing->shutdown());
  runtime->enableGate->released->finish();
  settle(switching);
  EXPECT_FALSE(switching->error);
  EXPECT_FALSE(sharing->enabled());
  EXPECT_FALSE(sharing->busy());
  EXPECT_TRUE(m_writes.isEmpty());
}

TEST_F(NetworkSharingServiceTest, SwitchingOffWhileAServerIsAddedWins) {
  m_deployed = {test::fixtureServer()};
  m_stored = record(true, {});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  ASSERT_TRUE(sharing->enabled());
  // While sharing is on, the deployment service reaches the server through
  // the runtime's control forwarder: the registration waits there.
  runtime->controlGate = std::make_shared<test::SharingGate>();
  const QString id = test::fixtureServer().id;
  auto adding = detail::launch(sharing->setNodeEnabled(id, true));
  waitForTask(runtime->controlGate->entered->wait());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::off); // not yet in the list
  waitForTask(sharing->setEnabled(false));
  runtime->controlGate->released->finish();
  settle(adding);
  EXPECT_FALSE(sharing->enabled());
  EXPECT_FALSE(sharing->nodeEnabled(id));
  EXPECT_FALSE(sharing->busy());
  ASSERT_FALSE(m_writes.isEmpty());
  const OrderedJson saved = parsed(m_writes.last());
  EXPECT_EQ(saved["enabled"], false);
  EXPECT_EQ(saved["servers"], OrderedJson::array());
}

TEST_F(NetworkSharingServiceTest, ATunnelThatFinishesStartingAfterSwitchOffIsStoppedAtOnce) {
  const QString id = sharedServer().id;
  m_stored = record(true, {id});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  runtime->startGate = std::make_shared<test::SharingGate>();
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  auto loading = detail::launch(sharing->load());
  waitForTask(runtime->startGate->entered->wait());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::connecting);
  waitForTask(sharing->setEnabled(false));
  runtime->startGate->released->finish();
  settle(loading);
  ASSERT_EQ(runtime->tunnels.size(), 1);
  EXPECT_TRUE(runtime->tunnels[0]->stopped);
  EXPECT_FALSE(sharing->canUse(id, kDevice));
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::off);
  EXPECT_EQ(parsed(m_writes.last())["servers"], OrderedJson::array({id.toStdString()}));
}

TEST_F(NetworkSharingServiceTest, ChannelStatesFollowProbesProcessesAndTheDeploymentList) {
  const QString id = sharedServer().id;
  m_stored = record(true, {id});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  runtime->probeAnswers = false;
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::offline);
  EXPECT_EQ(sharing->errorFor(id), QStringLiteral("Offline · Retrying"));
  EXPECT_EQ(sharing->onlineCount(), 0);

  runtime->tunnels[0]->answers = true;
  waitForTask(sharing->refresh());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::online);
  EXPECT_EQ(sharing->onlineCount(), 1);
  // A process that ended no longer counts, and the next pass starts another.
  runtime->tunnels[0]->alive = false;
  EXPECT_EQ(sharing->onlineCount(), 0);
  EXPECT_FALSE(sharing->canUse(id, kDevice));
  waitForTask(sharing->refresh());
  EXPECT_EQ(runtime->tunnels.size(), 2);

  // The network share of this device is gone from the record.
  m_deployed = {test::fixtureServer()};
  waitForTask(m_deployment->load());
  waitForTask(sharing->refresh());
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::offline);
  EXPECT_EQ(sharing->errorFor(id), QStringLiteral("The tunnel configuration changed. Reconnect this node."));
  EXPECT_TRUE(runtime->tunnels[1]->stopped);

  // The server itself is deleted: it leaves the list and the record.
  m_deployed.clear();
  waitForTask(m_deployment->load());
  EXPECT_FALSE(sharing->nodeEnabled(id));
  waitForTask(sharing->refresh());
  ASSERT_FALSE(m_writes.isEmpty());
  EXPECT_EQ(parsed(m_writes.last())["servers"], OrderedJson::array());
}

// A channel's message belongs to the channel: switching sharing off ends both,
// so the node line says how to switch it on instead of an old failure.
TEST_F(NetworkSharingServiceTest, SwitchingSharingOffEndsTheChannelsMessages) {
  const QString id = sharedServer().id;
  m_stored = record(true, {id});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  runtime->probeAnswers = false;
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  ASSERT_EQ(sharing->errorFor(id), QStringLiteral("Offline · Retrying"));
  waitForTask(sharing->setEnabled(false));
  EXPECT_EQ(sharing->errorFor(id), std::nullopt);
  EXPECT_EQ(sharing->stateFor(id), SharingChannelState::off);
}

TEST_F(NetworkSharingServiceTest, StoredRecordsOfAnotherDeviceOrWithBadSubnetsLeaveSharingOff) {
  const QString id = sharedServer().id;
  m_stored = record(true, {id}, QStringLiteral("other-device"));
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  EXPECT_FALSE(sharing->enabled());
  EXPECT_FALSE(sharing->nodeEnabled(id));
  EXPECT_TRUE(runtime->calls.isEmpty());

  OrderedJson bad = parsed(record(true, {id}));
  bad["allowLan"] = true;
  bad["lanNetworks"] = "8.8.8.0/24";
  m_stored = QString::fromStdString(bad.dump());
  std::unique_ptr<NetworkSharingService> second = service(runtime);
  waitForTask(second->load());
  EXPECT_FALSE(second->enabled());
  EXPECT_EQ(second->lastError(), QStringLiteral("Only private LAN subnets are allowed: 8.8.8.0/24"));
  EXPECT_FALSE(runtime->calls.contains(QStringLiteral("network")));
}

// A keyring that would ask for a password (or is not there) is not touched
// at start-up: sharing reads as off, with no error, until it is turned on.
TEST_F(NetworkSharingServiceTest, AClosedKeyringIsReadOnlyWhenSharingIsTurnedOn) {
  const QString id = sharedServer().id;
  m_stored = record(false, {id});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  int deviceIdCalls = 0;
  int reads = 0;
  std::optional<QString> blockedReason = QStringLiteral("the keyring is locked");
  std::optional<QString> failure; // the keyring's answer once it is used
  NetworkSharingService::Keyring keyring{
      [&]() -> QCoro::Task<std::optional<QString>> {
        ++reads;
        if (failure) {
          throw KeyringException(*failure, KeyringException::Kind::missing);
        }
        const std::optional<QString> stored = m_stored;
        co_return stored;
      },
      [&](QString text) -> QCoro::Task<void> {
        m_stored = text;
        co_return;
      },
      [&]() -> QCoro::Task<QString> {
        ++deviceIdCalls;
        co_return test::kDevice;
      },
      [&]() -> QCoro::Task<std::optional<QString>> {
        const std::optional<QString> reason = blockedReason;
        co_return reason;
      },
  };
  waitForTask(m_deployment->load());
  NetworkSharingService sharing(*m_deployment, runtime, keyring, QStringLiteral("laptop"));
  waitForTask(sharing.load());
  EXPECT_FALSE(sharing.loading());
  EXPECT_TRUE(sharing.deferred());
  EXPECT_FALSE(sharing.enabled());
  EXPECT_EQ(sharing.lastError(), std::nullopt);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(deviceIdCalls, 0);

  // Turning it on is the user asking: the record is read, then sharing starts.
  waitForTask(sharing.setEnabled(true));
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(deviceIdCalls, 1);
  EXPECT_FALSE(sharing.deferred());
  EXPECT_TRUE(sharing.enabled());
  EXPECT_EQ(parsed(*m_stored)["deviceId"], test::kDevice.toStdString());
  // The stored server choice survived the late read.
  EXPECT_TRUE(sharing.nodeEnabled(id));

  // No keyring service at all: turning on says what is missing, and the
  // switch stays off.
  m_stored.reset();
  failure = QStringLiteral("Could not connect: No such file or directory");
  NetworkSharingService missing(*m_deployment, runtime, keyring, QStringLiteral("laptop"));
  waitForTask(missing.load());
  waitForTask(missing.setEnabled(true));
  EXPECT_FALSE(missing.enabled());
  ASSERT_TRUE(missing.lastError().has_value());
  EXPECT_TRUE(missing.lastError()->startsWith(QStringLiteral("Network sharing needs the system keyring: No keyring service is running")))
      << missing.lastError()->toStdString();

  // An open keyring is read at start-up as before.
  blockedReason.reset();
  failure.reset();
  m_stored = record(true, {});
  NetworkSharingService open(*m_deployment, runtime, keyring, QStringLiteral("laptop"));
  waitForTask(open.load());
  EXPECT_FALSE(open.deferred());
  EXPECT_TRUE(open.enabled());
}

TEST_F(NetworkSharingServiceTest, WithNoEnabledServerARefreshDoesNotLookForANetwork) {
  m_stored = record(true, {});
  auto runtime = std::make_shared<test::FakeSharingRuntime>();
  std::unique_ptr<NetworkSharingService> sharing = service(runtime);
  waitForTask(sharing->load());
  waitForTask(sharing->refresh());
  EXPECT_TRUE(sharing->enabled());
  EXPECT_FALSE(runtime->calls.contains(QStringLiteral("network")));
  waitForTask(sharing->setEnabled(false));
  try {
    waitForTask(sharing->setNodeEnabled(sharedServer().id, true));
    ADD_FAILURE() << "a server was enabled while sharing is off";
  } catch (const StateError &e) {
    EXPECT_EQ(e.message(), QStringLiteral("Enable local network sharing first"));
  }
  EXPECT_FALSE(sharing->nodeEnabled(sharedServer().id));
}

// Only the forms the sharing core reads pass: four decimal numbers for IPv4
// (no shorthand, no hexadecimal or octal), the standard text of IPv6; a
// refusal names the entry.
TEST(ParseSharingNetworks, AcceptsOnlyPrivateSubnetsAsTyped) {
  EXPECT_EQ(parseSharingNetworks(QStringLiteral("10.0.0.0/8, 10.0.0.0/8;192.168.1.0/24")),
            (QStringList{"10.0.0.0/8", "192.168.1.0/24"}));
  EXPECT_EQ(parseSharingNetworks(QStringLiteral("172.16.5.9/12 fd00::1/64 FD12:3456::/48 fd00::10.1.2.3/120")),
            (QStringList{"172.16.5.9/12", "fd00::1/64", "FD12:3456::/48", "fd00::10.1.2.3/120"}));
  const struct {
    const char *text;
    const char *error;
  } refused[] = {
      {"", "Enter the allowed LAN subnets, for example 192.168.8.0/24"},
      {" ,; ", "Enter the allowed LAN subnets, for example 192.168.8.0/24"},
      {"10.0.0.0/7", "Only private LAN subnets are allowed: 10.0.0.0/7"},
      {"172.32.0.0/16", "Only private LAN subnets are allowed: 172.32.0.0/16"},
      {"192.168.0.0/15", "Only private LAN subnets are allowed: 192.168.0.0/15"},
      {"fe80::/10", "Only private LAN subnets are allowed: fe80::/10"},
      {"10.0.0.0/33", "Only private LAN subnets are allowed: 10.0.0.0/33"},
      {"192.168.1.1", "Invalid LAN subnet: 192.168.1.1"},
      {"192.168.1.0/24/1", "Invalid LAN subnet: 192.168.1.0/24/1"},
      {"192.168.1.0/x", "Invalid LAN subnet: 192.168.1.0/x"},
      {"router/24", "Invalid LAN subnet: router/24"},
      {"10.1/8", "Invalid LAN subnet: 10.1/8"},
      {"10/8", "Invalid LAN subnet: 10/8"},
      {"0xa.0.0.1/8", "Invalid LAN subnet: 0xa.0.0.1/8"},
      {"10.0.0.010/8", "Invalid LAN subnet: 10.0.0.010/8"},
      {"10.0.0.256/8", "Invalid LAN subnet: 10.0.0.256/8"},
      {"167772160/8", "Invalid LAN subnet: 167772160/8"},
      {"192.168.1.0/024", "Invalid LAN subnet: 192.168.1.0/024"},
      {"fd00::1%eth0/64", "Invalid LAN subnet: fd00::1%eth0/64"},
      {"fd00::10.1/120", "Invalid LAN subnet: fd00::10.1/120"},
      {"192.168.1.0/24 10.1/8", "Invalid LAN subnet: 10.1/8"},
  };
  for (const auto &entry : refused) {
    try {
      parseSharingNetworks(QString::fromUtf8(entry.text));
      ADD_FAILURE() << entry.text << " was accepted";
    } catch (const FormatException &e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(entry.error)) << entry.text;
    }
  }
  QStringList many;
  for (int i = 0; i < 33; ++i) {
    many << QStringLiteral("10.0.%1.0/24").arg(i);
  }
  EXPECT_THROW(parseSharingNetworks(many.join(QLatin1Char(' '))), FormatException);
}

// A stored record that is not a JSON object is not taken for "nothing
// stored": sharing stays off with the reason, and the text is kept aside
// before the next save writes the entry (and nothing is written when it
// cannot be kept).
TEST_F(NetworkSharingServiceTest, AnUnreadableStoredRecordIsReportedAndKeptAside) {
  const QString unreadable = QStringLiteral("{\"deviceId\": \"device-1\", \"enabled\": tru");
  for (const bool asideFails : {true, false}) {
    SCOPED_TRACE(asideFails ? "keeping aside fails" : "kept aside");
    m_stored = unreadable;
    m_writes.clear();
    m_aside.clear();
    m_asideFails = asideFails;
    auto runtime = std::make_shared<test::FakeSharingRuntime>();
    std::unique_ptr<NetworkSharingService> sharing = service(runtime);
    waitForTask(sharing->load());
    EXPECT_FALSE(sharing->enabled());
    EXPECT_EQ(sharing->lastError(),
              QStringLiteral("The saved network sharing settings cannot be read. They are kept aside, and sharing stays off."));
    EXPECT_TRUE(m_writes.isEmpty());

    bool failed = false;
    try {
      waitForTask(sharing->setEnabled(true));
    } catch (const ZarvException &) {
      failed = true;
    }
    EXPECT_EQ(failed, asideFails);
    if (asideFails) {
      EXPECT_TRUE(m_writes.isEmpty());
      EXPECT_EQ(m_stored, unreadable);
      EXPECT_FALSE(sharing->enabled());
    } else {
      EXPECT_EQ(m_aside, QStringList{unreadable});
      ASSERT_EQ(m_writes.size(), 1);
      EXPECT_EQ(parsed(*m_stored)["enabled"], true);
      // Kept once: later saves only write the entry.
      waitForTask(sharing->setEnabled(false));
      EXPECT_EQ(m_aside.size(), 1);
      EXPECT_EQ(m_writes.size(), 2);
    }
  }
}

} // namespace
} // namespace zarv
