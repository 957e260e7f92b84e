// Connecting through a whole subscription against the stand-in core: fresh
// results reused, stale ones tested again, a stale subscription refreshed
// first, candidates tried in order with skips, cancellation in the middle,
// and the failover after the running core reports a failed exit.
#include "base/i18n/user_message.h"
#include "connection_fixture.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/nodes_cache.h"
#include "features/connect/services/connection_scope.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "mihomo/default_probe_url.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/node_cache_seed.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace zarv {
namespace {

constexpr qint64 kSubscriptionId = 1700000000000000;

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
  void storeSubscription(const QList<Node> &members, double updatedHoursAgo, const QString &url = QStringLiteral("http://127.0.0.1:9/sub")) {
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
    makeContainer();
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

  QList<SubscriptionConnectionProgress> phases;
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

TEST_F(SubscriptionConnectionTest, AllCandidatesFailingStopsTheCoreAndKeepsTheSubscription) {
  storeSubscription({member(1, "A", 60, 1), member(2, "B", 70, 1)}, 2);
  OrderedJson scenario;
  scenario["defaultDelay"] = OrderedJson{{"status", 503}};
  scenario["delays"]["A"] = OrderedJson{{"status", 503}};
  scenario["delays"]["B"] = OrderedJson{{"status", 503}};
  setScenario(scenario);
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

// A candidate whose configuration cannot be applied has not passed anything:
// it is never kept as the exit, and when no candidate is left the flow fails.
TEST_F(SubscriptionConnectionTest, ACandidateWhoseApplyFailsIsNeverTheConnectedExit) {
  storeSubscription({member(1, "First", 30, 1), member(2, "Second", 60, 1)}, 2);
  // The LAN listener is on and its port is taken: applying a candidate
  // throws the bind error before the core starts.
  lanAddresses = {LanProxyAddress{QStringLiteral("192.168.50.7"), QStringLiteral("eth0")}};
  storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                       OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.7"}});
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
  // The other program lets go of the port once the second attempt begins.
  QObject::connect(&subscriptionConnectionProgressProvider(*container), &ValueNotifierBase::changed, &taken, [&] {
    const SubscriptionConnectionProgress progress = subscriptionConnectionProgressProvider(*container).value();
    if (progress.phase == Phase::connecting && progress.completed == 2) {
      taken.close();
    }
  });
  const qsizetype logBefore = ConnectionLog::instance().entries().size();

  waitForTask(controller().connectSubscription(subscription()));
  EXPECT_EQ(bindChecks.size(), 2) << "both candidates were attempted";
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 2);
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(proxyNow(), QStringLiteral("Second"));
  EXPECT_EQ(latencyOf(1), 0) << "the failed apply is recorded as a failed test";
  EXPECT_GT(latencyOf(2), 0);
  const QStringList log = ConnectionLog::instance().entries().mid(logBefore);
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &line) {
    return line.contains(QStringLiteral("Subscription node 1 failed"));
  })) << log.join(QLatin1Char('\n')).toStdString();

  // The port is taken for good: the only candidate left cannot be applied,
  // the flow fails and no node is connected.
  phases.clear();
  bindChecks.clear();
  waitForTask(bridge().stop()); // the running core holds the port itself
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
  try {
    waitForTask(controller().connectSubscription(subscription()));
    ADD_FAILURE() << "a candidate that could not be applied was reported as connected";
  } catch (const FormatException &error) {
    EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), QStringLiteral("No node in this subscription passed the connection test. Test again "
                                              "or switch subscriptions."));
  }
  EXPECT_EQ(bindChecks.size(), 1) << "the candidate was attempted";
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

// The container goes (at shutdown) while a candidate is tried: while its core
// starts, or while the core measures its delay. The flow ends there; neither
// the settings nor the gone controller are touched again.
TEST_F(SubscriptionConnectionTest, AFlowWaitingOnACandidateWhenTheContainerGoesEndsThere) {
  struct Case {
    const char *name;
    OrderedJson scenario;
    // True once the flow waits where the case holds it.
    std::function<bool()> holding;
  };
  OrderedJson delayHeld;
  delayHeld["delays"]["A"] = OrderedJson{{"delay", 80}, {"waitMs", 10000}};
  const std::vector<Case> cases = {
      {"while the core starts", OrderedJson{{"startDelayMs", 10000}},
       [this] { return bridge().runtime().isRunning(); }},
      // Connected: the selection is verified next, through the held delay.
      {"while the core measures the delay", delayHeld, [this] { return status() == MihomoStatus::connected; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!container) {
      makeContainer();
    }
    // Results newer than the subscription's update: the flow goes straight
    // to the candidates.
    storeSubscription({member(1, "A", 80, 1), member(2, "B", 90, 1)}, 2);
    setScenario(c.scenario);
    auto flow = detail::launch(controller().connectSubscription(subscription()));
    ASSERT_TRUE(QTest::qWaitFor(c.holding, 20000));
    EXPECT_TRUE(testCalls.isEmpty());
    QTest::qWait(200);
    ASSERT_FALSE(flow->done.isDone());

    Box *settings = store->box(box_names::settings);
    {
      test::FreedMemoryPoison poison;
      container.reset();
      const quint64 writes = settings->writeCount();
      EXPECT_TRUE(QTest::qWaitFor([&] { return flow->done.isDone(); }, 20000));
      for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      EXPECT_EQ(settings->writeCount(), writes);
    }
    setScenario(OrderedJson::object());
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

} // namespace
} // namespace zarv
