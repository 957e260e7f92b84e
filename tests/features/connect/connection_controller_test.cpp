// Connection control against the stand-in core and the real desktop proxy:
// connect and disconnect, the names of the document mapped back to nodes,
// overlapping reconfigurations, roll-back of failed selections, the LAN
// listener checks and the group preflight.
#include "base/i18n/user_message.h"
#include "connection_fixture.h"

#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/connect/services/connection_scope.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/services/yaml_builder.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/services/process_rules_service.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "mihomo/traffic_stats_notifier.h"
#include "platform/linux/linux_system_proxy.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/held_process_runner.h"
#include "support/worker_pool_gate.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace zarv {
namespace {

using test::ConnectionTest;

// Answers every request with a fixed body and closes.
class LocalHttpServer : public QObject {
public:
  // Port 0 leaves the choice of a free port to the system, and port() reports which one it was, so
  // the server cannot collide with the ports the core uses. There is no thread behind it: requests
  // are answered only while this thread's event loop runs.
  explicit LocalHttpServer(QByteArray body) : m_body(std::move(body)) {
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One newConnection signal may stand for several queued connections, so the queue is drained
      // until nextPendingConnection() returns null.
      while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (!socket->readAll().contains("\r\n\r\n")) {
            return;
          }
          ++requests;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                        "\r\nConnection: close\r\n\r\n" + m_body);
          // disconnectFromHost() closes after the pending bytes are written, so a 64 KiB body
          // still arrives whole; abort() would throw the unsent part away. The close also tells
          // the reader that the answer is complete.
          socket->disconnectFromHost();
        });
        // The socket itself emits this signal, so it must not be deleted on the spot;
        // deleteLater() waits until control is back in the event loop. Without it, closed sockets
        // would pile up as children of m_server until the server goes.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }
  int requests = 0;

private:
  QTcpServer m_server;
  QByteArray m_body;
};

// One plain HTTP request through the proxy's mixed port; the whole answer.
QByteArray fetchThroughProxy(quint16 proxyPort, quint16 targetPort) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, proxyPort);
  // This wait blocks without running the event loop, which works because the proxy accepts in a
  // process of its own. A failed connect returns an empty answer, and the caller's check of the
  // status line then fails.
  if (!socket.waitForConnected(test::kEventWaitMs)) {
    return {};
  }
  // A proxy request carries the absolute URL in its request line, since that is where the proxy
  // learns which host and port to contact. A bare "/hello" would name no target.
  const QByteArray target = "http://127.0.0.1:" + QByteArray::number(targetPort) + "/hello";
  socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(targetPort) +
               "\r\nConnection: close\r\n\r\n");
  QByteArray answer;
  // The answer is collected until the peer closes, as asked for by "Connection: close", so the
  // body length need not be parsed. The loop must turn meanwhile, because LocalHttpServer answers
  // from this same thread; a blocking read here would wait for a server that cannot run.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      test::kEventWaitMs));
  // A last read picks up bytes that arrived together with the close, after the final pass of the
  // predicate.
  return answer + socket.readAll();
}

// The names come back in document order, so callers that compare vectors check the order of the
// outbounds as well as which ones are there.
std::vector<std::string> proxyNames(const OrderedJson &document) {
  std::vector<std::string> names;
  for (const OrderedJson &proxy : document["proxies"]) {
    names.push_back(proxy["name"].get<std::string>());
  }
  return names;
}

// One whole session on a single container: select, connect, pass bytes, disconnect. The steps
// build on each other, so the status is checked with ASSERT right after connect; the ports, names
// and traffic checked later mean nothing without a running core.
TEST_F(ConnectionTest, FreshSettingsNodeFromLinkConnectFetchThroughCoreAndDisconnect) {
  OrderedJson scenario;
  scenario["trafficIntervalMs"] = 100;
  setScenario(scenario);
  const Node node = addLoopbackNode(QStringLiteral("Home"), 1080);
  waitForTask(controller().selectNode(node));
  EXPECT_EQ(status(), MihomoStatus::disconnected) << "selecting while disconnected does not start the core";
  EXPECT_EQ(storage().lastNodeId(), node.id);

  // Fetched before connecting, so that one and the same object is seen filling up while traffic
  // flows and emptied again by disconnect.
  TrafficHistoryNotifier &history = trafficHistoryProvider(*container);
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);

  // The document was written where the core reads it, and is what runs.
  QFile written(QDir(applicationSupportDirectory()).filePath(QStringLiteral("mihomo/config.yaml")));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const OrderedJson document = json::parse(written.readAll());
  // The file on disk is compared with the document the core reports, which catches both a file
  // written after the core read it and a core started from another document.
  EXPECT_EQ(document, activeDocument());
  EXPECT_EQ(document["mixed-port"], mixedPort);
  EXPECT_EQ(proxyNames(document), std::vector<std::string>{"Home"});
  EXPECT_EQ(proxyNow(), QStringLiteral("Home")) << "the first member of \"Proxy\" is selected";

  // Desktop proxy on at the mixed port; auxiliary ports and names published.
  EXPECT_EQ(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));
  EXPECT_EQ(gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")),
            QStringLiteral("'127.0.0.1'"));
  EXPECT_EQ(gsettings(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")),
            QString::number(mixedPort));
  const std::optional<int> speedPort = speedTestProxyPortProvider(*container).value();
  const std::optional<int> sourcePort = sourceGeoProxyPortProvider(*container).value();
  // Both ports are optional and are dereferenced below, so a missing one has to end the test here.
  // Together with mixedPort they must be three different numbers, because three listeners share
  // the loopback address.
  ASSERT_TRUE(speedPort && sourcePort);
  EXPECT_NE(*speedPort, *sourcePort);
  EXPECT_NE(*speedPort, mixedPort);
  EXPECT_EQ(activeProxyNodeIdsProvider(*container).value(), (QHash<QString, qint64>{{"Home", node.id}}));

  // Real bytes through the mixed port show up in the traffic stream.
  LocalHttpServer server(QByteArray(64 * 1024, 'x'));
  // Traffic arrives as several samples, so the down counts are added up. The wait asks for at
  // least 65536 bytes, the size of the body, and not for an exact number, because the response
  // headers may be counted too.
  std::int64_t seenDown = 0;
  QObject::connect(&mihomoTrafficProvider(*container), &TrafficStatsNotifier::changed,
                   [&seenDown](const TrafficStats &stats) { seenDown += stats.down; });
  const QByteArray answer = fetchThroughProxy(mixedPort, server.port());
  EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.left(200).toStdString();
  EXPECT_TRUE(answer.endsWith(QByteArray(1024, 'x')));
  EXPECT_EQ(server.requests, 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return seenDown >= 64 * 1024; }, test::kEventWaitMs)) << seenDown;
  EXPECT_TRUE(QTest::qWaitFor([&] { return history.value().updatedAt.has_value(); }, test::kEventWaitMs));

  waitForTask(controller().disconnect());
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  // The auxiliary ports belong to the running core and are withdrawn with it, whereas the name map
  // checked at the end outlives the connection.
  EXPECT_EQ(speedTestProxyPortProvider(*container).value(), std::nullopt);
  EXPECT_EQ(sourceGeoProxyPortProvider(*container).value(), std::nullopt);
  EXPECT_EQ(gsettings(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'none'"));
  EXPECT_FALSE(history.value().updatedAt.has_value()) << "the live history is cleared on disconnect";
  EXPECT_EQ(history.value().proxied, TrafficHistory::empty().proxied);
  EXPECT_EQ(activeProxyNodeIdsProvider(*container).value().size(), 1) << "the names of the last document stay";
}

TEST_F(ConnectionTest, SameNamedNodesAreToldApartThroughTheNameMapOfTheApply) {
  // The two names differ only by padding, and trimmed they are equal. The front proxy comes first
  // in the document and keeps "Same"; the selected node becomes "Same #2". The "#x" in the second
  // link plays no part, since the name given beside it counts.
  const Node first = addLoopbackNode(QStringLiteral("Same"), 1081);
  const Node second = addNode(QStringLiteral("socks5://u:p@127.0.0.1:1082#x"), QStringLiteral("  Same  "));
  waitForTask(controller().selectNode(second));
  waitForTask(controller().setFrontProxy(first));
  // The core's traffic is read from the moment it runs: its document's
  // names are out by then, not only once the apply has finished.
  std::optional<QHash<QString, qint64>> namesWhenRunning;
  // Serves as the context of the connection below, which ends when this object goes. It is
  // declared after namesWhenRunning and so destroyed before it, which means the lambda cannot run
  // on a dead variable.
  QObject watching;
  QObject::connect(&mihomoStateProvider(*container), &MihomoStateNotifier::changed, &watching, [&] {
    // Only the first notification with a connected status is kept. A later one could come after
    // the apply had finished and would hide names that were published too late.
    if (status() == MihomoStatus::connected && !namesWhenRunning) {
      namesWhenRunning = activeProxyNodeIdsProvider(*container).value();
    }
  });
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  ASSERT_TRUE(namesWhenRunning.has_value());
  EXPECT_EQ(*namesWhenRunning, (QHash<QString, qint64>{{QStringLiteral("Same"), first.id},
                                                       {QStringLiteral("Same #2"), second.id}}));

  EXPECT_EQ(proxyNames(activeDocument()), (std::vector<std::string>{"Same", "Same #2"}));
  const QHash<QString, qint64> names = activeProxyNodeIdsProvider(*container).value();
  EXPECT_EQ(names.value(QStringLiteral("Same")), first.id);
  EXPECT_EQ(names.value(QStringLiteral("Same #2")), second.id);

  // The traffic recorder counts each outbound to its own node.
  connectionDashboardFeedProvider(*container);
  const TrafficNodeIdentities identities = trafficNodeIdentitiesProvider(*container).value();
  // Usage is booked under the stable key of the node and not under its name in the document. "Same
  // #2" is a name made for one document, and the same node could be called "Same" in the next.
  EXPECT_EQ(identities.value(QStringLiteral("Same")).key, stableNodeUsageKey(first));
  EXPECT_EQ(identities.value(QStringLiteral("Same #2")).key, stableNodeUsageKey(second));
  EXPECT_NE(stableNodeUsageKey(first), stableNodeUsageKey(second));

  // The dashboard's node side follows the selection.
  const DashboardSelection selection = dashboardSelectionProvider(*container).value();
  ASSERT_TRUE(selection.node.has_value());
  EXPECT_EQ(selection.node->id, second.id);
  ASSERT_TRUE(selection.frontProxyNode.has_value());
  EXPECT_EQ(selection.frontProxyNode->id, first.id);
  ASSERT_TRUE(selection.nodes);
  EXPECT_EQ(selection.nodes->size(), 2);

  // The names of a document over thousands of nodes are looked up on a
  // worker; names given again meanwhile are what the recorder keeps.
  QHash<QString, qint64> many;
  // Ten entries above the threshold make sure that the lookup goes to a worker. Even values of i
  // point to the first node and odd ones to the second: i = 0 gives "Same #3" with first, i = 1
  // gives "Same #4" with second, which is the entry checked at the end.
  for (int i = 0; i < NodesNotifier::kViewOnWorkerFrom + 10; ++i) {
    many.insert(QStringLiteral("Same #%1").arg(i + 3), i % 2 == 0 ? first.id : second.id);
  }
  activeProxyNodeIdsProvider(*container).setValue(many);
  // The small map is set while the lookup for the large one may still be under way. The late
  // result of that lookup has to be dropped, or the recorder would end up with names that are no
  // longer in force.
  activeProxyNodeIdsProvider(*container).setValue(names);
  // Two waits are needed: the first until the worker has finished, the second so that a result
  // posted back to this thread is delivered. Checking the size earlier would pass even if the
  // outdated result were about to replace the current one.
  workerPool().waitForDone();
  QTest::qWait(20);
  EXPECT_EQ(trafficNodeIdentitiesProvider(*container).value().size(), 2);
  // Now nothing overtakes the large map, so its result has to arrive. This shows that the size of
  // 2 above came from dropping an outdated result and not from a lookup that yields nothing.
  activeProxyNodeIdsProvider(*container).setValue(many);
  ASSERT_TRUE(QTest::qWaitFor([&] { return trafficNodeIdentitiesProvider(*container).value().size() == many.size(); },
                              test::kEventWaitMs));
  EXPECT_EQ(trafficNodeIdentitiesProvider(*container).value().value(QStringLiteral("Same #4")).key,
            stableNodeUsageKey(second));
}

// A process rule names its node by the node's own name; the hot update of the
// running core must point at the node the document gives that name to, as
// the document builder does, and not at whatever the raw name means there.
TEST_F(ConnectionTest, ProcessRuleHotUpdateNamesNodesThroughTheNameMapOfTheApply) {
  // The names are chosen to collide. Two nodes are called "Same", so one of them is given "Same
  // #2" in the document, which is also the literal name of a third. The fourth bears the name of
  // the core's built-in DIRECT outbound, so its raw name would mean an unproxied connection.
  const Node first = addLoopbackNode(QStringLiteral("Same"), 1085);
  const Node second = addNode(QStringLiteral("socks5://u:p@127.0.0.1:1086#x"), QStringLiteral("Same"));
  const Node literal = addNode(QStringLiteral("socks5://u:p@127.0.0.1:1087#x"), QStringLiteral("Same #2"));
  const Node builtIn = addNode(QStringLiteral("socks5://u:p@127.0.0.1:1088#x"), QStringLiteral("DIRECT"));
  struct Case {
    const char *app;
    QString target;
    qint64 node;
  };
  // Each row holds the process, the node name as written in the rule, and the node expected behind
  // it. The padding in " DIRECT " checks that the target is trimmed before it is looked up.
  const Case cases[] = {{"same-app", QStringLiteral("Same"), first.id},
                        {"literal-app", QStringLiteral("Same #2"), literal.id},
                        {"direct-app", QStringLiteral(" DIRECT "), builtIn.id}};
  QList<ProcessRule> rules;
  for (const Case &c : cases) {
    rules.append(ProcessRule::make(ProcessRuleAction::proxy, QString(), std::nullopt, std::nullopt,
                                   RuleMatchType::processName, QString::fromLatin1(c.app), c.target));
  }
  // The rules are part of the document from the start, so every node they
  // name is in it.
  waitForTask(processRulesProvider(*container).addBatch(rules));
  processRoutingEnabledProvider(*container).setEnabled(true);
  // No rule leads to this node, since "Same" stands for the first one. Selecting it brings it into
  // the document, and this makes four names: three nodes reached by rules plus the selection.
  waitForTask(controller().selectNode(second));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  const QHash<QString, qint64> names = activeProxyNodeIdsProvider(*container).value();
  ASSERT_EQ(names.size(), 4);

  // std::nullopt means that the push reported no error. The rules equal those already in the
  // document, so a difference found below comes from how the hot update writes its targets.
  ASSERT_EQ(waitForTask(processRulesServiceProvider(*container).pushToMihomo(rules)), std::nullopt);

  QHash<QString, QString> targets;
  const OrderedJson document = activeDocument();
  for (const OrderedJson &line : document["rules"]) {
    const QStringList fields = QString::fromStdString(line.get<std::string>()).split(QLatin1Char(','));
    // A line such as "PROCESS-NAME,same-app,Same" splits into exactly three fields: kind, process
    // and target. Lines of other kinds, for example those of the active policy, are passed over.
    if (fields.size() == 3 && fields[0] == QLatin1String("PROCESS-NAME")) {
      targets.insert(fields[1], fields[2]);
    }
  }
  for (const Case &c : cases) {
    const QString target = targets.value(QString::fromLatin1(c.app));
    // The membership check has to come first: value() on a missing key returns 0, which would
    // report a wrong node id where the real finding is a target that names no node of the
    // document, such as the built-in DIRECT.
    ASSERT_TRUE(names.contains(target)) << c.app << " -> " << target.toStdString();
    EXPECT_EQ(names.value(target), c.node) << c.app << " -> " << target.toStdString();
  }
  // This checks the test data, not the controller. If "Same #2" belonged to the literal node in
  // the document too, an update that copied raw names would pass the loop above unnoticed.
  EXPECT_NE(names.value(QStringLiteral("Same #2")), literal.id) << "the fixture must make the raw name ambiguous";
}

TEST_F(ConnectionTest, OverlappingReconfigurationsNeverInterleaveAndTheLastOneWins) {
  const Node a = addLoopbackNode(QStringLiteral("Alpha"), 1083);
  const Node b = addLoopbackNode(QStringLiteral("Beta"), 1084);
  const QList<Policy> policies = policyListProvider(*container).value().value();
  ASSERT_GE(policies.size(), 2);
  // Policy, node and connection are settled one after the other, so that the two commands launched
  // below are the only changes in flight and both have a running core to reconfigure.
  waitForTask(controller().selectPolicy(policies[0]));
  waitForTask(controller().selectNode(a));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);

  // Two changes at once: a policy activation and a node selection.
  auto policyChange = detail::launch(controller().selectPolicy(policies[1]));
  // Launched before the loop is run for the first command, which is what makes the two overlap.
  // Awaiting them in turn would test two ordinary changes in sequence.
  auto nodeChange = detail::launch(controller().selectNode(b));
  detail::runLoopUntil(policyChange->done);
  detail::runLoopUntil(nodeChange->done);
  // take() hands on the exception of a finished command. Neither may fail: the command that is
  // overtaken has to end normally, without an error and without undoing its own selection.
  EXPECT_NO_THROW(policyChange->take());
  EXPECT_NO_THROW(nodeChange->take());

  EXPECT_EQ(activePolicyIdProvider(*container).value(), policies[1].id) << "the activation was not rolled back";
  EXPECT_EQ(storage().lastPolicyId(), policies[1].id);
  EXPECT_EQ(status(), MihomoStatus::connected);
  // The running core's document is the one built from both changes.
  QFile written(QDir(applicationSupportDirectory()).filePath(QStringLiteral("mihomo/config.yaml")));
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(json::parse(written.readAll()), activeDocument());
  EXPECT_EQ(proxyNames(activeDocument()), std::vector<std::string>{"Beta"});
  EXPECT_EQ(proxyNow(), QStringLiteral("Beta"));
  // The rules of the policy close the document, so its last line must equal the last line made
  // from the policy's last rule. With "Beta" as the sole proxy above, this proves that both
  // changes are in one document.
  const OrderedJson rules = activeDocument()["rules"];
  const QStringList policyLines = YamlBuilder::policyRuleLines(policies[1].rules.last());
  ASSERT_FALSE(policyLines.isEmpty());
  EXPECT_EQ(rules.back().get<std::string>(), policyLines.last().toStdString());
}

TEST_F(ConnectionTest, FailedSelectionsRollBack) {
  const Node a = addLoopbackNode(QStringLiteral("Alpha"), 1085);
  const Node b = addLoopbackNode(QStringLiteral("Beta"), 1086);
  const QList<Policy> policies = policyListProvider(*container).value().value();
  waitForTask(controller().selectPolicy(policies[0]));
  waitForTask(controller().selectNode(a));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);

  // A group whose preflight finds no working member leaves node A selected
  // and connected.
  NodeGroup group;
  // The group holds only Beta while Alpha is connected. A selection that was not fully undone
  // would therefore show up as Beta in the current node, in storage or in the running document.
  group.id = 7;
  group.name = QStringLiteral("Pair");
  group.nodeIds = {b.id};
  group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/probe");
  groups = {group};
  try {
    waitForTask(controller().selectNodeGroup(group));
    // Reached only when the call returns normally; without it, a preflight that wrongly succeeded
    // would pass this block in silence. An exception of another type is not caught here and fails
    // the test as well.
    ADD_FAILURE() << "the preflight should fail";
  } catch (const FormatException &error) {
    EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), QStringLiteral("No node in the group passed the connection test"));
  }
  // The selection lives in the providers, in storage and in the running core, and a roll-back has
  // to restore all three. The preflight flag must be down again too, or the group would still
  // count as being tested.
  EXPECT_EQ(currentNodeGroupIdProvider(*container).value(), std::nullopt);
  EXPECT_EQ(currentNodeIdProvider(*container).id(), a.id);
  EXPECT_EQ(storage().lastNodeId(), a.id);
  EXPECT_EQ(storage().lastNodeGroupId(), std::nullopt);
  EXPECT_FALSE(nodeGroupPreflightProvider(*container).value());
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(proxyNames(activeDocument()), std::vector<std::string>{"Alpha"});

  // A policy whose application fails (the LAN address is gone) is rolled back.
  storage().box()->put(QStringLiteral("proxy_listeners_v1"), OrderedJson{{"lanEnabled", true},
                                                                          {"lanAddress", "192.168.77.5"}});
  // The listener settings were put straight into the box, past setProxyListeners(), so the running
  // core has not reacted to them yet. The policy change is the first to rebuild the configuration,
  // and it meets the unusable address after the policy has been activated.
  try {
    waitForTask(controller().selectPolicy(policies[1]));
    ADD_FAILURE() << "the reconfiguration should fail";
  } catch (const FormatException &error) {
    EXPECT_EQ(userMessage(error.message(), QStringLiteral("en")), QStringLiteral("Select an available LAN IP address."));
  }
  EXPECT_EQ(activePolicyIdProvider(*container).value(), policies[0].id);
  EXPECT_EQ(storage().lastPolicyId(), policies[0].id);
  // The marker of an activation in progress has to be cleared on the failure path as well, or the
  // policy would still count as being activated.
  EXPECT_EQ(activatingPolicyIdProvider(*container).value(), std::nullopt);

  // Unsaved records are refused before anything changes.
  Policy unsaved = policies[1];
  // Selections are stored and rolled back by id, so a record without one could be neither
  // remembered nor restored. The group below is refused for the same reason, as no id was ever
  // given to it.
  unsaved.id = std::nullopt;
  EXPECT_THROW(waitForTask(controller().selectPolicy(unsaved)), FormatException);
  NodeGroup unsavedGroup;
  EXPECT_THROW(waitForTask(controller().selectNodeGroup(unsavedGroup)), FormatException);
}

// The names of a document go out before its core starts; when that start
// fails they go back to the previous ones, as every other provider keeps its
// previous value: the names are never those of a core that is not running.
TEST_F(ConnectionTest, AFailedStartPutsThePreviousProxyNamesBack) {
  const Node a = addLoopbackNode(QStringLiteral("Alpha"), 1091);
  const Node b = addLoopbackNode(QStringLiteral("Beta"), 1092);
  waitForTask(controller().selectNode(a));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  const QHash<QString, qint64> before{{QStringLiteral("Alpha"), a.id}};
  ASSERT_EQ(activeProxyNodeIdsProvider(*container).value(), before);

  // Every further core exits as soon as it starts.
  setScenario(OrderedJson{{"exitAfterMs", 0}, {"exitCode", 1}});
  struct Step {
    const char *name;
    // A function and not a ready task: the command must not begin before its turn in the loop,
    // once the watcher is attached and the previous step is over.
    std::function<QCoro::Task<void>()> run;
  };
  // The order matters. The first step starts out connected and its failure leaves no core running,
  // which is the state the second step needs.
  const std::vector<Step> steps = {
      {"another node while connected", [&] { return controller().selectNode(b); }},
      {"connect while disconnected", [&] { return controller().connect(); }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<QHash<QString, qint64>> published;
    // Made anew for each step and declared after published, so the connection is cut before the
    // vector it writes to is destroyed, and one step cannot record into the next.
    QObject watching;
    QObject::connect(&activeProxyNodeIdsProvider(*container), &ValueNotifierBase::changed, &watching,
                     [&] { published.push_back(activeProxyNodeIdsProvider(*container).value()); });
    EXPECT_ANY_THROW(waitForTask(step.run()));
    EXPECT_NE(status(), MihomoStatus::connected);
    EXPECT_EQ(activeProxyNodeIdsProvider(*container).value(), before);
    // Without this check the test would also pass for a controller that publishes names only after
    // a successful start. The line after it looks at the last notification, because listeners must
    // be told of the return to the old names; a value changed back silently would leave them with
    // the wrong ones.
    ASSERT_FALSE(published.empty()) << "the failed document's names went out before its start";
    EXPECT_EQ(published.back(), before);
  }
}

TEST_F(ConnectionTest, LanListenerIsValidatedAndBindTestedBeforeTheCoreStarts) {
  const Node a = addLoopbackNode(QStringLiteral("Alpha"), 1087);
  waitForTask(controller().selectNode(a));
  // Stands for the addresses the machine has now. The checks run in a fixed order, first whether
  // the address exists and then whether the port can be bound, and bindChecks shows how far each
  // attempt got.
  lanAddresses = {LanProxyAddress{QStringLiteral("192.168.50.7"), QStringLiteral("eth0")}};

  // An address that is no longer on any interface.
  storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                       OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.8"}});
  EXPECT_THROW(waitForTask(controller().connect()), FormatException);
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  EXPECT_TRUE(bindChecks.isEmpty());

  // A port that cannot be bound fails with the socket's error, core untouched.
  storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                       OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.7"}});
  {
    // The block limits how long the port is occupied: when it ends, the server is destroyed and
    // mixedPort is free again for the successful connect further down.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
    EXPECT_THROW(waitForTask(controller().connect()), ZarvException);
  }
  EXPECT_EQ(bindChecks, QStringList{"192.168.50.7"});
  EXPECT_EQ(status(), MihomoStatus::disconnected);

  // Valid and free: connects; saving the same settings while running
  // neither bind-tests nor restarts.
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  // An unchanged process id is the evidence that the core was not restarted. The status alone
  // would not tell, since it is connected again after a restart.
  const qint64 pid = bridge().runtime().processId();
  waitForTask(controller().setProxyListeners(
      ProxyListenerSettings{true, QStringLiteral("192.168.50.7")}));
  // Two checks in all: one for the attempt with the taken port and one for the successful connect.
  // Saving equal settings adds none, and must not, because the running core itself now holds the
  // port.
  EXPECT_EQ(bindChecks.size(), 2);
  EXPECT_EQ(bridge().runtime().processId(), pid);
}

// A Connect of a node group (or a node) that stops before its core runs
// writes one failure line with the reason, as a subscription's does; a core
// restarted for another group that fails writes one too.
TEST_F(ConnectionTest, AConnectThatFailsBeforeTheCoreStartsWritesItsFailureToTheLog) {
  const Node a = addLoopbackNode(QStringLiteral("A"), 1091);
  const Node b = addLoopbackNode(QStringLiteral("B"), 1092);
  NodeGroup group;
  group.id = 5;
  group.name = QStringLiteral("Pair");
  group.nodeIds = {a.id, b.id};
  NodeGroup other = group;
  other.id = 6;
  other.name = QStringLiteral("Single");
  other.nodeIds = {b.id};
  groups = {group, other};
  lanAddresses = {LanProxyAddress{QStringLiteral("192.168.50.7"), QStringLiteral("eth0")}};
  waitForTask(controller().selectNodeGroup(group));
  // Returns the error lines of the connection written since the given index. Events are processed
  // first, so that a line delivered through the event loop is counted as well.
  const auto linesOf = [](qsizetype from) {
    QCoreApplication::processEvents();
    return ConnectionLog::instance().entries().mid(from).filter(QStringLiteral("[ERROR] [connection]"));
  };

  // Declared outside the cases because it must go on listening after the lambda that starts it has
  // returned, until the connect of that case has failed. It is closed after the loop so that the
  // later connect finds the port free.
  QTcpServer taken;
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QString reason; // what the line says after its lead
  };
  // The cases build on each other, each getting one check further. The first fails every member
  // with a delay of 0; the second lets A pass with 80 and fails on the address; the third keeps
  // that delay, corrects the address and occupies the port. Reordering them would change which
  // check fails.
  const std::vector<Case> cases = {
      {"no member passes the group's test", [&] { testDelays = {{a.id, 0}, {b.id, 0}}; },
       QStringLiteral("No node in the group passed the connection test")},
      {"the LAN address is gone",
       [&] {
         testDelays = {{a.id, 80}};
         storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                              OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.8"}});
       },
       QStringLiteral("Select an available LAN IP address.")},
      {"the LAN port is taken",
       [&] {
         storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                              OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.7"}});
         // A fatal assertion needs a function that returns void, which this lambda is. It leaves
         // the lambda only and not the test, so the connect that follows would still be tried.
         ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
       },
       QStringLiteral(":%1 is already in use").arg(mixedPort)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const qsizetype before = ConnectionLog::instance().entries().size();
    EXPECT_ANY_THROW(waitForTask(controller().connect()));
    EXPECT_EQ(status(), MihomoStatus::disconnected);
    const QStringList lines = linesOf(before);
    // Exactly one line: none would hide the reason from the user, and two would mean that one
    // failure was reported at two levels. ASSERT is needed because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Connection failed: ")) && lines[0].contains(c.reason))
        << lines[0].toStdString();
  }
  taken.close();
  storage().box()->put(QStringLiteral("proxy_listeners_v1"), OrderedJson{{"lanEnabled", false}});

  // Connected, a change to another group restarts the core; a core that
  // exits at once fails the change, and the log says so.
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  // B is the sole member of the other group and passes its test with 90, so the preflight succeeds
  // and the failure has to come from the core started afterwards.
  testDelays = {{b.id, 90}};
  setScenario(OrderedJson{{"exitAfterMs", 0}, {"exitCode", 1}});
  const qsizetype before = ConnectionLog::instance().entries().size();
  EXPECT_ANY_THROW(waitForTask(controller().selectNodeGroup(other)));
  const QStringList lines = linesOf(before);
  // Only lines with this lead are counted, since the exit of the core may write error lines of its
  // own next to it.
  EXPECT_EQ(lines.filter(QStringLiteral("Reconfiguration failed: ")).size(), 1) << lines.join('\n').toStdString();
}

TEST_F(ConnectionTest, GroupPreflightTestsOneMemberAtATimeAndRemembersTheChoice) {
  const Node a = addLoopbackNode(QStringLiteral("A"), 1091);
  const Node b = addLoopbackNode(QStringLiteral("B"), 1092);
  const Node c = addLoopbackNode(QStringLiteral("C"), 1093);
  NodeGroup group;
  group.id = 3;
  group.name = QStringLiteral("Trio");
  group.nodeIds = {a.id, b.id, c.id};
  group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/group-probe");
  groups = {group};
  // The key ends in the group's id, here 3, and the value is the link of the member chosen last.
  // This seeds B as the earlier choice, so the order of the tests can be told apart from plain
  // member order.
  storage().box()->put(QStringLiteral("group_preflight_last_link_3"), OrderedJson(b.link.utf8().toStdString()));
  // A delay of 0 stands for a failed test and a positive one for success. B and A therefore fail,
  // and C passes with 90.
  testDelays = {{a.id, 0}, {b.id, 0}, {c.id, 90}};

  waitForTask(controller().selectNodeGroup(group));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  // B (last choice) first, then the untested in member order; one per test.
  EXPECT_EQ(testCalls, (QList<QList<qint64>>{{b.id}, {a.id}, {c.id}}));
  EXPECT_EQ(testUrls.first(), group.healthCheckUrl);
  EXPECT_EQ(storage().get<QString>(QStringLiteral("group_preflight_last_link_3")), c.link);
  // The runtime group lists the chosen member first and drops the failed ones.
  const OrderedJson document = activeDocument();
  EXPECT_EQ(proxyNames(document), (std::vector<std::string>{"C"}));

  // C now has a fresh success with the group's URL: no test at all.
  testCalls.clear();
  waitForTask(controller().reconnect());
  EXPECT_TRUE(testCalls.isEmpty());
  EXPECT_EQ(status(), MihomoStatus::connected);
}

// The container goes (at shutdown, or when a test replaces it) while a
// command of the controller waits for the core, a node test or the desktop
// proxy. When that wait ends, nothing of the container is touched again: the
// command ends, the desktop proxy runs no further command, and the settings
// stay as they were when the container went.
TEST_F(ConnectionTest, ACommandWaitingWhenTheContainerGoesEndsWithoutTouchingIt) {
  const Node a = addLoopbackNode(QStringLiteral("Alpha"), 1095);
  const Node b = addLoopbackNode(QStringLiteral("Beta"), 1096);
  NodeGroup group;
  group.id = 5;
  group.name = QStringLiteral("Pair");
  group.nodeIds = {a.id, b.id};
  group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/group-probe");
  lanAddresses = {LanProxyAddress{QStringLiteral("192.168.50.7"), QStringLiteral("eth0")}};
  // Builds a predicate for gsettings calls with the given first argument. value(0) yields an empty
  // string for a call without arguments, so such a call simply does not match. The lambda keeps
  // only the pointer, which holds because the callers pass string literals.
  const auto gsettingsCall = [](const char *verb) {
    return [verb](const test::RecordedCall &call) {
      return call.program == "gsettings" && call.arguments.value(0) == QLatin1String(verb);
    };
  };
  // The point at which a case stops its command: the core starting or stopping, a member's test,
  // the storing of that test's result, or a command of the desktop proxy.
  enum class Hold { coreStart, coreStop, nodeTest, testRecord, desktopProxy };
  struct Case {
    const char *name;
    bool useGroup;
    bool connectFirst;
    bool lanBefore;
    Hold hold;
    std::function<bool(const test::RecordedCall &)> proxyCall;
    // The controller comes in as a parameter because each case builds a new container. A reference
    // captured while this table is made would belong to a container that is gone by the time the
    // case runs.
    std::function<QCoro::Task<void>(CoreConnectionController &)> command;
  };
  const std::vector<Case> cases = {
      {"connect, while the core starts", false, false, false, Hold::coreStart, {},
       [](CoreConnectionController &c) { return c.connect(); }},
      {"connect to a group, while a member is tested", true, false, false, Hold::nodeTest, {},
       [](CoreConnectionController &c) { return c.connect(); }},
      {"connect to a group, while a member's result is stored", true, false, false, Hold::testRecord, {},
       [](CoreConnectionController &c) { return c.connect(); }},
      {"connect, while the desktop proxy is set", false, false, false, Hold::desktopProxy, gsettingsCall("set"),
       [](CoreConnectionController &c) { return c.connect(); }},
      {"another node, while the desktop proxy is set again", false, true, false, Hold::desktopProxy,
       gsettingsCall("set"), [b](CoreConnectionController &c) { return c.selectNode(b); }},
      {"disconnect, while the desktop proxy is put back", false, true, false, Hold::desktopProxy,
       gsettingsCall("get"), [](CoreConnectionController &c) { return c.disconnect(); }},
      {"disconnect, while a core that ignores SIGTERM ends", false, true, false, Hold::coreStop, {},
       [](CoreConnectionController &c) { return c.disconnect(); }},
      {"system proxy off, while the desktop proxy is put back", false, true, false, Hold::desktopProxy,
       gsettingsCall("get"), [](CoreConnectionController &c) { return c.setSystemProxyEnabled(false); }},
      {"LAN listener off, while the desktop proxy is set again", false, true, true, Hold::desktopProxy,
       gsettingsCall("set"),
       [](CoreConnectionController &c) { return c.setProxyListeners(ProxyListenerSettings{false, QString()}); }},
  };
  // Members that pass their test: a command that went on after the container
  // went would go on to read the gone node list.
  testDelays = {{a.id, 90}, {b.id, 90}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Must outlive the container that runs commands through it. It is declared before
    // containerFirst, and locals are destroyed in reverse order, so the container goes first on
    // every way out of the case. On the normal path the container is already empty by then and the
    // second reset does nothing.
    test::HeldProcessRunner held;
    // Also when an assertion ends the case early: the desktop proxy in the
    // container runs its commands through `held`.
    struct ContainerFirst {
      std::unique_ptr<AppContainer> &container;
      ~ContainerFirst() { container.reset(); }
    } containerFirst{container};
    container.reset();
    // The pointer needs to lead to the held runner only while the container is built. It is set
    // back at once, so that a container made later does not get a runner that ends with this case.
    desktopCommands = &held;
    makeContainer();
    desktopCommands = &realDesktopCommands;
    nodes();
    // Settings outlive the container, and some cases change them, such as the one that turns the
    // system proxy off. Scenario, listener, proxy flag, groups, gate and recorded calls are
    // therefore all put back before each case.
    setScenario(OrderedJson::object());
    storage().box()->remove(QStringLiteral("proxy_listeners_v1"));
    if (c.lanBefore) {
      storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                           OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.50.7"}});
    }
    storage().setSystemProxyEnabled(true);
    groups = {group};
    testGate.reset();
    testCalls.clear();
    if (c.useGroup) {
      waitForTask(controller().selectNodeGroup(group));
    } else {
      waitForTask(controller().selectNode(a));
    }
    // Set before connecting, because the core that will ignore SIGTERM is the one that connect
    // starts. The delayed start further down is set after this point for the opposite reason: it
    // must affect only the command under test.
    if (c.hold == Hold::coreStop) {
      setScenario(OrderedJson{{"ignoreSigterm", true}});
    }
    if (c.connectFirst) {
      waitForTask(controller().connect());
      ASSERT_EQ(status(), MihomoStatus::connected);
    }

    std::function<bool()> holding;
    if (c.hold == Hold::coreStart) {
      // Ten seconds keep the core in its start phase: the process already runs, which satisfies
      // the condition, while connect still waits for it to become ready.
      setScenario(OrderedJson{{"startDelayMs", 10000}});
      holding = [this] { return bridge().runtime().isRunning(); };
    } else if (c.hold == Hold::coreStop) {
      // The runtime lets go of the process when its stop begins.
      holding = [this] { return bridge().runtime().processId() == 0; };
    } else if (c.hold == Hold::nodeTest || c.hold == Hold::testRecord) {
      testGate = std::make_shared<Completion>();
      // A recorded call shows that the test of a member has begun; the unfinished gate then keeps
      // it from returning.
      holding = [this] { return !testCalls.isEmpty(); };
    } else {
      // Armed only now, so that the gsettings calls of the preparing connect pass freely and the
      // first one held belongs to the command under test.
      held.hold = c.proxyCall;
      holding = [&held] { return held.held == 1; };
    }
    auto command = detail::launch(c.command(controller()));
    // The container may go only once the command is really waiting at the chosen point. If that
    // point is not reached, the message shows the error that ended the command, or "running" if it
    // has not failed.
    ASSERT_TRUE(QTest::qWaitFor(holding, test::kEventWaitMs)) << (command->error ? describeException(command->error).toStdString() : std::string("running"));
    // The member's result is stored on a worker: the workers are held, then
    // the test lets the result go there.
    std::optional<test::WorkerPoolGate> workers;
    if (c.hold == Hold::testRecord) {
      workers.emplace();
      testGate->finish();
      // Gives the command time to move on from the finished test to the storing of its result. It
      // must not be done after that, because the held workers cannot have stored anything yet.
      for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      ASSERT_FALSE(command->done.isDone());
    }

    // Taken from the store and not through the container, so the pointer can still be used for
    // counting after the container is gone.
    Box *settings = store->box(box_names::settings);
    {
      // Created before the container is destroyed and kept until the command has ended, so that it
      // spans both the freeing of the memory and whatever the resumed command does afterwards.
      test::FreedMemoryPoison poison;
      container.reset();
      // Counted after the container has gone, because its destruction may itself write or run
      // commands. What is checked is that nothing more is added once the waits end.
      const quint64 writes = settings->writeCount();
      const std::size_t calls = held.calls.size();
      // From here on the waits end. Proxy commands, workers and the node test are let go by hand,
      // whereas a command waiting for the core has nothing to release and must finish by itself
      // within the time limit below.
      held.release();
      if (workers) {
        workers->release();
      }
      if (testGate) {
        testGate->finish();
      }
      EXPECT_TRUE(QTest::qWaitFor([&] { return command->done.isDone(); }, test::kEventWaitMs));
      // A few more rounds of the loop let follow-up work that the ending command may have posted
      // run before the counts are compared.
      for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      EXPECT_EQ(settings->writeCount(), writes);
      EXPECT_EQ(held.calls.size(), calls);
    }
  }
}

TEST(ConnectionScopeTest, GroupCandidateOrder) {
  // One fixed moment is used both for the test times and for the function under test. This makes
  // the limit exact: a test made 24 hours ago is precisely 86400 seconds old, however slowly the
  // test runs.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString url = QStringLiteral("https://probe.example/g");
  // Without testedHoursAgo the node has a latency but no test time, so it counts as untested. An
  // empty testUrl stands for the group's own URL, and 2 hours become 7200 seconds before now.
  auto node = [&](qint64 id, const char *link, int latency, std::optional<qint64> testedHoursAgo = std::nullopt,
                  const QString &testUrl = QString()) {
    Node n;
    n.id = id;
    n.link = QString::fromLatin1(link);
    n.latencyMs = latency;
    if (testedHoursAgo) {
      n.connectionTestedAt = now.addSecs(-*testedHoursAgo * 3600);
      n.connectionTestUrl = testUrl.isEmpty() ? url : testUrl;
    }
    return n;
  };
  NodeGroup group;
  group.healthCheckUrl = url;
  group.nodeIds = {1, 2, 3};
  auto ids = [](const QList<Node> &list) {
    QList<qint64> out;
    for (const Node &n : list) {
      out.append(n.id);
    }
    return out;
  };
  struct Case {
    const char *what;
    QList<Node> nodes;
    std::optional<QString> lastLink;
    QList<qint64> expected;
  };
  // The rule behind these rows: the last used link comes first, then members with a fresh success
  // by rising latency, then the rest in member order. In the last row B leads with 90 ms over A
  // with 10 ms because it was the last choice; in the third, C with 40 precedes A and B, which tie
  // at 50.
  const std::vector<Case> cases = {
      {"only C fresh", {node(1, "a", 120), node(2, "b", -1), node(3, "c", 80, 2)}, std::nullopt, {3, 1, 2}},
      {"no fresh test, last link B", {node(1, "a", 120), node(2, "b", -1), node(3, "c", 0)}, QStringLiteral("b"),
       {2, 1, 3}},
      {"equal latency rank 1 keeps member order", {node(1, "a", 50, 1), node(2, "b", 50, 1), node(3, "c", 40, 1)},
       std::nullopt, {3, 1, 2}},
      {"24 hours old or another URL is not fresh",
       {node(1, "a", 50, 24), node(2, "b", 60, 1, QStringLiteral("https://other")), node(3, "c", -1)}, std::nullopt,
       {1, 2, 3}},
      {"last link and fresh beats faster fresh", {node(1, "a", 10, 1), node(2, "b", 90, 1), node(3, "c", -1)},
       QStringLiteral("b"), {2, 1, 3}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(ids(orderedNodeGroupCandidates(group, c.nodes, c.lastLink, now)), c.expected) << c.what;
  }
  const QList<Node> nodes = {node(1, "a", 120), node(2, "b", 30, 1), node(3, "c", 80, 2)};
  // Node 3 was chosen and leads, node 2 follows with its fresh test, and node 1 is left out
  // because its 120 ms carries no test time.
  EXPECT_EQ(fastPreflightRuntimeGroup(group, nodes, 3, {}, now).nodeIds, (QList<qint64>{3, 2}));
  // Here node 1 leads as the chosen member even without a stored test, node 2 is dropped because
  // it is in the failed set despite its fresh result, and node 3 is added as fresh.
  EXPECT_EQ(fastPreflightRuntimeGroup(group, nodes, 1, {2}, now).nodeIds, (QList<qint64>{1, 3}));
}

TEST(ConnectionScopeTest, ScopeHoldsWhatTheOutboundFrontProxyAndRulesReach) {
  auto node = [](qint64 id, const char *name) {
    Node n;
    n.id = id;
    n.name = QString::fromUtf8(name);
    n.link = QStringLiteral("socks5://h:%1").arg(id);
    return n;
  };
  const QList<Node> nodes = {node(1, "One"), node(2, "Two"), node(3, "Three"), node(4, "Four"), node(5, "Five")};
  NodeGroup groupA;
  groupA.id = 10;
  groupA.name = QStringLiteral("GA");
  groupA.nodeIds = {4};
  NodeGroup groupB;
  groupB.id = 11;
  groupB.name = QStringLiteral("GB");
  groupB.nodeIds = {5};
  auto rule = [](const char *target, bool enabled, ProcessRuleAction action) {
    return ProcessRule::make(action, QStringLiteral("app"), std::nullopt, std::nullopt, RuleMatchType::processName,
                             QStringLiteral("app"), QString::fromUtf8(target), enabled);
  };
  // Two enabled rules with padded targets, one naming a node and one naming a group, and between
  // them a disabled rule for "Three". Trimming and the enabled flag are thus both needed for the
  // expected scope.
  const QList<ProcessRule> rules = {rule("  Two ", true, ProcessRuleAction::proxy),
                                    rule("Three", false, ProcessRuleAction::proxy),
                                    rule(" GA ", true, ProcessRuleAction::proxy)};
  const ConnectionConfigurationScope scope =
      buildConnectionConfigurationScope({groupA, groupB}, nodes, 5, rules, std::nullopt, nodes[0]);
  QList<qint64> ids;
  for (const Node &n : scope.nodes) {
    ids.append(n.id);
  }
  // Node 1 is the node passed last to the builder, 5 comes from the id argument, 2 from the first
  // rule, and 4 as the member of GA, which the third rule names. Node 3 stays out because its rule
  // is disabled.
  EXPECT_EQ(ids, (QList<qint64>{1, 2, 4, 5}));
  // GB is absent although its member, node 5, is in scope: a group is taken in when something
  // refers to the group itself, not because one of its nodes is used.
  ASSERT_EQ(scope.groups.size(), 1);
  EXPECT_EQ(scope.groups[0].id, 10);
}

} // namespace
} // namespace zarv
