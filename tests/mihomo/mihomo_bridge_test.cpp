// The core bridge against the stand-in core: the published state through a
// start and a stop, failed starts, the health monitor's recovery and give-up,
// the exit check, the hot reload of process rules, and overlapping
// operations. Health checks run when the test moves the clock on.
#include "base/i18n/user_message.h"
#include "support/event_wait.h"
#include "support/bridge_test_support.h"
#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "mihomo/connection_health_monitor.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_bridge_texts.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/traffic_stats_notifier.h"
#include "platform/linux/linux_core_permissions.h"
#include "support/scripted_process_runner.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/capability.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

namespace zarv {
namespace {

using namespace std::chrono_literals;
using test::RecordingSystemProxy;
using test::SplitClock;

// A bridge whose process stop fails after it has ended the core.
class FailingStopBridge : public MihomoBridge {
public:
  using MihomoBridge::MihomoBridge;

protected:
  QCoro::Task<void> stopCoreProcess() override {
    co_await MihomoBridge::stopCoreProcess();
    throw StateError(QStringLiteral("the core did not confirm its exit"));
  }
};

bool processAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class MihomoBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    static int counter = 0;
    m_root = QDir(test::scratchDir()).filePath(QStringLiteral("bridge-%1").arg(++counter));
    QDir().mkpath(m_root);
    m_scenarioPath = QDir(m_root).filePath(QStringLiteral("scenario.json"));
    m_recordPath = QDir(m_root).filePath(QStringLiteral("starts.jsonl"));
    setScenario(OrderedJson::object());
    qputenv("QUAB4_MIHOMO_PATH", test::mihomoStandinPath().toUtf8());
    qputenv(test::kStandinScenarioVariable, m_scenarioPath.toUtf8());

    m_controllerPort = test::freeLocalPort();
    do {
      m_mixedPort = test::freeLocalPort();
    } while (m_mixedPort == m_controllerPort);
    m_api = std::make_unique<MihomoControllerApi>(m_controllerPort, m_secret);
    m_document = {{"mixed-port", m_mixedPort},
                  {"external-controller", "127.0.0.1:" + std::to_string(m_controllerPort)},
                  {"secret", m_secret.toStdString()},
                  {"mode", "rule"},
                  {"proxies", OrderedJson::array({OrderedJson{{"name", "node-a"}, {"type", "socks5"},
                                                              {"server", "127.0.0.1"}, {"port", 1}},
                                                  OrderedJson{{"name", "node-b"}, {"type", "socks5"},
                                                              {"server", "127.0.0.1"}, {"port", 2}}})},
                  {"proxy-groups", OrderedJson::array({OrderedJson{
                                       {"name", "Proxy"}, {"type", "select"}, {"proxies", {"node-a", "node-b"}}}})},
                  {"rules", {"PROCESS-NAME,mihomo.exe,DIRECT", "PROCESS-NAME,mihomo,DIRECT", "PROCESS-NAME,old,DIRECT",
                             "GEOSITE,private,DIRECT", "MATCH,Proxy"}}};
  }

  void TearDown() override {
    if (m_bridge) {
      try {
        waitForTask(m_bridge->stop());
      } catch (...) {
      }
      m_bridge.reset();
    }
    qunsetenv("QUAB4_MIHOMO_PATH");
    qunsetenv(test::kStandinScenarioVariable);
  }

  template <typename Bridge = MihomoBridge> void makeBridge() {
    MihomoBridge::Options options;
    options.paths.applicationSupportDirectory = QDir(m_root).filePath(QStringLiteral("support"));
    options.paths.executableDirectory = QDir(m_root).filePath(QStringLiteral("bin")); // no guard there
    options.paths.assetRoot = QDir(m_root).filePath(QStringLiteral("assets"));
    options.clock = &m_clock;
    options.tunAccess = m_tunAccess;
    auto log = [this](const QString &level, const QString &category, const QString &message) {
      if (category == QLatin1String("connection")) {
        m_log << level + QLatin1Char(' ') + message;
      }
    };
    m_bridge = std::make_unique<Bridge>(
        *m_api, log, [this] { return cleanUp(m_cleanupGate, m_proxy); }, options);
    QObject::connect(&m_bridge->stateNotifier(), &MihomoStateNotifier::changed,
                     [this](const MihomoState &state) { m_statuses.push_back(state.status); });
  }

  // The desktop proxy's restore, held while `gate` is open.
  static QCoro::Task<void> cleanUp(std::shared_ptr<Completion> gate, RecordingSystemProxy &proxy) {
    if (gate) {
      co_await gate->wait();
    }
    co_await proxy.disable();
  }

  void setScenario(OrderedJson scenario) {
    scenario["recordFile"] = m_recordPath.toStdString();
    test::writeStandinScenario(m_scenarioPath, scenario);
  }
  QString config() const { return QString::fromStdString(json::dumpPretty(m_document)); }
  const MihomoState &state() const { return m_bridge->state(); }
  // Core processes started so far, oldest first.
  std::vector<qint64> startedPids() const {
    std::vector<qint64> pids;
    QFile file(m_recordPath);
    if (file.open(QIODevice::ReadOnly)) {
      for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty()) {
          pids.push_back(json::parse(line).value("pid", qint64(0)));
        }
      }
    }
    return pids;
  }
  // Moves the clock to the next health check and waits for that check.
  void nextCheck() {
    m_clock.fake.advance(30s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_bridge->healthMonitor().isCheckInFlight(); }, test::kEventWaitMs));
  }
  void killCore() {
    const qint64 pid = m_bridge->runtime().processId();
    ASSERT_GT(pid, 0);
    bool exited = false;
    QMetaObject::Connection seen = QObject::connect(&m_bridge->runtime(), &MihomoProcessRuntime::exitedUnexpectedly,
                                                    [&exited] { exited = true; });
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const bool noticed = QTest::qWaitFor([&exited] { return exited; }, test::kEventWaitMs);
    QObject::disconnect(seen);
    ASSERT_TRUE(noticed);
  }
  static QString failureText(std::exception_ptr failure) { return describeException(failure); }
  // A document for the running core to read again, and its path.
  QString writeReloadDocument(const OrderedJson &document) const {
    const QString path = QDir(m_root).filePath(QStringLiteral("changed.yaml"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(json::dumpPretty(document)));
    return path;
  }
  // The running core re-reads a document, and its scenario with it.
  void reloadCore(const OrderedJson &document) { waitForTask(m_api->reloadConfig(writeReloadDocument(document))); }

  QString m_root;
  QString m_scenarioPath;
  QString m_recordPath;
  quint16 m_controllerPort = 0;
  quint16 m_mixedPort = 0;
  QString m_secret = QStringLiteral("bridge-test-secret");
  OrderedJson m_document;
  SplitClock m_clock;
  MihomoProcessRuntime::TunAccess m_tunAccess;
  RecordingSystemProxy m_proxy;
  std::shared_ptr<Completion> m_cleanupGate;
  std::unique_ptr<MihomoControllerApi> m_api;
  std::unique_ptr<MihomoBridge> m_bridge;
  std::vector<MihomoStatus> m_statuses;
  QStringList m_log;
};

TEST_F(MihomoBridgeTest, StartPublishesConnectedWithLiveTrafficAndStopPublishesDisconnected) {
  setScenario({{"trafficIntervalMs", 100}, {"trafficRate", {{"up", 10}, {"down", 2048}}}});
  makeBridge();

  waitForTask(m_bridge->start(config()));

  EXPECT_EQ(m_statuses, (std::vector<MihomoStatus>{MihomoStatus::connecting, MihomoStatus::connected}));
  EXPECT_EQ(state().version, QStringLiteral("v1.19.0-standin"));
  EXPECT_TRUE(state().connectedSince.has_value());
  EXPECT_FALSE(state().tunEnabled);
  EXPECT_EQ(m_bridge->activeConfig(), config());
  EXPECT_TRUE(m_bridge->isTrafficStreaming());
  EXPECT_TRUE(m_bridge->healthMonitor().isRunning());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_bridge->trafficNotifier().value().down >= 2048; }, test::kEventWaitMs));
  EXPECT_TRUE(m_log.contains(QStringLiteral("INFO disconnected -> connecting")));
  EXPECT_TRUE(m_log.contains(QStringLiteral("INFO connecting -> connected")));

  const qint64 pid = m_bridge->runtime().processId();
  waitForTask(m_bridge->stop());

  EXPECT_EQ(m_statuses, (std::vector<MihomoStatus>{MihomoStatus::connecting, MihomoStatus::connected,
                                                   MihomoStatus::disconnecting, MihomoStatus::disconnected}));
  EXPECT_FALSE(state().connectedSince.has_value());
  EXPECT_FALSE(state().version.has_value());
  EXPECT_EQ(m_bridge->trafficNotifier().value(), TrafficStats::zero());
  EXPECT_FALSE(m_bridge->isTrafficStreaming());
  EXPECT_FALSE(m_bridge->activeConfig().has_value());
  EXPECT_FALSE(m_bridge->healthMonitor().isRunning());
  EXPECT_EQ(m_proxy.disableCalls, 1);
  EXPECT_TRUE(QTest::qWaitFor([pid] { return !processAlive(pid); }, test::kEventWaitMs));
  EXPECT_TRUE(m_log.contains(QStringLiteral("INFO Stop requested")));

  // With no core ready a selection sends nothing and the delay test answers -1.
  waitForTask(m_bridge->selectProxy(QStringLiteral("node-b")));
  EXPECT_TRUE(m_bridge->selections().empty());
  EXPECT_EQ(waitForTask(m_bridge->verifySelectedConnection()), -1);
}

struct StartFailureCase {
  const char *name;
  OrderedJson scenario;
  bool tun;
  int realDivisor;
  QString expected; // part of the error text
};

TEST_F(MihomoBridgeTest, FailedStartsEndInErrorWithTheCoreStoppedAndTheDesktopProxyOff) {
  const std::vector<StartFailureCase> cases = {
      {"port conflict", {{"portConflict", "mixed"}}, false, 1, QStringLiteral("is already in use")},
      {"TUN error", {{"tunError", "configure tun interface: operation not permitted"}}, true, 1,
       QStringLiteral("TUN failed to start; traffic is not captured: ")},
      // 48 readiness attempts; the pauses run ten times faster here.
      {"never ready", {{"neverReady", true}}, false, 10, QStringLiteral("MihomoException: ")},
      {"exits at once", {{"exitAfterMs", 0}, {"exitCode", 2}}, false, 1,
       QStringLiteral("Mihomo exited with code 2")},
  };
  for (const StartFailureCase &testCase : cases) {
    SCOPED_TRACE(testCase.name);
    setScenario(testCase.scenario);
    if (testCase.tun) {
      m_document["tun"] = {{"enable", true}, {"device", "Zarv"}};
    } else {
      m_document.erase("tun");
    }
    m_clock.realDivisor = testCase.realDivisor;
    makeBridge();
    const int disablesBefore = m_proxy.disableCalls;

    std::exception_ptr failure;
    try {
      waitForTask(m_bridge->start(config()));
    } catch (...) {
      failure = std::current_exception();
    }

    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), MihomoStartException);
    // The kept text, or what an English screen shows of it.
    EXPECT_TRUE(failureText(failure).contains(testCase.expected) ||
                userMessage(failureText(failure), QStringLiteral("en")).contains(testCase.expected))
        << failureText(failure).toStdString();
    EXPECT_EQ(state().status, MihomoStatus::error);
    EXPECT_EQ(state().errorMessage, failureText(failure));
    EXPECT_FALSE(state().tunEnabled);
    EXPECT_FALSE(state().connectedSince.has_value());
    EXPECT_EQ(m_statuses.front(), MihomoStatus::connecting);
    EXPECT_EQ(m_statuses.back(), MihomoStatus::error);
    EXPECT_FALSE(m_bridge->runtime().isRunning());
    EXPECT_FALSE(m_bridge->activeConfig().has_value());
    EXPECT_FALSE(m_bridge->healthMonitor().isRunning());
    EXPECT_EQ(m_proxy.disableCalls, disablesBefore + 1);
    for (qint64 pid : startedPids()) {
      EXPECT_TRUE(QTest::qWaitFor([pid] { return !processAlive(pid); }, test::kEventWaitMs)) << pid;
    }
    EXPECT_FALSE(m_log.filter(QStringLiteral("WARNING Connection stopped: ")).isEmpty());

    m_bridge.reset();
    m_statuses.clear();
    QFile::remove(m_recordPath);
  }
  m_clock.realDivisor = 1;
}

// A core that ends its start at once: its log line goes to the log and the
// screen says in plain words that the core stopped with an error; the exit
// line after it reads in the interface language too.
TEST_F(MihomoBridgeTest, ACoreThatExitsAtStartIsToldInTheInterfaceLanguage) {
  setScenario({{"exitWhenProxy", "node-a"}, {"exitWhenProxyCode", 3}});
  makeBridge();
  EXPECT_THROW(waitForTask(m_bridge->start(config())), MihomoStartException);
  const QString kept = state().errorMessage.value_or(QString());
  ASSERT_TRUE(kept.endsWith(QStringLiteral("\nMihomo exited with code 3"))) << kept.toStdString();
  const QString coreLine = kept.mid(kept.indexOf(QStringLiteral(": ")) + 2).section(QLatin1Char('\n'), 0, 0);
  ASSERT_TRUE(coreLine.contains(QStringLiteral("node-a is not supported"))) << kept.toStdString();
  EXPECT_EQ(userMessage(kept, QStringLiteral("zh")),
            QStringLiteral("代理内核出错并已停止。请选择其他节点或检查节点设置；详情见日志。\nMihomo 已退出，退出码 3"));
  const QString arabic = userMessage(kept, QStringLiteral("ar"));
  EXPECT_FALSE(arabic.contains(QStringLiteral("level="))) << arabic.toStdString();
  EXPECT_TRUE(arabic.contains(QStringLiteral("توقفت نواة الوكيل بسبب خطأ"))) << arabic.toStdString();
  EXPECT_TRUE(arabic.contains(QStringLiteral("أنهى Mihomo عمله برمز الخروج"))) << arabic.toStdString();
  EXPECT_FALSE(arabic.contains(QStringLiteral("exited with code")));
}

TEST_F(MihomoBridgeTest, ACoreKilledFromOutsideIsRecoveringAtOnceAndRestartedWithoutWaitingForAHealthCheck) {
  makeBridge();
  waitForTask(m_bridge->start(config()));
  waitForTask(m_bridge->selectProxy(QStringLiteral("node-b")));
  const qint64 first = m_bridge->runtime().processId();
  ASSERT_NO_FATAL_FAILURE(killCore());

  // The clock of the health checks does not move: the exit alone publishes
  // recovering and restarts the core with the same document.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return startedPids().size() == 2u && state().status == MihomoStatus::connected; }, test::kEventWaitMs));
  EXPECT_NE(std::find(m_statuses.begin(), m_statuses.end(), MihomoStatus::recovering), m_statuses.end());
  EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING connected -> recovering: The Mihomo core exited unexpectedly")))
      << m_log.join(QLatin1Char('\n')).toStdString();
  EXPECT_FALSE(state().errorMessage.has_value());
  EXPECT_TRUE(m_bridge->runtime().isRunning());
  EXPECT_NE(m_bridge->runtime().processId(), first);
  EXPECT_EQ(m_bridge->healthMonitor().recoveryAttempts(), 0);
  EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING Restarting the configured core after health failure")));
  EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING Connection health restored")));
  // The selection made before is made again on the new core.
  const OrderedJson proxies = waitForTask(m_bridge->getProxies());
  EXPECT_EQ(proxies["Proxy"]["now"], "node-b");
  EXPECT_EQ(m_proxy.disableCalls, 0);
}

TEST_F(MihomoBridgeTest, AfterThreeFailedRecoveriesTheMonitorGivesUp) {
  makeBridge();
  waitForTask(m_bridge->start(config()));
  // From now on every core started exits at once.
  setScenario({{"exitAfterMs", 0}, {"exitCode", 3}});
  ASSERT_NO_FATAL_FAILURE(killCore());

  // The exit starts the first recovery at once; the pauses of 10 and 20 s
  // are over by the next checks.
  ASSERT_TRUE(QTest::qWaitFor([this] { return startedPids().size() == 2u && !m_bridge->healthMonitor().isCheckInFlight(); },
                              test::kEventWaitMs));
  EXPECT_EQ(state().status, MihomoStatus::recovering);
  EXPECT_EQ(m_bridge->healthMonitor().recoveryAttempts(), 1);
  for (int recovery = 2; recovery <= 3; ++recovery) {
    SCOPED_TRACE(recovery);
    nextCheck();
    EXPECT_EQ(m_bridge->healthMonitor().recoveryAttempts(), recovery);
    EXPECT_EQ(startedPids().size(), std::size_t(1 + recovery));
  }
  EXPECT_EQ(state().status, MihomoStatus::error);
  EXPECT_EQ(state().errorMessage, QStringLiteral("MihomoException: Mihomo exited with code 3"));
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_FALSE(m_bridge->healthMonitor().isRunning());
  EXPECT_FALSE(m_bridge->activeConfig().has_value());
  EXPECT_EQ(m_proxy.disableCalls, 1);

  nextCheck(); // nothing runs any more
  EXPECT_EQ(startedPids().size(), 4u);
}

TEST_F(MihomoBridgeTest, FrozenExitCountersRaiseEgressFailedAndTheExitIsGivenUpAfterTwoMinutes) {
  setScenario({{"outbounds", {{"node-a", "freeze"}}}, {"delays", {{"Proxy", {{"status", 503}}}}}});
  makeBridge();
  waitForTask(m_bridge->start(config()));
  waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
  const qint64 pid = m_bridge->runtime().processId();

  AppI18n::setActiveLanguage(QStringLiteral("zh"));
  testing::internal::CaptureStdout();
  nextCheck();
  const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(state().status, MihomoStatus::recovering);
  EXPECT_TRUE(state().egressFailed);
  EXPECT_EQ(state().errorMessage, bridge_texts::egressFailed());
  // The console and the log read fixed English messages in a Chinese
  // interface; the state keeps the fixed text the screen translates.
  EXPECT_TRUE(console.contains(QStringLiteral("[Zarv connection] The proxy exit check failed"))) << console.toStdString();
  EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING The proxy exit check failed"))) << m_log.join('\n').toStdString();
  EXPECT_TRUE(m_log.contains(QStringLiteral("WARNING connected -> recovering: The proxy exit check failed")))
      << m_log.join('\n').toStdString();
  static const QRegularExpression chinese(QStringLiteral("[\\x{3400}-\\x{9fff}]"));
  EXPECT_FALSE(console.contains(chinese)) << console.toStdString();
  EXPECT_TRUE(m_log.filter(chinese).isEmpty()) << m_log.filter(chinese).join('\n').toStdString();
  for (int check = 2; check <= 4; ++check) { // 60, 90 and 120 s: no restart
    nextCheck();
    EXPECT_EQ(state().status, MihomoStatus::recovering);
    EXPECT_EQ(m_bridge->runtime().processId(), pid);
  }
  EXPECT_EQ(m_log.filter(QStringLiteral("-> recovering")).size(), 1); // a repeated failure adds nothing

  nextCheck(); // 120 s after the first failure
  EXPECT_EQ(state().status, MihomoStatus::error);
  EXPECT_EQ(state().errorMessage, bridge_texts::egressFailed());
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_EQ(startedPids().size(), 1u);
  EXPECT_EQ(m_proxy.disableCalls, 1);
}

TEST_F(MihomoBridgeTest, GrowingExitCountersPassTheExitCheckAndTheGroupDelayCallbackIsNotNeeded) {
  setScenario({{"outbounds", {{"node-a", "grow"}}}, {"delays", {{"Proxy", {{"status", 503}}}}}});
  makeBridge();
  int groupDelayCalls = 0;
  m_bridge->setOnGroupDelay([&groupDelayCalls](QMap<QString, int>, QString) -> QCoro::Task<void> {
    ++groupDelayCalls;
    co_return;
  });
  waitForTask(m_bridge->start(config()));
  waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
  for (int check = 1; check <= 3; ++check) {
    nextCheck();
    EXPECT_EQ(state().status, MihomoStatus::connected);
    EXPECT_FALSE(state().egressFailed);
  }
  EXPECT_EQ(groupDelayCalls, 0); // no automatic group on the chain
}

// Someone changes the running core behind the bridge (another controller
// client, a reload): the check that compares that part with the document
// and the selection reports it.
TEST_F(MihomoBridgeTest, ACoreChangedAfterTheStartFailsTheCheckThatComparesItsPart) {
  const auto reload = [this](const OrderedJson &document) { reloadCore(document); };
  struct Case {
    const char *name;
    bool tun; // the document asks for TUN
    std::function<void()> change;
    QString expected;
  };
  const std::vector<Case> cases{
      {"proxy mode", false,
       [&] {
         OrderedJson global = m_document;
         global["mode"] = "global";
         reload(global);
       },
       bridge_texts::modeMismatch()},
      {"TUN on without being asked for", false,
       [&] {
         setScenario({{"configsTun", {{"enable", true}, {"device", "Zarv"}}}});
         reload(m_document);
       },
       bridge_texts::tunUnexpected()},
      {"TUN gone while asked for", true,
       [&] {
         setScenario({{"configsTun", {{"enable", false}}}});
         reload(m_document);
       },
       bridge_texts::tunLost()},
      {"selected node", false,
       [&] { waitForTask(m_api->selectProxy(QStringLiteral("Proxy"), QStringLiteral("node-b"))); },
       bridge_texts::selectionMismatch()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    setScenario(OrderedJson::object());
    if (c.tun) {
      m_document["tun"] = {{"enable", true}, {"device", "Zarv"}};
    } else {
      m_document.erase("tun");
    }
    makeBridge();
    waitForTask(m_bridge->start(config()));
    waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
    nextCheck();
    ASSERT_EQ(state().status, MihomoStatus::connected) << state().errorMessage.value_or(QString()).toStdString();

    c.change();
    nextCheck();
    EXPECT_EQ(state().status, MihomoStatus::recovering);
    EXPECT_EQ(state().errorMessage.value_or(QString()).toStdString(), c.expected.toStdString());
    EXPECT_FALSE(state().egressFailed);

    waitForTask(m_bridge->stop());
    m_bridge.reset();
    m_statuses.clear();
  }
}

// The exit check looks for traffic through the chosen exit; a document
// whose rules never send anything there has no exit to check.
TEST_F(MihomoBridgeTest, RulesThatNeverUseAProxyNeverRunTheExitCheck) {
  // An exit check would fail here: counters that never move, delays refused.
  const OrderedJson failingExit = {{"outbounds", {{"node-a", "freeze"}}}, {"delays", {{"Proxy", {{"status", 503}}}}}};
  const struct {
    const char *name;
    OrderedJson rules;
    bool checked;
  } cases[] = {
      {"only DIRECT, REJECT and REJECT-DROP",
       {"PROCESS-NAME,mihomo,DIRECT", "DOMAIN-SUFFIX,ads.example,REJECT", "IP-CIDR,10.0.0.0/8,REJECT-DROP,no-resolve",
        "GEOIP,private,DIRECT,no-resolve", "MATCH,DIRECT"},
       false},
      {"one rule through the proxy group",
       {"PROCESS-NAME,mihomo,DIRECT", "IP-CIDR,198.51.100.0/24,Proxy,no-resolve", "MATCH,DIRECT"}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setScenario(failingExit);
    m_document["rules"] = c.rules;
    makeBridge();
    waitForTask(m_bridge->start(config()));
    waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
    nextCheck();
    nextCheck();
    if (c.checked) {
      EXPECT_EQ(state().status, MihomoStatus::recovering);
      EXPECT_TRUE(state().egressFailed);
    } else {
      EXPECT_EQ(state().status, MihomoStatus::connected) << state().errorMessage.value_or(QString()).toStdString();
      EXPECT_FALSE(state().egressFailed);
    }
    waitForTask(m_bridge->stop());
    m_bridge.reset();
    m_statuses.clear();
  }
}

// Many "too many open streams" lines mean the core is stuck, which a restart
// cures; fewer leave the failing exit to blame.
TEST_F(MihomoBridgeTest, AFailingExitCheckWithEightStreamLimitLinesSaysTheStreamsAreExhausted) {
  const struct {
    int lines;
    QString expected;
    bool egress;
  } cases[] = {
      {7, bridge_texts::egressFailed(), true},
      {8, bridge_texts::streamsExhausted(), false},
      {9, bridge_texts::streamsExhausted(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    setScenario({{"outbounds", {{"node-a", "freeze"}}},
                 {"delays", {{"Proxy", {{"status", 503}}}}},
                 {"streamLimitLines", c.lines}});
    makeBridge();
    waitForTask(m_bridge->start(config()));
    waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
    // The lines come in real time; the health checks' clock has not moved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_bridge->runtime().recentStreamLimitErrors() == c.lines; }, test::kEventWaitMs))
        << m_bridge->runtime().recentStreamLimitErrors();
    nextCheck(); // 30 s on: the lines are still recent
    EXPECT_EQ(state().status, MihomoStatus::recovering);
    EXPECT_EQ(state().errorMessage.value_or(QString()).toStdString(), c.expected.toStdString());
    EXPECT_EQ(state().egressFailed, c.egress);
    waitForTask(m_bridge->stop());
    m_bridge.reset();
    m_statuses.clear();
  }
}

TEST_F(MihomoBridgeTest, ProcessRulesAreReloadedIntoTheRunningCoreWithoutARestart) {
  makeBridge();
  EXPECT_THROW(
      {
        try {
          waitForTask(m_bridge->updateProcessRules({QStringLiteral("PROCESS-NAME,curl,Proxy")}));
        } catch (const MihomoException &error) {
          EXPECT_EQ(error.message(), QStringLiteral("Mihomo 未运行，规则将在下次连接时生效"));
          throw;
        }
      },
      MihomoException);

  waitForTask(m_bridge->start(config()));
  const qint64 pid = m_bridge->runtime().processId();
  const QDateTime since = *state().connectedSince;
  m_statuses.clear();

  waitForTask(m_bridge->updateProcessRules({QStringLiteral("PROCESS-NAME,curl,Proxy")}));

  EXPECT_EQ(state().status, MihomoStatus::connected);
  EXPECT_EQ(state().connectedSince, since);
  EXPECT_EQ(m_bridge->runtime().processId(), pid);
  EXPECT_EQ(startedPids().size(), 1u);
  EXPECT_EQ(m_statuses, std::vector<MihomoStatus>{MihomoStatus::connected});
  EXPECT_TRUE(m_bridge->runtime().recentLogs().contains(QStringLiteral("loaded")));
  QFile written(*m_bridge->runtime().configPath());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const OrderedJson reloaded = json::parse(written.readAll());
  const OrderedJson expectedRules = {"PROCESS-NAME,mihomo.exe,DIRECT", "PROCESS-NAME,mihomo,DIRECT",
                                     "PROCESS-NAME,curl,Proxy", "GEOSITE,private,DIRECT", "MATCH,Proxy"};
  EXPECT_EQ(reloaded["rules"], expectedRules);
  EXPECT_EQ(reloaded["proxy-groups"], m_document["proxy-groups"]);
  EXPECT_EQ(json::parse(*m_bridge->activeConfig()), reloaded);
  EXPECT_TRUE(m_bridge->healthMonitor().isRunning());

  // A core that refuses the reload is stopped and the state is error.
  setScenario({{"reloadStatus", 500}, {"reloadMessage", "broken"}});
  EXPECT_THROW(waitForTask(m_bridge->updateProcessRules({})), MihomoApiException);
  EXPECT_EQ(state().status, MihomoStatus::error);
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_EQ(m_proxy.disableCalls, 1);
  EXPECT_THROW(waitForTask(m_bridge->updateConfig(config())), MihomoException);
}

// A start that is overtaken gives up without touching the newer core.
TEST_F(MihomoBridgeTest, ANewerStartWinsAndTheOlderStartsFailureStopsNothing) {
  setScenario({{"startDelayMs", 3000}});
  makeBridge();
  std::exception_ptr olderFailure;
  bool olderDone = false;
  auto older = [&]() -> QCoro::Task<void> {
    try {
      co_await m_bridge->start(config());
    } catch (...) {
      olderFailure = std::current_exception();
    }
    olderDone = true;
  };
  runDetached(older(), QStringLiteral("older start"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return m_bridge->runtime().isRunning(); }, test::kEventWaitMs));
  const qint64 olderPid = m_bridge->runtime().processId();

  setScenario(OrderedJson::object());
  waitForTask(m_bridge->start(config()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return olderDone; }, test::kEventWaitMs));

  ASSERT_TRUE(olderFailure);
  EXPECT_EQ(failureText(olderFailure), QStringLiteral("MihomoException: ") + bridge_texts::superseded());
  EXPECT_EQ(state().status, MihomoStatus::connected);
  EXPECT_TRUE(m_bridge->runtime().isRunning());
  EXPECT_NE(m_bridge->runtime().processId(), olderPid);
  EXPECT_TRUE(QTest::qWaitFor([olderPid] { return !processAlive(olderPid); }, test::kEventWaitMs));
  EXPECT_EQ(std::count(m_statuses.begin(), m_statuses.end(), MihomoStatus::error), 0);
  EXPECT_EQ(m_proxy.disableCalls, 0);
  EXPECT_TRUE(m_bridge->healthMonitor().isRunning());
}

TEST_F(MihomoBridgeTest, AStopDuringAStartLeavesTheStateDisconnected) {
  setScenario({{"startDelayMs", 3000}});
  makeBridge();
  std::exception_ptr startFailure;
  bool startDone = false;
  auto starting = [&]() -> QCoro::Task<void> {
    try {
      co_await m_bridge->start(config());
    } catch (...) {
      startFailure = std::current_exception();
    }
    startDone = true;
  };
  runDetached(starting(), QStringLiteral("start"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return m_bridge->runtime().isRunning(); }, test::kEventWaitMs));

  waitForTask(m_bridge->stop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return startDone; }, test::kEventWaitMs));
  QTest::qWait(100);

  EXPECT_TRUE(startFailure);
  EXPECT_EQ(m_statuses, (std::vector<MihomoStatus>{MihomoStatus::connecting, MihomoStatus::disconnecting,
                                                   MihomoStatus::disconnected}));
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  // The overtaken start's failure cleans nothing up: the stop did that.
  EXPECT_EQ(failureText(startFailure), QStringLiteral("MihomoException: ") + bridge_texts::superseded());
  EXPECT_EQ(m_proxy.disableCalls, 1);
  EXPECT_TRUE(m_log.filter(QStringLiteral("Connection stopped")).isEmpty());
}

// A task started now whose end and failure the test reads later.
struct Watched {
  bool done = false;
  std::exception_ptr failure;
};
QCoro::Task<void> watch(QCoro::Task<void> task, std::shared_ptr<Watched> watched) {
  try {
    co_await std::move(task);
  } catch (...) {
    watched->failure = std::current_exception();
  }
  watched->done = true;
}
std::shared_ptr<Watched> runWatched(QCoro::Task<void> task) {
  auto watched = std::make_shared<Watched>();
  runDetached(watch(std::move(task), watched), QStringLiteral("watched task"));
  return watched;
}

// What a user who installed the complete package meets: the core carries the
// capabilities for TUN, the login PATH has no /usr/sbin or /sbin, and TUN
// connects from that core without asking for authorisation.
TEST_F(MihomoBridgeTest, TunConnectsFromACapableCoreWithAnOrdinaryUsersPath) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "giving a file an owner and capabilities needs root";
  }
  const QString folder = QDir(m_root).filePath(QStringLiteral("package"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString core = QDir(folder).filePath(QStringLiteral("mihomo"));
  ASSERT_TRUE(QFile::copy(test::mihomoStandinPath(), core));
  const QByteArray native = QFile::encodeName(core);
  ASSERT_EQ(::chown(native.constData(), 0, 0), 0);
  ASSERT_EQ(::chmod(native.constData(), 0755), 0);
  const cap_t caps = ::cap_from_text("cap_net_admin,cap_net_raw=ep");
  ASSERT_NE(caps, nullptr);
  const int granted = ::cap_set_file(native.constData(), caps);
  ::cap_free(caps);
  ASSERT_EQ(granted, 0);
  qputenv("QUAB4_MIHOMO_PATH", native);
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", "/usr/local/bin:/usr/bin:/bin");
  struct RestorePath {
    QByteArray path;
    ~RestorePath() { qputenv("PATH", path); }
  } restorePath{path};

  // Every program runs for real; none should be needed.
  test::ScriptedProcessRunner runner;
  LinuxCorePermissions::Locations locations;
  locations.setupProgram = QDir(m_root).filePath(QStringLiteral("libexec/zarv-core-setup"));
  locations.installRoot = QDir(m_root).filePath(QStringLiteral("cores/"));
  locations.stagingRoot = QDir(m_root).filePath(QStringLiteral("core-setup"));
  LinuxCorePermissions permissions(runner, locations);
  m_tunAccess = [&permissions](QString given) { return permissions.ensureTunAccess(std::move(given)); };
  m_document["tun"] = {{"enable", true}, {"device", "Zarv"}};
  makeBridge();

  waitForTask(m_bridge->start(config()));
  EXPECT_EQ(state().status, MihomoStatus::connected);
  EXPECT_TRUE(state().tunEnabled);
  EXPECT_TRUE(runner.calls.empty()) << runner.calls.front().commandLine().toStdString();
  const qint64 pid = m_bridge->runtime().processId();
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget(), core);
  waitForTask(m_bridge->stop());
}

TEST_F(MihomoBridgeTest, AStopDuringTheTunAuthorisationDialogEndsAtOnceAndTheStartFailsQuietly) {
  // The dialog stays open until the test answers it.
  auto answered = std::make_shared<Completion>();
  int asked = 0;
  m_tunAccess = [answered, &asked](QString core) -> QCoro::Task<QString> {
    ++asked;
    co_await answered->wait();
    co_return core;
  };
  m_document["tun"] = {{"enable", true}, {"device", "Zarv"}};
  makeBridge();
  // Should the stop wait for the dialog after all, the test still ends.
  struct AnswerAtEnd {
    std::shared_ptr<Completion> answered;
    ~AnswerAtEnd() { answered->finish(); }
  } answerAtEnd{answered};
  const auto starting = runWatched(m_bridge->start(config()));
  ASSERT_TRUE(QTest::qWaitFor([&asked] { return asked == 1; }, test::kEventWaitMs));

  const auto stopping = runWatched(m_bridge->stop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopping->done; }, test::kEventWaitMs)) << "the stop waited for the dialog";
  EXPECT_FALSE(stopping->failure);
  ASSERT_TRUE(QTest::qWaitFor([&] { return starting->done; }, test::kEventWaitMs));
  EXPECT_EQ(failureText(starting->failure), QStringLiteral("MihomoException: ") + bridge_texts::superseded());
  EXPECT_EQ(m_statuses, (std::vector<MihomoStatus>{MihomoStatus::connecting, MihomoStatus::disconnecting,
                                                   MihomoStatus::disconnected}));
  EXPECT_EQ(m_proxy.disableCalls, 1);
  EXPECT_TRUE(m_log.filter(QStringLiteral("Connection stopped")).isEmpty());

  // Answering the dialog afterwards starts no core.
  answered->finish();
  QTest::qWait(200);
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_TRUE(startedPids().empty());
  EXPECT_EQ(state().status, MihomoStatus::disconnected);
}

TEST_F(MihomoBridgeTest, AStopDuringANeverReadyStartGivesUpTheReadinessWaitWithoutItsClockMoving) {
  setScenario({{"neverReady", true}});
  m_clock.realBelow = 0ms; // the readiness pauses too run on the fake clock
  makeBridge();
  const auto starting = runWatched(m_bridge->start(config()));
  // Should the start sit out its pauses after all, the test still ends.
  struct PassPausesAtEnd {
    SplitClock &clock;
    std::shared_ptr<Watched> starting;
    ~PassPausesAtEnd() {
      for (int pause = 0; pause < MihomoBridge::kReadinessAttempts && !starting->done; ++pause) {
        clock.fake.advance(MihomoBridge::kReadinessPause);
        QTest::qWait(5);
      }
    }
  } passPausesAtEnd{m_clock, starting};
  // The core runs and the readiness wait sits in its first pause.
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return m_bridge->runtime().isRunning() && m_clock.fake.pendingTimers() > 0; }, test::kEventWaitMs));
  const QDateTime before = m_clock.fake.nowUtc();

  const auto stopping = runWatched(m_bridge->stop());
  ASSERT_TRUE(QTest::qWaitFor([&] { return starting->done; }, test::kEventWaitMs)) << "the start waited out its pauses";
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopping->done; }, test::kEventWaitMs));
  EXPECT_EQ(m_clock.fake.nowUtc(), before);
  EXPECT_EQ(failureText(starting->failure), QStringLiteral("MihomoException: ") + bridge_texts::superseded());
  EXPECT_EQ(state().status, MihomoStatus::disconnected);
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_EQ(m_proxy.disableCalls, 1);
}

TEST_F(MihomoBridgeTest, AStopQueuesBehindAStartThatHoldsTheCoreAndNoCoreOutlivesDisconnected) {
  // The running core ignores SIGTERM; its grace period runs on the fake clock.
  setScenario({{"ignoreSigterm", true}});
  makeBridge();
  waitForTask(m_bridge->start(config()));
  const qint64 first = m_bridge->runtime().processId();

  // A second start ends the first core before it starts its own; it now
  // waits for the stubborn core.
  const auto starting = runWatched(m_bridge->start(config()));
  ASSERT_TRUE(QTest::qWaitFor([this] { return !m_bridge->runtime().isRunning(); }, test::kEventWaitMs));
  bool coreAliveWhenStopped = true;
  auto stopAndLook = [&]() -> QCoro::Task<void> {
    co_await m_bridge->stop();
    coreAliveWhenStopped = processAlive(first);
  };
  const auto stopping = runWatched(stopAndLook());
  // A stop that skipped the queue would be done by now, with the core alive.
  static_cast<void>(QTest::qWaitFor([&] { return stopping->done; }, 300));
  m_clock.fake.advance(MihomoProcessRuntime::kTerminateWait); // SIGKILL
  ASSERT_TRUE(QTest::qWaitFor([&] { return stopping->done && starting->done; }, test::kEventWaitMs));

  EXPECT_FALSE(stopping->failure);
  EXPECT_FALSE(coreAliveWhenStopped);
  EXPECT_EQ(failureText(starting->failure), QStringLiteral("MihomoException: ") + bridge_texts::superseded());
  EXPECT_EQ(state().status, MihomoStatus::disconnected);
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  EXPECT_EQ(startedPids().size(), 1u);
  EXPECT_EQ(m_proxy.disableCalls, 1);
}

TEST_F(MihomoBridgeTest, AFailedProcessStopStillEndsDisconnectedAndIsPassedOn) {
  makeBridge<FailingStopBridge>();
  waitForTask(m_bridge->start(config()));
  EXPECT_THROW(waitForTask(m_bridge->stop()), StateError);
  EXPECT_EQ(state().status, MihomoStatus::disconnected);
  EXPECT_EQ(m_statuses.back(), MihomoStatus::disconnected);
  EXPECT_EQ(m_bridge->trafficNotifier().value(), TrafficStats::zero());
  EXPECT_FALSE(m_bridge->activeConfig().has_value());
  m_bridge.reset(); // the TearDown stop would fail again
}

TEST_F(MihomoBridgeTest, AFailedDesktopProxyCleanupStillStopsTheCore) {
  makeBridge();
  waitForTask(m_bridge->start(config()));
  m_proxy.failDisable = true;
  EXPECT_THROW(waitForTask(m_bridge->stop()), StateError);
  EXPECT_EQ(state().status, MihomoStatus::disconnected);
  EXPECT_FALSE(m_bridge->runtime().isRunning());
  m_proxy.failDisable = false;
}

// With the exit's byte counter standing still the delay test decides. A
// passed test stands for 300 s; a failed one is tried again at the next
// check, 30 s later.
TEST_F(MihomoBridgeTest, TheExitDelayTestRunsEveryFiveMinutesWhilePassingAndAtEveryCheckWhileFailing) {
  const auto delays = [this](bool pass) {
    OrderedJson scenario = {{"outbounds", {{"node-a", "freeze"}}}};
    if (!pass) {
      scenario["delays"] = {{"Proxy", {{"status", 503}}}};
    }
    setScenario(scenario);
    reloadCore(m_document);
  };
  setScenario({{"outbounds", {{"node-a", "freeze"}}}});
  makeBridge();
  waitForTask(m_bridge->start(config()));
  waitForTask(m_bridge->selectProxy(QStringLiteral("node-a")));
  nextCheck(); // 30 s: the first exit check passes
  ASSERT_EQ(state().status, MihomoStatus::connected);

  delays(false);
  for (int check = 2; check <= 10; ++check) { // 60 to 300 s: the passed test stands
    nextCheck();
    EXPECT_EQ(state().status, MihomoStatus::connected) << check * 30 << " s";
  }
  nextCheck(); // 330 s, 300 s after the last test: tested again, and failed
  EXPECT_EQ(state().status, MihomoStatus::recovering);
  EXPECT_TRUE(state().egressFailed);

  delays(true);
  nextCheck(); // 360 s: a failed test is repeated at once, and passes
  EXPECT_EQ(state().status, MihomoStatus::connected) << state().errorMessage.value_or(QString()).toStdString();
  EXPECT_FALSE(state().egressFailed);
}

// An automatic group on the chain: when the probe through the selected group
// fails, the automatic group's members are tested and handed to the
// group-delay callback (0 for a member the core left out), and a live member
// earns one more probe, which decides.
TEST_F(MihomoBridgeTest, AFailedProbeThroughAnAutomaticGroupTestsItsMembersAndProbesOnceMore) {
  m_document["proxy-groups"] = OrderedJson::array(
      {OrderedJson{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Auto", "node-a", "node-b"}}},
       OrderedJson{{"name", "Auto"},
                   {"type", "url-test"},
                   {"url", "http://probe.test/generate_204"},
                   {"proxies", {"node-a", "node-b"}}}});
  // The probe through "Proxy" fails; in the group test node-a answers and
  // node-b does not.
  const OrderedJson failingProbe = {
      {"outbounds", {{"node-a", "freeze"}}},
      {"delays", {{"Proxy", {{"status", 503}}}, {"node-a", 45}, {"node-b", {{"status", 503}}}}}};
  const struct {
    const char *name;
    bool secondProbePasses;
    MihomoStatus expected;
  } cases[] = {
      {"the second probe passes", true, MihomoStatus::connected},
      {"the second probe fails too", false, MihomoStatus::recovering},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setScenario(failingProbe);
    makeBridge();
    std::vector<std::pair<QMap<QString, int>, QString>> recorded;
    const QString reload = writeReloadDocument(m_document);
    m_bridge->setOnGroupDelay([&](QMap<QString, int> delays, QString url) -> QCoro::Task<void> {
      recorded.emplace_back(delays, url);
      if (c.secondProbePasses) {
        setScenario({{"outbounds", {{"node-a", "freeze"}}}}); // the probe passes from now on
        co_await m_api->reloadConfig(reload);
      }
    });
    waitForTask(m_bridge->start(config()));
    waitForTask(m_bridge->selectProxy(QStringLiteral("Auto")));
    nextCheck();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first,
              (QMap<QString, int>{{QStringLiteral("node-a"), 45}, {QStringLiteral("node-b"), 0}}));
    EXPECT_EQ(recorded[0].second, QStringLiteral("http://probe.test/generate_204"));
    EXPECT_EQ(state().status, c.expected) << state().errorMessage.value_or(QString()).toStdString();
    EXPECT_EQ(state().egressFailed, c.expected == MihomoStatus::recovering);
    waitForTask(m_bridge->stop());
    m_bridge.reset();
    m_statuses.clear();
  }
}

// A Disconnect or the shutdown that arrives at any step of a connect, as
// connection control runs it (start, read the group, select its first
// member, test the selection's delay; a start that a stop overtook ends
// there), ends it: the steps that come after the stop talk to no core and
// start no health check, so no recovery restarts the core being stopped.
// Also while the stop's restore of the desktop proxy takes its time and the
// connect runs on meanwhile.
TEST_F(MihomoBridgeTest, AStopAtAnyStepOfAConnectStartsNoHealthCheckOrRecovery) {
  enum class StopAt { coreStarting, started, readingProxies, selecting, selected, testingDelay, delayTested };
  const std::vector<std::pair<StopAt, const char *>> points = {
      {StopAt::coreStarting, "while the core starts"},
      {StopAt::started, "once started"},
      {StopAt::readingProxies, "while the group is read"},
      {StopAt::selecting, "while the member is selected"},
      {StopAt::selected, "once selected"},
      {StopAt::testingDelay, "while the delay is tested"},
      {StopAt::delayTested, "once the delay is tested"},
  };
  for (const auto &[at, name] : points) {
    for (const bool slowRestore : {false, true}) {
      SCOPED_TRACE(testing::Message() << name << (slowRestore ? ", the desktop proxy's restore held" : ""));
      QFile::remove(m_recordPath);
      makeBridge();
      m_cleanupGate = slowRestore ? std::make_shared<Completion>() : nullptr;
      std::shared_ptr<Watched> stopping;
      const auto stopHere = [&](StopAt point) {
        if (point == at) {
          stopping = runWatched(m_bridge->stop());
        }
      };
      auto connect = [&]() -> QCoro::Task<void> {
        try {
          QCoro::Task<void> starting = m_bridge->start(config());
          stopHere(StopAt::coreStarting);
          co_await std::move(starting);
        } catch (const MihomoStartException &) {
          co_return; // overtaken by the stop
        }
        stopHere(StopAt::started);
        QCoro::Task<OrderedJson> reading = m_bridge->getProxies();
        stopHere(StopAt::readingProxies);
        try {
          co_await std::move(reading);
        } catch (const std::exception &) {
        }
        QCoro::Task<void> selecting = m_bridge->selectProxy(QStringLiteral("node-b"));
        stopHere(StopAt::selecting);
        try {
          co_await std::move(selecting);
        } catch (const std::exception &) {
        }
        stopHere(StopAt::selected);
        QCoro::Task<int> testing = m_bridge->verifySelectedConnection();
        stopHere(StopAt::testingDelay);
        try {
          co_await std::move(testing);
        } catch (const std::exception &) {
        }
        stopHere(StopAt::delayTested);
      };
      waitForTask(connect());
      ASSERT_TRUE(stopping);
      EXPECT_FALSE(m_bridge->healthMonitor().isRunning()) << "checks brought back while the stop runs";
      if (m_cleanupGate) {
        m_cleanupGate->finish();
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return stopping->done; }, test::kEventWaitMs));
      EXPECT_FALSE(stopping->failure) << failureText(stopping->failure).toStdString();
      EXPECT_FALSE(m_bridge->healthMonitor().isRunning());
      // Two checks' time later nothing has checked, recovered or restarted.
      ASSERT_NO_FATAL_FAILURE(nextCheck());
      ASSERT_NO_FATAL_FAILURE(nextCheck());
      EXPECT_EQ(state().status, MihomoStatus::disconnected);
      const auto stop = std::find(m_statuses.begin(), m_statuses.end(), MihomoStatus::disconnecting);
      ASSERT_NE(stop, m_statuses.end());
      EXPECT_EQ(std::vector<MihomoStatus>(stop, m_statuses.end()),
                (std::vector<MihomoStatus>{MihomoStatus::disconnecting, MihomoStatus::disconnected}));
      EXPECT_TRUE(m_log.filter(QStringLiteral("Restarting")).isEmpty()) << m_log.join('\n').toStdString();
      EXPECT_FALSE(m_bridge->runtime().isRunning());
      const std::vector<qint64> pids = startedPids();
      EXPECT_LE(pids.size(), 1u) << "the core was started again";
      for (const qint64 pid : pids) {
        EXPECT_TRUE(QTest::qWaitFor([pid] { return !processAlive(pid); }, test::kEventWaitMs));
      }
      m_bridge.reset();
      m_statuses.clear();
      m_log.clear();
    }
  }
}

} // namespace
} // namespace zarv
