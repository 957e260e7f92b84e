// The process-rules page and the application picker without widgets: rows,
// targets, the empty state, the master switch's rules, and the rules the
// picker makes from what was collected in its three tabs.
#include "base/base_providers.h"
#include "base/async/async.h"
#include "base/async/completion.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/app_picker_state.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/providers/process_rules_page.h"
#include "base/text/bounded_text.h"
#include "support/event_wait.h"
#include "support/standin_bridge.h"
#include "support/worker_pool_gate.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

class ProcessRulesPageTest : public ::testing::Test {
protected:
  ProcessRulesPageTest() {
    store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
    store.openBox(box_names::processRules);
    registerBaseProviders(*container);
    registerProcessRulesProviders(*container);
    container->overrideProvider<ProcessRulesBridgeProviderKey>(std::make_unique<test::StandinBridge>());
    auto owned = std::make_unique<test::StandinProcessScanner>();
    // The container takes over the scanner on the next line, so its address is kept beforehand.
    // The pointer does not own anything and ends with the container.
    scanner = owned.get();
    container->overrideProvider<ProcessScannerProviderKey>(std::move(owned));
    model = std::make_unique<ProcessRulesPageModel>(
        processRulesProvider(*container), processRoutingEnabledProvider(*container),
        processRuleIconsProvider(*container),
        [this] {
          // The list is copied into the closure, so the work can run on a worker while a test goes
          // on changing `nodeNames`. The count is handed over beside it, which lets the model
          // weigh the length without making the names.
          return ProcessRulesPageModel::NodeNamesWork{[names = nodeNames] { return names; }, nodeNames.size()};
        },
        [this]() -> QCoro::Task<void> {
          // Counted before the gate, so a call that is still held already shows in `reapplies`.
          ++reapplies;
          if (reapplyGate) {
            // The local copy lives in the coroutine's frame and keeps the Completion alive across
            // the wait, even if the test replaces `reapplyGate` meanwhile.
            std::shared_ptr<Completion> gate = reapplyGate;
            co_await gate->wait();
          }
          // Read after the wait, so a test can decide on the failure while the call is held. An
          // empty text means success.
          if (!failReapply.isEmpty()) {
            throw StateError(failReapply);
          }
        });
  }
  ProcessRulesNotifier &rules() { return processRulesProvider(*container); }
  // Blocks until the batch is stored or refused. A refusal comes out as the exception the notifier
  // threw, which the length cases below catch.
  void add(const QList<ProcessRule> &batch) { waitForTask(rules().addBatch(batch)); }
  // With the defaults this gives a proxy rule without a target and without a name, matched by
  // process name. A row then shows the match value in place of the name.
  static ProcessRule rule(const QString &value, ProcessRuleAction action = ProcessRuleAction::proxy,
                          std::optional<QString> target = std::nullopt, const QString &name = QString()) {
    return ProcessRule::make(action, name, std::nullopt, std::nullopt, RuleMatchType::processName, value, target);
  }

  // Members are destroyed from the last to the first: the model goes before the container whose
  // notifiers it uses, the container before its store, and the store before the directory that
  // holds its files.
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/process-page-XXXXXX")};
  BoxStore store{dir.path()};
  std::unique_ptr<AppContainer> container = std::make_unique<AppContainer>(store);
  test::StandinProcessScanner *scanner = nullptr;
  QStringList nodeNames{QStringLiteral("HK"), QStringLiteral("JP")};
  int reapplies = 0;
  QString failReapply;
  // Null lets a reapply run straight through; a Completion holds it until the test finishes it.
  std::shared_ptr<Completion> reapplyGate;
  std::unique_ptr<ProcessRulesPageModel> model;
  // Has to stay above `i18n`, which is built from its address.
  QObject context;
  DesktopI18nContext i18n{&context};
};

// Follows the page from no rule to two. The switch depends on whether there are rules, not on
// whether they are enabled, so it becomes usable and loses its tooltip.
TEST_F(ProcessRulesPageTest, EmptyPageSaysZeroRulesAndTheSwitchIsOffDisabledAndExplained) {
  EXPECT_TRUE(model->isEmpty());
  // The text before the number and the line break after it pin down the whole count, so a total of
  // 10 could not pass for 0.
  EXPECT_TRUE(model->introBody(i18n).contains(QStringLiteral("Total: 0 rules.\n")));
  EXPECT_FALSE(model->routingEnabled());
  EXPECT_FALSE(model->isSwitchEnabled());
  EXPECT_EQ(model->switchTooltip(i18n), QStringLiteral("Create a process routing rule first"));

  add({rule(QStringLiteral("firefox")), rule(QStringLiteral("curl"), ProcessRuleAction::direct)});
  // Turns the curl rule off. The total below must stay 2 and not fall to 1.
  waitForTask(model->toggleEnabled(rules().rules()[1].id));
  EXPECT_TRUE(model->introBody(i18n).contains(QStringLiteral("Total: 2 rules.\n"))) << "disabled rules count too";
  EXPECT_TRUE(model->isSwitchEnabled());
  EXPECT_EQ(model->switchTooltip(i18n), QString());
}

// A rule added while process routing is off does not reach the core; the
// page says when it will.
TEST_F(ProcessRulesPageTest, RulesWaitingForTheSwitchAreExplained) {
  EXPECT_EQ(model->routingOffNotice(i18n), std::nullopt) << "no rule, nothing to wait for";
  add({rule(QStringLiteral("firefox"))});
  ASSERT_FALSE(model->routingEnabled());
  EXPECT_EQ(model->routingOffNotice(i18n),
            QStringLiteral("Process routing is off: these rules apply once you turn on the switch above."));
  // No gate and no failure are set, so the reapply ends well and the switch stays on. That alone
  // makes the notice go away; the rule is untouched.
  waitForTask(model->setRoutingEnabled(true));
  EXPECT_EQ(model->routingOffNotice(i18n), std::nullopt);
}

// Three rules cover three sources of a row's icon: one found through the scan, one stored with the
// rule, and none. They also cover a known target, an unknown one and a rule that takes none.
TEST_F(ProcessRulesPageTest, RowsShowNamesIconsAndOnlyKnownTargets) {
  scanner->installed = {InstalledApp{QStringLiteral("Firefox"), QStringLiteral("/usr/bin/firefox"),
                                     QStringLiteral("firefox"), QStringLiteral("/icons/firefox.png"), QString()}};
  // The resolved file differs from the one listed with the application, so the check on the first
  // row can tell which was used. The rule holds no path; /usr/bin/firefox is reached through the
  // installed application.
  scanner->icons = {{QStringLiteral("/usr/bin/firefox"), QStringLiteral("/icons/firefox-resolved.png")}};
  ProcessRule stored = rule(QStringLiteral("curl"), ProcessRuleAction::proxy, QStringLiteral("Gone"));
  // The scanner knows nothing of curl, so this row can get its icon from the rule alone.
  stored.iconPath = QStringLiteral("/icons/stored.png");
  add({rule(QStringLiteral("firefox"), ProcessRuleAction::proxy, QStringLiteral("JP"), QStringLiteral("Firefox")),
       stored, rule(QStringLiteral("wget"), ProcessRuleAction::direct)});
  // The lookup follows the scan of the installed applications, kept on a
  // worker: done once the icons are known and events ran.
  waitForTask(processRuleIconsProvider(*container).value());
  QCoreApplication::processEvents();

  // The two fixed choices come first and the nodes follow in their own order. Other tests count on
  // this when they expect two options more than there are nodes.
  EXPECT_EQ(model->targetOptions(),
            (QStringList{QStringLiteral("Auto"), QStringLiteral("Fallback"), QStringLiteral("HK"), QStringLiteral("JP")}));
  const QList<ProcessRuleRowView> rows = model->rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_EQ(rows[0].name, QStringLiteral("Firefox"));
  EXPECT_EQ(rows[0].iconPath, QStringLiteral("/icons/firefox-resolved.png"));
  EXPECT_EQ(rows[0].shownTarget, QStringLiteral("JP"));
  EXPECT_TRUE(rows[0].targetEnabled);
  // A target that names no node shows an empty field but stays stored.
  EXPECT_EQ(rows[1].name, QStringLiteral("curl"));
  EXPECT_EQ(rows[1].iconPath, QStringLiteral("/icons/stored.png"));
  EXPECT_EQ(rows[1].shownTarget, std::nullopt);
  // The line still names the missing node: hiding a target in the row must not rewrite the rule.
  EXPECT_EQ(rows[1].rule.toMihomoLine(), QStringLiteral("PROCESS-NAME,curl,Gone"));
  // A direct rule takes no target, so its field is disabled.
  EXPECT_FALSE(rows[2].targetEnabled);
  EXPECT_EQ(rows[2].iconPath, std::nullopt);
  EXPECT_EQ(rows[2].number, 3);
}

// When the usable nodes change, the page hears of it once, and the stored
// target shows again as soon as its node is back.
TEST_F(ProcessRulesPageTest, TargetOptionsFollowTheSwitchCandidates) {
  // SG is not among the two nodes the fixture starts with, so this target is unknown at first.
  add({rule(QStringLiteral("firefox"), ProcessRuleAction::proxy, QStringLiteral("SG"))});
  // Connected after the rule is in, so the signals of the adding do not count.
  QSignalSpy changed(model.get(), &ProcessRulesPageModel::changed);
  EXPECT_EQ(model->rows()[0].shownTarget, std::nullopt);
  model->nodeCandidatesChanged();
  EXPECT_EQ(changed.count(), 0) << "the same nodes: nothing to redraw";

  nodeNames.append(QStringLiteral("SG"));
  model->nodeCandidatesChanged();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(model->targetOptions().contains(QStringLiteral("SG")));
  EXPECT_EQ(model->rows()[0].shownTarget, QStringLiteral("SG"));
  // Asking again with the names just taken over must not signal a second time: the comparison is
  // with the latest list, not with the first.
  model->nodeCandidatesChanged();
  EXPECT_EQ(changed.count(), 1);

  nodeNames.removeAll(QStringLiteral("SG"));
  model->nodeCandidatesChanged();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(model->rows()[0].shownTarget, std::nullopt);
}

// A long node list's names are made into target options on a worker: the
// page keeps the options it has (and is told that newer ones are coming)
// until they arrive, then hears of them once. A request made while one is
// on its way wins over it.
TEST_F(ProcessRulesPageTest, LongListsTargetOptionsAreMadeOnAWorker) {
  // The target becomes known only if the loop below reaches number 7, so the threshold constant
  // has to be at least 8.
  add({rule(QStringLiteral("firefox"), ProcessRuleAction::proxy, QStringLiteral("Node 7"))});
  // The icons' lookup is over before the workers are held.
  waitForTask(processRuleIconsProvider(*container).value());
  QCoreApplication::processEvents();
  QSignalSpy changed(model.get(), &ProcessRulesPageModel::changed);
  const QStringList before = model->targetOptions();
  // Together with HK and JP the list ends two names above the threshold, so the options are made
  // on a worker.
  for (qsizetype i = 0; i < ProcessRulesPageModel::kTargetsOnWorkerFrom; ++i) {
    nodeNames.append(QStringLiteral("Node %1").arg(i));
  }
  {
    // Holds the workers, so the checks inside the scope see the state before a result can arrive.
    test::WorkerPoolGate gate;
    model->nodeCandidatesChanged();
    EXPECT_TRUE(model->preparingTargets());
    EXPECT_TRUE(model->targetOptions() == before) << "the options are not made on the interface thread";
    EXPECT_EQ(model->rows()[0].shownTarget, std::nullopt);
    // Changes the list while the first request is still held. The first result would lack this
    // name, which is how the checks below tell the two apart.
    nodeNames.append(QStringLiteral("Newest"));
    model->nodeCandidatesChanged();
    gate.release();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model->preparingTargets(); }, test::kEventWaitMs));
  // Delivers what is still queued, so a late result of the first request would show up as a second
  // signal.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(changed.count(), 1) << "only the newest result is shown";
  // The two more are Auto and Fallback.
  EXPECT_EQ(model->targetOptions().size(), nodeNames.size() + 2);
  EXPECT_EQ(model->targetOptions().constLast(), QStringLiteral("Newest"));
  EXPECT_EQ(model->rows()[0].shownTarget, QStringLiteral("Node 7"));
}

// Takes one rule through a change of action and back, then through a change of match type, and
// checks what each leaves in the stored rule.
TEST_F(ProcessRulesPageTest, EditsKeepTheValueAndLeavingProxyDropsTheTarget) {
  add({rule(QStringLiteral("firefox"), ProcessRuleAction::proxy, QStringLiteral("Auto"))});
  const QString id = rules().rules()[0].id;
  waitForTask(model->setAction(id, ProcessRuleAction::direct));
  // Going back to proxy does not bring the old target back. Without one, the rule's line names
  // Proxy, as checked below.
  waitForTask(model->setAction(id, ProcessRuleAction::proxy));
  EXPECT_EQ(rules().rules()[0].targetProxy, std::nullopt);
  EXPECT_EQ(rules().rules()[0].toMihomoLine(), QStringLiteral("PROCESS-NAME,firefox,Proxy"));
  // The value stays "firefox" although it is no path: changing the match type does not convert or
  // check it.
  waitForTask(model->setMatchType(id, RuleMatchType::processPath));
  EXPECT_EQ(rules().rules()[0].matchType, RuleMatchType::processPath);
  EXPECT_EQ(rules().rules()[0].matchValue, QStringLiteral("firefox"));
  waitForTask(model->setTarget(id, QStringLiteral("HK")));
  EXPECT_EQ(model->rows()[0].shownTarget, QStringLiteral("HK"));
}

// A process name is what the core matches: it is stored as it is, but shown
// without the direction controls that would make "Evil\u202Egnp.exe" read
// "Evilexe.png", and as a bounded prefix. A value or name over its limit is
// refused with the limit.
TEST_F(ProcessRulesPageTest, NamesShowWithoutDirectionControlsAndOverLongOnesAreRefused) {
  const QString evil = QStringLiteral("Evil") + QChar(0x202E) + QStringLiteral("gnp.exe");
  // The first rule has no name, so its row takes the name from the match value. The second is
  // given the same text as its name. Both ways of naming a row must drop the control character.
  add({rule(evil, ProcessRuleAction::direct), rule(QStringLiteral("curl"), ProcessRuleAction::direct, std::nullopt, evil)});
  const QList<ProcessRuleRowView> rows = model->rows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].name, QStringLiteral("Evilgnp.exe"));
  EXPECT_EQ(rows[0].value, QStringLiteral("Evilgnp.exe"));
  EXPECT_EQ(rows[0].rule.matchValue, evil);
  EXPECT_EQ(rows[1].name, QStringLiteral("Evilgnp.exe"));

  // The expected messages write the limits out as 4096 and 256, so they have to be kept in step
  // with kMaxProcessValueLength and kMaxNameLength.
  struct Case {
    const char *label;
    ProcessRule rule;
    const char *failure;
  } cases[] = {
      {"value of 50 MB", rule(QString(50 * 1000 * 1000, QLatin1Char('p'))),
       "A process name or path can be at most 4096 characters long"},
      {"value one over", rule(QString(kMaxProcessValueLength + 1, QLatin1Char('p'))),
       "A process name or path can be at most 4096 characters long"},
      {"name one over", rule(QStringLiteral("curl"), ProcessRuleAction::direct, std::nullopt,
                             QString(kMaxNameLength + 1, QLatin1Char('n'))),
       "A name can be at most 256 characters long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    try {
      add({c.rule});
      // Reached only when the rule was accepted. Without this line a missing refusal would pass
      // unnoticed.
      ADD_FAILURE() << "added";
    } catch (const FormatException &error) {
      EXPECT_EQ(error.message(), QString::fromUtf8(c.failure));
    }
  }
  // A value exactly at the limit is still accepted. The total of 3 is the two rules from the start
  // and this one, so the refused ones left nothing behind.
  add({rule(QString(kMaxProcessValueLength, QLatin1Char('p')))});
  EXPECT_EQ(rules().rules().size(), 3);
}

// Turning the switch off is part of the removal: once the remove task has ended, the value already
// reads false and no further call is needed.
TEST_F(ProcessRulesPageTest, DeletingTheLastRuleTurnsTheSwitchOffAndEmptiesThePage) {
  add({rule(QStringLiteral("firefox"))});
  waitForTask(model->setRoutingEnabled(true));
  ASSERT_TRUE(model->routingEnabled());
  EXPECT_EQ(reapplies, 1);
  waitForTask(model->remove(rules().rules()[0].id));
  EXPECT_TRUE(model->isEmpty());
  EXPECT_FALSE(model->routingEnabled());
  EXPECT_FALSE(model->isSwitchEnabled());
}

// Holds the first change at the gate to look at the switch in between, then lets it fail.
TEST_F(ProcessRulesPageTest, TheSwitchIgnoresTurnsWhileAChangeRunsAndRollsBackOnFailure) {
  add({rule(QStringLiteral("firefox"))});
  QSignalSpy messages(model.get(), &ProcessRulesPageModel::message);
  reapplyGate = std::make_shared<Completion>();
  // A QCoro task starts running when it is called, so the change is already under way, and waiting
  // at the gate, when this line returns.
  QCoro::Task<void> first = model->setRoutingEnabled(true);
  EXPECT_TRUE(model->isSwitchBusy());
  EXPECT_FALSE(model->isSwitchEnabled());
  // Must come back at once. If it queued behind the first change, this wait would never end, as
  // the gate opens only further down.
  waitForTask(model->setRoutingEnabled(false)); // ignored
  EXPECT_EQ(reapplies, 1);
  // Set while the first call is held; the callback reads it once the gate is open.
  failReapply = QStringLiteral("core refused");
  reapplyGate->finish();
  // Ends without throwing: the failure reaches the page as a message, and the switch returns to
  // off.
  waitForTask(std::move(first));
  EXPECT_FALSE(model->routingEnabled()) << "set back to the previous value";
  EXPECT_FALSE(model->isSwitchBusy());
  ASSERT_EQ(messages.size(), 1);
  EXPECT_EQ(messages[0][0].toString(), QStringLiteral("core refused"));
}

TEST(AppPickerStateTest, TabsShareOneSelectionKeyedByProcessName) {
  AppPickerState state;
  const InstalledApp firefox{QStringLiteral("Firefox"), QStringLiteral("/usr/bin/firefox"), QStringLiteral("firefox"),
                             QStringLiteral("/icons/ff.png"), QString()};
  state.toggleApp(AppPickerState::entryFor(firefox));
  // The same process name under another path. Selection goes by the name, so this counts as the
  // program chosen above.
  const RunningProcess running{QStringLiteral("firefox"), 42, QStringLiteral("/usr/lib/firefox/firefox"), QString()};
  EXPECT_TRUE(state.isSelected(running.name)) << "the running tab shows it ticked";
  state.toggleApp(AppPickerState::entryFor(running));
  EXPECT_TRUE(state.selection().isEmpty());
  // Chosen anew from the running tab, the entry carries that tab's data: its own path, and no
  // icon, since an empty icon text becomes no value. Nothing remains of the installed
  // application's entry.
  state.toggleApp(AppPickerState::entryFor(running));
  EXPECT_EQ(state.selection()[0].iconPath, std::nullopt);
  EXPECT_EQ(state.selection()[0].path, QStringLiteral("/usr/lib/firefox/firefox"));

  // Manual input: a path when it has a separator; the same text again removes it.
  EXPECT_EQ(AppPickerState::manualEntry(QStringLiteral("   ")), std::nullopt);
  const SelectedApp typed = *AppPickerState::manualEntry(QStringLiteral(" /usr/bin/curl "));
  // A typed path serves as name, process name and path alike, with the blanks around it removed.
  EXPECT_EQ(typed, (SelectedApp{QStringLiteral("/usr/bin/curl"), QStringLiteral("/usr/bin/curl"),
                                QStringLiteral("/usr/bin/curl"), std::nullopt}));
  EXPECT_EQ(AppPickerState::manualEntry(QStringLiteral("wget"))->path, std::nullopt);
  state.toggleApp(typed);
  state.toggleApp(typed);
  // The two toggles cancel out, so what remains is the running firefox from above.
  EXPECT_EQ(state.selection().size(), 1);
  // A browsed file gives its file name as name and the whole path.
  EXPECT_EQ(AppPickerState::browsedEntry(QStringLiteral("/opt/tools/")), std::nullopt);
  // The blanks are cut off before the file name is taken. The path above that ends in a separator
  // has no file name and gives no entry.
  EXPECT_EQ(AppPickerState::browsedEntry(QStringLiteral(" /opt/tools/mytool ")),
            (SelectedApp{QStringLiteral("mytool"), QStringLiteral("mytool"), QStringLiteral("/opt/tools/mytool"),
                         std::nullopt}));
}

TEST(AppPickerStateTest, RulesFollowTheMatchMethodActionAndTarget) {
  struct Case {
    const char *what;
    bool byPath;
    ProcessRuleAction action;
    QStringList lines;
  };
  // The typed path is also the entry's process name, so matching by name still writes the whole
  // path. "wget" has no path, so it stays a name rule even when matching by path.
  const Case cases[] = {
      {"name, proxy keeps Auto", false, ProcessRuleAction::proxy,
       {QStringLiteral("PROCESS-NAME,/usr/bin/firefox,Auto"), QStringLiteral("PROCESS-NAME,wget,Auto")}},
      {"path where there is one", true, ProcessRuleAction::direct,
       {QStringLiteral("PROCESS-PATH,/usr/bin/firefox,DIRECT"), QStringLiteral("PROCESS-NAME,wget,DIRECT")}},
      {"reject has no target", true, ProcessRuleAction::reject,
       {QStringLiteral("PROCESS-PATH,/usr/bin/firefox,REJECT"), QStringLiteral("PROCESS-NAME,wget,REJECT")}},
  };
  for (const Case &c : cases) {
    AppPickerState state;
    state.toggleApp(*AppPickerState::manualEntry(QStringLiteral("/usr/bin/firefox")));
    state.toggleApp(*AppPickerState::manualEntry(QStringLiteral("wget")));
    state.matchByPath = c.byPath;
    state.action = c.action;
    const QList<ProcessRule> made = state.makeRules();
    ASSERT_EQ(made.size(), 2) << c.what;
    QStringList lines;
    for (const ProcessRule &r : made) {
      lines << r.toMihomoLine();
      // The state's target is left at its default in each case, so a missing target here comes
      // from the action.
      EXPECT_EQ(r.targetProxy.has_value(), c.action == ProcessRuleAction::proxy) << c.what;
      EXPECT_TRUE(r.enabled);
    }
    EXPECT_EQ(lines, c.lines) << c.what;
    // The path stays with the rule also when it matches by name.
    EXPECT_EQ(made[0].executablePath, QStringLiteral("/usr/bin/firefox")) << c.what;
    EXPECT_EQ(made[0].appName, QStringLiteral("/usr/bin/firefox")) << c.what;
  }
}

TEST_F(ProcessRulesPageTest, PickerAppendsItsRulesInSelectionOrder) {
  add({rule(QStringLiteral("existing"))});
  AppPickerState state;
  // An empty selection is no error: it adds nothing and reports 0.
  EXPECT_EQ(waitForTask(state.submit(rules())), 0);
  state.toggleApp(*AppPickerState::manualEntry(QStringLiteral("curl")));
  // A rule for this program is already stored. Submitting does not look for duplicates, so the
  // total becomes 3.
  state.toggleApp(*AppPickerState::manualEntry(QStringLiteral("existing")));
  state.target = QStringLiteral("HK");
  EXPECT_EQ(waitForTask(state.submit(rules())), 2);
  ASSERT_EQ(rules().rules().size(), 3);
  EXPECT_EQ(rules().rules()[1].matchValue, QStringLiteral("curl"));
  EXPECT_EQ(rules().rules()[2].matchValue, QStringLiteral("existing")) << "a second rule for the same program";
  EXPECT_EQ(rules().rules()[2].targetProxy, QStringLiteral("HK"));
  EXPECT_EQ(AppPickerState::addedMessage(i18n, 2), QStringLiteral("Added 2 rules"));
}

// `value` inside `line` as a direction run of its own (left-to-right,
// right-to-left or first-strong isolate, closed by its pop).
bool isIsolatedIn(const QString &line, const QString &value) {
  // The marks have to enclose exactly the value, so a longer text that merely contains it does not
  // count.
  for (const char16_t open : {u'\u2066', u'\u2067', u'\u2068'}) {
    if (line.contains(QChar(open) + value + QChar(0x2069))) {
      return true;
    }
  }
  return false;
}

// A save the core could not hold is refused before anything is stored, and
// the refusal names what to remove or change: the match values as the rules
// would carry them, and a target with a comma.
TEST(AppPickerStateTest, ARefusalNamesEveryValueTheCoreCannotHold) {
  const QString comma = QStringLiteral("/opt/My App, Inc/bin/app");
  struct Case {
    const char *what;
    QStringList entries; // typed, except "browse:" which is a browsed path
    bool byPath;
    ProcessRuleAction action;
    QString target;
    QStringList named;    // must be in the refusal
    QStringList notNamed; // must not be
    bool refused;
  };
  // The pairs with the same entry show that the check follows the value a rule would carry.
  // "/opt/a,b/tool" passes by name, since that is "tool", and is refused by path. A typed path is
  // its own name, so it is refused either way.
  const Case cases[] = {
      {"nothing to refuse", {QStringLiteral("firefox"), QStringLiteral("/usr/bin/curl")}, true,
       ProcessRuleAction::proxy, QStringLiteral("Auto"), {}, {}, false},
      {"a typed path with a comma, by name", {comma, QStringLiteral("firefox")}, false, ProcessRuleAction::proxy,
       QStringLiteral("Auto"), {comma}, {QStringLiteral("firefox")}, true},
      {"the same by path", {QStringLiteral("firefox"), comma}, true, ProcessRuleAction::direct, QString(), {comma},
       {QStringLiteral("firefox")}, true},
      {"a browsed path with a comma matched by its file name", {QStringLiteral("browse:/opt/a,b/tool")}, false,
       ProcessRuleAction::proxy, QStringLiteral("Auto"), {}, {}, false},
      {"the same matched by its path", {QStringLiteral("browse:/opt/a,b/tool")}, true, ProcessRuleAction::proxy,
       QStringLiteral("Auto"), {QStringLiteral("/opt/a,b/tool")}, {}, true},
      {"a target with a comma", {QStringLiteral("firefox")}, false, ProcessRuleAction::proxy,
       QStringLiteral("HK, 01"), {QStringLiteral("HK, 01")}, {QStringLiteral("firefox")}, true},
      {"a target without proxy is not used", {QStringLiteral("firefox")}, false, ProcessRuleAction::reject,
       QStringLiteral("HK, 01"), {}, {}, false},
      // A line break inside a value would read as two entries: it is shown
      // as "↵", the value on one line.
      {"a name with a line break", {QStringLiteral("my\napp")}, false, ProcessRuleAction::proxy,
       QStringLiteral("Auto"), {QStringLiteral("my\u21B5app")}, {}, true},
      {"a browsed path with a line break matched by its path", {QStringLiteral("browse:/opt/a\nb/tool")}, true,
       ProcessRuleAction::proxy, QStringLiteral("Auto"), {QStringLiteral("/opt/a\u21B5b/tool")}, {}, true},
      {"a target with a line break", {QStringLiteral("firefox")}, false, ProcessRuleAction::proxy,
       QStringLiteral("HK\n01"), {QStringLiteral("HK\u21B501")}, {QStringLiteral("firefox")}, true},
  };
  QObject context;
  const DesktopI18nContext english(&context);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AppPickerState state;
    for (const QString &entry : c.entries) {
      // The prefix "browse:" is 7 characters long, so the path starts at index 7.
      state.toggleApp(entry.startsWith(QStringLiteral("browse:")) ? *AppPickerState::browsedEntry(entry.mid(7))
                                                                   : *AppPickerState::manualEntry(entry));
    }
    state.matchByPath = c.byPath;
    state.action = c.action;
    state.target = c.target;
    const std::optional<QString> refusal = state.refusal(english);
    ASSERT_EQ(refusal.has_value(), c.refused) << refusal.value_or(QString()).toStdString();
    if (!refusal) {
      continue;
    }
    // A value has to stand whole within one line. This is why a line break in it must be shown as
    // a sign.
    const QStringList lines = refusal->split(QLatin1Char('\n'));
    for (const QString &value : c.named) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return isIsolatedIn(line, value); }))
          << refusal->toStdString();
    }
    for (const QString &value : c.notNamed) {
      // Looks for the plain text anywhere in the refusal, isolated or not, so an entry that is in
      // order may not be mentioned at all.
      EXPECT_FALSE(refusal->contains(value)) << refusal->toStdString();
    }
  }

  // In the interface language, with the way out while the user is on the
  // step the refusal came from.
  AppPickerState state;
  state.toggleApp(*AppPickerState::manualEntry(comma));
  // The advice to go back depends on this step, not on the selection, which stays the same to the
  // end of the test.
  state.step = AppPickerState::Step::configuring;
  DesktopLocaleScope::set(&context, QStringLiteral("zh"));
  const QString chinese = *state.refusal(DesktopI18nContext(&context));
  EXPECT_TRUE(chinese.startsWith(QStringLiteral("进程名或路径不能包含逗号或换行"))) << chinese.toStdString();
  EXPECT_TRUE(chinese.contains(comma));
  EXPECT_TRUE(chinese.endsWith(QStringLiteral("请返回上一步，移除或修改这里列出的每一项。"))) << chinese.toStdString();
  DesktopLocaleScope::set(&context, QStringLiteral("ru"));
  EXPECT_TRUE(state.refusal(DesktopI18nContext(&context))->contains(QStringLiteral("Вернитесь назад")));

  // Once back in the list of apps the entries are still named, without the
  // advice to go back.
  state.step = AppPickerState::Step::picking;
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ru")}) {
    DesktopLocaleScope::set(&context, language);
    const QString back = *state.refusal(DesktopI18nContext(&context));
    EXPECT_TRUE(back.contains(comma)) << back.toStdString();
    EXPECT_FALSE(back.contains(QStringLiteral("Go back")) || back.contains(QStringLiteral("请返回上一步")) ||
                 back.contains(QStringLiteral("Вернитесь назад")))
        << back.toStdString();
  }
}

TEST(AppPickerStateTest, SearchMatchesNameOrProcessNameIgnoringCaseAndBlanks) {
  const QList<InstalledApp> apps{
      {QStringLiteral("Firefox"), QString(), QStringLiteral("firefox-bin"), std::nullopt, QString()},
      {QStringLiteral("Web"), QString(), QStringLiteral("campfire"), std::nullopt, QString()},
      {QStringLiteral("Terminal"), QString(), QStringLiteral("kgx"), std::nullopt, QString()},
  };
  // The search text is trimmed and looked for anywhere in either name, whatever its case. "Web" is
  // found through "campfire" alone, and the result keeps the order of the list.
  const QList<InstalledApp> found = AppPickerState::filterApps(apps, QStringLiteral("  Fire "));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].name, QStringLiteral("Firefox"));
  EXPECT_EQ(found[1].name, QStringLiteral("Web"));
  // A search of blanks counts as no search and leaves the list whole.
  EXPECT_EQ(AppPickerState::filterApps(apps, QStringLiteral("  ")).size(), 3);
  EXPECT_TRUE(AppPickerState::filterApps(apps, QStringLiteral("zzz")).isEmpty());
}

} // namespace
} // namespace zarv
