// The shutdown's "proxy core" step, with the application's own shutdown
// hooks, while a subscription's Connect tries a candidate: the core stops
// through connection control, which ends the candidate loop there. A stop
// of the core alone would let the loop read the stopped candidate as failed
// and start the core again with the next one.
#include "features/connect/connection_fixture.h"

#include "app/app_lifecycle.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "mihomo/connection_health_monitor.h"
#include "mihomo/default_probe_url.h"
#include "support/event_wait.h"
#include "support/node_cache_seed.h"

namespace zarv {
namespace {

class ShutdownConnectionTest : public test::ConnectionTest {
protected:
  // A loopback member tested an hour ago with the default probe.
  static Node member(qint64 id, const QString &name) {
    Node node;
    node.id = id;
    node.name = name;
    node.protocol = NodeProtocol::socks5;
    node.server = QStringLiteral("127.0.0.1");
    node.port = static_cast<int>(2000 + id);
    node.link = QStringLiteral("socks5://u:p@127.0.0.1:%1#%2").arg(node.port).arg(name);
    node.latencyMs = 80;
    node.connectionTestedAt = QDateTime::currentDateTimeUtc().addSecs(-3600);
    node.connectionTestUrl = defaultNodeProbeUrl();
    return node;
  }
};

TEST_F(ShutdownConnectionTest, TheProxyCoreStepStopsThroughConnectionControlAndEndsTheCandidateLoop) {
  // Updated two hours ago, tested one hour ago: the flow goes straight to
  // its candidates.
  OrderedJson subscription{{"id", 1700000000000000},
                           {"name", "Provider"},
                           {"url", "http://127.0.0.1:9/sub"},
                           {"node_ids", {1, 2}},
                           {"auto_update_interval", 21600},
                           {"updated_at", nodeDateTimeText(QDateTime::currentDateTimeUtc().addSecs(-7200)).toStdString()}};
  test::seedNodeCache(nodesCacheProvider(*container), {member(1, "A").toJson(), member(2, "B").toJson()},
                      {subscription});
  container.reset();
  makeContainer();
  nodes();
  subscriptionsProvider(*container).reload();
  storage().setSystemProxyEnabled(false);
  // The first candidate's delay test never answers.
  OrderedJson scenario;
  scenario["delays"]["A"] = OrderedJson{{"hang", true}};
  setScenario(scenario);

  auto flow = detail::launch(controller().connectSubscription(subscriptionsProvider(*container).subscriptions().first()));
  // Connected, A selected and the checks stopped again for its delay test.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return status() == MihomoStatus::connected && !bridge().selections().empty() &&
               !bridge().healthMonitor().isRunning();
      },
      test::kEventWaitMs));

  AppLifecycle::Hooks hooks = AppLifecycle::defaultHooks(*container);
  waitForTask(hooks.stopProxyCore());
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  QList<MihomoStatus> later;
  QObject watching; // the connection ends with the test's body
  QObject::connect(&bridge().stateNotifier(), &MihomoStateNotifier::changed, &watching,
                   [&](const MihomoState &state) { later.append(state.status); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return flow->done.isDone(); }, test::kEventWaitMs));
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  EXPECT_TRUE(later.isEmpty()) << "the state changed after the stop, first to "
                               << (later.isEmpty() ? 0 : static_cast<int>(later.first()));
  EXPECT_EQ(currentNodeIdProvider(*container).id(), 1) << "no other candidate";
  EXPECT_FALSE(bridge().runtime().isRunning());
}

} // namespace
} // namespace zarv
