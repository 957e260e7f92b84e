// The connections monitor and the traffic page off-screen, over the real
// providers and settings boxes, against the stand-in core; only time (the
// poll's clock) is moved by hand.

#include "app/app_providers.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/providers/connections_filter.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/providers/traffic_page_view.h"
#include "features/traffic/screens/connections_screen.h"
#include "features/traffic/screens/traffic_screen.h"
#include "features/traffic/services/connections_service.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "features/traffic/traffic_providers.h"
#include "features/traffic/widgets/connections_table_view.h"
#include "features/traffic/widgets/traffic_bar_chart.h"
#include "platform/linux/reduced_animations.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/traffic_stats_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/file_size_limit.h"
#include "support/fake_clock.h"
#include "support/hostile_http_server.h"
#include "support/mihomo_standin_env.h"
#include "support/standin_process_scanner.h"

#include <nlohmann/json.hpp>

#include <QImage>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QScrollBar>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zarv;

namespace {

// Fixture for the two screens. startCore() or useController() builds the container, show() puts a
// screen over it, and tick() moves the fake clock by one poll period and waits for the fetch. The
// order matters: show() dereferences m_container, so a controller has to be set up first. Helpers
// that assert return only from themselves on a fatal failure, which is why tests wrap the setup
// calls in ASSERT_NO_FATAL_FAILURE.
class TrafficScreensTest : public ::testing::Test {
protected:
  // The active language belongs to the process, not to the fixture, so a test that switched to
  // German or Arabic would change the texts the next one compares. Each test therefore starts
  // again from English, with its boxes in a fresh temporary folder.
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_store = std::make_unique<BoxStore>(m_dir.path());
    m_store->openBox(box_names::settings);
    m_store->openBox(box_names::nodesCache);
    m_store->openBox(box_names::processRules);
  }
  void TearDown() override {
    // A test that stopped at a failed assertion may leave a confirmation open. It is closed here
    // before the widgets and the container it works with go away.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog *>(widget)) {
        widget->close();
      }
    }
    // Taken down from user to used: the screen refers to the container, so it goes first, and
    // settle() delivers its deferred deletes while the container still exists. The core stops
    // last, when no client is left to ask it.
    m_root.reset();
    settle();
    m_container.reset();
    m_env.stop();
  }

  // The core lists `count` connections: proxied, direct and rejected in turn.
  void startCore(int count) {
    // The three chains repeat in turn, so six connections give two of each kind, and gen-3 and
    // gen-6 are the rejected ones. The growing byte counts are what the pause test relies on to
    // tell a refreshed row from a kept one.
    m_env.scenario() = {{"generatedConnections",
                         {{"count", count}, {"chains", {{"node-a", "Proxy"}, {"DIRECT"}, {"REJECT"}}}, {"growBytes", 4096}}}};
    ASSERT_TRUE(m_env.startAndWaitReady());
    useController(std::make_unique<MihomoControllerApi>(m_env.controllerPort(), m_env.secret()));
  }
  // The application's container with `api` as its controller client and the
  // poll's time in the test's hands.
  void useController(std::unique_ptr<MihomoControllerApi> api) {
    // A new container for each controller client. The overrides come before any screen is built,
    // so that the widgets find the test's client, scanner and poller when they look up their
    // providers.
    m_container = createAppContainer(*m_store);
    m_container->overrideProvider<MihomoControllerApiProviderKey>(std::move(api));
    auto scanner = std::make_unique<test::StandinProcessScanner>();
    m_scanner = scanner.get();
    m_container->overrideProvider<ProcessScannerProviderKey>(std::move(scanner));
    m_container->overrideProvider<MihomoTrafficProviderKey>(std::make_unique<TrafficStatsNotifier>());
    // Looked up after the client was overridden, because the poller below fetches through this
    // service and has to reach `api`. The lambda keeps a bare pointer, so the poller relies on the
    // container holding the service as long as it fetches.
    ConnectionsService *service = &connectionsServiceProvider(*m_container);
    // The last callback captures the fixture and reads m_coreUp each time it is called, so a test
    // can change the core's state after the poller was made.
    m_container->overrideProvider<ConnectionsPollingProviderKey>(
        std::make_unique<ConnectionsPoller>([service] { return service->fetchSnapshot(); },
                                            connectionsPausedProvider(*m_container), m_clock, [this] { return m_coreUp; }));
  }

  // Handling an event can post further ones, so several rounds are run. Deferred deletes are sent
  // explicitly because processEvents() does not deliver them when no event loop is running;
  // without that, replaced widgets would still be found by name.
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // Waits until no fetch is in flight, then lets the views take in the result. If nothing is being
  // fetched it returns at once, so it has to follow something that starts a fetch, such as showing
  // the screen or moving the clock.
  void waitPoll() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connectionsPollingProvider(*m_container).isFetching(); }, test::kEventWaitMs));
    settle();
  }
  // Stands for one poll period without real time passing. The tests count polls with it: two ticks
  // after the first poll make three chances to fetch.
  void tick() {
    m_clock.advance(ConnectionsPoller::kPeriod);
    waitPoll();
  }

  // Builds the screen in a new root of fixed size, and replaces any earlier root. The locale and
  // the layout direction are set before the screen is constructed, so that it is laid out for its
  // language from the start; of the languages used here Arabic alone runs right to left.
  template <typename Screen> QWidget &show(const QString &language = QStringLiteral("en")) {
    m_root = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_root.get(), language);
    m_root->setLayoutDirection(language == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    auto *layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Screen(*m_container));
    m_root->resize(1180, 760);
    m_root->show();
    settle();
    return *m_root;
  }

  // Searches by object name and returns null when there is no such widget. Hidden widgets are
  // found too, so a null result means that the widget is gone, while visibility has to be checked
  // separately.
  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  QString text(const QString &name) const {
    if (auto *label = find<QLabel>(name)) {
      return label->text();
    }
    if (auto *button = find<QAbstractButton>(name)) {
      return button->text();
    }
    // A missing widget gives a text that carries its name, so a failed comparison says what was
    // not found instead of crashing on a null pointer.
    return QStringLiteral("<none: %1>").arg(name);
  }
  // Presses the button as a user would. A disabled button would swallow the click without a sign,
  // so that is checked first and the failure names the button.
  void click(const QString &name) {
    auto *button = find<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
  }
  // Presses a button, given by its object name, in the dialog on screen. The dialog is a window of
  // its own and may appear some events after the click that asked for it, hence the wait. It takes
  // the first visible dialog, so a test should have no more than one open.
  void answer(const QString &button) {
    QDialog *dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // The list of top-level widgets also holds hidden ones, such as a dialog already
          // answered but not yet deleted, so visibility decides.
          for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<QDialog *>(widget); d != nullptr && d->isVisible()) {
              dialog = d;
              return true;
            }
          }
          return false;
        },
        test::kEventWaitMs));
    auto *pressed = dialog->findChild<QPushButton *>(button);
    ASSERT_NE(pressed, nullptr) << button.toStdString();
    QTest::mouseClick(pressed, Qt::LeftButton, {}, pressed->rect().center());
    settle();
  }
  ConnectionsTableView *table() const { return find<ConnectionsTableView>(QStringLiteral("connections-table")); }
  int rows() const { return table()->model()->rowCount(); }
  // The page the stack shows at the moment. Tests tell the error and not-connected pages by their
  // object names, and the list page by the table it contains.
  QWidget *body() const { return find<QStackedWidget>(QStringLiteral("connections-body"))->currentWidget(); }
  // Asks the core itself, past the poller and the screen. A test can thus see that a connection
  // was really closed, whatever rows the page shows at that moment.
  QStringList listedByCore() const {
    QStringList ids;
    const OrderedJson answer = m_env.requestJson("GET", "/connections");
    for (const auto &entry : answer["connections"]) {
      ids.append(QString::fromStdString(entry["id"].get<std::string>()));
    }
    return ids;
  }
  // Changes the behaviour of the running core: the scenario file is rewritten, then a forced
  // configuration load makes the core take it up. The port and the client stay as they are, so the
  // open screen goes on with the new answers. Any status from 200 to 299 passes, since 204 / 100
  // is 2.
  void rescript(OrderedJson scenario) {
    m_env.scenario() = std::move(scenario);
    test::writeStandinScenario(m_env.scenarioPath(), m_env.scenario());
    const OrderedJson body = {{"path", m_env.configPath().toStdString()}};
    ASSERT_EQ(m_env.request("PUT", "/configs?force=true", QByteArray::fromStdString(body.dump())).status / 100, 2);
  }

  // The members run from what is used to what uses it. They are destroyed in reverse, so the
  // screen goes before the container and the temporary folder goes after the store that writes to
  // it, in line with TearDown().
  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  test::MihomoStandinEnv m_env;
  test::StandinProcessScanner *m_scanner = nullptr;
  FakeClock m_clock;
  // What the poll takes the core's state to be.
  bool m_coreUp = true;
  std::unique_ptr<AppContainer> m_container;
  std::unique_ptr<QWidget> m_root;
};

// Follows one user through the connections page: counts, filter, search, pause and sorting. The
// steps build on each other, so the filter and the search text are cleared before the next check
// counts rows.
TEST_F(TrafficScreensTest, ConnectionsAreCountedFilteredSearchedAndPaused) {
  ASSERT_NO_FATAL_FAILURE(startCore(6));
  show<ConnectionsScreen>();
  waitPoll();
  ASSERT_EQ(rows(), 6);
  EXPECT_EQ(body()->findChild<ConnectionsTableView *>(), table());
  EXPECT_FALSE(table()->emptyView()->isVisible());
  EXPECT_EQ(text(QStringLiteral("connections-chip-all")), QStringLiteral("All (6)"));
  EXPECT_EQ(text(QStringLiteral("connections-chip-proxy")), QStringLiteral("Proxy (2)"));
  EXPECT_EQ(text(QStringLiteral("connections-chip-direct")), QStringLiteral("Direct (2)"));
  EXPECT_EQ(text(QStringLiteral("connections-chip-reject")), QStringLiteral("Blocked (2)"));
  EXPECT_TRUE(text(QStringLiteral("connections-summary")).startsWith(QStringLiteral("Active: 6 · Total traffic: ")));
  EXPECT_EQ(text(QStringLiteral("connections-status")), QStringLiteral("Refreshes every second"));
  EXPECT_EQ(find<DesktopToolbar>(QStringLiteral("connections-toolbar"))->title(), QStringLiteral("Connections"));

  click(QStringLiteral("connections-chip-reject"));
  EXPECT_EQ(rows(), 2);
  // The rejected state is read from its own role, not from the text. In such a row the duration
  // cell shows "Blocked" in place of a time.
  EXPECT_TRUE(table()->connectionsModel()->data(table()->model()->index(0, 0), ConnectionsTableModel::RejectedRole).toBool());
  EXPECT_EQ(table()->model()->index(0, ConnectionsTableModel::duration).data().toString(), QStringLiteral("Blocked"));
  click(QStringLiteral("connections-chip-all"));
  // The leading space and the capitals show that the search trims its text and ignores case. The
  // dot ends the number, so only host-4.example.com matches among the six.
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("connections-search")), QStringLiteral(" HOST-4."));
  settle();
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(table()->connectionsModel()->connectionAt(0).id, QStringLiteral("gen-4"));
  find<QLineEdit>(QStringLiteral("connections-search"))->clear();
  settle();
  EXPECT_EQ(rows(), 6);

  // Paused: the rows stay as they were; resumed: the next second refreshes.
  const QString before = table()->model()->index(0, ConnectionsTableModel::download).data().toString();
  click(QStringLiteral("connections-pause"));
  EXPECT_EQ(text(QStringLiteral("connections-pause")), QStringLiteral("Resume"));
  EXPECT_EQ(text(QStringLiteral("connections-status")), QStringLiteral("Paused"));
  // The period passes while the poll is paused. The download text must equal the one taken before,
  // although the core's counts grow.
  tick();
  EXPECT_EQ(table()->model()->index(0, ConnectionsTableModel::download).data().toString(), before);
  click(QStringLiteral("connections-pause"));
  EXPECT_EQ(text(QStringLiteral("connections-pause")), QStringLiteral("Pause"));
  tick();
  EXPECT_NE(table()->model()->index(0, ConnectionsTableModel::download).data().toString(), before);

  // The download column sorts largest first, then smallest first.
  auto *header = table()->horizontalHeader();
  // Ten pixels inside the section keeps the click off its border, which a header can take as a
  // handle for resizing.
  const int x = header->sectionViewportPosition(ConnectionsTableModel::download) + 10;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  settle();
  EXPECT_EQ(table()->connectionsModel()->sortColumn(), ConnectionSortColumn::download);
  // gen-6 is rejected and shows "—", but its bytes still sort.
  EXPECT_EQ(table()->connectionsModel()->connectionAt(0).id, QStringLiteral("gen-6"));
}

// Each closing is checked on both sides, in the core's own list and in the table. Later steps
// depend on earlier ones: connections closed here stay closed when the scenario is loaded again
// further down.
TEST_F(TrafficScreensTest, ClosingOneAndAllReachesTheCore) {
  ASSERT_NO_FATAL_FAILURE(startCore(4));
  show<ConnectionsScreen>();
  waitPoll();
  ASSERT_EQ(rows(), 4);
  // The close button appears on the row under the pointer.
  QWidget *viewport = table()->viewport();
  const QPoint onRow = table()->visualRect(table()->model()->index(1, ConnectionsTableModel::target)).center();
  // Sent straight to the viewport with no button held, so the hover is handled before the next
  // line asks for it. Row 1 is the second connection, gen-2, since the table is not sorted here.
  QMouseEvent move(QEvent::MouseMove, onRow, viewport->mapToGlobal(onRow), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  ASSERT_EQ(table()->hoveredRow(), 1);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, table()->closeButtonRect(1).center());
  // The close request runs on its own after the click, so the core's list is polled until gen-2 is
  // gone. The tick that follows then brings the shorter list into the table.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !listedByCore().contains(QStringLiteral("gen-2")); }, test::kEventWaitMs));
  tick();
  EXPECT_EQ(rows(), 3);

  // Cancelled: nothing is closed.
  EXPECT_EQ(listedByCore().size(), 3);
  // The click alone must only ask. The core is read both before and after the answer, so a close
  // sent before the confirmation would be noticed.
  click(QStringLiteral("connections-close-all"));
  EXPECT_EQ(listedByCore().size(), 3);
  answer(QStringLiteral("close-all-connections-cancel"));
  EXPECT_EQ(listedByCore().size(), 3);
  click(QStringLiteral("connections-close-all"));
  answer(QStringLiteral("close-all-connections-confirm"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rows() == 0; }, test::kEventWaitMs)); // refetched at once
  EXPECT_TRUE(listedByCore().isEmpty());
  EXPECT_TRUE(table()->emptyView()->isVisible());
  EXPECT_EQ(text(QStringLiteral("connections-empty-title")), QStringLiteral("No connections"));
  // With no connections Close all asks nothing.
  click(QStringLiteral("connections-close-all"));
  settle();
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(qobject_cast<QDialog *>(widget) != nullptr && widget->isVisible());
  }

  // A failing close shows the core's reason.
  OrderedJson failing = m_env.scenario();
  failing["generatedConnections"]["count"] = 6;
  // Overrides a single route: the DELETE fails with 500 while the GET is still answered. That way
  // the rows shown after the failure come from a working list, not from a page in its error state.
  failing["responses"] = {{"DELETE /connections", {{"status", 500}, {"body", {{"message", "refused"}}}}}};
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  tick();
  ASSERT_EQ(rows(), 2); // gen-5 and gen-6, never closed
  click(QStringLiteral("connections-close-all"));
  answer(QStringLiteral("close-all-connections-confirm"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return TransientMessage::current(m_root.get()).startsWith(QStringLiteral("Failed to close: ")); }, test::kEventWaitMs));
  EXPECT_TRUE(TransientMessage::current(m_root.get()).contains(QStringLiteral("500")));
  EXPECT_EQ(rows(), 2); // the list is not changed
}

// Of five connections only the third is rejected, so the filter leaves one row while the export
// must still carry five.
TEST_F(TrafficScreensTest, ExportCopiesEveryConnectionWhateverTheFilter) {
  ASSERT_NO_FATAL_FAILURE(startCore(5));
  show<ConnectionsScreen>();
  waitPoll();
  click(QStringLiteral("connections-chip-reject"));
  ASSERT_EQ(rows(), 1);
  click(QStringLiteral("connections-export"));
  const QString csv = QGuiApplication::clipboard()->text();
  const QStringList lines = csv.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 7); // header, five lines, the empty text after the last line feed
  EXPECT_EQ(lines[0], QStringLiteral("Process,PID,Target,Target IP,Rule,Outbound,Network,Download,Upload,Duration"));
  // Every field as the core listed it; the byte counts as the latest list has
  // them; the age in whole seconds.
  const char *const rules[] = {"DomainSuffix", "Match", "ProcessName"};
  // Rules and outbounds repeat every three connections. The outbound column takes the first name
  // of a chain, so the chain of node-a and Proxy is exported as node-a.
  const char *const outbounds[] = {"node-a", "DIRECT", "REJECT"};
  // The clock has not moved since the export, so no new poll was due and this snapshot has the
  // byte counts that were copied. Asking the core again could give larger ones.
  const QList<Connection> &listed = connectionsPollingProvider(*m_container).snapshot().connections;
  ASSERT_EQ(listed.size(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const QString expected = QStringLiteral("\"proc-%1\",%2,\"host-%3.example.com:443\",\"198.51.100.%3:443\",\"%4\",\"%5\",\"%6\",%7,%8,")
                                 .arg(i)
                                 .arg(1000 + i)
                                 .arg(i + 1)
                                 .arg(QString::fromLatin1(rules[i % 3]), QString::fromLatin1(outbounds[i % 3]),
                                      i % 5 == 4 ? QStringLiteral("udp") : QStringLiteral("tcp"))
                                 .arg(listed[i].download)
                                 .arg(listed[i].upload);
    ASSERT_TRUE(lines[i + 1].startsWith(expected)) << lines[i + 1].toStdString() << "\n" << expected.toStdString();
    // The age depends on when the test runs, so it is only required to be a whole number, not
    // negative. toInt() gives 0 for text that is no number, which would pass the comparison; the
    // flag tells the two apart.
    bool number = false;
    EXPECT_GE(lines[i + 1].mid(expected.size()).toInt(&number), 0);
    EXPECT_TRUE(number);
  }
  EXPECT_EQ(lines[6], QString());
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("Copied 5 connections to the clipboard"));
}

// One or two failed polls leave the list alone and the third in a row replaces it with the error
// page. A single good answer is enough to bring the table back.
TEST_F(TrafficScreensTest, AControllerThatStopsAnsweringShowsTheErrorViewThenRecovers) {
  ASSERT_NO_FATAL_FAILURE(startCore(3));
  show<ConnectionsScreen>();
  waitPoll();
  ASSERT_EQ(rows(), 3);
  OrderedJson failing = m_env.scenario();
  failing["responses"] = {{"GET /connections", {{"status", 503}, {"body", {{"message", "controller down"}}}}}};
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  tick();
  tick();
  EXPECT_EQ(rows(), 3); // two misses keep the rows
  tick();
  EXPECT_EQ(body()->objectName(), QStringLiteral("connections-error"));
  EXPECT_EQ(text(QStringLiteral("connections-error-title")), QStringLiteral("The Mihomo controller is not responding"));
  EXPECT_TRUE(text(QStringLiteral("connections-error-text")).contains(QStringLiteral("503")));
  // The summary falls to zero with the error page, so it does not go on counting connections
  // nobody can confirm.
  EXPECT_TRUE(text(QStringLiteral("connections-summary")).startsWith(QStringLiteral("Active: 0")));
  failing.erase("responses");
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  tick();
  EXPECT_EQ(body()->findChild<ConnectionsTableView *>(), table());
  EXPECT_EQ(rows(), 3);
}

// A core whose list cannot be read: one that never ends (after the first
// such answer the poll stops asking for a while) and one that is not JSON.
// The page says so in the user's language, never "No connections yet".
TEST_F(TrafficScreensTest, ACoreWhoseListCannotBeReadIsShownInTheUsersLanguage) {
  // The two cases differ in how often the core is asked. The endless answer is requested once, as
  // both ticks fall into the pause that follows it; the complete but unreadable one is requested
  // at the first poll and at each tick, so three times. Both end on the error page.
  const struct Case {
    const char *name;
    test::HostilePlan::Body body;
    QByteArray text;
    const char *shown;
    int requests; // of the first poll and two ticks
  } cases[] = {
      {"endless", test::HostilePlan::Body::endless, QByteArray(64 * 1024, ' '),
       "Die Antworten des Kerns können nicht gelesen werden: Sie sind zu groß oder enden nie.", 1},
      {"not JSON", test::HostilePlan::Body::complete, QByteArrayLiteral("<<not json>>"),
       "Die Antworten des Kerns können nicht gelesen werden: Sie sind kein gültiges JSON.", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::HostileHttpServer core([&c](const QByteArray &, const QByteArray &) { return test::hostilePlan(c.body, c.text); });
    MihomoControllerApi::Limits limits;
    // A limit of 1 MiB ends the endless answer after little data, and a pause of one minute is far
    // longer than two poll periods, so no second request falls into the test.
    limits.listAnswerBytes = 1024 * 1024;
    limits.unreadableBackoff = std::chrono::minutes(1);
    useController(std::make_unique<MihomoControllerApi>(core.port(), QString(), limits));
    AppI18n::setActiveLanguage(QStringLiteral("de"));
    show<ConnectionsScreen>(QStringLiteral("de"));
    waitPoll();
    tick();
    tick();
    EXPECT_EQ(body()->objectName(), QStringLiteral("connections-error"));
    EXPECT_EQ(text(QStringLiteral("connections-error-text")), QString::fromUtf8(c.shown));
    // The core does answer: the title says what failed, not that nothing responds.
    EXPECT_EQ(text(QStringLiteral("connections-error-title")),
              QStringLiteral("Die Verbindungsliste kann nicht geladen werden"));
    EXPECT_EQ(core.requestCount(), c.requests);
    // The server is local to this round of the loop. The screen and the container with its client
    // are dropped here, before the server is destroyed and the next round sets up another.
    m_root.reset();
    m_container.reset();
  }
}

// The page of a user who has not connected: the calm state, and the table
// once the core runs.
TEST_F(TrafficScreensTest, BeforeConnectingThePageSaysNotConnectedInsteadOfAnAlarm) {
  // The core does run and would answer, so the calm page can come only from what the poll is told
  // about the core's state. Four ticks are one more than the three failures that raise the error
  // page elsewhere.
  m_coreUp = false;
  ASSERT_NO_FATAL_FAILURE(startCore(2));
  ConnectionsPoller *raw = &connectionsPollingProvider(*m_container);
  show<ConnectionsScreen>();
  for (int i = 0; i < 4; ++i) {
    tick();
  }
  EXPECT_EQ(body()->objectName(), QStringLiteral("connections-not-connected"));
  EXPECT_EQ(text(QStringLiteral("connections-not-connected-title")), QStringLiteral("Not connected"));
  EXPECT_EQ(find(QStringLiteral("connections-error"))->isVisible(), false);

  m_coreUp = true;
  // Changing m_coreUp tells nobody by itself, since the poller reads it through a callback. This
  // call makes it look again at once, so the table appears without a tick.
  raw->coreStateChanged();
  waitPoll();
  EXPECT_EQ(body()->findChild<ConnectionsTableView *>(), table());
  EXPECT_EQ(rows(), 2);
}

// Two days of traffic through two nodes, and some direct traffic.
void recordTraffic(AppContainer &container) {
  TrafficUsageStore &store = trafficUsageStoreProvider(container);
  auto reading = [](const std::string &run, std::int64_t a, std::int64_t b, std::int64_t direct) {
    // Builds one reading of running totals, in bytes. A node's upload is half its download and
    // direct upload is a quarter, so a test can tell the two directions apart in the figures.
    return OrderedJson{{"zarvTraffic",
                        {{"version", 1},
                         {"session", run},
                         {"outbounds",
                          {{"Tokyo 03", {{"upload", a / 2}, {"download", a}}},
                           {"Frankfurt", {{"upload", b / 2}, {"download", b}}},
                           {"DIRECT", {{"upload", direct / 4}, {"download", direct}}}}}}}};
  };
  TrafficNodeIdentities identities;
  identities.insert(QStringLiteral("Tokyo 03"), {QStringLiteral("node:t"), QStringLiteral("Tokyo 03"), QStringLiteral("JP")});
  identities.insert(QStringLiteral("Frankfurt"), {QStringLiteral("node:f"), QStringLiteral("Frankfurt"), QStringLiteral("DE")});
  // One reading into an empty store, so it counts in full. Tokyo 03 has 2 GiB down and 1 up,
  // Frankfurt 1 down and 0.5 up: 3 down and 1.5 up, 4.5 together. Direct traffic has 200 MiB down
  // and 50 up, 250 together. The page's cards are compared with these sums.
  store.recordSnapshot(reading("run", 2LL << 30, 1LL << 30, 200LL << 20), identities);
  // As the recorder does after a recording with new traffic.
  trafficRevisionProvider(container).setValue(trafficRevisionProvider(container).value() + 1);
}

// The core lists no connections here; the figures come from the usage store, which is filled
// before the page is built. U+2066 and U+2069 around each figure isolate its direction, so that
// number and unit keep their order in right-to-left text.
TEST_F(TrafficScreensTest, TrafficPageShowsTheRecordAndResetsTheRanking) {
  ASSERT_NO_FATAL_FAILURE(startCore(0));
  recordTraffic(*m_container);
  show<TrafficScreen>();
  EXPECT_EQ(find<DesktopToolbar>(QStringLiteral("traffic-toolbar"))->title(), QStringLiteral("Traffic"));
  EXPECT_EQ(text(QStringLiteral("traffic-card-month-title")), QStringLiteral("This month"));
  EXPECT_EQ(text(QStringLiteral("traffic-card-month-proxy")), QStringLiteral("\u20664.50 GB\u2069"));
  EXPECT_EQ(text(QStringLiteral("traffic-card-month-local")), QStringLiteral("\u2066250.0 MB\u2069"));
  EXPECT_EQ(text(QStringLiteral("traffic-card-download-today-value")), QStringLiteral("\u20663.00 GB\u2069"));
  EXPECT_EQ(text(QStringLiteral("traffic-card-upload-today-value")), QStringLiteral("\u20661.50 GB\u2069"));
  // The busiest day counts proxied traffic in both directions. With the 250 MB of direct traffic
  // it would be above 4.50 GB.
  EXPECT_EQ(text(QStringLiteral("traffic-peak")), QStringLiteral("\u20664.50 GB\u2069"));
  EXPECT_FALSE(find(QStringLiteral("traffic-legacy"))->isVisible());
  // A ranking row is named by the node's name in lower case, so "Tokyo 03" is looked up as "tokyo
  // 03".
  ASSERT_NE(find(QStringLiteral("node-ranking-tokyo 03")), nullptr);
  ASSERT_NE(find(QStringLiteral("node-ranking-frankfurt")), nullptr);

  auto *tabs = find<QTabWidget>(QStringLiteral("traffic-tabs"));
  // The ranking is on the second tab, which has to be in front before its button can be clicked.
  tabs->setCurrentIndex(1);
  settle();
  click(QStringLiteral("reset-node-ranking"));
  answer(QStringLiteral("reset-node-ranking-cancel"));
  EXPECT_NE(find(QStringLiteral("node-ranking-tokyo 03")), nullptr);
  click(QStringLiteral("reset-node-ranking"));
  answer(QStringLiteral("reset-node-ranking-confirm"));
  settle();
  EXPECT_EQ(find(QStringLiteral("node-ranking-tokyo 03")), nullptr);
  EXPECT_TRUE(find(QStringLiteral("traffic-ranking-empty"))->isVisible());
  // With an empty ranking there is nothing left to reset, so the button is off.
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("reset-node-ranking"))->isEnabled());
  // The history stays.
  EXPECT_EQ(text(QStringLiteral("traffic-card-month-proxy")), QStringLiteral("\u20664.50 GB\u2069"));
}

// A reset the store cannot write (the disk is full): the failure's text in
// the message bar, the ranking as it was, and the reset button ready for
// another try.
TEST_F(TrafficScreensTest, AResetThatCannotBeWrittenIsToldAndKeepsTheRanking) {
  // Goes through a failed reset and then a good one on the same page, so it also shows that the
  // failure leaves nothing behind that blocks the retry.
  ASSERT_NO_FATAL_FAILURE(startCore(0));
  recordTraffic(*m_container);
  show<TrafficScreen>();
  find<QTabWidget>(QStringLiteral("traffic-tabs"))->setCurrentIndex(1);
  settle();
  click(QStringLiteral("reset-node-ranking"));
  {
    // No file of this process may grow while the reset writes: the store's
    // write fails as on a full disk, its reads still work.
    test::FileSizeLimit full;
    answer(QStringLiteral("reset-node-ranking-confirm"));
    // Waits for the message inside the block, so the write is attempted while the limit still
    // holds. The limit ends with the block, and the second try can write again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TransientMessage::current(m_root.get()).isEmpty(); }, test::kEventWaitMs));
  }
  const QString told = TransientMessage::current(m_root.get());
  EXPECT_TRUE(told.startsWith(QStringLiteral("Not saved (settings)"))) << told.toStdString();
  // The user should read a sentence about saving, not the name of an error type.
  EXPECT_FALSE(told.contains(QStringLiteral("Exception"))) << told.toStdString();
  settle();
  EXPECT_NE(find(QStringLiteral("node-ranking-tokyo 03")), nullptr);
  EXPECT_NE(find(QStringLiteral("node-ranking-frankfurt")), nullptr);
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("reset-node-ranking"))->isEnabled()) << "ready for another try";
  // The next try goes through.
  click(QStringLiteral("reset-node-ranking"));
  answer(QStringLiteral("reset-node-ranking-confirm"));
  settle();
  EXPECT_EQ(find(QStringLiteral("node-ranking-tokyo 03")), nullptr);
}

// When the desktop asks for reduced animations, the day bars and the ranking
// bars stand at their full size at once instead of growing.
TEST_F(TrafficScreensTest, ReducedAnimationsDrawTheBarsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(startCore(0));
  // Set before the page is built, so that the bars never start to grow. The setting is shared by
  // the whole process; the guard below resets it however the test ends, also after a failed
  // assertion.
  setAnimationsReduced(true);
  struct Restore {
    ~Restore() { setAnimationsReduced(false); }
  } restore;
  recordTraffic(*m_container);
  show<TrafficScreen>();
  // Each colour channel may differ by up to 11 of 255, which allows for blending when the bar is
  // drawn: a red of 34 accepts 23 to 45.
  const auto near = [](const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
  };

  auto *chart = find<TrafficBarChart>(QStringLiteral("traffic-bar-chart"));
  ASSERT_NE(chart, nullptr);
  // The chart itself is still set to animate, so the full bars seen below are due to the
  // reduced-animations setting and not to a chart without animation.
  EXPECT_TRUE(chart->isAnimated());
  QRectF tallest;
  // Traffic was recorded on one day, so the tallest of the seven bars is that day's. barRect()
  // gives the place where the bar should stand and the picture shows what was painted there.
  for (int i = 0; i < 7; ++i) {
    if (chart->barRect(i).height() > tallest.height()) {
      tallest = chart->barRect(i);
    }
  }
  // With more than 20 pixels of height, a point a tenth of the way down is at least two pixels
  // inside the bar. Upload is 1.5 of 4.5 GB, a third of the bar, so that point lies in the upload
  // part.
  ASSERT_GT(tallest.height(), 20);
  const QImage bars = chart->grab().toImage();
  // The top of the tallest bar is its upload part, in green.
  const QPoint top(qRound(tallest.center().x()), qRound(tallest.top() + tallest.height() * 0.1));
  EXPECT_TRUE(near(bars.pixelColor(top), QColor(0x22, 0xC5, 0x5E))) << bars.pixelColor(top).name().toStdString();

  find<QTabWidget>(QStringLiteral("traffic-tabs"))->setCurrentIndex(1);
  settle();
  auto *first = find<QWidget>(QStringLiteral("traffic-ranking-bar"));
  ASSERT_NE(first, nullptr);
  ASSERT_DOUBLE_EQ(first->property("fraction").toDouble(), 1.0);
  ASSERT_GT(first->width(), 40);
  const QImage ranking = first->grab().toImage();
  // The first row has the fraction 1.0, so its bar fills the width. A point near the far end has
  // the bar's colour only if the bar is already at full length: at a width of 200 it is x = 189.
  const QPoint end(qRound(first->width() * 0.95) - 1, first->height() / 2);
  EXPECT_TRUE(near(ranking.pixelColor(end), QColor(0x60A5FA))) << ranking.pixelColor(end).name().toStdString();
}

// A store without records must give "0 B" in each figure, a ranking that explains itself, and no
// reset on offer.
TEST_F(TrafficScreensTest, EmptyTrafficPage) {
  ASSERT_NO_FATAL_FAILURE(startCore(0));
  show<TrafficScreen>();
  for (const char *name : {"traffic-card-month-local", "traffic-card-month-proxy", "traffic-card-total-local",
                           "traffic-card-total-proxy", "traffic-card-download-today-value",
                           "traffic-card-upload-today-value"}) {
    EXPECT_EQ(text(QString::fromLatin1(name)), QStringLiteral("\u20660 B\u2069")) << name;
  }
  EXPECT_EQ(text(QStringLiteral("traffic-peak")), QStringLiteral("\u20660 B\u2069"));
  EXPECT_EQ(text(QStringLiteral("traffic-total")), QStringLiteral("\u20660 B\u2069"));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("reset-node-ranking"))->isEnabled());
  EXPECT_EQ(text(QStringLiteral("traffic-ranking-empty")),
            QStringLiteral("Actual exit-node usage will appear after transferring proxy traffic."));
}

// Pictures of both pages for a look: ZARV_SHOTS_DIR=<folder>.
TEST_F(TrafficScreensTest, Screenshots) {
  // Makes pictures and checks nothing about their content, so it is skipped unless a folder is
  // given.
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  QDir().mkpath(folder);
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  ASSERT_NO_FATAL_FAILURE(startCore(2000));
  auto shoot = [&](const QString &name) {
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    // Real time has to pass here, because the bars' growth does not follow the fake clock that
    // drives the poll.
    QTest::qWait(800); // the bars grow
    settle();
    m_root->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
  };
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    // The filter lives in the container and outlasts a screen, so it is cleared for each language.
    // The list of 2000 is scripted again as well, because the round before ended with an empty
    // one.
    connectionsFilterProvider(*m_container).setValue({});
    ASSERT_NO_FATAL_FAILURE(rescript(
        {{"generatedConnections", {{"count", 2000}, {"chains", {{"node-a", "Proxy"}, {"DIRECT"}, {"REJECT"}}}}}}));
    show<ConnectionsScreen>(code);
    tick();
    shoot(QStringLiteral("connections-2000-") + code);
    ASSERT_NO_FATAL_FAILURE(rescript({{"generatedConnections", {{"count", 0}}}}));
    tick();
    shoot(QStringLiteral("connections-0-") + code);
    show<TrafficScreen>(code);
    shoot(QStringLiteral("traffic-0-") + code);
  }
  // The order of the three loops matters: the traffic page is pictured empty in the first, and
  // traffic is recorded only before the last, since it stays in the store from then on.
  m_coreUp = false;
  connectionsPollingProvider(*m_container).coreStateChanged();
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    show<ConnectionsScreen>(code);
    tick();
    shoot(QStringLiteral("connections-not-connected-") + code);
  }
  m_coreUp = true;
  recordTraffic(*m_container);
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    show<TrafficScreen>(code);
    shoot(QStringLiteral("traffic-data-") + code);
    find<QTabWidget>(QStringLiteral("traffic-tabs"))->setCurrentIndex(1);
    shoot(QStringLiteral("traffic-ranking-") + code);
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// The chart's figures carry their unit: "GB" at the foot of the figures'
// column, on the axis side in either direction.
TEST(TrafficBarChartView, TheAxisNamesItsUnit) {
  EXPECT_EQ(trafficChartAxisUnit(), QStringLiteral("GB"));
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    // The chart is never shown; it is drawn straight into an image, so the test looks at the
    // pixels themselves in both layout directions.
    TrafficBarChart chart;
    chart.setLayoutDirection(direction);
    TrafficTimeline timeline;
    for (int day = 1; day <= 7; ++day) {
      timeline.points.append({QStringLiteral("2026-03-0%1").arg(day), 0.01 * day, 0.02 * day});
    }
    chart.setTimeline(timeline);
    chart.resize(600, 200);
    QImage image(chart.size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    chart.render(&image);
    const int bottom = qRound(chart.barRect(0).bottom());
    // Below the "0.0" of the lowest grid line.
    const QRect foot = direction == Qt::LeftToRight ? QRect(0, bottom + 9, 26, 12) : QRect(600 - 34, bottom + 9, 30, 12);
    // Taken near the top in the middle, away from the figures, so the comparison uses the
    // background the chart painted and not the black the image was filled with.
    const int background = qGray(image.pixel(300, 2));
    // Counts the pixels that stand out from the background by more than 50 grey levels. The text
    // is not read; more than ten such pixels in that small area show that something is written
    // there.
    int ink = 0;
    for (int y = foot.top(); y <= foot.bottom(); ++y) {
      for (int x = foot.left(); x <= foot.right(); ++x) {
        ink += std::abs(qGray(image.pixel(x, y)) - background) > 50 ? 1 : 0;
      }
    }
    EXPECT_GT(ink, 10) << "no unit at the foot of the axis";
  }
}

// The protocol column holds the widest kind whole, with the cell's padding,
// also where its title is shorter than the kinds (Chinese "协议").
TEST(ConnectionsTableColumnsTest, TheProtocolColumnHoldsUdpWhole) {
  ConnectionsTableModel model;
  model.setTexts({QStringLiteral("进程"), QStringLiteral("PID"), QStringLiteral("目标"), QStringLiteral("目标 IP"),
                  QStringLiteral("规则"), QStringLiteral("节点"), QStringLiteral("协议"), QStringLiteral("下载"),
                  QStringLiteral("上传"), QStringLiteral("时长"), QString()},
                 QStringLiteral("已拦截"));
  ConnectionsTableView view(&model, {});
  // The cell cuts a text whose exact advance passes its room.
  const QFontMetricsF protocol(AppTheme::uiFont(12.5));
  for (const char *kind : {"TCP", "UDP"}) {
    // Text widths are fractions and columns are whole pixels, so the advance is rounded up before
    // the padding of 16 is added: a text 24.3 wide needs 25 + 16 = 41.
    EXPECT_GE(view.neededWidth(ConnectionsTableModel::protocol),
              std::ceil(protocol.horizontalAdvance(QString::fromLatin1(kind))) + 16)
        << kind;
  }
}

// A view too narrow for every column leaves out whole columns, the least
// needed first: exactly as many as its width cannot hold, always in the same
// order, and never the process or the target.
TEST(ConnectionsTableColumnsTest, WholeColumnsGiveWayInTheirOrder) {
  using Model = ConnectionsTableModel;
  Model model;
  model.setTexts({QStringLiteral("Process"), QStringLiteral("PID"), QStringLiteral("Target"), QStringLiteral("Target IP"),
                  QStringLiteral("Rule"), QStringLiteral("Node"), QStringLiteral("Protocol"), QStringLiteral("Download"),
                  QStringLiteral("Upload"), QStringLiteral("Duration"), QString()},
                 QStringLiteral("Blocked"));
  ConnectionsTableView view(&model, {});
  view.resize(1600, 300);
  view.show();
  // Sets the width of the viewport, which is what the columns share, by adding whatever the view
  // has around it. With a view of 1600 and a viewport of 1598, asking for 900 resizes the view to
  // 902.
  const auto viewportWidth = [&view](int width) {
    view.resize(width + view.width() - view.viewport()->width(), 300);
    QCoreApplication::processEvents();
    ASSERT_EQ(view.viewport()->width(), width);
  };
  // The order in which columns give way. A column not listed here, such as the process or the
  // target, must stay visible at every width tested.
  const int order[] = {Model::pid,  Model::targetIp, Model::protocol, Model::duration,
                       Model::rule, Model::upload,   Model::node,     Model::download};
  // Expects exactly the first `gone` entries of the order to be hidden: for 2 that is the PID and
  // the target IP. The columns that stay must keep their needed width, and with nothing to scroll
  // sideways none of them is cut off.
  const auto expectGone = [&](int gone, int width) {
    SCOPED_TRACE(testing::Message() << gone << " gone at " << width);
    for (int c = 0; c < Model::columnCount_; ++c) {
      const bool expected = std::find(order, order + gone, c) != order + gone;
      EXPECT_EQ(view.isColumnHidden(c), expected) << "column " << c;
      if (!expected) {
        EXPECT_GE(view.columnWidth(c), view.neededWidth(c)) << "column " << c;
      }
    }
    EXPECT_EQ(view.horizontalScrollBar()->maximum(), 0);
  };
  int room = 0;
  for (int c = 0; c < Model::columnCount_; ++c) {
    room += view.neededWidth(c);
  }
  // Tests both sides of each limit. If the columns need 1000 and the PID takes 50 of it, then all
  // stand at 1000, the PID is gone at 999, and the next round starts at 950 with the rest just
  // fitting. After the eighth no column may give way, so the narrower check is left out there.
  for (int gone = 0; gone <= 8; ++gone) {
    // Just enough for the columns left, and one pixel less.
    ASSERT_NO_FATAL_FAILURE(viewportWidth(room));
    expectGone(gone, room);
    if (gone < 8) {
      ASSERT_NO_FATAL_FAILURE(viewportWidth(room - 1));
      expectGone(gone + 1, room - 1);
      room -= view.neededWidth(order[gone]);
    }
  }
}

} // namespace
