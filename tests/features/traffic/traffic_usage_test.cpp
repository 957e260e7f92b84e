// The traffic usage record over scripted readings, its read views, and the
// recorder against the stand-in core.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "features/nodes/models/node.h"
#include "features/traffic/services/traffic_recorder.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "mihomo/mihomo_controller_api.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>
#include <vector>

namespace zarv {
namespace {

OrderedJson reading(const std::string &run, OrderedJson outbounds, int version = 1) {
  return {{"connections", OrderedJson::array()},
          {"zarvTraffic", {{"version", version}, {"session", run}, {"outbounds", std::move(outbounds)}}}};
}

OrderedJson counters(std::int64_t up, std::int64_t down) { return {{"upload", up}, {"download", down}}; }

class TrafficUsageTest : public ::testing::Test {
protected:
  TrafficUsageTest()
      : m_store(m_dir.path()), m_storage(m_store.openBox(QStringLiteral("settings"))),
        m_clock(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime).toUTC()), m_usage(m_storage, m_clock) {}

  OrderedJson record() const { return m_storage.read(setting::trafficUsageV2); }
  OrderedJson today() const { return record()["days"][TrafficUsageStore::dayKey(m_clock.nowUtc().toLocalTime().date()).toStdString()]; }

  QTemporaryDir m_dir;
  BoxStore m_store;
  AppStorage m_storage;
  FakeClock m_clock;
  TrafficUsageStore m_usage;
};

TEST_F(TrafficUsageTest, ReadingsOfOneRunANewRunAndRestartedCounters) {
  TrafficNodeIdentities ids;
  ids.insert(QStringLiteral("Node A"), {QStringLiteral("node:a"), QStringLiteral("Node A"), QStringLiteral("JP")});
  EXPECT_TRUE(m_usage.recordSnapshot(
      reading("run1", {{"DIRECT", counters(100, 900)}, {"Node A", counters(10, 40)}}), ids));
  EXPECT_EQ(today()["directUp"], 100);
  EXPECT_EQ(today()["directDown"], 900);
  EXPECT_EQ(today()["proxyUp"], 10);
  EXPECT_EQ(today()["proxyDown"], 40);
  EXPECT_EQ(record()["totalDirect"], 1000);
  EXPECT_EQ(record()["totalProxy"], 50);
  EXPECT_EQ(today()["nodes"]["node:a"], (OrderedJson{{"name", "Node A"}, {"up", 10}, {"down", 40}, {"country", "JP"}}));

  struct Step {
    const char *run;
    std::int64_t up, down;
    std::int64_t proxyUp, proxyDown; // today's totals afterwards
    bool changed;
  };
  const Step steps[] = {
      {"run1", 15, 40, 15, 40, true},  // +5 up
      {"run1", 15, 40, 15, 40, false}, // nothing new, "last" still rewritten
      {"run1", 3, 40, 18, 40, true},   // the upload counter restarted: +3
      {"run2", 3, 40, 21, 80, true},   // a new run counts in full
      {"run2", -7, 40, 21, 80, false}, // a negative counter counts as 0
  };
  for (const Step &s : steps) {
    EXPECT_EQ(m_usage.recordSnapshot(reading(s.run, {{"Node A", counters(s.up, s.down)}}), ids), s.changed) << s.run;
    EXPECT_EQ(today()["proxyUp"], s.proxyUp) << s.run << s.up;
    EXPECT_EQ(today()["proxyDown"], s.proxyDown) << s.run << s.up;
    EXPECT_EQ(record()["last"]["session"], s.run);
  }
}

TEST_F(TrafficUsageTest, RoutesAndIgnoredReadings) {
  EXPECT_TRUE(m_usage.recordSnapshot(reading("r", {{"direct", counters(1, 1)},
                                                   {" Direct ", counters(1, 1)},
                                                   {"REJECT", counters(5, 5)},
                                                   {"reject-drop", counters(5, 5)},
                                                   {"  ", counters(5, 5)},
                                                   {"Lost", counters(2, 3)}}),
                                     {}));
  EXPECT_EQ(today()["directUp"], 2);
  EXPECT_EQ(record()["totalProxy"], 5);
  EXPECT_EQ(today()["nodes"]["outbound:Lost"], (OrderedJson{{"name", "Lost"}, {"up", 2}, {"down", 3}}));
  EXPECT_EQ(record()["last"]["outbounds"].size(), 6u); // the ignored ones stay in "last"

  const OrderedJson before = record();
  const OrderedJson ignored[] = {reading("r", {{"X", counters(9, 9)}}, 2), reading("", {{"X", counters(9, 9)}}),
                                 {{"connections", OrderedJson::array()}}};
  for (const OrderedJson &answer : ignored) {
    EXPECT_FALSE(m_usage.recordSnapshot(answer, {}));
    EXPECT_EQ(record(), before);
  }
}

TEST_F(TrafficUsageTest, NamesHoldingNulAreLookedUpWhole) {
  // Two outbounds that agree up to the NUL: each keeps its own counters, and a
  // second reading of one run adds only what is new.
  const std::string withNul("Percent\0Nul", 11);
  const std::string prefix("Percent");
  m_usage.recordSnapshot(reading("r", {{withNul, counters(100, 0)}, {prefix, counters(0, 5)}}), {});
  m_usage.recordSnapshot(reading("r", {{withNul, counters(150, 0)}, {prefix, counters(0, 5)}}), {});
  EXPECT_EQ(today()["proxyUp"], 150);
  EXPECT_EQ(today()["proxyDown"], 5);
  EXPECT_EQ(today()["nodes"]["outbound:" + withNul], (OrderedJson{{"name", withNul}, {"up", 150}, {"down", 0}}));
  EXPECT_EQ(today()["nodes"]["outbound:" + prefix], (OrderedJson{{"name", prefix}, {"up", 0}, {"down", 5}}));
}

TEST_F(TrafficUsageTest, NodesWithOneNameAreCountedToTheRightNodeThroughTheApplyMap) {
  // The configuration names two nodes stored as " Tokyo" and "Tokyo" apart.
  Node a;
  a.name = QStringLiteral(" Tokyo");
  a.link = QStringLiteral("ss://a@1.2.3.4:1#Tokyo");
  Node b;
  b.name = QStringLiteral("Tokyo");
  b.link = QStringLiteral("ss://b@5.6.7.8:2#Tokyo");
  TrafficNodeIdentities ids;
  ids.insert(QStringLiteral("Tokyo"), trafficNodeIdentity(a));
  ids.insert(QStringLiteral("Tokyo (2)"), trafficNodeIdentity(b));
  m_usage.recordSnapshot(reading("r", {{"Tokyo", counters(1, 0)}, {"Tokyo (2)", counters(0, 7)}}), ids);
  EXPECT_EQ(today()["nodes"][stableNodeUsageKey(a).toStdString()]["up"], 1);
  EXPECT_EQ(today()["nodes"][stableNodeUsageKey(b).toStdString()]["down"], 7);
  // The display name in the link does not change the key; a link-less node
  // is keyed by protocol, server and port.
  Node renamed = a;
  renamed.link = QStringLiteral(" ss://a@1.2.3.4:1#Other ");
  EXPECT_EQ(stableNodeUsageKey(renamed), stableNodeUsageKey(a));
  EXPECT_EQ(stableNodeUsageKey(a).size(), 5 + 64);
  Node bare;
  bare.server = QStringLiteral(" Host.Example ");
  bare.port = 443;
  EXPECT_EQ(stableNodeUsageKey(bare), QStringLiteral("node:%1:host.example:443").arg(key(bare.protocol)));
}

// A reading's outbounds meet their nodes through the names the running
// document gave them, else through a node of that name; so a node counts
// under one key whether or not the document's names are known yet.
TEST_F(TrafficUsageTest, ReadingIdentitiesComeFromTheDocumentElseTheNodeList) {
  Node a;
  a.name = QStringLiteral("Node A");
  a.link = QStringLiteral("ss://a@1.2.3.4:1#A");
  Node b;
  b.name = QStringLiteral("Node A");
  b.link = QStringLiteral("ss://b@5.6.7.8:2#A");
  Node c;
  c.name = QStringLiteral("Node C");
  c.link = QStringLiteral("ss://c@9.9.9.9:3#C");
  // Two nodes of one name: the later one is the name's node.
  const TrafficNodeIdentities nodeNames = trafficNodeNameIdentities({a, b, c});
  EXPECT_EQ(nodeNames.size(), 2);
  EXPECT_EQ(nodeNames.value(QStringLiteral("Node A")), trafficNodeIdentity(b));
  TrafficNodeIdentities document;
  document.insert(QStringLiteral("Node A"), trafficNodeIdentity(a));
  document.insert(QStringLiteral("Node A #2"), trafficNodeIdentity(b));
  const OrderedJson answer =
      reading("r", {{"DIRECT", counters(1, 1)}, {"Node A", counters(1, 1)}, {"Node A #2", counters(1, 1)},
                    {"Node C", counters(1, 1)}, {"Gone", counters(1, 1)}});
  struct Case {
    const char *name;
    TrafficNodeIdentities document;
    TrafficNodeIdentities nodes;
    TrafficNodeIdentities expected;
  };
  const Case cases[] = {
      {"both", document, nodeNames,
       {{QStringLiteral("Node A"), trafficNodeIdentity(a)},
        {QStringLiteral("Node A #2"), trafficNodeIdentity(b)},
        {QStringLiteral("Node C"), trafficNodeIdentity(c)}}},
      {"no document yet", {}, nodeNames,
       {{QStringLiteral("Node A"), trafficNodeIdentity(b)}, {QStringLiteral("Node C"), trafficNodeIdentity(c)}}},
      {"no node list", document, {}, document},
      {"neither", {}, {}, {}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(readingNodeIdentities(answer, k.document, k.nodes), k.expected);
  }
  EXPECT_TRUE(readingNodeIdentities(OrderedJson::object(), document, nodeNames).isEmpty());

  // First readings before the document's names, later ones with them: one
  // entry per node.
  m_usage.recordSnapshot(reading("r", {{"Node C", counters(5, 5)}}),
                         readingNodeIdentities(reading("r", {{"Node C", counters(5, 5)}}), {}, nodeNames));
  TrafficNodeIdentities later = document;
  later.insert(QStringLiteral("Node C"), trafficNodeIdentity(c));
  m_usage.recordSnapshot(reading("r", {{"Node C", counters(9, 9)}}),
                         readingNodeIdentities(reading("r", {{"Node C", counters(9, 9)}}), later, nodeNames));
  ASSERT_EQ(today()["nodes"].size(), 1u);
  EXPECT_EQ(today()["nodes"][stableNodeUsageKey(c).toStdString()]["up"], 9);
}

// A record written while a node was counted both under its outbound name
// and under its own key ranks it once where one node of the month has that
// name; the record itself is left as it is.
TEST_F(TrafficUsageTest, ARankingShowsANodeOnceThatWasAlsoCountedUnderItsOutboundName) {
  const auto identity = [](const char *key, const char *name, const char *country = "") {
    return TrafficNodeIdentity{QString::fromLatin1(key), QString::fromLatin1(name), QString::fromLatin1(country)};
  };
  // Node A under both keys (on two days); two nodes named Same, so the
  // outbound row of that name names neither; Lost is no node at all.
  m_usage.recordSnapshot(reading("r1", {{"Node A", counters(100, 0)}, {"Same", counters(1, 0)},
                                        {"Lost", counters(2, 0)}}),
                         {});
  m_clock.advance(std::chrono::hours(24));
  m_usage.recordSnapshot(reading("r2", {{"Node A", counters(200, 0)}, {"Same", counters(10, 0)},
                                        {"Same #2", counters(20, 0)}}),
                         {{QStringLiteral("Node A"), identity("node:a", "Node A", "JP")},
                          {QStringLiteral("Same"), identity("node:s1", "Same")},
                          {QStringLiteral("Same #2"), identity("node:s2", "Same")}});
  const OrderedJson stored = record();
  std::vector<std::tuple<QString, QString, std::int64_t>> ranked;
  for (const TrafficUsageItem &item : m_usage.topNodes()) {
    ranked.emplace_back(item.name, item.country, item.totalBytes);
  }
  using Row = std::tuple<QString, QString, std::int64_t>;
  EXPECT_EQ(ranked, (std::vector<Row>{{QStringLiteral("Node A"), QStringLiteral("JP"), 300},
                                      {QStringLiteral("Same"), QString(), 20},
                                      {QStringLiteral("Same"), QString(), 10},
                                      {QStringLiteral("Lost"), QString(), 2},
                                      {QStringLiteral("Same"), QString(), 1}}));
  EXPECT_EQ(record(), stored) << "reading the ranking writes nothing";
}

TEST_F(TrafficUsageTest, DayRollOverKeepsNinetyDaysAndLifetimeTotals) {
  // Traffic read just after midnight counts for the new day.
  for (int day = 0; day < 91; ++day) {
    EXPECT_TRUE(m_usage.recordSnapshot(reading("r", {{"DIRECT", counters(day + 1, 0)}}), {}));
    m_clock.advance(std::chrono::hours(24));
  }
  EXPECT_EQ(record()["days"].size(), 90u);
  EXPECT_FALSE(record()["days"].contains("2026-03-10")); // the oldest went
  EXPECT_TRUE(record()["days"].contains("2026-03-11"));
  EXPECT_EQ(record()["totalDirect"], 91);
}

// The record is never written larger than its next read takes: the oldest
// days go first, today and the totals stay. A reading that would be too
// large even with today alone is not recorded (and said once in the log),
// and nothing stored changes.
TEST_F(TrafficUsageTest, TheRecordDropsItsOldestDaysRatherThanOutgrowItsBound) {
  // Days of many nodes each, about a twentieth of the bound a day.
  const auto dayOfNodes = [](int day) {
    OrderedJson outbounds = OrderedJson::object();
    for (int node = 0; node < 400; ++node) {
      outbounds["node " + std::to_string(day) + "-" + std::to_string(node) + std::string(160, 'n')] =
          counters(1, 1);
    }
    return outbounds;
  };
  for (int day = 0; day < 30; ++day) {
    ASSERT_TRUE(m_usage.recordSnapshot(reading("r" + std::to_string(day), dayOfNodes(day)), {}));
    m_clock.advance(std::chrono::hours(24));
  }
  const std::size_t stored = json::dumpCompact(record()).size();
  EXPECT_LE(stored, kTrafficUsageBytes);
  EXPECT_LT(record()["days"].size(), 30u) << "the oldest went";
  EXPECT_TRUE(record()["days"].contains(TrafficUsageStore::dayKey(m_clock.nowUtc().toLocalTime().date().addDays(-1)).toStdString()));
  EXPECT_EQ(record()["totalProxy"], 30 * 400 * 2) << "the totals stay";

  const OrderedJson before = record();
  OrderedJson huge = OrderedJson::object();
  huge[std::string(kTrafficUsageBytes, 'x')] = counters(1, 1);
  EXPECT_FALSE(m_usage.recordSnapshot(reading("huge", huge), {}));
  EXPECT_EQ(record(), before);
}

TEST_F(TrafficUsageTest, SummaryRankingTimelineAndLegacy) {
  OrderedJson old = {{"days", {{"2026-03-01", {{"up", 5}, {"down", 6}}}, {"2026-02-01", {{"up", 1}, {"down", 1}}}}}};
  m_storage.write(setting::trafficUsageV1, old);
  m_usage.recordSnapshot(reading("r", {{"DIRECT", counters(10, 20)}, {"X", counters(0, 1LL << 30)}}), {});
  m_clock.advance(std::chrono::hours(24));
  m_usage.recordSnapshot(reading("r", {{"DIRECT", counters(10, 20)}, {"X", counters(0, 1LL << 30)},
                                       {"Y", counters(1LL << 30, 1LL << 30)}, {"Z", counters(0, 0)}}),
                         {});
  EXPECT_EQ(record()["legacy"]["totalUsed"], 13); // the sum of its days
  const TrafficSummary s = m_usage.summary();
  EXPECT_EQ(s.legacyMonthBytes, 11);
  EXPECT_EQ(s.monthDirectBytes, 30);
  EXPECT_EQ(s.monthProxyBytes, (1LL << 30) + (2LL << 30));
  EXPECT_EQ(s.monthTotalBytes, 30 + (3LL << 30) + 11);
  EXPECT_EQ(s.todayUploadBytes, 1LL << 30);
  EXPECT_EQ(s.todayDownloadBytes, 1LL << 30);

  const QList<TrafficUsageItem> top = m_usage.topNodes();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0].name, QStringLiteral("Y"));
  EXPECT_EQ(top[1].name, QStringLiteral("X"));

  const TrafficTimeline timeline = m_usage.timeline();
  ASSERT_EQ(timeline.points.size(), 7);
  EXPECT_EQ(timeline.points.last().dayKey, QStringLiteral("2026-03-11"));
  EXPECT_DOUBLE_EQ(timeline.points.last().uploadGb, 1.0);
  EXPECT_DOUBLE_EQ(timeline.points[5].downloadGb, 1.0);
  EXPECT_DOUBLE_EQ(timeline.points[0].downloadGb, 0.0); // a day with no record
  EXPECT_DOUBLE_EQ(timeline.totalGb(), 3.0);

  m_usage.resetNodeRanking();
  EXPECT_TRUE(m_usage.topNodes().isEmpty());
  EXPECT_EQ(m_usage.summary(), s);
}

// Days of the record that are not what a day is (written by hand or by
// another program) would be lost to the next count, which writes the days
// it understands: the count keeps each, as stored, under a key of its own in
// the same write, and the user is told; the days that read go on counting.
TEST_F(TrafficUsageTest, DaysThatAreNoDayAreSetAsideByTheNextCountNotLost) {
  const std::string todayKey = TrafficUsageStore::dayKey(m_clock.nowUtc().toLocalTime().date()).toStdString();
  const struct {
    const char *name;
    OrderedJson days;
    OrderedJson aside;         // what is kept, as stored
    std::int64_t earlierBytes; // the other day's bytes after the count
  } cases[] = {
      {"a day that is a text", {{"2026-03-01", {{"proxyUp", 5}}}, {"2026-03-02", "lost?"}},
       {{"days", {{"2026-03-02", "lost?"}}}}, 5},
      {"today that is a number", {{"2026-03-01", {{"proxyUp", 5}}}, {todayKey, 7}}, {{"days", {{todayKey, 7}}}}, 5},
      {"a day's nodes that are a list",
       {{"2026-03-01", {{"proxyUp", 5}, {"nodes", {1, 2}}}}},
       {{"days", {{"2026-03-01", {{"nodes", {1, 2}}}}}}}, 5},
      {"days that are a list", OrderedJson::array({1, 2}), {{"days", {1, 2}}}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetAsideValues::instance().clear();
    m_storage.write(setting::trafficUsageV2, OrderedJson{{"legacy", OrderedJson::object()}, {"days", c.days}});
    ASSERT_TRUE(m_usage.recordSnapshot(reading("run", {{"DIRECT", counters(1, 2)}}), {}));
    EXPECT_EQ(today()["directUp"], 1);
    EXPECT_EQ(record()["days"].value("2026-03-01", OrderedJson::object()).value("proxyUp", 0), c.earlierBytes);
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_TRUE(setAside.front().entries);
    EXPECT_EQ(m_storage.box()->get(setAside.front().keptAs), c.aside);
    EXPECT_TRUE(setAsideValueText(setAside.front()).startsWith(QStringLiteral("Traffic usage history:")))
        << setAsideValueText(setAside.front()).toStdString();
    // Nothing more to keep at the next count.
    m_usage.recordSnapshot(reading("run", {{"DIRECT", counters(2, 2)}}), {});
    EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
  }
  SetAsideValues::instance().clear();
}

TEST_F(TrafficUsageTest, WithoutOlderRecordLegacyIsEmpty) {
  m_usage.recordSnapshot(reading("r", {}), {});
  EXPECT_EQ(record()["legacy"], (OrderedJson{{"totalUsed", 0}, {"days", OrderedJson::object()}}));
}

TEST(TrafficUsageCalendar, TimelineStepsByDateAcrossDaylightSaving) {
  qputenv("TZ", "Europe/Berlin");
  tzset();
  QTemporaryDir dir;
  BoxStore store(dir.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  // Summer time began in the night before 29 March 2026: that day had 23 hours.
  FakeClock clock(QDateTime(QDate(2026, 3, 30), QTime(0, 30), Qt::LocalTime).toUTC());
  TrafficUsageStore usage(storage, clock);
  const TrafficTimeline timeline = usage.timeline();
  QStringList keys;
  for (const TrafficTimelinePoint &p : timeline.points) {
    keys.append(p.dayKey);
  }
  EXPECT_EQ(keys, (QStringList{"2026-03-24", "2026-03-25", "2026-03-26", "2026-03-27", "2026-03-28", "2026-03-29",
                               "2026-03-30"}));
}

TEST(TrafficRecorderStandin, RecordsEveryTwoSecondsAndRaisesTheRevision) {
  test::MihomoStandinEnv env;
  env.scenario() = {{"outbounds", {{"DIRECT", "grow"}, {"Node A", "freeze"}}}};
  ASSERT_TRUE(env.startAndWaitReady());
  MihomoControllerApi api(env.controllerPort(), env.secret());
  QTemporaryDir dir;
  BoxStore store(dir.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  FakeClock clock;
  TrafficUsageStore usage(storage, clock);
  // The names of the running document are not published yet: the node
  // list alone names Node A, and its traffic counts under the node from the
  // first reading on.
  TrafficNodeIdentitiesNotifier identities;
  TrafficNodeIdentitiesNotifier nodeNames;
  nodeNames.setValue({{QStringLiteral("Node A"), {QStringLiteral("node:a"), QStringLiteral("Node A"), {}}}});
  TrafficRevisionNotifier revision;
  TrafficRecorder recorder(api, usage, identities, nodeNames, revision, clock);

  clock.advance(std::chrono::milliseconds(1999));
  QTest::qWait(50);
  EXPECT_EQ(revision.value(), 0);
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return revision.value() == 1; }, test::kEventWaitMs));
  EXPECT_TRUE(usage.topNodes().size() == 1 && usage.topNodes()[0].name == QStringLiteral("Node A"));
  const auto nodeKeys = [&] {
    std::vector<std::string> keys;
    const OrderedJson days = storage.read(setting::trafficUsageV2)["days"];
    for (const auto &day : days.items()) {
      const OrderedJson nodes = day.value().value("nodes", OrderedJson::object());
      for (const auto &node : nodes.items()) {
        keys.push_back(node.key());
      }
    }
    return keys;
  };
  EXPECT_EQ(nodeKeys(), std::vector<std::string>{"node:a"});
  identities.setValue({{QStringLiteral("Node A"), {QStringLiteral("node:a"), QStringLiteral("Node A"), {}}}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, test::kEventWaitMs));
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return revision.value() == 2; }, test::kEventWaitMs)); // DIRECT grew
  EXPECT_EQ(nodeKeys(), std::vector<std::string>{"node:a"}) << "one row per node";
  env.stop();
  // Without a core nothing is written and nothing fails.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, test::kEventWaitMs));
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.isRecording(); }, test::kEventWaitMs));
  EXPECT_EQ(revision.value(), 2);
}

} // namespace
} // namespace zarv
