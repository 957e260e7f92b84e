// Process rules stored, reordered and pushed into a running core; the master
// switch and its stored flag.
#include "base/base_providers.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/standin_bridge.h"
#include "support/standin_process_scanner.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "features/policy/services/builtin_policies.h"
#include "features/policy/services/yaml_builder.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "support/test_environment.h"
#include "support/unknown_fields.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/services/process_rules_service.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace zarv {
namespace {

ProcessRule rule(const QString &value, ProcessRuleAction action = ProcessRuleAction::direct,
                 std::optional<QString> target = std::nullopt) {
  return ProcessRule::make(action, value, std::nullopt, std::nullopt, RuleMatchType::processName, value, target);
}

class ProcessRulesNotifierTest : public ::testing::Test {
protected:
  ProcessRulesNotifierTest() {
    store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
    store.openBox(box_names::processRules);
    restart();
  }

  void restart() {
    container.reset();
    container = std::make_unique<AppContainer>(store);
    registerBaseProviders(*container);
    registerProcessRulesProviders(*container);
    auto owned = std::make_unique<test::StandinBridge>();
    bridge = owned.get();
    container->overrideProvider<ProcessRulesBridgeProviderKey>(std::move(owned));
  }
  ProcessRulesNotifier &rules() { return processRulesProvider(*container); }
  ProcessRoutingEnabledNotifier &routing() { return processRoutingEnabledProvider(*container); }
  std::vector<std::string> values() {
    std::vector<std::string> out;
    for (const ProcessRule &r : rules().rules()) {
      out.push_back(r.matchValue.toStdString());
    }
    return out;
  }
  std::string storedFlag() {
    const auto value = store.box(box_names::settings)->get(QStringLiteral("process_rules_enabled"));
    return value ? json::dumpCompact(*value) : "absent";
  }
  // A running core started on a document with a node "HK".
  void startCore() {
    YamlBuilder::Input in;
    Node hk;
    hk.id = 1;
    hk.name = QStringLiteral("HK");
    hk.link = QStringLiteral("trojan://pw@t.example.com:443");
    in.nodes = {hk};
    in.policy = builtinPoliciesForLanguage(QStringLiteral("en"))[0];
    in.secret = QStringLiteral("secret");
    in.speedTestPort = 41001;
    in.sourceGeoPort = 41002;
    in.processRoutingEnabled = routing().value();
    in.processRules = rules().rules();
    bridge->start(YamlBuilder::build(in));
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/process-rules-XXXXXX")};
  BoxStore store{dir.path()};
  std::unique_ptr<AppContainer> container;
  test::StandinBridge *bridge = nullptr;
};

TEST_F(ProcessRulesNotifierTest, StoredReorderedAndReadBackInOrder) {
  QList<ProcessRule> batch = {rule(QStringLiteral("A")), rule(QStringLiteral("B")), rule(QStringLiteral("C")),
                              rule(QStringLiteral("D"))};
  waitForTask(rules().addBatch(batch));
  waitForTask(rules().reorder(0, 3));
  EXPECT_EQ(values(), (std::vector<std::string>{"B", "C", "A", "D"}));
  waitForTask(rules().reorder(3, 0));
  EXPECT_EQ(values(), (std::vector<std::string>{"D", "B", "C", "A"}));
  waitForTask(rules().toggleEnabled(rules().rules()[1].id));
  ProcessRule changed = rules().rules()[2];
  changed.action = ProcessRuleAction::reject;
  waitForTask(rules().update(changed));
  waitForTask(rules().remove(rules().rules()[0].id));

  // Stored "order" numbers out of sequence are sorted on load and rewritten on save.
  OrderedJson raw = *store.box(box_names::processRules)->get(QStringLiteral("rules"));
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[2]["order"], 2);
  std::swap(raw[0], raw[2]);
  store.box(box_names::processRules)->put(QStringLiteral("rules"), raw);
  restart();
  EXPECT_EQ(values(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_FALSE(rules().rules()[0].enabled);
  EXPECT_EQ(rules().rules()[1].action, ProcessRuleAction::reject);
}

TEST_F(ProcessRulesNotifierTest, EditsReachTheRunningCoreOnlyWhileRoutingIsOn) {
  waitForTask(rules().addBatch({rule(QStringLiteral("curl"))}));
  startCore();
  EXPECT_EQ(bridge->updates, 0); // routing off: nothing pushed

  routing().setEnabled(true);
  EXPECT_EQ(storedFlag(), "true");
  const QList<ProcessRule> more = {rule(QStringLiteral("chrome"), ProcessRuleAction::proxy, QStringLiteral("HK")),
                                   // Its node is not in the running document: sent through "Proxy".
                                   rule(QStringLiteral("steam"), ProcessRuleAction::proxy, QStringLiteral("Deleted"))};
  waitForTask(rules().addBatch(more));
  EXPECT_EQ(bridge->updates, 1);
  EXPECT_EQ(bridge->processLines(), (std::vector<std::string>{"PROCESS-NAME,curl,DIRECT", "PROCESS-NAME,chrome,HK",
                                                              "PROCESS-NAME,steam,Proxy"}));

  // A core that is not connected refuses; the edit is stored all the same.
  bridge->connected = false;
  waitForTask(rules().remove(rules().rules()[0].id));
  EXPECT_EQ(bridge->updates, 1);
  EXPECT_EQ(values(), (std::vector<std::string>{"chrome", "steam"}));
  bridge->connected = true;

  // Deleting the last rules switches routing off and clears the core's lines.
  waitForTask(rules().remove(rules().rules()[0].id));
  waitForTask(rules().remove(rules().rules()[0].id));
  EXPECT_FALSE(routing().value());
  EXPECT_EQ(storedFlag(), "false");
  EXPECT_TRUE(bridge->processLines().empty());
  EXPECT_EQ(bridge->updates, 3);
}

TEST_F(ProcessRulesNotifierTest, TheSwitchNeedsARuleAndIsCorrectedAtStart) {
  try {
    routing().setEnabled(true);
    ADD_FAILURE() << "switched on without rules";
  } catch (const StateError &error) {
    EXPECT_EQ(error.toString(), QStringLiteral("Bad state: Create a process routing rule first"));
  }
  EXPECT_EQ(storedFlag(), "absent");

  store.box(box_names::settings)->put(QStringLiteral("process_rules_enabled"), true);
  restart();
  EXPECT_FALSE(routing().value());
  EXPECT_EQ(storedFlag(), "false");
}

// Once the rules are in use (read on a worker at the start), the switch
// follows them and never reads the stored list again: it may be of any size,
// and reading it on the window's thread held the window for seconds.
TEST_F(ProcessRulesNotifierTest, TheSwitchFollowsTheRulesInUseWithoutReadingTheStoreAgain) {
  SetAsideValues::instance().clear();
  Box *box = store.box(box_names::processRules);
  box->put(QStringLiteral("rules"),
           json::parse(std::string(R"([{"id":"a","match_type":"process_name","match_value":"app","action":"direct"}])")));
  store.box(box_names::settings)->put(QStringLiteral("process_rules_enabled"), true);
  restart();
  std::optional<ProcessRulesService::StoredRules> read = waitForTask(
      onWorker([location = box->location()] { return ProcessRulesService::readStoredRules(location); }));
  ASSERT_TRUE(read.has_value());
  rules().adoptStored(std::move(read->rules), read->generation);
  ASSERT_NE(rules().loaded(), nullptr);
  // What the store holds now is not read: a text that is no JSON would be
  // set aside (and the switch turned off) by a read.
  ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(), {BoxText{QStringLiteral("rules"), QByteArray("[{oops"), 0}}));

  EXPECT_TRUE(routing().value());
  EXPECT_EQ(storedFlag(), "true");
  EXPECT_TRUE(SetAsideValues::instance().all().empty());
}

TEST_F(ProcessRulesNotifierTest, ValuesThatWouldSplitTheirCoreLineAreRefused) {
  waitForTask(rules().addBatch({rule(QStringLiteral("ok"))}));
  struct Case {
    ProcessRule rule;
    const char *message;
  };
  const std::vector<Case> cases = {
      {rule(QStringLiteral("a,b")), "FormatException: A process name or path cannot contain a comma or a line break"},
      {rule(QStringLiteral("a\nMATCH")), "FormatException: A process name or path cannot contain a comma or a line break"},
      {rule(QStringLiteral("a"), ProcessRuleAction::proxy, QStringLiteral("HK,DIRECT")),
       "FormatException: A target name cannot contain a comma or a line break"},
  };
  for (const Case &c : cases) {
    try {
      waitForTask(rules().addBatch({c.rule}));
      ADD_FAILURE() << "accepted " << c.rule.matchValue.toStdString();
    } catch (const FormatException &error) {
      EXPECT_EQ(error.toString().toStdString(), c.message);
    }
    ProcessRule edited = rules().rules()[0];
    edited.matchValue = c.rule.matchValue;
    edited.action = c.rule.action;
    edited.targetProxy = c.rule.targetProxy;
    EXPECT_THROW(waitForTask(rules().update(edited)), FormatException);
  }
  restart();
  EXPECT_EQ(values(), (std::vector<std::string>{"ok"}));
}

// The container goes while an edit's rules are pushed into the running core,
// whose reload then fails: the push's end reaches neither the rules service
// nor the notifier that went with the container.
TEST_F(ProcessRulesNotifierTest, AnEditWhoseContainerWentDuringThePushTouchesNothing) {
  waitForTask(rules().addBatch({rule(QStringLiteral("curl"))}));
  routing().setEnabled(true);
  startCore();
  bridge->failReload = QStringLiteral("reload refused");
  auto gate = std::make_shared<Completion>();
  bridge->gate = gate;
  int failures = 0;
  QObject::connect(&rules(), &ProcessRulesNotifier::pushFailed, [&failures] { ++failures; });
  auto edit = detail::launch(rules().addBatch({rule(QStringLiteral("chrome"))}));
  ASSERT_FALSE(edit->done.isDone());
  {
    test::FreedMemoryPoison poison(0xA5);
    container.reset();
    gate->finish();
    ASSERT_TRUE(QTest::qWaitFor([&edit] { return edit->done.isDone(); }, test::kEventWaitMs));
  }
  EXPECT_NO_THROW(edit->take());
  EXPECT_EQ(failures, 0);
}

// The container goes while the icons of the rules wait for a scan (of the
// installed applications, or of the running processes once the former are
// known): the scan's end touches nothing that went with it, not even the
// scanner for the next scan.
TEST_F(ProcessRulesNotifierTest, RuleIconsWhoseContainerWentDuringAScanTouchNothing) {
  for (const bool installedKnown : {false, true}) {
    SCOPED_TRACE(installedKnown ? "waits for the running processes" : "waits for the installed applications");
    restart();
    auto owned = std::make_unique<test::StandinProcessScanner>();
    test::StandinProcessScanner *scanner = owned.get();
    container->overrideProvider<ProcessScannerProviderKey>(std::move(owned));
    waitForTask(rules().addBatch({rule(QStringLiteral("curl"))}));
    if (installedKnown) {
      waitForTask(installedAppsProvider(*container).value());
    }
    auto gate = std::make_shared<Completion>();
    scanner->gate = gate;
    auto icons = detail::launch(processRuleIconsProvider(*container).value());
    ASSERT_FALSE(icons->done.isDone());
    EXPECT_EQ(scanner->runningScans, installedKnown ? 1 : 0);
    {
      test::FreedMemoryPoison poison(0xA5);
      container.reset();
      gate->finish();
      ASSERT_TRUE(QTest::qWaitFor([&icons] { return icons->done.isDone(); }, test::kEventWaitMs));
    }
    EXPECT_TRUE(icons->take().isEmpty());
  }
}

// The start reads and parses the stored rules on a worker (a 50 MB value
// took seconds on the window's thread) and hands them over when they come:
// they are the list only while nothing was written since the read and the
// list was not read meanwhile. What cannot be used is set aside by the
// worker's read itself (a rule on its own, a value that is no list whole),
// and the handover takes what it left.
TEST_F(ProcessRulesNotifierTest, RulesReadOnAWorkerAreTakenOnlyWhileTheStoreIsUnchanged) {
  const auto storedList = [](const char *text) {
    return json::parse(std::string(text));
  };
  const char *two = R"([{"id":"b","match_type":"process_name","match_value":"second","action":"direct","order":1},
                        {"id":"a","match_type":"process_name","match_value":"first","action":"direct","order":0}])";
  const char *later = R"([{"id":"c","match_type":"process_name","match_value":"later","action":"direct","order":0}])";
  const char *damaged = R"([{"id":"a","match_type":"process_name","match_value":7,"action":"direct","order":0},
                            {"id":"b","match_type":"process_name","match_value":"kept","action":"direct","order":1}])";
  struct Case {
    const char *name;
    const char *stored;
    bool raw;                     // stored as written by hand: the text as it is
    const char *writtenAfterRead; // nullptr: nothing
    bool readBefore;              // the list was read before the handover
    int setAside;                 // values the worker's read set aside
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"unchanged", two, false, nullptr, false, 0, {"first", "second"}},
      {"written after the read", two, false, later, false, 0, {"later"}},
      {"read before the handover", two, false, nullptr, true, 0, {"first", "second"}},
      {"a rule that cannot be read", damaged, false, nullptr, false, 1, {"kept"}},
      {"no JSON", "[{oops", true, nullptr, false, 1, {}},
      {"no list", R"({"a": 1})", true, nullptr, false, 1, {}},
  };
  Box *box = store.box(box_names::processRules);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    if (c.raw) {
      ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(),
                                {BoxText{QStringLiteral("rules"), QByteArray(c.stored), 0}}));
    } else {
      box->put(QStringLiteral("rules"), storedList(c.stored));
    }
    restart();
    ProcessRulesService::StoredRules read = waitForTask(
        onWorker([location = box->location()] { return ProcessRulesService::readStoredRules(location); }));
    EXPECT_EQ(SetAsideValues::instance().all().size(), static_cast<std::size_t>(c.setAside));
    if (c.writtenAfterRead != nullptr) {
      box->put(QStringLiteral("rules"), storedList(c.writtenAfterRead));
    }
    if (c.readBefore) {
      rules().rules();
    }
    // What the handover takes is the worker's read itself: marked, to tell
    // it from a read of the store.
    for (ProcessRule &taken : read.rules) {
      taken.appName = QStringLiteral("from the worker");
    }
    rules().adoptStored(read.rules, read.generation, read.written);
    EXPECT_EQ(values(), c.shown);
    const bool taken = !c.readBefore && c.writtenAfterRead == nullptr;
    EXPECT_EQ(rules().rules().value(0).appName == QLatin1String("from the worker"), taken && !c.shown.empty());
    // Nothing is set aside twice.
    EXPECT_EQ(SetAsideValues::instance().all().size(), static_cast<std::size_t>(c.setAside));
  }
  SetAsideValues::instance().clear();
}

} // namespace
} // namespace zarv

namespace zarv {
namespace {

// Fields a newer version (or the user) stored with a process rule are no
// loss to this one: every rewrite of the list (another rule added, an edit,
// a switch, a move, another rule's removal) writes them back as they were,
// in their order, after the fields this version knows.
TEST_F(ProcessRulesNotifierTest, FieldsThisVersionDoesNotKnowSurviveEveryRewrite) {
  ProcessRule kept = rule(QStringLiteral("kept"));
  kept.id = QStringLiteral("kept-id");
  kept.order = 0;
  ProcessRule other = rule(QStringLiteral("other"));
  other.order = 1;
  const OrderedJson known = kept.toJson();
  store.box(box_names::processRules)
      ->put(QStringLiteral("rules"), OrderedJson::array({test::withUnknownFields(known, "match_value"), other.toJson()}));
  restart();
  const auto others = [&] {
    const OrderedJson list = store.box(box_names::processRules)->get(QStringLiteral("rules")).value();
    for (const OrderedJson &map : list) {
      if (map.value("id", "") == "kept-id") {
        return test::unknownFieldsOf(map, known);
      }
    }
    return std::string("the rule is gone");
  };
  const auto keptNow = [&] {
    for (const ProcessRule &r : rules().rules()) {
      if (r.id == QLatin1String("kept-id")) {
        return r;
      }
    }
    return ProcessRule();
  };

  const std::vector<std::pair<const char *, std::function<void()>>> rewrites = {
      {"another rule added", [&] { waitForTask(rules().addBatch({rule(QStringLiteral("new"))})); }},
      {"edited",
       [&] {
         ProcessRule::Changes changes;
         changes.action = ProcessRuleAction::reject;
         waitForTask(rules().update(keptNow().copyWith(changes)));
       }},
      {"switched off", [&] { waitForTask(rules().toggleEnabled(QStringLiteral("kept-id"))); }},
      {"moved", [&] { waitForTask(rules().reorder(0, 3)); }},
      {"another rule removed", [&] { waitForTask(rules().remove(rules().rules()[0].id)); }},
  };
  for (const auto &[what, rewrite] : rewrites) {
    rewrite();
    EXPECT_EQ(others(), test::kUnknownFieldsText) << what;
  }
  EXPECT_EQ(values(), (std::vector<std::string>{"new", "kept"}));
  EXPECT_EQ(keptNow().action, ProcessRuleAction::reject);
  EXPECT_FALSE(keptNow().enabled);
}

} // namespace
} // namespace zarv
