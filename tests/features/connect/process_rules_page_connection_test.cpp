// The process-rules page's model over a real connection: the real stores,
// controller and core runtime with the stand-in core. The master switch rolls
// back when re-applying fails, and a rule edit whose reload stops the core is
// reported instead of dropping the connection silently.
#include "connection_fixture.h"

#include "base/i18n/desktop_i18n.h"
#include "base/i18n/user_message.h"
#include "base/storage/nodes_cache.h"
#include "base/async/latest_on_worker.h"
#include "base/storage/set_aside_values.h"
#include "support/event_wait.h"

#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/providers/process_rules_page.h"
#include "support/standin_process_scanner.h"
#include "support/node_cache_seed.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

namespace zarv {
namespace {

using test::ConnectionTest;

class ProcessRulesPageConnectionTest : public ConnectionTest {
protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    makeModel();
  }
  void makeModel() {
    container->overrideProvider<ProcessScannerProviderKey>(std::make_unique<test::StandinProcessScanner>());
    model = std::make_unique<ProcessRulesPageModel>(
        processRulesProvider(*container), processRoutingEnabledProvider(*container),
        processRuleIconsProvider(*container), [] { return ProcessRulesPageModel::NodeNamesWork{}; },
        [this] { return controller().reconfigureIfConnected(); });
  }
  void TearDown() override {
    model.reset();
    ConnectionTest::TearDown();
  }

  // A connection through one node with one direct rule for "firefox".
  QString connectWithRule() {
    addLoopbackNode(QStringLiteral("Alpha"), 1085);
    waitForTask(controller().selectNode(nodes().nodes().last()));
    const ProcessRule rule = ProcessRule::make(ProcessRuleAction::direct, QStringLiteral("Firefox"), std::nullopt,
                                               std::nullopt, RuleMatchType::processName, QStringLiteral("firefox"),
                                               std::nullopt);
    waitForTask(processRulesProvider(*container).addBatch({rule}));
    waitForTask(controller().connect());
    EXPECT_EQ(status(), MihomoStatus::connected);
    return rule.id;
  }
  bool storedFlag() { return storage().box()->get(QStringLiteral("process_rules_enabled")).value_or(false) == true; }

  std::unique_ptr<ProcessRulesPageModel> model;
};

TEST_F(ProcessRulesPageConnectionTest, MasterSwitchReappliesAndRollsBackWhenReapplyingFails) {
  connectWithRule();
  QSignalSpy messages(model.get(), &ProcessRulesPageModel::message);

  waitForTask(model->setRoutingEnabled(true));
  EXPECT_TRUE(model->routingEnabled());
  EXPECT_TRUE(storedFlag());
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(bridge().activeConfig()->contains(QStringLiteral("PROCESS-NAME,firefox,DIRECT")));

  // Re-applying fails (the LAN address is gone): the switch goes back on.
  storage().box()->put(QStringLiteral("proxy_listeners_v1"),
                       OrderedJson{{"lanEnabled", true}, {"lanAddress", "192.168.77.5"}});
  waitForTask(model->setRoutingEnabled(false));
  EXPECT_TRUE(model->routingEnabled());
  EXPECT_TRUE(storedFlag());
  ASSERT_EQ(messages.size(), 1);
  // The failure as the user reads it: no class name.
  EXPECT_EQ(messages[0][0].toString(), QStringLiteral("Select an available LAN IP address."));
  EXPECT_FALSE(model->isSwitchBusy());
  EXPECT_TRUE(model->isSwitchEnabled());
}

TEST_F(ProcessRulesPageConnectionTest, RuleEditWhoseReloadFailsIsReported) {
  const QString id = connectWithRule();
  waitForTask(model->setRoutingEnabled(true));
  QSignalSpy messages(model.get(), &ProcessRulesPageModel::message);

  // A hot update that the core takes is silent.
  waitForTask(model->setAction(id, ProcessRuleAction::reject));
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(bridge().activeConfig()->contains(QStringLiteral("PROCESS-NAME,firefox,REJECT")));

  // The core refuses the reloaded document: the runtime stops it, and the
  // page hears why.
  setScenario(OrderedJson{{"reloadStatus", 400}, {"reloadMessage", "rule refused"}});
  waitForTask(model->setAction(id, ProcessRuleAction::direct));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(),
            QStringLiteral("MihomoException: The controller answered with status 400: rule refused"));
  EXPECT_NE(status(), MihomoStatus::connected);

  // With no core running, an edit is only stored: nothing to report.
  waitForTask(model->setAction(id, ProcessRuleAction::reject));
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(processRulesProvider(*container).rules()[0].action, ProcessRuleAction::reject);
}

// Nodes whose names differ only in a trailing Unicode space are written as
// "JP" and "JP #2"; a rule edited while connected must reach the node the
// user picked, not the first one whose name trims alike.
TEST_F(ProcessRulesPageConnectionTest, AHotUpdateTargetsTheNodeItNamesExactly) {
  const QString spaced = QStringLiteral("JP") + QChar(0x00A0);
  std::vector<OrderedJson> stored;
  for (const auto &[id, name] : {std::pair<qint64, QString>{1, QStringLiteral("JP")}, {2, spaced}}) {
    Node node;
    node.id = id;
    node.name = name;
    node.link = QStringLiteral("socks5://u:p@127.0.0.1:%1").arg(1100 + id);
    stored.push_back(node.toJson());
  }
  test::seedNodeCache(nodesCacheProvider(*container), stored, {});
  model.reset();
  container.reset();
  makeContainer();
  makeModel();
  ASSERT_EQ(nodes().nodes().size(), 2);
  ASSERT_EQ(nodes().nodes()[1].name, spaced);

  const ProcessRule rule = ProcessRule::make(ProcessRuleAction::proxy, QStringLiteral("Firefox"), std::nullopt,
                                             std::nullopt, RuleMatchType::processName, QStringLiteral("firefox"),
                                             spaced);
  waitForTask(processRulesProvider(*container).addBatch({rule}));
  processRoutingEnabledProvider(*container).setEnabled(true);
  waitForTask(controller().selectNode(nodes().nodes()[0]));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  EXPECT_TRUE(bridge().activeConfig()->contains(QStringLiteral("\"PROCESS-NAME,firefox,JP #2\"")))
      << "applied with the rule";

  // Edited on the page while connected: the hot update names the same node.
  QSignalSpy messages(model.get(), &ProcessRulesPageModel::message);
  waitForTask(model->setMatchType(rule.id, RuleMatchType::processPath));
  EXPECT_TRUE(messages.isEmpty());
  EXPECT_TRUE(bridge().activeConfig()->contains(QStringLiteral("\"PROCESS-PATH,firefox,JP #2\"")))
      << bridge().activeConfig()->toStdString();
}

} // namespace
} // namespace zarv

namespace zarv {
namespace {

class UnreadableProcessRulesTest : public ProcessRulesPageConnectionTest {
protected:
  // As a hand edit leaves it: one rule with a field of another type, among
  // rules that read.
  static constexpr const char *kDamaged = R"({"id":"r1","match_value":"curl","enabled":"yes"})";
  static constexpr const char *kStored =
      R"([{"id":"r0","match_type":"process_name","match_value":"firefox","action":"direct","order":0},)"
      R"({"id":"r1","match_value":"curl","enabled":"yes"},)"
      R"({"id":"r2","match_type":"process_name","match_value":"wget","action":"reject","order":2}])";
  void storeDamagedRules(bool routing) {
    Box *rules = store->box(box_names::processRules);
    ASSERT_TRUE(writeBoxTexts(rules->location(), rules->writeCount(),
                              {BoxText{QStringLiteral("rules"), QByteArray(kStored), 3}}));
    storage().box()->put(QStringLiteral("process_rules_enabled"), routing);
    model.reset();
    makeContainer();
    makeModel();
    waitForTask(controller().selectNode(nodes().nodes().last()));
  }
  QString connectFailure() {
    try {
      waitForTask(controller().connect());
    } catch (...) {
      return userMessage(std::current_exception());
    }
    return QString();
  }
};

} // namespace

// With process routing off, Connect does not read the per-application rules:
// a damaged rule stops nothing.
TEST_F(UnreadableProcessRulesTest, WithRoutingOffConnectDoesNotDependOnTheRules) {
  addLoopbackNode(QStringLiteral("Alpha"), 1085);
  storeDamagedRules(false);
  EXPECT_EQ(connectFailure(), QString());
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_FALSE(bridge().activeConfig()->contains(QStringLiteral("PROCESS-NAME,curl")));
}

// With it on, one rule that cannot be read takes no other with it: it is set
// aside on its own (kept as stored, named), the page shows the others and
// Connect routes by them.
TEST_F(UnreadableProcessRulesTest, WithRoutingOnOnlyTheRuleThatCannotBeReadIsSetAside) {
  addLoopbackNode(QStringLiteral("Alpha"), 1085);
  SetAsideValues::instance().clear();
  storeDamagedRules(true);
  EXPECT_EQ(connectFailure(), QString());
  EXPECT_EQ(status(), MihomoStatus::connected);
  const QString config = *bridge().activeConfig();
  EXPECT_TRUE(config.contains(QStringLiteral("PROCESS-NAME,firefox,DIRECT"))) << config.toStdString();
  EXPECT_TRUE(config.contains(QStringLiteral("PROCESS-NAME,wget,REJECT"))) << config.toStdString();
  EXPECT_FALSE(config.contains(QStringLiteral("curl"))) << config.toStdString();

  EXPECT_FALSE(model->readFailure().has_value());
  QStringList shown;
  for (const ProcessRuleRowView &row : model->rows()) {
    shown << row.rule.matchValue;
  }
  EXPECT_EQ(shown, (QStringList{QStringLiteral("firefox"), QStringLiteral("wget")}));

  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_TRUE(setAside.front().entries);
  Box *rules = store->box(box_names::processRules);
  EXPECT_EQ(rules->get(setAside.front().keptAs), OrderedJson::array({json::parse(std::string(kDamaged))}));
  EXPECT_EQ(rules->mapCount(QStringLiteral("rules")), 2);
  const QString told = setAsideValueText(setAside.front());
  EXPECT_TRUE(told.startsWith(QStringLiteral("Process routing rules: some entries cannot be used"))) << told.toStdString();
  EXPECT_TRUE(told.contains(setAside.front().keptAs)) << told.toStdString();
  SetAsideValues::instance().clear();
}

// The start reads the rules on a worker (a stored value of megabytes takes
// seconds to parse): a Connect meanwhile waits for that read, and never
// reads the store again on the window's thread.
TEST_F(UnreadableProcessRulesTest, ConnectWaitsForTheRulesReadAtTheStart) {
  addLoopbackNode(QStringLiteral("Alpha"), 1085);
  Box *rules = store->box(box_names::processRules);
  ASSERT_TRUE(writeBoxTexts(rules->location(), rules->writeCount(),
                            {BoxText{QStringLiteral("rules"), QByteArray(kStored), 3}}));
  storage().box()->put(QStringLiteral("process_rules_enabled"), true);
  model.reset();
  makeContainer();
  waitForTask(controller().selectNode(nodes().nodes().last()));
  QSemaphore held;
  QSemaphore reached;
  LatestOnWorker::setTestSeam([&](const QString &name) {
    if (name == QLatin1String("Stored process rules")) {
      reached.release();
      held.acquire();
    }
  });
  const auto release = qScopeGuard([&] {
    held.release(1000);
    LatestOnWorker::setTestSeam({});
  });
  processRulesProvider(*container).readInBackground();
  ASSERT_TRUE(reached.tryAcquire(1, test::kEventWaitMs));
  auto connecting = detail::launch(controller().connect());
  QCoreApplication::processEvents();
  QTest::qWait(100);
  EXPECT_FALSE(connecting->done.isDone());
  EXPECT_EQ(processRulesProvider(*container).loaded(), nullptr) << "read again on the window's thread";
  held.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return connecting->done.isDone(); }, test::kEventWaitMs));
  connecting->take();
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_TRUE(bridge().activeConfig()->contains(QStringLiteral("PROCESS-NAME,firefox,DIRECT")));
  SetAsideValues::instance().clear();
}

} // namespace zarv

namespace zarv {
namespace {

class DamagedStoreConnectionTest : public ProcessRulesPageConnectionTest {};

} // namespace

// One stored value that Connect reads, cut short as a crash leaves it: the
// value is set aside (kept, named) and Connect works with the node.
TEST_F(DamagedStoreConnectionTest, ConnectWorksWithANodeWhateverOneStoredValueItReadsIsCutShort) {
  struct Case {
    const char *box;
    const char *key;
    const char *whole;
  } cases[] = {
      // (A list cut short by a crash; a setting as the text "yes".)
      {"settings", "proxy_listeners_v1", R"({"lanEnabled":false,"lanAddress":""})"},
      {"settings", "system_proxy_enabled", "false"},
      {"settings", "front_proxy_by_outbound", R"({"out":1})"},
      {"settings", "desktop_custom_policies_v1", R"([{"id":1001,"name":"Mine","rules":[]}])"},
      {"settings", "last_policy_id", "1001"},
      {"settings", "process_rules_enabled", "true"},
      {"nodes_cache", "node_order", "[1]"},
      {"nodes_cache", "subscriptions", R"([{"id":7,"name":"S","url":"http://127.0.0.1:9/s","node_ids":[]}])"},
  };
  addLoopbackNode(QStringLiteral("Alpha"), 1085);
  waitForTask(controller().selectNode(nodes().nodes().last()));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    SetAsideValues::instance().clear();
    const QByteArray whole(c.whole);
    // A list cut in half; a scalar cut short would still be JSON ("10").
    const QByteArray damaged =
        whole.startsWith('[') || whole.startsWith('{') ? whole.left(whole.size() / 2) : QByteArray("yes");
    Box *box = store->box(QString::fromLatin1(c.box));
    ASSERT_TRUE(
        writeBoxTexts(box->location(), box->writeCount(), {BoxText{QString::fromLatin1(c.key), damaged, 0}}));
    model.reset();
    makeContainer();
    makeModel();
    try {
      waitForTask(controller().selectNode(nodes().nodes().last()));
      waitForTask(controller().connect());
    } catch (...) {
      ADD_FAILURE() << userMessage(std::current_exception()).toStdString();
    }
    EXPECT_EQ(status(), MihomoStatus::connected);
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside.front().key, QLatin1String(c.key));
    waitForTask(bridge().stop());
  }
  SetAsideValues::instance().clear();
}

} // namespace zarv
