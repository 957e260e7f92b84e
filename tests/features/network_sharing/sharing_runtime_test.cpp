// The sharing runtime with the stand-in sharing core behind the real process
// supervisor: the physical network from recorded `ip -j` listings, the probe
// loop on loopback, and SSH to the test OpenSSH server through the forwarder.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "features/network_sharing/services/sharing_runtime.h"
#include "platform/linux/process_runner.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/held_process_runner.h"
#include "support/scripted_process_runner.h"
#include "support/sshd_fixture.h"
#include "support/test_environment.h"

#include "../deployment/deployment_fixture.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarv {
namespace {

QByteArray uplinkFixture(const QString &folder, const QString &file) {
  QFile input(test::sourcePath("tests/platform/linux/fixtures/uplink/" + folder + "/" + file));
  EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << input.fileName().toStdString();
  return input.readAll();
}

class SharingRuntimeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_app.isValid() && m_records.isValid());
    QDir(m_app.path()).mkpath(QStringLiteral("libexec"));
    QFile::link(test::buildPath(QStringLiteral("libexec/zarv-core-guard")), m_app.filePath(QStringLiteral("libexec/zarv-core-guard")));
    QFile::link(test::buildPath(QStringLiteral("tests/share_standin")), m_app.filePath(QStringLiteral("zarv-share")));
    qputenv("ZARV_SHARE_STANDIN_RECORD", m_records.path().toLocal8Bit());
    m_runner.setScript([this](const test::RecordedCall &call) -> std::optional<ProcessResult> {
      if (call.program != QLatin1String("ip")) {
        return std::nullopt;
      }
      if (m_ipFails) {
        return test::exited(1);
      }
      const QString file = call.arguments.contains(QStringLiteral("-4"))   ? QStringLiteral("ipv4-routes.json")
                           : call.arguments.contains(QStringLiteral("-6")) ? QStringLiteral("ipv6-routes.json")
                                                                           : QStringLiteral("addresses.json");
      return test::exited(0, uplinkFixture(m_fixture, file));
    });
  }
  void TearDown() override { qunsetenv("ZARV_SHARE_STANDIN_RECORD"); }

  LinuxSharingRuntime runtime() {
    return LinuxSharingRuntime(m_runner, [](QString path) -> QCoro::Task<QString> { co_return path; }, m_app.path());
  }
  // The configurations the stand-in core was given, in start order.
  QList<OrderedJson> recorded() const {
    QList<OrderedJson> configs;
    QDir dir(m_records.path());
    for (const QFileInfo &file : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time | QDir::Reversed)) {
      QFile input(file.filePath());
      input.open(QIODevice::ReadOnly);
      const QByteArray text = input.readAll();
      // The stand-in may still be writing a record: it counts once it is whole.
      if (text.trimmed().isEmpty() || !nlohmann::json::accept(text.toStdString())) {
        continue;
      }
      configs << json::parse(text);
    }
    return configs;
  }
  static QString failureOf(std::function<void()> action) {
    try {
      action();
    } catch (const ZarvException &e) {
      return e.message();
    }
    return QStringLiteral("(no failure)");
  }

  QTemporaryDir m_app;
  QTemporaryDir m_records;
  test::ScriptedProcessRunner m_runner;
  QString m_fixture = QStringLiteral("laptop-ethernet-wifi-tun");
  bool m_ipFails = false;
};

TEST_F(SharingRuntimeTest, ThePhysicalNetworkComesFromTheIpListings) {
  LinuxSharingRuntime sharing = runtime();
  const SharingNetwork laptop = waitForTask(sharing.network());
  EXPECT_EQ(laptop.interfaceName, QStringLiteral("enp3s0"));
  EXPECT_TRUE(laptop.hasIPv4 && laptop.hasIPv6);
  EXPECT_TRUE(laptop.ownAddresses.contains(QStringLiteral("2001:db8::20")));
  ASSERT_EQ(m_runner.calls.size(), 3u);
  for (const test::RecordedCall &call : m_runner.calls) {
    EXPECT_EQ(call.options.timeout, std::chrono::milliseconds(4000));
  }
  EXPECT_EQ(m_runner.calls[2].commandLine(), QStringLiteral("ip -j -d address show"));

  m_fixture = QStringLiteral("equal-metrics");
  const SharingNetwork other = waitForTask(sharing.network());
  EXPECT_EQ(other.interfaceName, QStringLiteral("eth0"));
  EXPECT_NE(other.networkIdentity, laptop.networkIdentity);

  for (const QString &broken : {QStringLiteral("only-tunnels-route")}) {
    m_fixture = broken;
    EXPECT_EQ(failureOf([&] { waitForTask(sharing.network()); }),
              QStringLiteral("No Ethernet or Wi-Fi connection is available"));
  }
  m_fixture = QStringLiteral("laptop-ethernet-wifi-tun");
  m_ipFails = true;
  EXPECT_EQ(failureOf([&] { waitForTask(sharing.network()); }),
            QStringLiteral("No Ethernet or Wi-Fi connection is available"));
}

TEST_F(SharingRuntimeTest, MissingComponentsAreReportedBeforeAnythingStarts) {
  QFile::remove(m_app.filePath(QStringLiteral("zarv-share")));
  LinuxSharingRuntime sharing = runtime();
  EXPECT_EQ(failureOf([&] { waitForTask(sharing.enable(true)); }),
            QStringLiteral("The sharing component is missing. Install the complete Linux package."));
  QFile::link(test::buildPath(QStringLiteral("tests/share_standin")), m_app.filePath(QStringLiteral("zarv-share")));
  QFile::remove(m_app.filePath(QStringLiteral("libexec/zarv-core-guard")));
  waitForTask(sharing.enable(true));
  const SharingNetwork network = waitForTask(sharing.network());
  EXPECT_EQ(failureOf([&] {
              waitForTask(sharing.start(test::fixtureServer(), DeploymentNetworkShare(), network, {}));
            }),
            QStringLiteral("The sharing process supervisor is missing."));
  EXPECT_TRUE(recorded().isEmpty());
}

TEST_F(SharingRuntimeTest, TheProbeTravelsThroughTheSharingCoreAndBack) {
  LinuxSharingRuntime sharing = runtime();
  waitForTask(sharing.enable(true));
  const SharingNetwork network = waitForTask(sharing.network());
  DeploymentNetworkShare share;
  share.deviceId = QStringLiteral("device-1");
  share.uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  share.port = 24443;
  std::shared_ptr<SharingTunnel> tunnel =
      waitForTask(sharing.start(test::fixtureServer(), share, network, {QStringLiteral("192.168.1.0/24")}));
  ASSERT_TRUE(tunnel->running());
  bool online = false;
  for (int attempt = 0; attempt < 50 && !online; ++attempt) {
    online = waitForTask(tunnel->probe()); // the core may still be starting
  }
  EXPECT_TRUE(online);

  const QList<OrderedJson> configs = recorded();
  ASSERT_EQ(configs.size(), 1);
  const OrderedJson &config = configs.first();
  EXPECT_EQ(config["outbounds"][1]["streamSettings"]["sockopt"]["interface"], "enp3s0");
  EXPECT_EQ(config["outbounds"][4]["settings"]["id"], share.uuid.toStdString());
  bool blocksOwnAddress = false;
  for (const auto &rule : config["routing"]["rules"]) {
    const auto ips = rule.value("ip", OrderedJson::array());
    blocksOwnAddress = blocksOwnAddress || (rule["outboundTag"] == "block" &&
                                            std::find(ips.begin(), ips.end(), "192.168.1.20/32") != ips.end());
  }
  EXPECT_TRUE(blocksOwnAddress);

  waitForTask(tunnel->stop());
  EXPECT_FALSE(tunnel->running());
  EXPECT_FALSE(waitForTask(tunnel->probe()));
}

// The channel is online only when the answer that comes back is the token
// itself: another 200 answer, or the token with more after it, is offline.
TEST_F(SharingRuntimeTest, OnlyTheExactTokenProvesTheRoundTrip) {
  struct Lie {
    const char *name;
    const char *variable;
    QByteArray value;
  };
  const QList<Lie> lies = {
      {"another body", "ZARV_SHARE_STANDIN_PROBE_BODY", "online"},
      {"the token and more", "ZARV_SHARE_STANDIN_PROBE_SUFFIX", "x"},
  };
  DeploymentNetworkShare share;
  share.deviceId = QStringLiteral("device-1");
  share.uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  share.port = 24443;
  for (const Lie &lie : lies) {
    SCOPED_TRACE(lie.name);
    qputenv(lie.variable, lie.value);
    LinuxSharingRuntime sharing = runtime();
    waitForTask(sharing.enable(true));
    const SharingNetwork network = waitForTask(sharing.network());
    std::shared_ptr<SharingTunnel> tunnel = waitForTask(sharing.start(test::fixtureServer(), share, network, {}));
    qunsetenv(lie.variable);
    // The stand-in records its configuration once it has read it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return recorded().size() == 1; }, test::kEventWaitMs));
    const int probePort = int(recorded().first()["inbounds"][0]["port"].get<std::int64_t>());
    // Once the relay answers with 200, the probe must still say no.
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    while (!answer.startsWith("HTTP/1.1 200") && waited.elapsed() < test::kEventWaitMs) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, quint16(probePort));
      const QByteArray request = "GET /" + share.uuid.toUtf8() + " HTTP/1.1\r\nhost: " + share.healthDomain().toUtf8() +
                                 "\r\nconnection: close\r\n\r\n";
      // Early tries may find the relay not yet listening (however long a
      // loaded machine takes to start it); the loop tries again a moment later.
      static_cast<void>(QTest::qWaitFor([&] { return socket.state() != QAbstractSocket::ConnectingState && socket.state() != QAbstractSocket::HostLookupState; }, test::kEventWaitMs));
      socket.write(request);
      static_cast<void>(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, test::kEventWaitMs));
      answer = socket.readAll();
      if (!answer.startsWith("HTTP/1.1 200")) {
        QTest::qWait(20);
      }
    }
    ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(lie.value)) << answer.toStdString();
    EXPECT_FALSE(waitForTask(tunnel->probe()));
    waitForTask(tunnel->stop());
    for (const QFileInfo &file : QDir(m_records.path()).entryInfoList(QDir::Files)) {
      QFile::remove(file.filePath());
    }
  }
}

// The work queued before a start, which a start held on its own thread
// waits for: a loaded machine may otherwise finish the start before the
// caller's next turn. A caller that waited for the start in place of its
// loop would never run the work, and the start goes on after the event limit.
std::mutex queuedWorkLock;
std::condition_variable queuedWorkRan;
bool queuedWorkDone = false;
void startAfterTheQueuedWork() {
  std::unique_lock<std::mutex> held(queuedWorkLock);
  queuedWorkRan.wait_for(held, std::chrono::milliseconds(test::kEventWaitMs), [] { return queuedWorkDone; });
}

// Starting the sharing process waits on the event loop, not in it: work
// queued before start() runs while the process starts.
TEST_F(SharingRuntimeTest, StartingAProcessLeavesTheEventLoopRunning) {
  LinuxSharingRuntime sharing = runtime();
  waitForTask(sharing.enable(true));
  const SharingNetwork network = waitForTask(sharing.network());
  DeploymentNetworkShare share;
  share.uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  queuedWorkDone = false;
  setProcessStartObserver(&startAfterTheQueuedWork);
  const auto noObserver = qScopeGuard([] { setProcessStartObserver(nullptr); });
  bool ranMeanwhile = false;
  QTimer::singleShot(0, [&] {
    ranMeanwhile = true;
    {
      const std::lock_guard<std::mutex> held(queuedWorkLock);
      queuedWorkDone = true;
    }
    queuedWorkRan.notify_all();
  });
  auto starting = detail::launch(sharing.start(test::fixtureServer(), share, network, {}));
  const bool finishedBeforeTheLoop = starting->done.isDone();
  detail::runLoopUntil(starting->done);
  EXPECT_FALSE(finishedBeforeTheLoop);
  EXPECT_TRUE(ranMeanwhile);
  std::shared_ptr<SharingTunnel> tunnel = starting->take();
  EXPECT_TRUE(tunnel->running());
  waitForTask(tunnel->stop());
}

TEST_F(SharingRuntimeTest, ControlSessionsReachTheServerThroughTheForwarder) {
  test::SshdServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.failure().toStdString();
  DeploymentServer server = test::fixtureServer();
  server.host = QStringLiteral("127.0.0.1");
  server.sshPort = sshd.port();
  server.port = sshd.port() == 443 ? 8443 : 443;
  server.username = sshd.user();
  server.password.clear();
  server.authMethod = DeploymentAuthMethod::PrivateKey;
  server.sshPrivateKey = sshd.clientKey();
  server.fingerprint = sshd.hostFingerprint();

  LinuxSharingRuntime sharing = runtime();
  waitForTask(sharing.enable(true));
  std::shared_ptr<DeploymentConnection> connection = waitForTask(sharing.control(server, {}));
  EXPECT_EQ(connection->fingerprint(), sshd.hostFingerprint());
  EXPECT_EQ(waitForTask(connection->run(QStringLiteral("echo through"))), QStringLiteral("through"));
  const QList<OrderedJson> configs = recorded();
  ASSERT_EQ(configs.size(), 1);
  EXPECT_EQ(configs.first()["inbounds"][0]["settings"]["port"], sshd.port());
  EXPECT_EQ(configs.first()["outbounds"][0]["streamSettings"]["sockopt"]["interface"], "enp3s0");
  connection->close();
  EXPECT_EQ(failureOf([&] { waitForTask(connection->run(QStringLiteral("echo again"))); }),
            QStringLiteral("SSH connection closed"));
}

// The runtime goes (with the sharing service) while the user answers the
// authorisation dialog, or while the network is read for a control channel:
// when that ends, nothing of the runtime is touched, and the channel either
// fails on its own or goes on with what it read before.
TEST_F(SharingRuntimeTest, ARuntimeDestroyedWhileItWaitsIsNotTouchedAgain) {
  // Without the supervisor a control channel fails once the network is read.
  QFile::remove(m_app.filePath(QStringLiteral("libexec/zarv-core-guard")));
  test::HeldProcessRunner held;
  held.next = &m_runner;
  held.hold = [](const test::RecordedCall &call) { return call.program == QLatin1String("ip"); };
  auto dialog = std::make_shared<Completion>();
  auto sharing = std::make_unique<LinuxSharingRuntime>(
      held,
      [dialog](QString path) -> QCoro::Task<QString> {
        co_await dialog->wait();
        co_return path + QStringLiteral("-allowed");
      },
      m_app.path());
  auto enabling = detail::launch(sharing->enable(true));
  auto controlling = detail::launch(sharing->control(test::fixtureServer(), {}));
  ASSERT_TRUE(QTest::qWaitFor([&held] { return held.held == 3; }, test::kEventWaitMs));
  ASSERT_FALSE(enabling->done.isDone());
  {
    test::FreedMemoryPoison poison(0xA5);
    sharing.reset();
    dialog->finish();
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return enabling->done.isDone() && controlling->done.isDone(); }, test::kEventWaitMs));
  }
  EXPECT_NO_THROW(enabling->take());
  EXPECT_EQ(failureOf([&] { controlling->take(); }), QStringLiteral("The sharing process supervisor is missing."));
}

} // namespace
} // namespace zarv
