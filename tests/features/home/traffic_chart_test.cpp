// The home page's live chart on its own: its move between data, stepped
// through its animation's time, never the clock.

#include "base/i18n/desktop_locale_scope.h"
#include "features/home/widgets/traffic_chart.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QImage>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Each value as close as a double's rounding allows.
void expectSeries(const QList<double> &shown, const QList<double> &expected, const char *what) {
  ASSERT_EQ(shown.size(), expected.size()) << what;
  for (qsizetype i = 0; i < shown.size(); ++i) {
    EXPECT_NEAR(shown.at(i), expected.at(i), 1e-9) << what << " at " << i;
  }
}

class TrafficChartTest : public ::testing::Test {
protected:
  void SetUp() override {
    DesktopLocaleScope::set(&chart, QStringLiteral("en"));
    chart.resize(320, 150);
    chart.show();
  }
  // Holds the move at `ms` into it.
  void at(int ms) {
    chart.animation()->pause();
    chart.animation()->setCurrentTime(ms);
  }
  QImage drawn() { return chart.grab().toImage(); }

  TrafficChart24h chart;
};

TEST_F(TrafficChartTest, AChangeMovesTheLinesLinearlyOver150Ms) {
  // The first data is drawn as it is.
  chart.setData({0, 2, 4}, {1, 1}, QStringLiteral("4.00 MB/s"), QStringLiteral("1.00 MB/s"), false);
  EXPECT_EQ(chart.animation()->state(), QAbstractAnimation::Stopped);
  TrafficChartFrame frame = chart.shownFrame();
  expectSeries(frame.direct, {0, 2, 4}, "direct");
  EXPECT_DOUBLE_EQ(frame.top, 4 * 1.15);
  EXPECT_DOUBLE_EQ(frame.span, 3);
  const QImage before = drawn();

  // A change starts a 150 ms linear move from what is drawn.
  chart.setData({2, 6, 0, 8}, {3, 3, 3}, QStringLiteral("8.00 MB/s"), QStringLiteral("2.00 MB/s"), false);
  EXPECT_EQ(chart.directSeries(), (QList<double>{2, 6, 0, 8})) << "the data itself is the new one at once";
  ASSERT_EQ(chart.animation()->state(), QAbstractAnimation::Running);
  EXPECT_EQ(chart.animation()->duration(), 150);
  at(0);
  frame = chart.shownFrame();
  expectSeries(frame.direct, {0, 2, 4, 8}, "direct at 0 ms");
  EXPECT_DOUBLE_EQ(frame.top, 4 * 1.15);
  EXPECT_DOUBLE_EQ(frame.span, 3) << "nothing jumps when the data changes";

  at(75);
  frame = chart.shownFrame();
  // Halfway; the value the old data did not have stands at its place.
  expectSeries(frame.direct, {1, 4, 2, 8}, "direct at 75 ms");
  expectSeries(frame.proxied, {2, 2, 3}, "proxied at 75 ms");
  EXPECT_DOUBLE_EQ(frame.top, (4 * 1.15 + 8 * 1.15) / 2);
  EXPECT_DOUBLE_EQ(frame.span, 3.5);
  const QImage halfway = drawn();
  EXPECT_NE(halfway, before);

  at(30);
  expectSeries(chart.shownFrame().direct, {0.4, 2.8, 3.2, 8}, "direct at 30 ms: linear, a fifth of the way");

  at(150);
  EXPECT_EQ(chart.animation()->state(), QAbstractAnimation::Stopped) << "the move is over at 150 ms";
  frame = chart.shownFrame();
  expectSeries(frame.direct, {2, 6, 0, 8}, "direct at 150 ms");
  EXPECT_DOUBLE_EQ(frame.top, 8 * 1.15);
  EXPECT_DOUBLE_EQ(frame.span, 4);
  EXPECT_NE(drawn(), halfway);

  // Left to run, a move ends on the data.
  chart.setData({1, 1}, {0, 0}, QString(), QString(), false);
  ASSERT_EQ(chart.animation()->state(), QAbstractAnimation::Running);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chart.animation()->state() == QAbstractAnimation::Stopped; }, test::kEventWaitMs));
  expectSeries(chart.shownFrame().direct, {1, 1}, "direct when done");
}

TEST_F(TrafficChartTest, AChangeDuringAMoveStartsWhereTheLinesAre) {
  chart.setData({0, 0}, {0, 0}, QString(), QString(), false);
  chart.setData({10, 10}, {0, 0}, QString(), QString(), false);
  at(75);
  expectSeries(chart.shownFrame().direct, {5, 5}, "halfway to 10");

  chart.setData({0, 20}, {0, 0}, QString(), QString(), false);
  ASSERT_EQ(chart.animation()->state(), QAbstractAnimation::Running);
  at(0);
  expectSeries(chart.shownFrame().direct, {5, 5}, "the new move starts where the lines were");
  at(75);
  expectSeries(chart.shownFrame().direct, {2.5, 12.5}, "halfway from there");

  // The same data again (the page sets it on every resize) keeps the move going.
  chart.setData({0, 20}, {0, 0}, QString(), QString(), false);
  EXPECT_EQ(chart.animation()->state(), QAbstractAnimation::Paused);
  expectSeries(chart.shownFrame().direct, {2.5, 12.5}, "unchanged by the same data");
}

TEST_F(TrafficChartTest, TheCompactRowAndAChartOffScreenShowTheDataAtOnce) {
  chart.setData({1}, {1}, QString(), QString(), true);
  chart.setData({1, 3}, {1, 2}, QString(), QString(), true);
  EXPECT_EQ(chart.animation()->state(), QAbstractAnimation::Stopped);
  expectSeries(chart.shownFrame().direct, {1, 3}, "compact");
  EXPECT_EQ(chart.texts().compactValue, QStringLiteral("Direct 3.0  Proxy 2.0 MB/s"));

  chart.setData({1, 3}, {1, 2}, QString(), QString(), false);
  chart.hide();
  chart.setData({5, 5}, {1, 2}, QString(), QString(), false);
  EXPECT_EQ(chart.animation()->state(), QAbstractAnimation::Stopped);
  expectSeries(chart.shownFrame().direct, {5, 5}, "off screen");
}

// Before, halfway through and after a change, in each language and at the
// sizes the chart takes on the home page, saved under the build tree.
TEST(TrafficChartPictures, BeforeHalfwayAndAfterAChange) {
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    for (const QSize size : {QSize(162, 92), QSize(306, 120), QSize(306, 135)}) {
      TrafficChart24h chart;
      DesktopLocaleScope::set(&chart, language);
      chart.setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      chart.resize(size);
      chart.show();
      QList<double> direct;
      QList<double> proxied;
      for (int i = 0; i < 60; ++i) {
        direct.append(1 + (i % 7) * 0.3);
        proxied.append(0.5 + (i % 5) * 0.4);
      }
      chart.setData(direct, proxied, QStringLiteral("2.80 MB/s"), QStringLiteral("1.90 MB/s"), false);
      const QString name = QStringLiteral("home-chart-%1-%2x%3-").arg(language).arg(size.width()).arg(size.height());
      EXPECT_TRUE(chart.grab().save(test::screenshotPath(name + QStringLiteral("before.png"))));
      // One sample later: every value moves to its right neighbour's place.
      direct.removeFirst();
      direct.append(4.2);
      proxied.removeFirst();
      proxied.append(0.2);
      chart.setData(direct, proxied, QStringLiteral("4.20 MB/s"), QStringLiteral("1.95 MB/s"), false);
      chart.animation()->pause();
      chart.animation()->setCurrentTime(75);
      EXPECT_TRUE(chart.grab().save(test::screenshotPath(name + QStringLiteral("halfway.png"))));
      chart.animation()->setCurrentTime(150);
      EXPECT_TRUE(chart.grab().save(test::screenshotPath(name + QStringLiteral("after.png"))));
    }
  }
}

} // namespace
