// The connections monitor's logic without widgets: filter, counts, CSV text,
// row view, sort and the table model's in-place updates; the poll, its error
// state and recovery, and closing connections against the stand-in core.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "features/traffic/providers/connection_row_view.h"
#include "features/traffic/providers/connections_filter.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/providers/filtered_connections_notifier.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/mihomo_controller_api.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/mihomo_standin_env.h"
#include "support/standin_process_scanner.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace zarv {
namespace {

const QString kDash = QStringLiteral("\u2014");

Connection make(const QString &id, const QString &outbound, std::function<void(Connection &)> edit = {}) {
  Connection c;
  c.id = id;
  if (!outbound.isEmpty()) {
    c.chains = {outbound, QStringLiteral("Proxy")};
  }
  c.start = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
  if (edit) {
    edit(c);
  }
  return c;
}

QStringList ids(const QList<Connection> &list) {
  QStringList out;
  for (const Connection &c : list) {
    out.append(c.id);
  }
  return out;
}

QStringList modelIds(const ConnectionsTableModel &model) {
  QStringList out;
  for (int r = 0; r < model.rowCount(); ++r) {
    out.append(model.connectionAt(r).id);
  }
  return out;
}

TEST(ConnectionsFilter, RouteAndSearch) {
  const QList<Connection> list = {
      make("p1", "Node A", [](Connection &c) { c.pid = 1234; c.host = QStringLiteral("Video.Example.com"); }),
      make("p2", "node-b", [](Connection &c) { c.pid = 12345; c.destinationIP = QStringLiteral("203.0.113.9"); }),
      make("d1", "direct", [](Connection &c) { c.process = QStringLiteral("Firefox"); c.destinationPort = QStringLiteral("1234"); }),
      make("r1", "REJECT", [](Connection &c) { c.rulePayload = QStringLiteral("ads.example"); c.rule = QStringLiteral("GeoSite"); }),
      make("n1", QString(), [](Connection &c) { c.processPath = QStringLiteral("/opt/video/bin"); }),
  };
  struct Case {
    const char *query;
    ConnectionFilter route;
    QStringList expected;
  };
  const Case cases[] = {
      {"", ConnectionFilter::all, {"p1", "p2", "d1", "r1", "n1"}},
      {"", ConnectionFilter::proxy, {"p1", "p2"}},
      {"", ConnectionFilter::direct, {"d1"}},
      {"", ConnectionFilter::reject, {"r1"}},
      {"1234", ConnectionFilter::all, {"p1"}},  // pid whole only; the port is not searched
      {"123", ConnectionFilter::all, {}},       // no pid prefix match
      {"  VIDEO  ", ConnectionFilter::all, {"p1"}}, // trimmed, case ignored; the path is not searched
      {"203.0.113", ConnectionFilter::all, {"p2"}},
      {"fire", ConnectionFilter::all, {"d1"}},
      {"ads", ConnectionFilter::all, {"r1"}},  // the rule value, not its kind
      {"geosite", ConnectionFilter::all, {}},
      {"example", ConnectionFilter::proxy, {"p1"}},
      {"node", ConnectionFilter::all, {}}, // the outbound is not searched
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    const ConnectionsFilter filter = ConnectionsFilter().copyWith(QString::fromLatin1(c.query), c.route);
    EXPECT_EQ(ids(filterConnections(list, filter)), c.expected);
  }
  // copyWith keeps what it is not given.
  const ConnectionsFilter f = ConnectionsFilter().copyWith(QStringLiteral("x"), ConnectionFilter::direct);
  EXPECT_EQ(f.copyWith(std::nullopt, ConnectionFilter::proxy).query, QStringLiteral("x"));
  EXPECT_EQ(f.copyWith(QStringLiteral("y")).routeFilter, ConnectionFilter::direct);

  // Counts over the whole list: the chainless one adds to the total only.
  EXPECT_EQ(countConnections(list), (ConnectionCounts{5, 2, 1, 1}));
  EXPECT_EQ(countConnections({}), ConnectionCounts{});
}

TEST(ConnectionsCsv, ByteForByteWithQuotesDashesAndFormulaGuard) {
  const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(10, 1, 30, 900), Qt::UTC);
  const QList<Connection> list = {
      make("a", "Tokyo 03", [](Connection &c) {
        c.process = QStringLiteral("my \"app\"");
        c.pid = 4321;
        c.host = QStringLiteral("example.com");
        c.destinationPort = QStringLiteral("443");
        c.destinationIP = QStringLiteral("2001:db8::1");
        c.rule = QStringLiteral("DomainSuffix");
        c.network = QStringLiteral("tcp");
        c.download = 2048;
        c.upload = 512;
        c.start = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC); // 90.9 s ago
      }),
      make("b", QString(), [now](Connection &c) {
        c.process = QStringLiteral("=HYPERLINK(\"http://x\")");
        c.rule = QStringLiteral("+cmd");
        c.network = QStringLiteral("udp");
        c.destinationIP = QStringLiteral("198.51.100.7");
        c.start = now;
      }),
      make("c", "@evil", [now](Connection &c) {
        c.process = QStringLiteral("-2+3");
        c.host = QStringLiteral("h.test");
        c.rule = QStringLiteral("Match");
        c.start = now.addSecs(-3600);
      }),
  };
  const QString expected = QStringLiteral(
      "Process,PID,Target,Target IP,Rule,Outbound,Network,Download,Upload,Duration\n"
      "\"my \"\"app\"\"\",4321,\"example.com:443\",\"[2001:db8::1]:443\",\"DomainSuffix\",\"Tokyo 03\",\"tcp\",2048,512,90\n"
      "\"'=HYPERLINK(\"\"http://x\"\")\",0,\"\u2014\",\"198.51.100.7\",\"'+cmd\",\"\u2014\",\"udp\",0,0,0\n"
      "\"'-2+3\",0,\"h.test\",\"\u2014\",\"Match\",\"'@evil\",\"tcp\",0,0,3600\n");
  EXPECT_EQ(connectionsCsv(list, now).toUtf8(), expected.toUtf8());
  EXPECT_EQ(connectionsCsv({}, now), QStringLiteral("Process,PID,Target,Target IP,Rule,Outbound,Network,Download,Upload,Duration\n"));
}

TEST(ConnectionRowView, CellsOfEachKindOfConnection) {
  const QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(11, 2, 3), Qt::UTC);
  using namespace connection_colors;
  const ConnectionRowView chainless = connectionRowView(make("x", QString()), nullptr, now, QStringLiteral("Blocked"));
  EXPECT_EQ(chainless.outbound, kDash);
  EXPECT_EQ(chainless.rule, kDash);
  EXPECT_EQ(chainless.ruleColor, accent);
  EXPECT_FALSE(chainless.rejected);
  EXPECT_EQ(chainless.duration, QStringLiteral("01:02:03"));
  EXPECT_EQ(chainless.download, QStringLiteral("\u20660 B\u2069")); // one left-to-right run
  EXPECT_EQ(chainless.process, kDash);
  EXPECT_EQ(chainless.pid, kDash);
  EXPECT_EQ(chainless.pidColor, dim);

  const ConnectionRowView rejected = connectionRowView(
      make("r", "reject", [](Connection &c) { c.download = 5000000; c.pid = 7; }), nullptr, now, QStringLiteral("Blocked"));
  EXPECT_TRUE(rejected.rejected);
  EXPECT_EQ(rejected.download, kDash);
  EXPECT_EQ(rejected.upload, kDash);
  EXPECT_EQ(rejected.duration, QStringLiteral("Blocked"));
  EXPECT_EQ(rejected.ruleColor, danger);
  EXPECT_EQ(rejected.outboundColor, danger);
  EXPECT_EQ(rejected.pid, QStringLiteral("7"));

  const ConnectionRowView direct = connectionRowView(make("d", "DIRECT"), nullptr, now, QString());
  EXPECT_EQ(direct.ruleColor, muted);
  EXPECT_EQ(direct.outboundColor, muted);

  // Exactly 1 MiB is grey, one byte more green; upload always grey.
  for (const auto &[bytes, color] : {std::pair{std::int64_t(1048576), muted}, std::pair{std::int64_t(1048577), success}}) {
    const ConnectionRowView row =
        connectionRowView(make("b", "Node", [bytes](Connection &c) { c.download = bytes; c.upload = bytes; c.pid = -1; }),
                          nullptr, now, QString());
    EXPECT_EQ(row.downloadColor, color) << bytes;
    EXPECT_EQ(row.uploadColor, muted);
    EXPECT_EQ(row.pid, kDash);
  }
  // Hours are not wrapped; a start in the future reads zero.
  EXPECT_EQ(connectionDurationText(100 * 3600 + 61), QStringLiteral("100:01:01"));
  EXPECT_EQ(connectionDurationText(-5), QStringLiteral("00:00:00"));

  // A process given only by its path borrows the icon of the installed
  // application with that executable, unless it has its own.
  InstalledApp app;
  app.name = QStringLiteral("Curl");
  app.execPath = QStringLiteral("/usr/bin/curl");
  app.iconPath = QStringLiteral("/icons/curl.png");
  InstalledApp byName;
  byName.name = QStringLiteral("Tool");
  byName.processName = QStringLiteral("Tool.EXE");
  byName.iconPath = QStringLiteral("/icons/tool.png");
  const InstalledAppLookup lookup({app, byName});
  const Connection pathOnly = Connection::fromJson({{"id", "p"}, {"metadata", {{"process", "/usr/bin/curl"}}}});
  EXPECT_EQ(pathOnly.process, QStringLiteral("curl"));
  ASSERT_NE(lookup.find(pathOnly), nullptr);
  EXPECT_EQ(connectionRowView(pathOnly, lookup.find(pathOnly), now, QString()).iconPath, QStringLiteral("/icons/curl.png"));
  const Connection own = pathOnly.copyWithProcess(QStringLiteral("/own.png"));
  EXPECT_EQ(connectionRowView(own, lookup.find(own), now, QString()).iconPath, QStringLiteral("/own.png"));
  const Connection tool = make("t", "DIRECT", [](Connection &c) { c.process = QStringLiteral("tool"); });
  ASSERT_NE(lookup.find(tool), nullptr);
  EXPECT_EQ(lookup.find(tool)->name, QStringLiteral("Tool"));
  EXPECT_EQ(InstalledAppLookup().find(tool), nullptr);
}

TEST(ConnectionsTableModel, SortsByTrafficWithIdsBreakingTies) {
  ConnectionsTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QList<Connection> list = {
      make("c", "N", [](Connection &c) { c.download = 10; c.upload = 3; }),
      make("b", "N", [](Connection &c) { c.download = 20; c.upload = 1; }),
      make("a", "N", [](Connection &c) { c.download = 10; c.upload = 2; }),
  };
  const QDateTime now = QDateTime::currentDateTimeUtc();
  model.setConnections(list, now);
  EXPECT_EQ(modelIds(model), (QStringList{"c", "b", "a"})); // unsorted: the given order
  model.sortBy(ConnectionSortColumn::download);
  EXPECT_EQ(modelIds(model), (QStringList{"b", "a", "c"}));
  EXPECT_FALSE(model.ascending());
  model.sortBy(ConnectionSortColumn::download);
  EXPECT_EQ(modelIds(model), (QStringList{"a", "c", "b"})); // equal values by id in both directions
  EXPECT_TRUE(model.ascending());
  EXPECT_EQ(model.headerData(ConnectionsTableModel::download, Qt::Horizontal, ConnectionsTableModel::SortIndicatorRole), 1);
  model.sortBy(ConnectionSortColumn::upload);
  EXPECT_EQ(modelIds(model), (QStringList{"c", "a", "b"}));
  EXPECT_FALSE(model.ascending());
  EXPECT_EQ(model.headerData(ConnectionsTableModel::download, Qt::Horizontal, ConnectionsTableModel::SortIndicatorRole), 0);
  // The sort stays for the next lists.
  model.setConnections({list[0], list[1], list[2], make("d", "N", [](Connection &c) { c.upload = 9; })}, now);
  EXPECT_EQ(modelIds(model), (QStringList{"d", "c", "a", "b"}));
}

TEST(ConnectionsTableModel, NewListsAreMergedInPlace) {
  ConnectionsTableModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  auto list = [](std::initializer_list<const char *> names, std::int64_t bytes = 0) {
    QList<Connection> out;
    for (const char *name : names) {
      out.append(make(QString::fromLatin1(name), QStringLiteral("N"), [bytes](Connection &c) { c.download = bytes; }));
    }
    return out;
  };
  model.setConnections(list({"a", "b", "c", "d"}), now);
  EXPECT_EQ(inserted.size(), 1);
  QPersistentModelIndex c(model.index(2, 0));
  model.setConnections(list({"a", "c", "e", "d", "f"}, 7), now);
  EXPECT_EQ(modelIds(model), (QStringList{"a", "c", "e", "d", "f"}));
  EXPECT_EQ(removed.size(), 1);  // b
  EXPECT_EQ(inserted.size(), 3); // e, f
  EXPECT_EQ(c.row(), 1);
  EXPECT_EQ(model.connectionAt(0).download, 7);
  EXPECT_GE(changed.size(), 1);
  // The same connections in another order move, they are not made anew.
  model.setConnections(list({"f", "d", "e", "c", "a"}), now);
  EXPECT_EQ(modelIds(model), (QStringList{"f", "d", "e", "c", "a"}));
  EXPECT_EQ(c.row(), 3);
  EXPECT_EQ(inserted.size(), 3);
  model.setConnections({}, now);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_FALSE(c.isValid());
  EXPECT_EQ(resets.size(), 0);
  // Ids that do not tell the rows apart cannot be merged: the rows are made anew.
  model.setConnections(list({"", ""}), now);
  EXPECT_EQ(model.rowCount(), 2);
  EXPECT_EQ(resets.size(), 1);
}

// Before the user connects nothing is asked of the controller and the state
// is the calm "not connected", never the error of a core that stopped
// answering; that error is kept for a running core.
TEST(ConnectionsPollerCoreState, NotConnectedUntilTheCoreRunsAndErrorsOnlyWhileItRuns) {
  FakeClock clock;
  ValueNotifier<bool> paused{false};
  bool running = false;
  int fetches = 0;
  bool failing = true;
  ConnectionsPoller poller(
      [&]() -> QCoro::Task<ConnectionsSnapshot> {
        ++fetches;
        if (failing) {
          throw StateError(QStringLiteral("connection refused"));
        }
        ConnectionsSnapshot snapshot;
        snapshot.downloadTotal = 42;
        co_return snapshot;
      },
      paused, clock, [&] { return running; });
  const auto settle = [&] { QTest::qWait(0); };
  poller.start();
  settle();
  for (int i = 0; i < 5; ++i) {
    clock.advance(ConnectionsPoller::kPeriod);
    settle();
  }
  EXPECT_EQ(poller.phase(), ConnectionsPoller::Phase::notConnected);
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(poller.errorText().isEmpty());

  // The core comes up: it is asked at once, and only three misses in a row
  // while it runs make the error.
  running = true;
  poller.coreStateChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fetches == 1 && !poller.isFetching(); }, test::kEventWaitMs));
  EXPECT_NE(poller.phase(), ConnectionsPoller::Phase::notConnected);
  EXPECT_NE(poller.phase(), ConnectionsPoller::Phase::error);
  for (int i = 0; i < 2; ++i) {
    clock.advance(ConnectionsPoller::kPeriod);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !poller.isFetching(); }, test::kEventWaitMs));
  }
  EXPECT_EQ(poller.phase(), ConnectionsPoller::Phase::error);
  EXPECT_EQ(poller.errorText(), QStringLiteral("Bad state: connection refused"));

  // Stopping the core: calm again at once, the error forgotten.
  running = false;
  poller.coreStateChanged();
  EXPECT_EQ(poller.phase(), ConnectionsPoller::Phase::notConnected);
  EXPECT_TRUE(poller.errorText().isEmpty());

  // And a running core that answers shows its list.
  failing = false;
  running = true;
  poller.coreStateChanged();
  ASSERT_TRUE(QTest::qWaitFor([&] { return poller.phase() == ConnectionsPoller::Phase::data; }, test::kEventWaitMs));
  EXPECT_EQ(poller.snapshot().downloadTotal, 42);
}

// The poll against the stand-in core, with time moved by hand.
class ConnectionsPollerTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_env.scenario() = {{"generatedConnections", {{"count", 5}, {"chains", {{"node-a", "Proxy"}, {"DIRECT"}}}, {"growBytes", 10}}}};
    ASSERT_TRUE(m_env.startAndWaitReady());
    m_api = std::make_unique<MihomoControllerApi>(m_env.controllerPort(), m_env.secret());
    m_service = std::make_unique<ConnectionsService>(*m_api, m_scanner, m_clock);
    m_poller = std::make_unique<ConnectionsPoller>([this] { return m_service->fetchSnapshot(); }, m_paused, m_clock);
  }
  void TearDown() override {
    m_poller.reset();
    m_env.stop();
  }
  // Waits until the running fetch is over.
  void settle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !m_poller->isFetching(); }, test::kEventWaitMs)); }
  void tick() {
    m_clock.advance(ConnectionsPoller::kPeriod);
    settle();
  }
  std::int64_t firstDownload() const { return m_poller->snapshot().connections.value(0).download; }
  // The stand-in reads its scenario again on a configuration reload.
  void rescript(OrderedJson scenario) {
    m_env.scenario() = std::move(scenario);
    test::writeStandinScenario(m_env.scenarioPath(), m_env.scenario());
    const OrderedJson body = {{"path", m_env.configPath().toStdString()}};
    ASSERT_EQ(m_env.request("PUT", "/configs?force=true", QByteArray::fromStdString(body.dump())).status / 100, 2);
  }

  test::MihomoStandinEnv m_env;
  test::StandinProcessScanner m_scanner;
  FakeClock m_clock;
  ValueNotifier<bool> m_paused{false};
  std::unique_ptr<MihomoControllerApi> m_api;
  std::unique_ptr<ConnectionsService> m_service;
  std::unique_ptr<ConnectionsPoller> m_poller;
};

TEST_F(ConnectionsPollerTest, PollsEverySecondSkipsWhilePausedAndFiltersTheList) {
  ConnectionsFilterNotifier filter;
  FilteredConnectionsNotifier filtered(*m_poller, filter);
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::loading);
  m_poller->start();
  settle();
  ASSERT_EQ(m_poller->phase(), ConnectionsPoller::Phase::data);
  ASSERT_EQ(m_poller->snapshot().connections.size(), 5);
  EXPECT_EQ(filtered.counts(), (ConnectionCounts{5, 3, 2, 0}));
  const std::int64_t first = firstDownload();
  // Not before the second is over.
  m_clock.advance(std::chrono::milliseconds(999));
  settle();
  EXPECT_EQ(firstDownload(), first);
  m_clock.advance(std::chrono::milliseconds(1));
  settle();
  EXPECT_EQ(firstDownload(), first + 10);

  m_paused.setValue(true);
  tick();
  tick();
  EXPECT_EQ(firstDownload(), first + 10); // the rows stay as they were
  m_paused.setValue(false);
  tick();
  EXPECT_EQ(firstDownload(), first + 20);

  filter.setValue(filter.value().copyWith(std::nullopt, ConnectionFilter::direct));
  EXPECT_EQ(filtered.connections().size(), 2);
  EXPECT_EQ(filtered.counts().total, 5); // counts never follow the filter
}

TEST_F(ConnectionsPollerTest, ThreeFailedPollsShowTheErrorAndAnAnswerRecovers) {
  m_poller->start();
  settle();
  ASSERT_EQ(m_poller->snapshot().connections.size(), 5);
  OrderedJson failing = m_env.scenario();
  failing["responses"] = {{"GET /connections", {{"status", 500}, {"body", {{"message", "core broke"}}}}}};
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  tick();
  tick();
  // Two failures keep the last list on screen.
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::data);
  EXPECT_EQ(m_poller->snapshot().connections.size(), 5);
  EXPECT_EQ(m_poller->consecutiveFailures(), 2);
  tick();
  // The third is not an empty success: the error state with the reason.
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::error);
  EXPECT_TRUE(m_poller->snapshot().connections.isEmpty());
  EXPECT_TRUE(m_poller->errorText().contains(QStringLiteral("500"))) << m_poller->errorText().toStdString();
  failing.erase("responses");
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  tick();
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::data);
  EXPECT_EQ(m_poller->snapshot().connections.size(), 5);
  EXPECT_EQ(m_poller->consecutiveFailures(), 0);

  // A core that is gone altogether: the same.
  m_env.stop();
  for (int i = 0; i < 3; ++i) {
    tick();
  }
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::error);
  EXPECT_FALSE(m_poller->errorText().isEmpty());
}

TEST_F(ConnectionsPollerTest, ClosingOneAndAllReachesTheCore) {
  m_poller->start();
  settle();
  // A record without an id closes nothing (its path would be the one that
  // closes them all).
  for (const char *id : {"", " "}) {
    EXPECT_THROW(waitForTask(m_service->close(QString::fromLatin1(id))), ArgumentError);
  }
  tick();
  EXPECT_EQ(m_poller->snapshot().connections.size(), 5);
  waitForTask(m_service->close(QStringLiteral("gen-2")));
  tick();
  EXPECT_EQ(ids(m_poller->snapshot().connections), (QStringList{"gen-1", "gen-3", "gen-4", "gen-5"}));
  waitForTask(m_service->closeAll());
  // A restart fetches at once, without waiting for the second.
  m_poller->restart();
  settle();
  EXPECT_TRUE(m_poller->snapshot().connections.isEmpty());
  EXPECT_EQ(m_poller->phase(), ConnectionsPoller::Phase::data);
  // What the core itself lists now.
  const OrderedJson listed = m_env.requestJson("GET", "/connections");
  ASSERT_TRUE(listed.contains("connections"));
  EXPECT_TRUE(listed["connections"].empty());

  // A failing close reaches the caller.
  OrderedJson failing = m_env.scenario();
  failing["responses"] = {{"DELETE /connections", {{"status", 500}, {"body", {{"message", "nope"}}}}}};
  ASSERT_NO_FATAL_FAILURE(rescript(failing));
  EXPECT_ANY_THROW(waitForTask(m_service->closeAll()));
}

} // namespace
} // namespace zarv
