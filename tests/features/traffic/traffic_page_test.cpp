// The traffic page's logic: ranking rows, chart scale and labels, the line on
// older usage, and a ranking reset that overlaps a recording.

#include "base/async/async.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/traffic/providers/traffic_page_view.h"
#include "features/traffic/services/traffic_recorder.h"
#include "features/traffic/services/traffic_usage_store.h"
#include "mihomo/mihomo_controller_api.h"
#include "support/fake_clock.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zarv {
namespace {

TEST(TrafficPageView, RankingShowsTenRowsWithSharesOfTheFirst) {
  QList<TrafficUsageItem> items;
  for (int i = 0; i < 25; ++i) {
    items.append({QStringLiteral(" Node %1 ").arg(i), 2000 - i * 40, i == 0 ? QStringLiteral("JP") : QString()});
  }
  items[1].totalBytes = 1000; // half of the first
  const QList<TrafficRankingRow> rows = trafficRankingRows(items);
  ASSERT_EQ(rows.size(), 10);
  EXPECT_EQ(rows[0].rank, 1);
  EXPECT_DOUBLE_EQ(rows[0].fraction, 1.0);
  EXPECT_DOUBLE_EQ(rows[1].fraction, 0.5);
  EXPECT_EQ(rows[0].key, QStringLiteral("node-ranking-node 0"));
  EXPECT_EQ(rows[0].country, QStringLiteral("JP"));
  EXPECT_EQ(rows[0].bytes, QStringLiteral("\u20662.0 KB\u2069"));
  EXPECT_EQ(rows[9].rank, 10);
  EXPECT_TRUE(trafficRankingRows({}).isEmpty());
  // A first item of zero gives empty bars, not a division by zero.
  EXPECT_DOUBLE_EQ(trafficRankingRows({{QStringLiteral("a"), 0, {}}})[0].fraction, 0.0);
}

TEST(TrafficPageView, ChartScaleLabelsAndLegacyLine) {
  struct Axis {
    double peak, max;
  };
  for (const Axis &a : {Axis{0, 1.0}, Axis{0.5, 1.0}, Axis{2.5, 3.0}}) {
    EXPECT_DOUBLE_EQ(trafficChartAxisMax(a.peak), a.max) << a.peak;
  }
  EXPECT_DOUBLE_EQ(trafficChartBarWidth(32 + 7 * 20, 7), 24); // narrow: the least width
  EXPECT_DOUBLE_EQ(trafficChartBarWidth(32 + 7 * 80, 7), 40);
  EXPECT_DOUBLE_EQ(trafficChartBarWidth(32 + 7 * 400, 7), 64);
  EXPECT_EQ(trafficChartDayLabel(QStringLiteral("2026-03-09")), QStringLiteral("03-09"));
  EXPECT_EQ(trafficChartDayLabel(QStringLiteral("0309")), QStringLiteral("0309"));
  EXPECT_EQ(trafficChartLabelInterval(7), 1);
  EXPECT_EQ(trafficChartLabelInterval(30), 5);
  struct Grid {
    double axis, step;
    const char *label; // of the line at 2 steps
  };
  for (const Grid &g : {Grid{1.0, 0.2, "0.4"}, Grid{3.0, 1, "2"}, Grid{5.4, 2, "4"}, Grid{12, 2.5, "5"},
                        Grid{120, 25, "50"}}) {
    EXPECT_DOUBLE_EQ(trafficChartGridStep(g.axis), g.step) << g.axis;
    EXPECT_EQ(trafficChartAxisLabel(2 * g.step, g.step), QString::fromLatin1(g.label)) << g.axis;
  }
  // The trend's figures (kept in GB) each in the unit that suits it, as the
  // byte counts beside them: a quiet week is not "0.0 GB".
  constexpr double kGiB = 1073741824.0;
  const struct {
    double gb;
    const char *text;
  } figures[] = {{0, "0 B"},
                 {1023 / kGiB, "1023 B"},
                 {1536 / kGiB, "1.5 KB"},
                 {12.8 * 1048576 / kGiB, "12.8 MB"},
                 {2.46, "2.46 GB"},
                 {-1e-12, "0 B"}};
  for (const auto &f : figures) {
    EXPECT_EQ(trafficTrendFigure(f.gb), QStringLiteral("\u2066") + QString::fromLatin1(f.text) + QStringLiteral("\u2069"))
        << f.gb;
  }

  const QString line = QStringLiteral("month {month} · total {total}.");
  TrafficSummary summary;
  EXPECT_FALSE(trafficLegacyLine(summary, line));
  summary.legacyTotalBytes = 2048;
  EXPECT_EQ(trafficLegacyLine(summary, line), QStringLiteral("month \u20660 B\u2069 · total \u20662.0 KB\u2069."));
}

TEST(TrafficRankingReset, AResetDuringARecordingLosesNeither) {
  test::MihomoStandinEnv env;
  env.scenario() = {{"outbounds", {{"Node A", {{"download", "grow"}, {"start", 1000}, {"step", 500}}}, {"DIRECT", "freeze"}}}};
  ASSERT_TRUE(env.startAndWaitReady());
  MihomoControllerApi api(env.controllerPort(), env.secret());
  QTemporaryDir dir;
  BoxStore store(dir.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  FakeClock clock(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime).toUTC());
  TrafficUsageStore usage(storage, clock);
  TrafficNodeIdentitiesNotifier identities;
  TrafficNodeIdentitiesNotifier nodeNames;
  TrafficRevisionNotifier revision;
  TrafficRecorder recorder(api, usage, identities, nodeNames, revision, clock);

  waitForTask(recorder.recordOnce());
  ASSERT_EQ(usage.topNodes().size(), 1);
  const std::int64_t before = usage.topNodes()[0].totalBytes; // 1,500 down + 100 up
  const std::int64_t proxyBefore = usage.summary().monthProxyBytes;
  ASSERT_EQ(proxyBefore, before);

  // The recording is under way (its reading is on the wire) when the user resets.
  QCoro::Task<void> recording = recorder.recordOnce();
  ASSERT_TRUE(recorder.isRecording());
  const int revisionBefore = revision.value();
  resetTrafficNodeRanking(usage, revision);
  EXPECT_TRUE(usage.topNodes().isEmpty());
  waitForTask(std::move(recording));

  // The reset stands: the ranking holds only what came after it; the
  // recording counted: the month's total kept the old traffic and gained the new.
  const QList<TrafficUsageItem> ranking = usage.topNodes();
  ASSERT_EQ(ranking.size(), 1);
  EXPECT_EQ(ranking[0].totalBytes, 500);
  EXPECT_EQ(usage.summary().monthProxyBytes, proxyBefore + 500);
  EXPECT_EQ(usage.summary().totalProxyBytes, proxyBefore + 500);
  EXPECT_EQ(revision.value(), revisionBefore + 2); // the reset and the recording
  env.stop();
}

} // namespace
} // namespace zarv
