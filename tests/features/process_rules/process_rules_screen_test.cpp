// The process-rules page and the application picker off-screen, over the real
// stores and controller, with the desktop's scans answered by a stand-in.
#include "app/app_providers.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/box_store.h"
#include "base/text/bounded_text.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/screens/process_rules_screen.h"
#include "features/process_rules/widgets/app_picker_lists.h"
#include "features/process_rules/widgets/executable_icon.h"
#include "features/process_rules/widgets/process_rule_row.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/standin_bridge.h"
#include "support/standin_process_scanner.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Puts the real ProcessRulesScreen into a window, over a container with stores in a temporary
// directory, and works it by mouse and keys, finding widgets by their object names. Just the
// bridge, the process scanner and the file dialog are replaced. A test acts, lets the queued
// events run with settle(), and then compares the widgets with the rules in the notifier. What a
// worker delivers is waited for separately. The set-aside test builds its own window and container
// for each case, and the screenshot test runs only when a folder is named in the environment.
class ProcessRulesScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The language settings belong to the whole process, so they are set anew here and do not
    // depend on the test that ran before.
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    store = std::make_unique<BoxStore>(dir.path());
    store->openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
    store->openBox(box_names::nodesCache);
    store->openBox(box_names::processRules);
    container = createAppContainer(*store);
    container->overrideProvider<ProcessRulesBridgeProviderKey>(std::make_unique<test::StandinBridge>());
    auto owned = std::make_unique<test::StandinProcessScanner>();
    // Taken before the container becomes the owner. Tests use it to change what the scans answer.
    scanner = owned.get();
    container->overrideProvider<ProcessScannerProviderKey>(std::move(owned));
    iconFile = dir.filePath(QStringLiteral("firefox.png"));
    // A real image file, as the icon is read from disk. A path to nothing would leave the row with
    // its fallback and hide a difference the tests look for.
    QImage icon(48, 48, QImage::Format_ARGB32);
    icon.fill(QColor(0xFF, 0x88, 0x00));
    icon.save(iconFile);
    // Only the first application has an icon, so rows with and without one can be compared.
    scanner->installed = {
        InstalledApp{QStringLiteral("Firefox Web Browser"), QStringLiteral("/usr/bin/firefox"),
                     QStringLiteral("firefox"), iconFile, QString()},
        InstalledApp{QStringLiteral("Terminal"), QStringLiteral("/usr/bin/kgx"), QStringLiteral("kgx"),
                     std::nullopt, QString()},
        InstalledApp{QStringLiteral("Visual Studio Code"), QStringLiteral("/usr/share/code/code"),
                     QStringLiteral("code"), std::nullopt, QString()},
    };
    // firefox is in both lists under one process name, so a choice on one tab must show on the
    // other. curl is found among the running processes alone.
    scanner->running = {RunningProcess{QStringLiteral("curl"), 4242, QStringLiteral("/usr/bin/curl"), QString()},
                        RunningProcess{QStringLiteral("firefox"), 1200, QStringLiteral("/usr/bin/firefox"), iconFile}};
    window = std::make_unique<QWidget>();
    window->resize(1100, 720);
    auto *layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Uses the connection controller from the same container. No test here connects it.
    screen = new ProcessRulesScreen(*container, [this] {
      return desktopConnectionControllerProvider(*container).reconfigureIfConnected();
    });
    // Answers in place of the system's file dialog. The label is noted first, then a set failure
    // wins over an answer, so a test can make the dialog fail without clearing `browseAnswer`.
    screen->setBrowseExecutable([this](QWidget *, const QString &, const QString &label) -> std::optional<QString> {
      browseLabels << label;
      if (!browseFailure.isEmpty()) {
        throw StateError(browseFailure);
      }
      return browseAnswer;
    });
    // The layout makes the window the parent of the screen, so `screen` does not own it and ends
    // with the window.
    layout->addWidget(screen);
    window->show();
    settle();
  }
  // The order is open dialogs, window, then container. The screen and its rows use the container's
  // providers, so they have to be gone before it is.
  void TearDown() override {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog *>(widget)) {
        widget->close();
      }
    }
    window.reset();
    // Lets deletions that are still queued run while the container exists.
    settle();
    container.reset();
  }

  // Handling one event can queue the next, so several rounds are run. Deferred deletions are sent
  // explicitly because processEvents() may leave them waiting outside a running event loop. The
  // rounds do not wait for time to pass or for a worker; tests that need that use qWaitFor.
  static void settle() {
    for (int i = 0; i < 6; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Searches the whole tree below `in`, or below the screen when none is given, and returns null
  // when nothing has that name and type.
  template <typename T = QWidget> T *find(const QString &name, QObject *in = nullptr) {
    return (in != nullptr ? in : static_cast<QObject *>(screen))->findChild<T *>(name);
  }
  // A failed ASSERT leaves this helper, not the test that called it. The check for an enabled
  // widget matters because a click on a disabled one would do nothing and the test would fail far
  // from the cause.
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  // Null once the dialog has been deleted, which the tests use to see that saving closed it.
  AppPickerDialog *picker() { return find<AppPickerDialog>(QStringLiteral("app-picker-dialog")); }
  // The picker's list of installed applications or running processes.
  AppPickerListView *list(const char *name) {
    // Without an open picker the search falls back to the screen, as find() does for null.
    return find<AppPickerListView>(QString::fromLatin1(name), picker());
  }
  static AppPickerListModel *model(AppPickerListView *view) {
    // Passes null on for a missing view, so hasRow() can answer false and need not crash.
    return view != nullptr ? qobject_cast<AppPickerListModel *>(view->model()) : nullptr;
  }
  // Whether the list has a row of that element name ("app-tile-firefox-false").
  bool hasRow(AppPickerListView *view, const QString &key) {
    // For the application tiles the element name ends in the chosen state. After a click the old
    // key is gone and the one ending in "true" exists, so looking a key up also checks the state.
    return model(view) != nullptr && model(view)->indexOfKey(key).isValid();
  }
  // Clicks the row of that element name where the list shows it, as the user does.
  void clickRow(AppPickerListView *view, const QString &key) {
    ASSERT_NE(model(view), nullptr);
    const QModelIndex index = model(view)->indexOfKey(key);
    ASSERT_TRUE(index.isValid()) << key.toStdString();
    // The row has to be brought into view first: a click takes a position, and that of a row far
    // down the list lies outside the viewport.
    view->scrollTo(index);
    settle();
    const QRect shown = view->visualRect(index);
    ASSERT_TRUE(view->viewport()->rect().contains(shown.center())) << key.toStdString();
    // An item view receives its mouse events on the viewport, and visualRect() gives coordinates
    // in it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, shown.center());
    settle();
  }
  // Refers to the notifier's own list, so each call shows the current rules.
  const QList<ProcessRule> &rules() { return processRulesProvider(*container).rules(); }

  // The directory comes first so that it is removed last, after the store that keeps its files
  // there.
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/process-screen-XXXXXX")};
  std::unique_ptr<BoxStore> store;
  std::unique_ptr<AppContainer> container;
  test::StandinProcessScanner *scanner = nullptr;
  QString iconFile;
  std::unique_ptr<QWidget> window;
  ProcessRulesScreen *screen = nullptr;
  QStringList browseLabels;
  std::optional<QString> browseAnswer;
  QString browseFailure;
};

// One long walk through the page: four programs are chosen over three tabs and saved as one batch.
// The selection carries over from tab to tab, so the steps build on each other and cannot be
// reordered freely.
TEST_F(ProcessRulesScreenTest, EmptyPageThenRulesAddedThroughAllThreeTabs) {
  EXPECT_TRUE(find(QStringLiteral("process-rules-empty"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("process-rules-list"))->isVisible());
  EXPECT_FALSE(find(QStringLiteral("process-rules-off-notice"))->isVisible()) << "no rule waits";
  EXPECT_TRUE(find<QLabel>(QStringLiteral("process-rules-intro-body"))->text().contains(QStringLiteral("Total: 0 rules.")));
  auto *master = find<CompactSwitch>(QStringLiteral("process-rules-master-switch"));
  EXPECT_FALSE(master->isEnabled());
  EXPECT_FALSE(master->value());
  EXPECT_EQ(master->toolTip(), QStringLiteral("Create a process routing rule first"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("process-rules-master-label"))->text(), QStringLiteral("Disabled"));

  click(find(QStringLiteral("process-rules-add-first")));
  AppPickerDialog *dialog = picker();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(find(QStringLiteral("app-picker-next"), dialog)->isEnabled());
  // Installed apps: search, then tap a tile.
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("app-picker-search"), dialog), QStringLiteral(" FIRE"));
  settle();
  // The search text has a leading blank and capitals. Neither "Terminal" nor "kgx" contains
  // "fire", so that tile is gone while the Firefox one stays.
  EXPECT_FALSE(hasRow(list("app-picker-grid"), QStringLiteral("app-tile-kgx-false")));
  clickRow(list("app-picker-grid"), QStringLiteral("app-tile-firefox-false"));
  ASSERT_TRUE(hasRow(list("app-picker-grid"), QStringLiteral("app-tile-firefox-true")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("app-picker-count"), dialog)->text(), QStringLiteral("Selected 1"));
  // Running: firefox shows ticked (same process name); curl is added.
  find<QTabWidget>(QStringLiteral("app-picker-tabs"), dialog)->setCurrentIndex(1);
  settle();
  AppPickerListView *running = list("app-picker-running-list");
  ASSERT_TRUE(hasRow(running, QStringLiteral("running-row-firefox")));
  // Ticked by the choice made on the first tab. The keys of running rows do not carry the state,
  // so it is read through the check-state role.
  EXPECT_EQ(model(running)->indexOfKey(QStringLiteral("running-row-firefox")).data(Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(model(running)->indexOfKey(QStringLiteral("running-row-curl")).data(Qt::CheckStateRole), Qt::Unchecked);
  clickRow(running, QStringLiteral("running-row-curl"));
  EXPECT_EQ(model(running)->indexOfKey(QStringLiteral("running-row-curl")).data(Qt::CheckStateRole), Qt::Checked);
  // Manual: a typed path, then a browsed executable.
  find<QTabWidget>(QStringLiteral("app-picker-tabs"), dialog)->setCurrentIndex(2);
  settle();
  auto *input = find<QLineEdit>(QStringLiteral("app-picker-manual-input"), dialog);
  EXPECT_EQ(input->placeholderText(), QStringLiteral("firefox or /usr/bin/firefox"));
  QTest::keyClicks(input, QStringLiteral("/opt/tools/mytool"));
  QTest::keyClick(input, Qt::Key_Return);
  settle();
  // Return takes the text over as an entry and empties the field for the next one.
  EXPECT_TRUE(input->text().isEmpty());
  browseAnswer = QStringLiteral("/usr/local/bin/htop");
  click(find(QStringLiteral("app-picker-browse"), dialog));
  EXPECT_EQ(browseLabels, QStringList{QStringLiteral("Executable programs")});
  // A browsed file is listed under its file name, whereas a typed path is listed under the whole
  // text.
  ASSERT_NE(find(QStringLiteral("manual-entry-htop"), dialog), nullptr);
  // A failing dialog says so and changes nothing.
  browseFailure = QStringLiteral("no portal");
  click(find(QStringLiteral("app-picker-browse"), dialog));
  EXPECT_EQ(TransientMessage::current(screen), QStringLiteral("Unable to select file: no portal"));
  // The four are firefox, curl, mytool and htop. `browseAnswer` still holds htop here, and a
  // second toggle with it would have removed that entry, so 4 also shows that the failure came
  // first.
  EXPECT_EQ(dialog->state().selection().size(), 4);

  click(find(QStringLiteral("app-picker-next"), dialog));
  // Each of the four entries has a path, so one choice turns them into path rules. Their order
  // below is the order of choosing.
  click(find(QStringLiteral("app-picker-match-path"), dialog));
  click(find(QStringLiteral("app-picker-save"), dialog));
  ASSERT_EQ(rules().size(), 4);
  EXPECT_EQ(rules()[0].toMihomoLine(), QStringLiteral("PROCESS-PATH,/usr/bin/firefox,Auto"));
  EXPECT_EQ(rules()[0].appName, QStringLiteral("Firefox Web Browser"));
  EXPECT_EQ(rules()[1].toMihomoLine(), QStringLiteral("PROCESS-PATH,/usr/bin/curl,Auto"));
  EXPECT_EQ(rules()[2].toMihomoLine(), QStringLiteral("PROCESS-PATH,/opt/tools/mytool,Auto"));
  EXPECT_EQ(rules()[3].toMihomoLine(), QStringLiteral("PROCESS-PATH,/usr/local/bin/htop,Auto"));
  // Saving closes the dialog, and its deletion ran inside click().
  EXPECT_EQ(picker(), nullptr);
  EXPECT_EQ(TransientMessage::current(screen), QStringLiteral("Added 4 rules"));

  EXPECT_FALSE(find(QStringLiteral("process-rules-empty"))->isVisible());
  EXPECT_TRUE(find<QLabel>(QStringLiteral("process-rules-intro-body"))->text().contains(QStringLiteral("Total: 4 rules.")));
  EXPECT_TRUE(master->isEnabled());
  EXPECT_EQ(master->toolTip(), QString());
  // The switch is still off: the page says the new rules wait for it.
  auto *notice = find<QLabel>(QStringLiteral("process-rules-off-notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().startsWith(QStringLiteral("Process routing is off"))) << notice->text().toStdString();
  auto *row = find<ProcessRuleRow>(QStringLiteral("process-rule-row-") + rules()[0].id);
  ASSERT_NE(row, nullptr);
  // The Firefox rule has an icon file that can be read, and curl has none, so one row shows a
  // picture and the other the fallback.
  EXPECT_FALSE(row->findChild<ExecutableIcon *>(QStringLiteral("process-rule-icon"))->showsFallback());
  EXPECT_TRUE(find<ProcessRuleRow>(QStringLiteral("process-rule-row-") + rules()[1].id)
                  ->findChild<ExecutableIcon *>(QStringLiteral("process-rule-icon"))
                  ->showsFallback());
}

// A desktop lists thousands of applications: the picker shows them as one
// list drawn row by row, with no widget per application, and the user still
// chooses by clicking a tile or with the keys; the search narrows the same
// list; an application's icon is read on a worker and shows once read; a
// name of any length is shown as its bounded prefix.
TEST_F(ProcessRulesScreenTest, ThousandsOfApplicationsAreOneListChosenByMouseAndKeys) {
  constexpr int kApps = 3000;
  QList<InstalledApp> apps;
  // Every tenth application has an icon, so later 290 has one and its neighbour 291 does not.
  for (int i = 0; i < kApps; ++i) {
    apps.append(InstalledApp{QStringLiteral("Application %1").arg(i), QStringLiteral("/usr/bin/app-%1").arg(i),
                             QStringLiteral("app-%1").arg(i), i % 10 == 0 ? std::optional<QString>(iconFile) : std::nullopt,
                             QString()});
  }
  // One name of a million characters, to show that the list does not lay it out whole. It brings
  // the number of rows to 3001.
  apps.append(InstalledApp{QString(1000 * 1000, QLatin1Char('L')), QStringLiteral("/usr/bin/long"),
                           QStringLiteral("long"), std::nullopt, QString()});
  // Replaced before the picker opens, so the list that it shows is the long one.
  scanner->installed = apps;
  click(find(QStringLiteral("process-rules-add-first")));
  ASSERT_NE(picker(), nullptr);
  AppPickerListView *grid = list("app-picker-grid");
  ASSERT_NE(grid, nullptr);
  // The rows may arrive after the dialog has opened, so the test waits for the full count before
  // it looks at one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model(grid)->rowCount() == kApps + 1; }, test::kEventWaitMs));
  settle();
  EXPECT_TRUE(grid->isVisible());
  // With one widget for each application there would be over 3000. The limit of 200 leaves room
  // for the dialog's own controls.
  EXPECT_LT(picker()->findChildren<QWidget *>().size(), 200) << "no widget per application";
  const QModelIndex longRow = model(grid)->indexOfKey(QStringLiteral("app-tile-long-false"));
  ASSERT_TRUE(longRow.isValid());
  // One character more than the prefix is allowed, for a sign that the name was cut.
  EXPECT_LE(longRow.data().toString().size(), kDisplayPrefixLength + 1);

  // A click on a tile far down the list chooses it; a second one lets it go.
  clickRow(grid, QStringLiteral("app-tile-app-2500-false"));
  EXPECT_TRUE(hasRow(grid, QStringLiteral("app-tile-app-2500-true")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("app-picker-count"), picker())->text(), QStringLiteral("Selected 1"));
  // Space and Enter choose the current tile.
  grid->setFocus();
  // The keys act on the current row, which is set here by its index, without a click that would
  // already choose it.
  grid->setCurrentIndex(model(grid)->indexOfKey(QStringLiteral("app-tile-app-7-false")));
  QTest::keyClick(grid, Qt::Key_Space);
  settle();
  EXPECT_TRUE(hasRow(grid, QStringLiteral("app-tile-app-7-true")));
  // Return acts on the same row again, so the tile is let go and its key ends in "false" once
  // more.
  QTest::keyClick(grid, Qt::Key_Return);
  settle();
  EXPECT_TRUE(hasRow(grid, QStringLiteral("app-tile-app-7-false")));
  // The tile now has to be found by its chosen key. With app-7 let go as well, the selection is
  // empty again.
  clickRow(grid, QStringLiteral("app-tile-app-2500-true"));
  EXPECT_TRUE(picker()->state().selection().isEmpty());

  // The search narrows the list: the process names app-29, app-290 to
  // app-299 and app-2900 to app-2999.
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("app-picker-search"), picker()), QStringLiteral("APP-29"));
  settle();
  // 1 for app-29, 10 for app-290 to app-299 and 100 for app-2900 to app-2999 make 111. The display
  // names, such as "Application 29", do not contain "app-29" and add nothing.
  EXPECT_EQ(model(grid)->rowCount(), 111);
  clickRow(grid, QStringLiteral("app-tile-app-290-false"));
  EXPECT_EQ(picker()->state().selection().size(), 1);
  EXPECT_EQ(picker()->state().selection().at(0).path, QStringLiteral("/usr/bin/app-290"));

  // The icon of a shown tile comes from a worker; one without an icon has none.
  const int withIcon = model(grid)->indexOfKey(QStringLiteral("app-tile-app-290-true")).row();
  const int without = model(grid)->indexOfKey(QStringLiteral("app-tile-app-291-false")).row();
  // Draws the visible tiles now, as drawing a tile is what asks for its icon.
  grid->viewport()->repaint();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model(grid)->icon(withIcon).isNull(); }, test::kEventWaitMs));
  // Checked after the neighbour's icon has arrived, so an empty one here is less likely to be
  // merely late.
  EXPECT_TRUE(model(grid)->icon(without).isNull());
}

// Works a single rule through its row until it is deleted. It is added through the notifier, so
// the page also has to follow a change it did not start.
TEST_F(ProcessRulesScreenTest, RowsSwitchRoutingToggleAndDeleteAfterAsking) {
  waitForTask(processRulesProvider(*container).addBatch(
      {ProcessRule::make(ProcessRuleAction::direct, QString(), std::nullopt, std::nullopt, RuleMatchType::processName,
                         QStringLiteral("firefox"), std::nullopt)}));
  settle();
  const QString id = rules()[0].id;
  // Kept and used through all the steps below, up to the second click on delete. This relies on
  // the page updating an existing row when its rule or the switch changes, not replacing it.
  auto *row = find<ProcessRuleRow>(QStringLiteral("process-rule-row-") + id);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->findChild<OverflowTooltipText *>(QStringLiteral("process-rule-name"))->text(), QStringLiteral("firefox"));
  auto *target = row->findChild<DesktopDropdown *>(QStringLiteral("process-rule-target"));
  // A direct rule has no target, so the field shows its dash as a hint and not as a choice.
  EXPECT_TRUE(target->showsHint());
  EXPECT_EQ(target->displayedText(), QStringLiteral("—"));

  EXPECT_TRUE(find(QStringLiteral("process-rules-off-notice"))->isVisible());
  click(find(QStringLiteral("process-rules-master-switch")));
  EXPECT_TRUE(processRoutingEnabledProvider(*container).value());
  EXPECT_FALSE(find(QStringLiteral("process-rules-off-notice"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("process-rules-master-label"))->text(), QStringLiteral("Enabled"));

  click(row->findChild<QWidget *>(QStringLiteral("process-rule-enabled")));
  // Turning the rule off changes the stored rule but leaves it in the list.
  EXPECT_FALSE(rules()[0].enabled);

  click(row->findChild<QWidget *>(QStringLiteral("process-rule-delete")));
  auto *question = find<QLabel>(QStringLiteral("process-rule-delete-question"));
  ASSERT_NE(question, nullptr);
  // The name sits between U+2066 and U+2069, so a name written right to left cannot reorder the
  // question around it.
  EXPECT_EQ(question->text(), QStringLiteral("Delete “\u2066firefox\u2069”?"));
  // Cancelling has to leave the rule alone. The second click on delete then asks again.
  click(find(QStringLiteral("process-rule-delete-cancel")));
  EXPECT_EQ(rules().size(), 1);
  click(row->findChild<QWidget *>(QStringLiteral("process-rule-delete")));
  click(find(QStringLiteral("process-rule-delete-confirm")));
  EXPECT_TRUE(rules().isEmpty());
  EXPECT_TRUE(find(QStringLiteral("process-rules-empty"))->isVisible());
  // The deleted rule was the last one, so routing goes off by itself. The stored value and the
  // widget are checked apart, as one could change without the other.
  EXPECT_FALSE(processRoutingEnabledProvider(*container).value());
  EXPECT_FALSE(find<CompactSwitch>(QStringLiteral("process-rules-master-switch"))->value());
}

// A node that passes its test while the page is open is offered as a target
// at once, and long names are cut with their whole text as the tooltip.
TEST_F(ProcessRulesScreenTest, TargetsFollowTheUsableNodesAndLongNamesAreCut) {
  const QString longName = QStringLiteral("A very long application name that cannot fit in its cell at all, not even close");
  // Matched by a long path and without a target, so the name and the value are both too long for
  // their cells, and the target list has just its fixed options at first.
  waitForTask(processRulesProvider(*container).addBatch(
      {ProcessRule::make(ProcessRuleAction::proxy, longName, std::nullopt, std::nullopt, RuleMatchType::processPath,
                         QStringLiteral("/opt/some/deeply/nested/vendor/directory/bin/long-program-name"),
                         std::nullopt)}));
  settle();
  auto *row = find<ProcessRuleRow>(QStringLiteral("process-rule-row-") + rules()[0].id);
  ASSERT_NE(row, nullptr);
  auto *target = row->findChild<DesktopDropdown *>(QStringLiteral("process-rule-target"));
  // Reads the dropdown afresh on each call, so the same row is seen before and after a change of
  // nodes.
  const auto optionValues = [target] {
    QStringList values;
    for (const DesktopDropdownOption &option : target->options()) {
      values << option.value.toString();
    }
    return values;
  };
  EXPECT_EQ(optionValues(), (QStringList{QStringLiteral("Auto"), QStringLiteral("Fallback")}));

  // Replaces the cached nodes by a single one with a fixed id, then has the notifier read the
  // cache again. Called repeatedly it changes the latency or name of the same node and adds no
  // second one.
  const auto storeNode = [this](int latency, const QString &name = QStringLiteral("Tokyo 1")) {
    Node node;
    node.id = 1;
    node.name = name;
    node.link = QStringLiteral("trojan://pw@198.51.100.1:443#Tokyo");
    node.server = QStringLiteral("198.51.100.1");
    node.port = 443;
    node.latencyMs = latency;
    // The cache has to be written before refresh(), which would otherwise find the earlier node.
    test::seedNodeCache(nodesCacheProvider(*container), {node.toJson()}, {});
    waitForTask(nodesProvider(*container).refresh());
    settle();
  };
  storeNode(0); // failed its test: not a target
  EXPECT_EQ(optionValues(), (QStringList{QStringLiteral("Auto"), QStringLiteral("Fallback")}));
  storeNode(85); // passed
  EXPECT_EQ(optionValues(), (QStringList{QStringLiteral("Auto"), QStringLiteral("Fallback"), QStringLiteral("Tokyo 1")}));
  // A stored node name of megabytes is the target's value as it is, and the
  // list shows and measures only its bounded prefix.
  const QString hugeName = QString(2 * 1000 * 1000, QLatin1Char('T'));
  storeNode(85, hugeName);
  // Waited for, since the new options need not be there when storeNode() returns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return optionValues().contains(hugeName); }, test::kEventWaitMs));
  for (const DesktopDropdownOption &option : target->options()) {
    EXPECT_LE(option.label.size(), kDisplayPrefixLength + 1);
  }
  // Two million letters laid out in full would be far wider than this, so the field must be
  // measuring the shortened label.
  EXPECT_LT(target->sizeHint().width(), 1000);
  // Brings the short name back, so the layout checks below do not run with the huge one.
  storeNode(85);
  ASSERT_TRUE(QTest::qWaitFor([&] { return optionValues().contains(QStringLiteral("Tokyo 1")); }, test::kEventWaitMs));

  // Narrower than the 1100 of the fixture, which leaves the cells too little room for either text.
  window->resize(900, 600);
  settle();
  auto *name = row->findChild<OverflowTooltipText *>(QStringLiteral("process-rule-name"));
  auto *value = row->findChild<OverflowTooltipText *>(QStringLiteral("process-rule-value"));
  ASSERT_NE(name, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(name->isOverflowing());
  EXPECT_EQ(name->effectiveTooltip(), longName);
  EXPECT_TRUE(value->isOverflowing());
  EXPECT_EQ(value->effectiveTooltip(), QStringLiteral("/opt/some/deeply/nested/vendor/directory/bin/long-program-name"));
  // The cut texts stay inside the row.
  EXPECT_LE(name->geometry().right(), row->findChild<QWidget *>(QStringLiteral("process-rule-match-type"))->geometry().left());
}

// A save the core cannot hold is refused on the dialog, naming the entry;
// nothing of the batch is stored until the entry is removed, and then the
// rest is saved as usual.
TEST_F(ProcessRulesScreenTest, ASaveWithACommaIsRefusedOnTheDialogNamingTheEntry) {
  const QString comma = QStringLiteral("/opt/My App, Inc/bin/app");
  click(find(QStringLiteral("process-rules-add-first")));
  AppPickerDialog *dialog = picker();
  ASSERT_NE(dialog, nullptr);
  find<QTabWidget>(QStringLiteral("app-picker-tabs"), dialog)->setCurrentIndex(2);
  settle();
  auto *input = find<QLineEdit>(QStringLiteral("app-picker-manual-input"), dialog);
  // One entry with a comma and one without. The second must not be named in the refusal, but it
  // also must not be saved on its own.
  for (const QString &typed : {comma, QStringLiteral("firefox")}) {
    QTest::keyClicks(input, typed);
    QTest::keyClick(input, Qt::Key_Return);
    settle();
  }
  auto *refusal = find<QLabel>(QStringLiteral("app-picker-refusal"), dialog);
  // The label exists from the start and is merely hidden, so this pointer serves for the whole
  // test.
  ASSERT_NE(refusal, nullptr);
  EXPECT_FALSE(refusal->isVisible());
  click(find(QStringLiteral("app-picker-next"), dialog));
  click(find(QStringLiteral("app-picker-save"), dialog));

  // The very same dialog, so the selection and the settings made in it are kept for another try.
  EXPECT_EQ(picker(), dialog) << "the dialog stays open";
  EXPECT_TRUE(rules().isEmpty()) << "nothing of the batch is stored";
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_TRUE(refusal->text().startsWith(QStringLiteral("A process name or path cannot contain a comma or a line break")))
      << refusal->text().toStdString();
  EXPECT_TRUE(refusal->text().contains(comma)) << refusal->text().toStdString();
  EXPECT_FALSE(refusal->text().contains(QStringLiteral("firefox")));
  EXPECT_TRUE(refusal->text().contains(QStringLiteral("Go back"))) << refusal->text().toStdString();

  // Back in the list the refusal stays in view until the entry is gone, no
  // longer telling the user to go back.
  click(find(QStringLiteral("app-picker-back"), dialog));
  // The entries that were typed in are listed on this tab, and so are their buttons for removing
  // them.
  find<QTabWidget>(QStringLiteral("app-picker-tabs"), dialog)->setCurrentIndex(2);
  settle();
  EXPECT_TRUE(refusal->isVisible());
  EXPECT_TRUE(refusal->text().contains(comma)) << refusal->text().toStdString();
  EXPECT_FALSE(refusal->text().contains(QStringLiteral("Go back"))) << refusal->text().toStdString();
  // The button's object name ends in the entry's own text, comma included.
  click(find(QStringLiteral("manual-remove-") + comma, dialog));
  // The refusal follows the selection: removing the entry is enough to hide it, without another
  // save.
  EXPECT_FALSE(refusal->isVisible());
  click(find(QStringLiteral("app-picker-next"), dialog));
  click(find(QStringLiteral("app-picker-save"), dialog));
  ASSERT_EQ(rules().size(), 1);
  // The default settings apply here: matching by name, proxy as the action and Auto as the target.
  EXPECT_EQ(rules()[0].toMihomoLine(), QStringLiteral("PROCESS-NAME,firefox,Auto"));
  EXPECT_EQ(picker(), nullptr);
}

// Each action carries its coloured mark, painted so that it shows without a
// colour emoji font: in the row's field, in its list and beside the picker's
// choices. The targets read as they are named, "Auto" and "Fallback" too, in
// any language.
TEST_F(ProcessRulesScreenTest, ActionsCarryTheirMarksAndTargetsTheirOwnNames) {
  // Set before the rule is added, so the row is made with Chinese texts from the start.
  DesktopLocaleScope::set(window.get(), QStringLiteral("zh"));
  waitForTask(processRulesProvider(*container).addBatch(
      {ProcessRule::make(ProcessRuleAction::proxy, QStringLiteral("Firefox"), std::nullopt, std::nullopt,
                         RuleMatchType::processName, QStringLiteral("firefox"), QStringLiteral("Auto"))}));
  settle();
  auto *row = find<ProcessRuleRow>(QStringLiteral("process-rule-row-") + rules()[0].id);
  ASSERT_NE(row, nullptr);
  auto *action = row->findChild<DesktopDropdown *>(QStringLiteral("process-rule-action"));
  ASSERT_NE(action, nullptr);
  struct Mark {
    ProcessRuleAction action;
    const char *label;
    QColor colour;
  };
  // In the order in which the options are expected, as the loop below compares them by position.
  const Mark marks[] = {
      {ProcessRuleAction::proxy, "代理", QColor(0x22, 0xC5, 0x5E)},
      {ProcessRuleAction::direct, "直连", QColor(0xFF, 0xFF, 0xFF)},
      {ProcessRuleAction::reject, "屏蔽", QColor(0xEF, 0x44, 0x44)},
  };
  ASSERT_EQ(action->options().size(), 3);
  for (int i = 0; i < 3; ++i) {
    // An option's value is the action's enum value as a number, so the list does not depend on the
    // language.
    EXPECT_EQ(action->options()[i].value.toInt(), static_cast<int>(marks[i].action));
    EXPECT_EQ(action->options()[i].label, QString::fromUtf8(marks[i].label));
    EXPECT_EQ(action->options()[i].mark, marks[i].colour);
  }
  // The field paints the selected action's mark before its word.
  const auto paintsColour = [](QWidget *widget, const QColor &colour) {
    // Draws the widget into an image and looks for one pixel within 7 steps of the colour in red,
    // green and blue. The tolerance allows for small differences in drawing, and for the first
    // mark it accepts red from 27 to 41, since 0x22 is 34.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (std::abs(pixel.red() - colour.red()) < 8 && std::abs(pixel.green() - colour.green()) < 8 &&
            std::abs(pixel.blue() - colour.blue()) < 8) {
          return true;
        }
      }
    }
    return false;
  };
  EXPECT_EQ(action->selectedMark(), marks[0].colour);
  EXPECT_TRUE(paintsColour(action, marks[0].colour));
  action->toggle();
  settle();
  ASSERT_TRUE(action->isOpen());
  // Searched from the window and not with find(), which starts at the screen and would miss a menu
  // placed beside it.
  QWidget *menu = window->findChild<QWidget *>(QStringLiteral("desktop-dropdown-menu"));
  ASSERT_NE(menu, nullptr);
  for (const Mark &mark : marks) {
    EXPECT_TRUE(paintsColour(menu, mark.colour)) << mark.label;
  }
  action->close();
  settle();

  auto *target = row->findChild<DesktopDropdown *>(QStringLiteral("process-rule-target"));
  ASSERT_NE(target, nullptr);
  for (const DesktopDropdownOption &option : target->options()) {
    // The label is the value itself, so a node's name, Auto and Fallback pass through
    // untranslated.
    EXPECT_EQ(option.label, option.value.toString());
  }
  EXPECT_EQ(target->displayedText(), QStringLiteral("Auto"));

  AppPickerDialog *dialog = screen->showAppPicker();
  settle();
  // Put straight into the selection to make the next step available; choosing through the tabs is
  // tested elsewhere.
  dialog->toggleApp(*AppPickerState::manualEntry(QStringLiteral("curl")));
  click(find(QStringLiteral("app-picker-next"), dialog));
  for (const Mark &mark : marks) {
    // The button's name is built from the stored text of the action, so it is the same in any
    // language while the label changes.
    auto *radio = find<QRadioButton>(QStringLiteral("app-picker-action-") + storedText(mark.action), dialog);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->text(), QString::fromUtf8(mark.label));
    EXPECT_TRUE(paintsColour(radio, mark.colour)) << mark.label;
  }
  auto *pickerTarget = find<DesktopDropdown>(QStringLiteral("app-picker-target"), dialog);
  ASSERT_NE(pickerTarget, nullptr);
  EXPECT_EQ(pickerTarget->displayedText(), QStringLiteral("Auto"));
}

// A stored rule the reader refuses takes no other with it: in every
// language the page shows the rules that read, stays editable, and the one
// that could not be read is set aside as stored (named over the window).
TEST_F(ProcessRulesScreenTest, AStoredRuleThatCannotBeReadIsSetAsideAndThePageShowsTheOthers) {
  struct Case {
    const char *name;
    const char *damaged;
    const char *language;
  } cases[] = {
      {"enabled is text", R"({"id": "a", "match_value": "firefox", "action": "proxy", "enabled": "yes"})", "en"},
      {"order is text", R"({"id": "c", "match_value": "curl", "action": "direct", "order": "first"})", "zh"},
      {"value is a number", R"({"id": "b", "match_value": 7, "action": "direct"})", "ar"},
      {"no match value", R"({"id": "d", "app_name": "Nothing", "action": "direct"})", "ru"},
      {"no map", R"("wget")", "en"},
  };
  // The one rule in order, stored with each damaged one. Its name "Mail" is what the page has to
  // show.
  const OrderedJson good = OrderedJson::parse(
      R"({"id": "g", "app_name": "Mail", "match_type": "process_name", "match_value": "thunderbird", "action": "direct"})");
  if (!qEnvironmentVariable("ZARV_SHOTS_DIR").isEmpty()) {
    AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The window goes first, because its screen uses the container.
    window.reset();
    container.reset();
    // The list of set-aside values belongs to the process and not to the container. Emptied here,
    // it holds just the value from the current case.
    SetAsideValues::instance().clear();
    const OrderedJson damaged = OrderedJson::parse(c.damaged);
    // The damaged rule comes first, so reading must go on after the failure to reach the good one.
    store->openBox(box_names::processRules)->put(QStringLiteral("rules"), OrderedJson::array({damaged, good}));
    container = createAppContainer(*store);
    container->overrideProvider<ProcessRulesBridgeProviderKey>(std::make_unique<test::StandinBridge>());
    // `scanner` from the fixture belonged to the container that was just destroyed, so it must not
    // be used in this test.
    container->overrideProvider<ProcessScannerProviderKey>(std::make_unique<test::StandinProcessScanner>());
    window = std::make_unique<QWidget>();
    AppI18n::setActiveLanguage(QString::fromLatin1(c.language));
    DesktopLocaleScope::set(window.get(), QString::fromLatin1(c.language));
    auto *layout = new QVBoxLayout(window.get());
    // The callback has to return a task; the inner coroutine gives one that ends at once. It
    // captures nothing, so nothing is left dangling when that lambda is gone.
    screen = new ProcessRulesScreen(*container, [] { return []() -> QCoro::Task<void> { co_return; }(); });
    layout->addWidget(screen);
    window->show();
    settle();
    EXPECT_FALSE(find(QStringLiteral("process-rules-failure"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("process-rules-list"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("process-rules-add"))->isEnabled());
    const QList<OverflowTooltipText *> names = window->findChildren<OverflowTooltipText *>(QStringLiteral("process-rule-name"));
    // One row, not two: the damaged rule is not shown as an empty one.
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names.front()->text(), QStringLiteral("Mail"));
    const std::vector<SetAsideValue> kept = SetAsideValues::instance().all();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept.front().entries);
    // The entry lies in the same box under a key of its own, in a list, and equal to what was
    // stored: nothing in it was corrected or dropped.
    EXPECT_EQ(store->box(box_names::processRules)->get(kept.front().keptAs), OrderedJson::array({damaged}));
    // The text for the user has to say which stored item is meant and under which key the entry
    // was kept.
    const QString told = setAsideValueText(kept.front());
    EXPECT_TRUE(told.contains(kept.front().keptAs)) << told.toStdString();
    EXPECT_TRUE(told.startsWith(storedItemLabel(box_names::processRules, QStringLiteral("rules")))) << told.toStdString();
    if (const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR"); !folder.isEmpty()) {
      window->setLayoutDirection(QString::fromLatin1(c.language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      window->resize(1240, 680);
      settle();
      window->grab().save(folder + QStringLiteral("/process-rules-one-set-aside-") + QString::fromLatin1(c.language) +
                          QStringLiteral(".png"));
    }
  }
  // Puts the process-wide state back, so the tests after this one start with no set-aside value
  // and in English.
  SetAsideValues::instance().clear();
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// The configure step's list of chosen programs: each line starts beside its
// icon, at the dialog's leading edge, also where the dialog reads right to
// left and the line (a name and a path) left to right.
TEST_F(ProcessRulesScreenTest, TheChosenProgramsLineUpWithTheirIconsInEitherDirection) {
  // The measurement below looks for text brighter than its background, so it needs the dark theme.
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  for (const Qt::LayoutDirection direction : {Qt::RightToLeft, Qt::LeftToRight}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    window->setLayoutDirection(direction);
    AppPickerDialog *dialog = screen->showAppPicker();
    // Set on the dialog as well, because a widget's layout direction does not pass on to children
    // that are windows.
    dialog->setLayoutDirection(direction);
    settle();
    dialog->toggleApp(AppPickerState::entryFor(scanner->installed[0]));
    dialog->toggleApp(*AppPickerState::manualEntry(QStringLiteral("/opt/tools/mytool")));
    settle();
    click(find(QStringLiteral("app-picker-next"), dialog));
    QList<QLabel *> lines;
    // Found as plain widgets and cast without a check, so this object name must belong to labels
    // alone.
    for (QWidget *widget : dialog->findChildren<QWidget *>(QStringLiteral("app-picker-selected-app"))) {
      lines.append(static_cast<QLabel *>(widget));
    }
    // Lists the dialog's labels with the first 20 characters of their texts when the count is off.
    // This comes before the assertion, which ends the test.
    if (lines.size() != 2) {
      QStringList names;
      for (QLabel *label : dialog->findChildren<QLabel *>()) {
        names << label->objectName() + QLatin1Char('=') + label->text().left(20);
      }
      ADD_FAILURE() << names.join(QStringLiteral(" | ")).toStdString();
    }
    ASSERT_EQ(lines.size(), 2) << "step " << int(dialog->state().step) << " selected " << dialog->state().selection().size();
    for (QLabel *line : lines) {
      ASSERT_TRUE(line->isVisible());
      const QImage image = line->grab().toImage();
      // The corner pixel stands for the background, so no text may be drawn there.
      const int background = qGray(image.pixel(0, 0));
      int first = -1;
      int last = -1;
      // Goes through the image by columns and keeps the first and last one that hold a pixel over
      // 70 grey levels brighter than the background. One such pixel settles a column, hence the
      // break.
      for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
          if (qGray(image.pixel(x, y)) - background > 70) {
            first = first < 0 ? x : first;
            last = x;
            break;
          }
        }
      }
      // Still -1 when nothing was bright enough. The check for the left edge would otherwise
      // accept -1 as being below 8.
      ASSERT_GE(first, 0) << "no text drawn";
      // The icon lies beside the line's leading end.
      if (direction == Qt::RightToLeft) {
        // Counts the empty columns after the text: in an image 300 wide whose text ends at column
        // 295 there are 300 - 1 - 295 = 4, which is near enough to the right edge.
        EXPECT_LT(image.width() - 1 - last, 8) << line->text().toStdString() << " ends " << last << " of " << image.width();
      } else {
        EXPECT_LT(first, 8) << line->text().toStdString();
      }
    }
    // Closed before the next round opens a dialog in the other direction.
    dialog->close();
    settle();
  }
  window->setLayoutDirection(Qt::LeftToRight);
}

// Writes pictures for a person to look at and compares nothing. The empty page is taken before the
// rules are added, as that order gives both states with one screen.
TEST_F(ProcessRulesScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  window->setPalette(AppTheme::dark().palette());
  window->setAutoFillBackground(true);
  // Switches the language of a page that is already shown. The event is sent by hand to the screen
  // and to each row, so they renew their texts, and the layout is mirrored for Arabic.
  const auto relabel = [&](const QString &code) {
    DesktopLocaleScope::set(window.get(), code);
    window->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(screen, &change);
    for (ProcessRuleRow *row : screen->findChildren<ProcessRuleRow *>()) {
      QApplication::sendEvent(row, &change);
    }
    settle();
  };
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    relabel(code);
    window->grab().save(folder + QStringLiteral("/process-rules-empty-") + code + QStringLiteral(".png"));
  }
  // Chosen for variety: a rule with icon and target, one matched by path, a disabled one with a
  // long name (its last argument is false), and one with a direction control.
  waitForTask(processRulesProvider(*container).addBatch({
      ProcessRule::make(ProcessRuleAction::proxy, QStringLiteral("Firefox Web Browser"), QStringLiteral("/usr/bin/firefox"),
                        iconFile, RuleMatchType::processName, QStringLiteral("firefox"), QStringLiteral("Auto")),
      ProcessRule::make(ProcessRuleAction::direct, QStringLiteral("curl"), std::nullopt, std::nullopt,
                        RuleMatchType::processPath, QStringLiteral("/usr/bin/curl"), std::nullopt),
      ProcessRule::make(ProcessRuleAction::reject, QString(), std::nullopt, std::nullopt, RuleMatchType::processName,
                        QStringLiteral("adtracker-with-a-rather-long-process-name"), std::nullopt, false),
      // Shown without its override: "Evilgnp.exe", not "Evilexe.png".
      ProcessRule::make(ProcessRuleAction::reject, QString(), std::nullopt, std::nullopt, RuleMatchType::processName,
                        QStringLiteral("Evil\u202Egnp.exe"), std::nullopt),
  }));
  settle();
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    relabel(code);
    window->grab().save(folder + QStringLiteral("/process-rules-") + code + QStringLiteral(".png"));
    AppPickerDialog *dialog = screen->showAppPicker();
    dialog->setLayoutDirection(window->layoutDirection());
    settle();
    // Two entries, one with an icon and one without, so the later pictures show both kinds of
    // line.
    dialog->toggleApp(AppPickerState::entryFor(scanner->installed[0]));
    dialog->toggleApp(*AppPickerState::manualEntry(QStringLiteral("/opt/tools/mytool")));
    settle();
    auto *tabs = find<QTabWidget>(QStringLiteral("app-picker-tabs"), dialog);
    for (int tab = 0; tab < 3; ++tab) {
      tabs->setCurrentIndex(tab);
      settle();
      dialog->grab().save(folder + QStringLiteral("/app-picker-%1-").arg(tab) + code + QStringLiteral(".png"));
    }
    // Next is usable because the two entries are chosen. The picture after it shows the configure
    // step.
    click(find(QStringLiteral("app-picker-next"), dialog));
    dialog->grab().save(folder + QStringLiteral("/app-picker-configure-") + code + QStringLiteral(".png"));
    // Closed before the next language, whose round opens a new dialog with its own empty
    // selection.
    dialog->close();
    settle();
  }
}

} // namespace
} // namespace zarv
