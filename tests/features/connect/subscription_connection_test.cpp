// Connecting through a whole subscription against the stand-in core: fresh
// results reused, stale ones tested again, a stale subscription refreshed
// first, candidates tried in order with skips, cancellation in the middle,
// and the failover after the running core reports a failed exit.
#include "base/i18n/user_message.h"
#include "connection_fixture.h"

#include "base/async/latest_on_worker.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/set_aside_values.h"
#include "features/connect/services/connection_scope.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "mihomo/connection_health_monitor.h"
#include "mihomo/default_probe_url.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/linux_system_proxy.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/held_box_lock.h"
#include "support/held_process_runner.h"
#include "support/node_cache_seed.h"
#include "support/raw_box_entries.h"
#include "support/scripted_process_runner.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace zarv {
namespace {

constexpr qint64 kSubscriptionId = 1700000000000000;

// Where a flow trying a candidate waits on a peer: the core's start, the
// desktop proxy's command, the core's delay test. The peer's answer is held
// for ten minutes (or for ever).
struct HeldCandidateWait {
  const char *name;
  OrderedJson scenario;
  bool holdDesktopProxy = false;
};

class SubscriptionConnectionTest : public test::ConnectionTest {
protected:
  // A member node on loopback; tested `testedHoursAgo` with the default
  // probe when given (latency 0: failed).
  Node member(qint64 id, const QString &name, std::optional<int> latency = std::nullopt,
              std::optional<double> testedHoursAgo = std::nullopt) {
    Node node;
    node.id = id;
    node.name = name;
    node.protocol = NodeProtocol::socks5;
    node.server = QStringLiteral("127.0.0.1");
    node.port = static_cast<int>(2000 + id);
    node.link = QStringLiteral("socks5://u:p@127.0.0.1:%1#%2").arg(node.port).arg(name);
    if (latency) {
      node.latencyMs = *latency;
      node.connectionTestedAt = QDateTime::currentDateTimeUtc().addSecs(static_cast<qint64>(-*testedHoursAgo * 3600));
      node.connectionTestUrl = defaultNodeProbeUrl();
    }
    return node;
  }

  // Stores the nodes and one subscription over them, then starts a fresh
  // run that reads them.
  // The desktop proxy runs its commands through `desktopProxyCommands` when
  // given.
  void storeSubscription(const QList<Node> &members, double updatedHoursAgo,
                         const QString &url = QStringLiteral("http://127.0.0.1:9/sub"),
                         ProcessRunner *desktopProxyCommands = nullptr) {
    std::vector<OrderedJson> nodeMaps;
    OrderedJson ids = OrderedJson::array();
    for (const Node &node : members) {
      nodeMaps.push_back(node.toJson());
      ids.push_back(node.id);
    }
    OrderedJson subscription{{"id", kSubscriptionId},
                             {"name", "Provider"},
                             {"url", (QStringLiteral("  ") + url).toStdString()},
                             {"node_ids", ids},
                             {"auto_update_interval", 21600},
                             {"updated_at", nodeDateTimeText(QDateTime::currentDateTimeUtc().addSecs(
                                                static_cast<qint64>(-updatedHoursAgo * 3600)))
                                                .toStdString()}};
    test::seedNodeCache(nodesCacheProvider(*container), nodeMaps, {subscription});
    container.reset();
    if (desktopProxyCommands != nullptr) {
      desktopCommands = desktopProxyCommands;
    }
    makeContainer();
    desktopCommands = &realDesktopCommands;
    if (coreSetupCommands != nullptr) {
      container->overrideProvider<CorePermissionsProviderKey>(
          std::make_unique<LinuxCorePermissions>(*coreSetupCommands, coreSetupLocations));
    }
    nodes();
    subscriptionsProvider(*container).reload();
    QObject::connect(&subscriptionConnectionProgressProvider(*container), &ValueNotifierBase::changed, [this] {
      phases.append(subscriptionConnectionProgressProvider(*container).value());
    });
  }
  NodeSubscription subscription() { return subscriptionsProvider(*container).subscriptions().first(); }
  QList<SubscriptionConnectionPhase> phaseList() const {
    QList<SubscriptionConnectionPhase> list;
    for (const SubscriptionConnectionProgress &progress : phases) {
      if (list.isEmpty() || list.last() != progress.phase) {
        list.append(progress.phase);
      }
    }
    return list;
  }
  int latencyOf(qint64 id) {
    for (const Node &node : nodes().nodes()) {
      if (node.id == id) {
        return node.latencyMs;
      }
    }
    return -2;
  }
  void failInCore(const QString &name) {
    OrderedJson scenario;
    scenario["delays"][name.toStdString()] = OrderedJson{{"status", 503}};
    setScenario(scenario);
  }

  // True once a flow trying candidate A waits where `c` holds it.
  bool waitsOn(const HeldCandidateWait &c, const test::HeldProcessRunner &held) {
    if (c.holdDesktopProxy) {
      return held.held == 1;
    }
    if (c.scenario.contains("startDelayMs")) {
      return bridge().runtime().isRunning();
    }
    // Connected, A selected (which starts the health checks) and the
    // health checks stopped again: the delay test is asked.
    return status() == MihomoStatus::connected && !bridge().selections().empty() &&
           !bridge().healthMonitor().isRunning();
  }

  QList<SubscriptionConnectionProgress> phases;
  // When set, the TUN capabilities are sought through these commands and
  // places (pkexec scripted by the test).
  ProcessRunner *coreSetupCommands = nullptr;
  LinuxCorePermissions::Locations coreSetupLocations;
};

using Phase = SubscriptionConnectionPhase;

TEST_F(SubscriptionConnectionTest, FreshResultsAreReusedAndCandidatesTriedInOrderWithSkips) {
  // Updated 23 hours ago, every member tested since: no new test.
  storeSubscription({member(1, "Slow", 80, 2), member(2, "Fast", 50, 2), member(3, "Down", 0, 2),
                     member(4, "Front", 40, 2), member(5, "Tie", 50, 2)},
                    23);
  const QString key = subscriptionSourceKey(subscription());
  storage().setFrontProxyNodeId(QStringLiteral("subscription:") + key, 4);
  failInCore(QStringLiteral("Fast")); // the fastest fails through the core

  waitForTask(controller().selectSubscription(subscription()));
  EXPECT_EQ(selectedSubscriptionKeyProvider(*container).value(), key);
  waitForTask(controller().connect());

  EXPECT_TRUE(testCalls.isEmpty());
  ASSERT_EQ(status(), MihomoStatus::connected);
  // Front (its own front proxy) skipped; Fast failed; Tie (50, id 5) next.
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 5);
  EXPECT_EQ(storage().lastNodeId(), 5);
  EXPECT_EQ(proxyNow(), QStringLiteral("Tie"));
  EXPECT_EQ(latencyOf(2), 0) << "the failed attempt is recorded";
  EXPECT_EQ(phaseList().last(), Phase::idle);
  EXPECT_EQ(phaseList(), (QList<Phase>{Phase::waiting, Phase::connecting, Phase::idle}));
  QList<int> attempts;
  for (const SubscriptionConnectionProgress &progress : phases) {
    if (progress.phase == Phase::connecting) {
      attempts.append(progress.completed);
      EXPECT_EQ(progress.total, 4);
    }
  }
  EXPECT_EQ(attempts, (QList<int>{2, 3})) << "position 1 (Front) was skipped without an attempt";
  EXPECT_EQ(selectedSubscriptionKeyProvider(*container).value(), key) << "the subscription stays selected";
}

// The subscription once connected with is gone at the next start: its
// address went missing (the entry is set aside and named), the whole list was
// stored as null, or it was deleted. Home shows no outlet for it (not the
// node its last connection used), as when nothing was chosen; Connect says
// why and lets the selection go, so the next Connect asks for a choice.
TEST_F(SubscriptionConnectionTest, ASubscriptionThatIsGoneShowsNoOutletAndConnectLetsItGo) {
  const struct {
    const char *name;
    std::function<OrderedJson(OrderedJson)> stored; // the subscriptions as they are stored then
    bool setAside;
  } cases[] = {
      {"its address missing",
       [](OrderedJson subscription) {
         subscription.erase("url");
         return OrderedJson::array({std::move(subscription)});
       },
       true},
      {"the list null", [](OrderedJson) { return OrderedJson(); }, false},
      {"deleted", [](OrderedJson) { return OrderedJson::array(); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1)}, 2);
    waitForTask(controller().connectSubscription(subscription()));
    ASSERT_EQ(status(), MihomoStatus::connected);
    ASSERT_EQ(storage().lastNodeId(), 1);
    waitForTask(controller().disconnect());

    const OrderedJson before = nodesCacheProvider(*container).readSubscriptions().front();
    nodesCacheProvider(*container).box()->put(QStringLiteral("subscriptions"), c.stored(before));
    container.reset();
    makeContainer();
    nodes();
    subscriptionsProvider(*container).reload();
    EXPECT_TRUE(subscriptionsProvider(*container).subscriptions().isEmpty());

    EXPECT_TRUE(controller().subscriptionSelectionStale());
    connectionDashboardFeedProvider(*container);
    const DashboardSelection &shown = dashboardSelectionProvider(*container).value();
    EXPECT_FALSE(shown.node.has_value()) << "the node of the last connection is no outlet";
    EXPECT_TRUE(shown.subscriptionName.isEmpty());

    QString failure;
    try {
      waitForTask(controller().connect());
    } catch (...) {
      failure = userMessage(std::current_exception(), QStringLiteral("en"));
    }
    EXPECT_EQ(failure, QStringLiteral("Subscription removed. Select another source."));
    EXPECT_EQ(status(), MihomoStatus::disconnected);
    EXPECT_FALSE(selectedSubscriptionKeyProvider(*container).value().has_value());
    EXPECT_FALSE(storage().box()->contains(QStringLiteral("selected_subscription_source")));
    EXPECT_FALSE(currentNodeIdProvider(*container).id().has_value());
    EXPECT_FALSE(storage().lastNodeId().has_value());
    EXPECT_FALSE(controller().subscriptionSelectionStale());
    failure.clear();
    try {
      waitForTask(controller().connect());
    } catch (...) {
      failure = userMessage(std::current_exception(), QStringLiteral("en"));
    }
    EXPECT_EQ(failure, QStringLiteral("Select a node or node group first"));

    // The subscription without its address is kept, as stored, and named.
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    ASSERT_EQ(setAside.size(), c.setAside ? 1u : 0u);
    if (c.setAside) {
      EXPECT_EQ(setAside.front().key, QStringLiteral("subscriptions"));
      EXPECT_EQ(nodesCacheProvider(*container).box()->get(setAside.front().keptAs),
                OrderedJson::array({c.stored(before)[0]}));
      const QString told = setAsideValueText(setAside.front());
      EXPECT_TRUE(told.startsWith(QStringLiteral("Your subscriptions: some entries cannot be used")))
          << told.toStdString();
    }
    // The nodes it brought stay.
    EXPECT_EQ(nodes().nodes().size(), 2);
  }
  SetAsideValues::instance().clear();
}

// Another program holds the settings store's write lock from before the
// flow starts to after it ends: the flow comes to its end (connected, idle)
// while the lock is held, reading back the node it chose, and its choices
// reach the file once the lock goes.
TEST_F(SubscriptionConnectionTest, AFlowWhileTheSettingsAreHeldEndsConnectedAndItsChoicesLandOnceTheyGo) {
  storeSubscription({member(1, "Slow", 80, 2), member(2, "Fast", 50, 2)}, 23);
  connectionResumeObserverProvider(*container);
  const QString key = subscriptionSourceKey(subscription());
  const QString file = storage().box()->path();
  test::HeldBoxLock lock(file);
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();

  waitForTask(controller().connectSubscription(subscription()));
  ASSERT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(phaseList().last(), Phase::idle);
  EXPECT_EQ(proxyNow(), QStringLiteral("Fast"));
  EXPECT_EQ(storage().lastNodeId(), 2);
  EXPECT_EQ(storage().get<QString>(QStringLiteral("selected_subscription_source")), key);
  EXPECT_TRUE(storage().box()->writesHeldBack());

  ASSERT_TRUE(lock.release());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !storage().box()->writesHeldBack(); }, test::kEventWaitMs));
  const std::map<QString, QByteArray> stored = test::rawBoxEntries(file);
  EXPECT_EQ(stored.at(QStringLiteral("last_node_id")), QByteArray("2"));
  EXPECT_EQ(json::parse(stored.at(QStringLiteral("selected_subscription_source")).toStdString()), OrderedJson(key.toStdString()));
  EXPECT_EQ(status(), MihomoStatus::connected);
}

TEST_F(SubscriptionConnectionTest, AMemberTestedThirtyHoursAgoMakesTheWholeSetStale) {
  storeSubscription({member(1, "Old", 60, 30), member(2, "New", 70, 1), member(3, "Off", 90, 1)}, 2);
  testDelays = {{1, 0}, {2, 120}, {3, 0}};
  waitForTask(controller().connectSubscription(subscription()));
  ASSERT_EQ(testCalls.size(), 1);
  EXPECT_EQ(testCalls.first(), (QList<qint64>{1, 2, 3}));
  EXPECT_EQ(testUrls.first(), defaultNodeProbeUrl());
  EXPECT_EQ(phaseList(), (QList<Phase>{Phase::waiting, Phase::testing, Phase::connecting, Phase::idle}));
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 2);
  EXPECT_EQ(status(), MihomoStatus::connected);
}

// Serves the payload of a subscription.
class PayloadServer : public QObject {
public:
  explicit PayloadServer(QByteArray payload) : m_payload(std::move(payload)) {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) {
            return;
          }
          ++requests;
          socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                        QByteArray::number(m_payload.size()) + "\r\nConnection: close\r\n\r\n" + m_payload);
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/sub").arg(m_server.serverPort()); }
  int requests = 0;

private:
  QTcpServer m_server;
  QByteArray m_payload;
};

TEST_F(SubscriptionConnectionTest, AStaleSubscriptionIsRefreshedFirstThenTested) {
  const Node a = member(1, "A", 60, 1);
  const Node b = member(2, "B", 70, 1);
  PayloadServer server((a.link + QLatin1Char('\n') + b.link + QLatin1Char('\n')).toUtf8());
  storeSubscription({a, b}, 25, server.url());
  testDelays = {{1, 0}, {2, 90}};
  waitForTask(controller().connectSubscription(subscription()));
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(phaseList(), (QList<Phase>{Phase::waiting, Phase::updating, Phase::waiting, Phase::testing,
                                       Phase::connecting, Phase::idle}));
  ASSERT_EQ(testCalls.size(), 1);
  EXPECT_EQ(testCalls.first().size(), 2);
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 2);
}

// Every delay test the core makes answers 503: no candidate passes.
OrderedJson everyDelayFails() {
  OrderedJson scenario;
  scenario["defaultDelay"] = OrderedJson{{"status", 503}};
  scenario["delays"]["A"] = OrderedJson{{"status", 503}};
  scenario["delays"]["B"] = OrderedJson{{"status", 503}};
  return scenario;
}

TEST_F(SubscriptionConnectionTest, AllCandidatesFailingStopsTheCoreAndKeepsTheSubscription) {
  storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1)}, 2);
  setScenario(everyDelayFails());
  try {
    waitForTask(controller().connectSubscription(subscription()));
    ADD_FAILURE() << "no candidate passes";
  } catch (const FormatException &error) {
    EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), QStringLiteral("No node in this subscription passed the connection test. Test again "
                                              "or switch subscriptions."));
  }
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  EXPECT_EQ(phases.last().phase, Phase::failed);
  // Kept in both languages, shown in the one of the moment.
  EXPECT_EQ(userMessage(phases.last().error.value_or(QString()), QStringLiteral("zh")),
            QStringLiteral("该订阅没有通过真连接检测的可用节点，请检测或切换其他订阅"));
  EXPECT_EQ(speedTestProxyPortProvider(*container).value(), std::nullopt);
  EXPECT_TRUE(selectedSubscriptionKeyProvider(*container).value().has_value());
}

// The core cannot get its TUN capabilities (here pkexec finds no polkit
// service, in its own words): no other node can do better, and each further
// start would ask the user again. Every Connect ends at the first refusal with
// its reason after one request, and no node is marked as failed.
TEST_F(SubscriptionConnectionTest, ATunRefusalEndsEveryConnectAfterOneRequestWithItsReason) {
  test::ScriptedProcessRunner setup([](const test::RecordedCall &call) -> std::optional<ProcessResult> {
    if (call.program != QLatin1String("pkexec")) {
      return std::nullopt;
    }
    ProcessResult result = test::exited(127);
    result.standardError =
        "Error getting authority: Error initializing authority: Could not connect: No such file or directory\n";
    return result;
  });
  const QString libexec = QDir(root).filePath(QStringLiteral("app/libexec"));
  ASSERT_TRUE(QDir().mkpath(libexec));
  QFile program(QDir(libexec).filePath(QStringLiteral("zarv-core-setup")));
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.write("#!/bin/sh\nexit 1\n");
  program.close();
  ASSERT_TRUE(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                     QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
  coreSetupCommands = &setup;
  coreSetupLocations.setupProgram = program.fileName();
  coreSetupLocations.installRoot = QDir(root).filePath(QStringLiteral("cores")) + QLatin1Char('/');
  coreSetupLocations.stagingRoot = QDir(root).filePath(QStringLiteral("core-setup"));
  coreSetupLocations.trustedOwner = ::getuid();
  storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1), member(3, "C", 80, 1)}, 2);
  storage().setTunEnabled(true);
  NodeGroup group;
  group.id = 6;
  group.name = QStringLiteral("Trio");
  group.nodeIds = {1, 2, 3};
  groups = {group};
  testDelays = {{1, 60}, {2, 70}, {3, 80}};
  const QString reason = QStringLiteral("The core cannot ask for system authorization: the polkit service is not "
                                        "running. Install and start it (the polkitd package), then retry.");

  struct Flow {
    const char *name;
    std::function<QCoro::Task<void>()> connect;
  };
  const std::vector<Flow> flows = {
      {"subscription", [&] { return controller().connectSubscription(subscription()); }},
      {"node group",
       [&]() -> QCoro::Task<void> {
         co_await controller().selectNodeGroup(group);
         co_await controller().connect();
       }},
      {"single node",
       [&]() -> QCoro::Task<void> {
         co_await controller().selectNode(nodes().nodes().first());
         co_await controller().connect();
       }},
  };
  for (const Flow &flow : flows) {
    SCOPED_TRACE(flow.name);
    setup.calls.clear();
    phases.clear();
    const qsizetype logBefore = ConnectionLog::instance().entries().size();
    try {
      waitForTask(flow.connect());
      ADD_FAILURE() << "connected without the capabilities";
    } catch (const CoreAccessException &error) {
      EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), reason);
    }
    EXPECT_EQ(setup.callsOf(QStringLiteral("pkexec")).size(), 1u) << "one request per Connect";
    EXPECT_NE(status(), MihomoStatus::connected);
    EXPECT_FALSE(bridge().runtime().isRunning());
    ASSERT_TRUE(lastConnectFailureProvider(*container).value().has_value());
    EXPECT_EQ(userMessage(*lastConnectFailureProvider(*container).value(), QStringLiteral("en")), reason);
    // The nodes keep their results: the refusal was not theirs.
    EXPECT_EQ(latencyOf(1), 60);
    EXPECT_EQ(latencyOf(2), 70);
    EXPECT_EQ(latencyOf(3), 80);
    const QStringList log = ConnectionLog::instance().entries().mid(logBefore);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const QString &line) {
      return line.contains(QStringLiteral("Subscription node"));
    })) << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) {
      return line.contains(QStringLiteral("the polkit service is not running"));
    })) << log.join(QLatin1Char('\n')).toStdString();
    if (flow.name == std::string("subscription")) {
      // The subscription's own progress ends failed, with the reason.
      ASSERT_FALSE(phases.isEmpty());
      EXPECT_EQ(phases.last().phase, Phase::failed);
      EXPECT_EQ(userMessage(phases.last().error.value_or(QString()), QStringLiteral("en")), reason);
    }
  }
}

// A failure that is not the candidate's (what every attempt reads, the
// program's own ports, the store it writes, the desktop's proxy settings)
// would meet every node alike: the flow ends at the first with that reason,
// marks no node failed and keeps every node's result; a node group's
// Connect too.
TEST_F(SubscriptionConnectionTest, AFailureNoNodeCausedEndsTheFlowWithItsReasonAndMarksNoNode) {
  // The settings file refuses every write from the first attempt on, as
  // SQLite refuses one to a file it may only read. (A write lock held by
  // another program fails nothing: the change waits for it, see
  // AFlowWhileTheSettingsAreHeldEndsConnectedAndItsChoicesLandOnceTheyGo.)
  bool refused = false;
  const auto refuseSettingsWritesAtTheFirstAttempt = [&] {
    QObject::connect(&subscriptionConnectionProgressProvider(*container), &ValueNotifierBase::changed, [&] {
      const SubscriptionConnectionProgress progress = subscriptionConnectionProgressProvider(*container).value();
      if (progress.phase != Phase::connecting || refused) {
        return;
      }
      refused = true;
      for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("zarv-box-settings-"))) {
          QSqlDatabase box = QSqlDatabase::database(name, false);
          ASSERT_TRUE(box.isOpen() && QSqlQuery(box).exec(QStringLiteral("PRAGMA query_only=1")));
        }
      }
    });
  };
  QTcpServer taken;
  struct Case {
    const char *name;
    // Before the nodes are stored (a fresh run reads what it sets).
    std::function<void()> beforeRun;
    // Once the run has started.
    std::function<void()> arrange;
    const char *reasonStart;
    const char *reasonHas;
    bool nodeGroupToo;
    // The nodes' results are a day and more old: both flows test them first.
    bool staleResults = false;
    // The desktop proxy runs its commands here.
    ProcessRunner *desktopProxyCommands = nullptr;
  };
  // The desktop's settings program is not there: the system runner's words.
  test::ScriptedProcessRunner noGsettings([](const test::RecordedCall &call) -> std::optional<ProcessResult> {
    if (call.program == QLatin1String("gsettings")) {
      ProcessResult missing = test::notStarted();
      missing.errorText = QStringLiteral("execvp: No such file or directory");
      return missing;
    }
    return std::nullopt;
  });
  const std::vector<Case> cases = {
      {"the controller port is taken", [] {},
       [&] { ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, controllerPort)); }, "Controller port ",
       "is already in use", true},
      {"the LAN listener's port is taken", [] {},
       [&] {
         lanAddresses = {LanProxyAddress{QStringLiteral("192.168.50.7"), QStringLiteral("eth0")}};
         storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                              OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.7"}});
         ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
       },
       "LAN proxy port 127.0.0.1:", "is already in use. Close the previous Zarv instance", true},
      {"the settings cannot be written", [] {}, refuseSettingsWritesAtTheFirstAttempt,
       "Not saved (settings): the file ", "is read-only", false},
      // The private core that tests the nodes cannot open its controller's
      // port (taken after it was found free).
      {"the node test's core cannot open its port",
       [&] {
         realNodeTests = true;
         setScenario({{"portConflict", "controller"}});
       },
       [] {}, "Controller port ", "is already in use", true, true},
      {"the desktop proxy cannot be set", [] {}, [] {},
       "The desktop's proxy settings cannot be changed: the gsettings program is missing. Install it",
       "turn off Enable system proxy on the Home page", true, false, &noGsettings},
  };
  NodeGroup group;
  group.id = 6;
  group.name = QStringLiteral("Trio");
  group.nodeIds = {1, 2, 3};
  struct Flow {
    const char *name;
    std::function<QCoro::Task<void>()> connect;
  };
  const std::vector<Flow> flows = {
      {"subscription", [&] { return controller().connectSubscription(subscription()); }},
      {"node group",
       [&]() -> QCoro::Task<void> {
         co_await controller().selectNodeGroup(group);
         co_await controller().connect();
       }},
  };
  for (const Case &c : cases) {
    for (const Flow &flow : flows) {
      if (!c.nodeGroupToo && flow.name != std::string("subscription")) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + ", " + flow.name);
      TearDown();
      SetUp();
      phases.clear();
      refused = false;
      realNodeTests = false;
      c.beforeRun();
      const double testedHoursAgo = c.staleResults ? 30 : 1;
      storeSubscription({member(1, "A", 60, testedHoursAgo), member(2, "B", 70, testedHoursAgo),
                         member(3, "C", 80, testedHoursAgo)},
                        2, QStringLiteral("http://127.0.0.1:9/sub"), c.desktopProxyCommands);
      groups = {group};
      testDelays = {{1, 60}, {2, 70}, {3, 80}};
      ASSERT_NO_FATAL_FAILURE(c.arrange());
      const qsizetype logBefore = ConnectionLog::instance().entries().size();

      QString shown;
      try {
        waitForTask(flow.connect());
        ADD_FAILURE() << "connected";
      } catch (...) {
        shown = userMessage(std::current_exception(), QStringLiteral("en"));
      }
      EXPECT_TRUE(shown.startsWith(QString::fromUtf8(c.reasonStart)) && shown.contains(QString::fromUtf8(c.reasonHas)))
          << shown.toStdString();
      ASSERT_TRUE(lastConnectFailureProvider(*container).value().has_value());
      EXPECT_EQ(userMessage(*lastConnectFailureProvider(*container).value(), QStringLiteral("en")), shown);
      EXPECT_NE(status(), MihomoStatus::connected);
      // Every node keeps its result: none of them failed.
      EXPECT_EQ(latencyOf(1), 60);
      EXPECT_EQ(latencyOf(2), 70);
      EXPECT_EQ(latencyOf(3), 80);
      const QStringList log = ConnectionLog::instance().entries().mid(logBefore);
      EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const QString &line) {
        return line.contains(QStringLiteral("Subscription node"));
      })) << log.join(QLatin1Char('\n')).toStdString();
      if (flow.name == std::string("subscription")) {
        // One attempt at most (none when the test of the nodes failed), and
        // the subscription's progress ends failed with the reason.
        QSet<int> attempts;
        for (const SubscriptionConnectionProgress &progress : phases) {
          if (progress.phase == Phase::connecting) {
            attempts.insert(progress.completed);
          }
        }
        EXPECT_EQ(attempts, c.staleResults ? QSet<int>() : QSet<int>{1});
        ASSERT_FALSE(phases.isEmpty());
        EXPECT_EQ(phases.last().phase, Phase::failed);
        EXPECT_EQ(userMessage(phases.last().error.value_or(QString()), QStringLiteral("en")), shown);
      }
      taken.close();
      realNodeTests = false;
    }
  }
}

// A failed connect is kept for the Connect button until the user chooses
// another outbound: the failure was that choice's, not the new one's.
TEST_F(SubscriptionConnectionTest, AFailureIsClearedWhenTheUserChoosesAnotherOutbound) {
  storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1)}, 2);
  setScenario(everyDelayFails());
  NodeGroup group;
  group.id = 5;
  group.name = QStringLiteral("Pair");
  group.nodeIds = {1, 2};
  groups = {group};
  const std::function<QCoro::Task<void>()> choices[] = {
      [&] { return controller().selectNodeGroup(group); },
      [&] { return controller().selectNode(nodes().nodes().first()); },
  };
  for (const auto &choose : choices) {
    EXPECT_THROW(waitForTask(controller().connectSubscription(subscription())), FormatException);
    EXPECT_EQ(status(), MihomoStatus::disconnected);
    ASSERT_TRUE(lastConnectFailureProvider(*container).value().has_value());
    EXPECT_TRUE(lastConnectFailureProvider(*container).value()->contains(QStringLiteral("No node in this subscription")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(lastConnectFailureProvider(*container).value().has_value()) << "kept while the choice stands";
    waitForTask(choose());
    EXPECT_EQ(lastConnectFailureProvider(*container).value(), std::nullopt);
  }
}

// Another node group alone (no subscription, no node on either side) is
// another outbound too: Home's failure line and the sidebar card's failure
// both go; a failure after it shows again.
TEST_F(SubscriptionConnectionTest, AFailureGoesWhenOnlyTheNodeGroupChanges) {
  storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1)}, 2);
  NodeGroup first;
  first.id = 5;
  first.name = QStringLiteral("Pair");
  first.nodeIds = {1, 2};
  NodeGroup second = first;
  second.id = 6;
  second.name = QStringLiteral("Other pair");
  groups = {first, second};
  waitForTask(controller().selectNodeGroup(first));
  ASSERT_EQ(currentNodeIdProvider(*container).id(), std::nullopt);
  ASSERT_EQ(selectedSubscriptionKeyProvider(*container).value(), std::nullopt);
  const auto fail = [this](const QString &text) {
    MihomoState state;
    state.status = MihomoStatus::error;
    state.errorMessage = text;
    mihomoStateProvider(*container).setValue(state);
    lastConnectFailureProvider(*container).setValue(text);
  };
  const auto cardStatus = [this] { return sidebarCardLines(dashboardVmProvider(*container).value()).status; };
  fail(QStringLiteral("MihomoStartException: first"));
  ASSERT_EQ(cardStatus(), MihomoStatus::error);

  waitForTask(controller().selectNodeGroup(second));
  EXPECT_EQ(currentNodeIdProvider(*container).id(), std::nullopt);
  EXPECT_EQ(selectedSubscriptionKeyProvider(*container).value(), std::nullopt);
  EXPECT_EQ(currentNodeGroupIdProvider(*container).value(), 6);
  EXPECT_EQ(lastConnectFailureProvider(*container).value(), std::nullopt);
  EXPECT_EQ(cardStatus(), MihomoStatus::disconnected);
  EXPECT_TRUE(dashboardVmProvider(*container).value().errorMessage.isEmpty());

  fail(QStringLiteral("MihomoStartException: second"));
  EXPECT_EQ(cardStatus(), MihomoStatus::error);
  EXPECT_EQ(dashboardVmProvider(*container).value().errorMessage, QStringLiteral("MihomoStartException: second"));
}

// A candidate whose configuration cannot be applied has not passed anything:
// it is never kept as the exit, and when no candidate is left the flow fails.
TEST_F(SubscriptionConnectionTest, ACandidateWhoseApplyFailsIsNeverTheConnectedExit) {
  storeSubscription({member(1, "First", 30, 1), member(2, "Second", 60, 1)}, 2);
  // The core refuses a document with the first candidate's entry and ends.
  setScenario({{"exitWhenProxy", OrderedJson::array({"First"})}});
  const qsizetype logBefore = ConnectionLog::instance().entries().size();
  const auto attempts = [this] {
    QList<int> list;
    for (const SubscriptionConnectionProgress &progress : phases) {
      if (progress.phase == Phase::connecting) {
        list.append(progress.completed);
      }
    }
    return list;
  };

  waitForTask(controller().connectSubscription(subscription()));
  EXPECT_EQ(attempts(), (QList<int>{1, 2})) << "both candidates were attempted";
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 2);
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(proxyNow(), QStringLiteral("Second"));
  EXPECT_EQ(latencyOf(1), 0) << "the failed apply is recorded as a failed test";
  EXPECT_GT(latencyOf(2), 0);
  const QStringList log = ConnectionLog::instance().entries().mid(logBefore);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) {
    return line.contains(QStringLiteral("Subscription node 1 failed"));
  })) << log.join(QLatin1Char('\n')).toStdString();

  // The core refuses the second one too: the only candidate left cannot be
  // applied, the flow fails and no node is connected.
  phases.clear();
  setScenario({{"exitWhenProxy", OrderedJson::array({"First", "Second"})}});
  try {
    waitForTask(controller().connectSubscription(subscription()));
    ADD_FAILURE() << "a candidate that could not be applied was reported as connected";
  } catch (const FormatException &error) {
    EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), QStringLiteral("No node in this subscription passed the connection test. Test again "
                                              "or switch subscriptions."));
  }
  EXPECT_EQ(attempts().size(), 1) << "the candidate was attempted";
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  ASSERT_FALSE(phases.isEmpty());
  EXPECT_EQ(phases.last().phase, Phase::failed);
  EXPECT_EQ(latencyOf(2), 0);
  EXPECT_EQ(speedTestProxyPortProvider(*container).value(), std::nullopt);
}

TEST_F(SubscriptionConnectionTest, SelectingANodeOrDisconnectingCancelsWithoutAFailure) {
  storeSubscription({member(1, "A"), member(2, "B")}, 1);
  testDelays = {{1, 80}, {2, 90}};
  const Node other = addLoopbackNode(QStringLiteral("Other"), 1201);

  // Cancelled by selecting a node while the node test runs.
  testGate = std::make_shared<Completion>();
  auto flow = detail::launch(controller().connectSubscription(subscription()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !testCalls.isEmpty(); }, test::kEventWaitMs));
  auto select = detail::launch(controller().selectNode(other));
  QCoreApplication::processEvents();
  EXPECT_EQ(subscriptionConnectionProgressProvider(*container).value(), SubscriptionConnectionProgress())
      << "idle at once";
  EXPECT_FALSE(select->done.isDone()) << "waits until the flow's running step has finished";
  testGate->finish();
  detail::runLoopUntil(flow->done);
  detail::runLoopUntil(select->done);
  EXPECT_NO_THROW(flow->take());
  EXPECT_NO_THROW(select->take());
  EXPECT_EQ(selectedSubscriptionKeyProvider(*container).value(), std::nullopt);
  EXPECT_FALSE(storage().box()->contains(QStringLiteral("selected_subscription_source")));
  EXPECT_EQ(currentNodeIdProvider(*container).id(), other.id);
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  for (const SubscriptionConnectionProgress &progress : phases) {
    EXPECT_NE(progress.phase, Phase::failed);
  }

  // Cancelled by disconnect in the middle of the candidate loop.
  testGate.reset();
  phases.clear();
  OrderedJson scenario;
  scenario["delays"]["A"] = OrderedJson{{"delay", 80}, {"waitMs", 1500}};
  setScenario(scenario);
  flow = detail::launch(controller().connectSubscription(subscription()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() == MihomoStatus::connected; }, test::kEventWaitMs));
  auto disconnect = detail::launch(controller().disconnect());
  EXPECT_EQ(subscriptionConnectionProgressProvider(*container).value().phase, Phase::idle);
  detail::runLoopUntil(flow->done);
  detail::runLoopUntil(disconnect->done);
  EXPECT_NO_THROW(flow->take());
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  for (const SubscriptionConnectionProgress &progress : phases) {
    EXPECT_NE(progress.phase, Phase::failed);
  }
}

std::vector<HeldCandidateWait> heldCandidateWaits() {
  OrderedJson delayHeld;
  delayHeld["delays"]["A"] = OrderedJson{{"hang", true}};
  return {
      {"while the core starts", OrderedJson{{"startDelayMs", 600000}}},
      {"while the desktop proxy is set", OrderedJson::object(), true},
      {"while the core measures the delay", delayHeld},
  };
}

// The container goes (at shutdown) while a candidate is tried. The flow ends
// there at once, not when the peer answers; neither the settings nor the
// gone controller are touched again.
TEST_F(SubscriptionConnectionTest, AFlowWaitingOnACandidateWhenTheContainerGoesEndsThere) {
  for (const HeldCandidateWait &c : heldCandidateWaits()) {
    SCOPED_TRACE(c.name);
    test::HeldProcessRunner held;
    held.hold = [&c](const test::RecordedCall &call) {
      return c.holdDesktopProxy && call.program == "gsettings" && call.arguments.value(0) == QLatin1String("set");
    };
    // Also when an assertion ends the case early: the desktop proxy in the
    // container runs its commands through `held`.
    struct ContainerFirst {
      std::unique_ptr<AppContainer> &container;
      ~ContainerFirst() { container.reset(); }
    } containerFirst{container};
    if (!container) {
      makeContainer();
    }
    // Results newer than the subscription's update: the flow goes straight
    // to the candidates.
    storeSubscription({member(1, "A", 80, 1), member(2, "B", 90, 1)}, 2, QStringLiteral("http://127.0.0.1:9/sub"),
                      &held);
    storage().setSystemProxyEnabled(c.holdDesktopProxy);
    setScenario(c.scenario);
    auto flow = detail::launch(controller().connectSubscription(subscription()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitsOn(c, held); }, test::kEventWaitMs));
    EXPECT_TRUE(testCalls.isEmpty());

    Box *settings = store->box(box_names::settings);
    {
      test::FreedMemoryPoison poison;
      container.reset();
      const quint64 writes = settings->writeCount();
      // Far less than the held answer: the wait ended with its owner.
      EXPECT_TRUE(QTest::qWaitFor([&] { return flow->done.isDone(); }, test::kEventWaitMs));
      for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      EXPECT_EQ(settings->writeCount(), writes);
      EXPECT_EQ(held.held, c.holdDesktopProxy ? 1 : 0) << "no further desktop proxy command";
    }
    held.release();
    setScenario(OrderedJson::object());
  }
}

// The shutdown stops the core while a candidate is tried: the candidate loop
// ends there. No further candidate is tried, the core is not started again,
// and neither the state nor the stored results change after the stop.
TEST_F(SubscriptionConnectionTest, TheShutdownsStopEndsTheCandidateLoop) {
  for (const HeldCandidateWait &c : heldCandidateWaits()) {
    if (c.holdDesktopProxy) {
      continue; // the stop itself puts the desktop proxy back after that command
    }
    SCOPED_TRACE(c.name);
    const test::HeldProcessRunner nothingHeld;
    if (!container) {
      makeContainer();
    }
    storeSubscription({member(1, "A", 80, 1), member(2, "B", 90, 1)}, 2);
    storage().setSystemProxyEnabled(false);
    setScenario(c.scenario);
    auto flow = detail::launch(controller().connectSubscription(subscription()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return waitsOn(c, nothingHeld); }, test::kEventWaitMs));

    waitForTask(controller().stopForShutdown());
    EXPECT_EQ(status(), MihomoStatus::disconnected);
    QList<MihomoStatus> later;
    QObject::connect(&bridge().stateNotifier(), &MihomoStateNotifier::changed, &bridge(),
                     [&](const MihomoState &state) { later.append(state.status); });
    phases.clear();
    const int latencyBefore = latencyOf(1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return flow->done.isDone(); }, test::kEventWaitMs));
    for (int i = 0; i < 10; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_NO_THROW(flow->take());
    EXPECT_TRUE(later.isEmpty()) << "the state changed after the stop, first to "
                                 << (later.isEmpty() ? 0 : static_cast<int>(later.first()));
    EXPECT_TRUE(phases.isEmpty()) << "no further progress, such as another candidate";
    EXPECT_EQ(currentNodeIdProvider(*container).id(), 1) << "no other candidate";
    EXPECT_FALSE(bridge().runtime().isRunning());
    EXPECT_EQ(latencyOf(1), latencyBefore) << "the stopped attempt is no failed test";
    container.reset();
    setScenario(OrderedJson::object());
  }
}

// What Connect reads of the node list (a subscription's members and
// candidates, a group's members, the document's nodes, their connection
// keys) grows with the list: it is made on workers, never on the interface
// thread. Each piece of that work reports where it ran.
TEST_F(SubscriptionConnectionTest, ConnectReadsTheNodeListOnWorkers) {
  QThread *const interfaceThread = QThread::currentThread();
  QMutex mutex;
  QStringList ran;
  QStringList ranOnInterfaceThread;
  LatestOnWorker::setTestSeam([&](const QString &name) {
    const QMutexLocker lock(&mutex);
    ran.append(name);
    if (QThread::currentThread() == interfaceThread) {
      ranOnInterfaceThread.append(name);
    }
  });
  struct SeamReset {
    ~SeamReset() { LatestOnWorker::setTestSeam({}); }
  } seamReset;

  // A never tested: the subscription's members are tested first.
  const Node a = member(1, "A");
  storeSubscription({a, member(2, "B", 90, 1)}, 2);
  storage().setSystemProxyEnabled(false);
  testDelays = {{1, 80}, {2, 90}};
  NodeGroup group;
  group.id = 7;
  group.name = QStringLiteral("Both");
  group.nodeIds = {1, 2};
  groups = {group};
  struct Case {
    const char *name;
    std::function<void()> connect;
    QStringList work;
  };
  const std::vector<Case> cases = {
      {"a subscription", [&] { waitForTask(controller().connectSubscription(subscription())); },
       {"Subscription freshness", "Subscription members", "Subscription candidates", "Connection scope",
        "Configuration document"}},
      {"a node",
       [&] {
         waitForTask(controller().selectNode(a));
         waitForTask(controller().connect());
       },
       {"Connection scope", "Configuration document"}},
      {"a node group",
       [&] {
         waitForTask(controller().selectNodeGroup(group));
         waitForTask(controller().connect());
       },
       {"Node group signature", "Connection scope", "Configuration document"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    {
      const QMutexLocker lock(&mutex);
      ran.clear();
    }
    c.connect();
    EXPECT_EQ(status(), MihomoStatus::connected);
    waitForTask(controller().disconnect());
    const QMutexLocker lock(&mutex);
    for (const QString &work : c.work) {
      EXPECT_TRUE(ran.contains(work)) << work.toStdString() << " did not run";
    }
    EXPECT_TRUE(ranOnInterfaceThread.isEmpty()) << ranOnInterfaceThread.join(QStringLiteral(", ")).toStdString();
  }
}

TEST_F(SubscriptionConnectionTest, AFailedExitTriggersExactlyOneFailoverThatExcludesTheNode) {
  storeSubscription({member(1, "First", 40, 1), member(2, "Second", 60, 1), member(3, "Third", 0, 1)}, 2);
  waitForTask(controller().connectSubscription(subscription()));
  ASSERT_EQ(currentNodeIdProvider(*container).id(), 1);
  phases.clear();

  // The core's exit check fails for the chosen node, twice in a row.
  MihomoState failing = bridge().state();
  MihomoState::Changes changes;
  changes.errorMessage = QStringLiteral("exit check failed");
  changes.egressFailed = true;
  bridge().stateNotifier().setValue(failing.copyWith(MihomoStatus::recovering, changes));
  bridge().stateNotifier().setValue(failing.copyWith(MihomoStatus::recovering, changes));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !phases.isEmpty() && phases.last().phase == Phase::idle; }, test::kEventWaitMs));
  QTest::qWait(200);

  int flows = 0;
  for (const SubscriptionConnectionProgress &progress : phases) {
    flows += progress.phase == Phase::waiting ? 1 : 0;
  }
  EXPECT_EQ(flows, 1);
  EXPECT_TRUE(testCalls.isEmpty()) << "the remaining results are fresh";
  EXPECT_EQ(latencyOf(1), 0) << "the failed node is marked";
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 2);
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(proxyNow(), QStringLiteral("Second"));
}

TEST_F(SubscriptionConnectionTest, AFailedExitWithANodeSelectedSchedulesNothing) {
  const Node node = addLoopbackNode(QStringLiteral("Solo"), 1202);
  waitForTask(controller().selectNode(node));
  waitForTask(controller().connect());
  MihomoState::Changes changes;
  changes.egressFailed = true;
  bridge().stateNotifier().setValue(bridge().state().copyWith(MihomoStatus::recovering, changes));
  QTest::qWait(100);
  EXPECT_EQ(subscriptionConnectionProgressProvider(*container).value(), SubscriptionConnectionProgress());
  EXPECT_EQ(currentNodeIdProvider(*container).id(), node.id);
}

TEST(SubscriptionScopeTest, FreshnessAndMembers) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  NodeSubscription subscription;
  subscription.id = 9;
  subscription.url = QStringLiteral("  https://sub.example/x ");
  subscription.nodeIds = {1, 2, 3};
  EXPECT_EQ(subscriptionSourceKey(subscription), QStringLiteral("9\nhttps://sub.example/x"));
  struct Case {
    const char *what;
    std::optional<QDateTime> updatedAt;
    bool fresh;
  };
  const std::vector<Case> cases = {{"23 hours", now.addSecs(-23 * 3600), true},
                                   {"exactly 24 hours", now.addSecs(-24 * 3600), false},
                                   {"in the future", now.addSecs(60), false},
                                   {"never", std::nullopt, false}};
  for (const Case &c : cases) {
    subscription.updatedAt = c.updatedAt;
    EXPECT_EQ(subscriptionUpdateIsFresh(subscription, now), c.fresh) << c.what;
  }
  Node disabled;
  disabled.id = 2;
  disabled.status = NodeStatus::disabled;
  Node expired;
  expired.id = 3;
  expired.status = NodeStatus::expired;
  Node usable;
  usable.id = 1;
  EXPECT_EQ(subscriptionMembers(subscription, {expired, usable, disabled}).size(), 1);
}

// Choosing a front proxy drops the entries of nodes and subscriptions that
// no longer exist (an earlier version never forgot them), so that the map
// holds only what can still be chosen. The current subscription's, another
// node's and a group's stay.
TEST_F(SubscriptionConnectionTest, ChoosingAFrontProxyDropsTheEntriesOfNodesAndSubscriptionsThatAreGone) {
  storeSubscription({member(1, "One", 80, 2), member(4, "Front", 40, 2)}, 1);
  const std::string key = (QStringLiteral("subscription:") + subscriptionSourceKey(subscription())).toStdString();
  storage().box()->put(QStringLiteral("front_proxy_by_outbound"),
                       OrderedJson{{"node:999", 1}, {"subscription:77\nhttps://gone", 1}, {"group:4", 1}, {"node:1", 4},
                                   {key, 1}});
  waitForTask(controller().selectSubscription(subscription()));
  const Node *front = nodes().view()->find(4);
  ASSERT_NE(front, nullptr);
  waitForTask(controller().setFrontProxy(*front));

  const OrderedJson expected{{"group:4", 1}, {"node:1", 4}, {key, 4}};
  EXPECT_EQ(json::dumpCompact(storage().box()->get(QStringLiteral("front_proxy_by_outbound")).value_or(OrderedJson())),
            json::dumpCompact(expected));
}

} // namespace
} // namespace zarv
