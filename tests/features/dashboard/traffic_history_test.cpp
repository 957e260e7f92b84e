// The routed-traffic sampler's arithmetic, and the history it feeds from the
// stand-in core's traffic stream and connection list.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/fake_clock.h"
#include "features/dashboard/providers/traffic_history.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/traffic_stats_notifier.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace zarv {
namespace {

Connection conn(const QString &id, const QString &outbound, qint64 up, qint64 down) {
  Connection c;
  c.id = id;
  if (!outbound.isEmpty()) {
    c.chains = {outbound};
  }
  c.upload = up;
  c.download = down;
  return c;
}

ConnectionsSnapshot snap(QList<Connection> list) {
  ConnectionsSnapshot s;
  s.connections = std::move(list);
  return s;
}

const QDateTime t0(QDate(2026, 3, 1), QTime(12, 0));

TEST(RoutedTrafficSampler, FirstReadingIsZeroAndTheSecondGivesRates) {
  RoutedTrafficSampler sampler;
  RoutedTrafficRate r = sampler.sample(snap({conn("a", "Node A", 0, 10'000'000)}), t0);
  EXPECT_EQ(r.proxied, 0.0);
  r = sampler.sample(snap({conn("a", "Node A", 0, 12'097'152)}), t0.addSecs(2));
  EXPECT_DOUBLE_EQ(r.proxied, 1.0);
  EXPECT_DOUBLE_EQ(r.proxiedDownload, 1.0);
  EXPECT_DOUBLE_EQ(r.proxiedUpload, 0.0);
  EXPECT_DOUBLE_EQ(r.direct, 0.0);
}

TEST(RoutedTrafficSampler, RoutesCountersAndElapsedTime) {
  struct Case {
    const char *outbound;
    qint64 secondDownload;
    double direct, proxied;
  };
  const Case cases[] = {
      {"direct", 1'048'576 * 2, 1.0, 0.0},  {"Direct", 1'048'576 * 2, 1.0, 0.0},
      {"REJECT", 1'048'576 * 2, 0.0, 0.0},  {"REJECT-DROP", 1'048'576 * 2, 0.0, 0.0},
      {"reject", 1'048'576 * 2, 0.0, 0.0},  {"", 1'048'576 * 2, 0.0, 0.0}, // empty chain
      {"Node", 0, 0.0, 0.0},                // counter went down
  };
  for (const Case &c : cases) {
    RoutedTrafficSampler sampler;
    sampler.sample(snap({conn("x", QString::fromUtf8(c.outbound), 0, 100)}), t0);
    const RoutedTrafficRate r =
        sampler.sample(snap({conn("x", QString::fromUtf8(c.outbound), 0, 100 + c.secondDownload)}), t0.addSecs(2));
    EXPECT_DOUBLE_EQ(r.direct, c.direct) << c.outbound;
    EXPECT_DOUBLE_EQ(r.proxied, c.proxied) << c.outbound;
  }
  // The same time twice: a zero point, yet the connections are replaced.
  RoutedTrafficSampler sampler;
  sampler.sample(snap({conn("a", "DIRECT", 0, 0)}), t0);
  EXPECT_DOUBLE_EQ(sampler.sample(snap({conn("a", "DIRECT", 0, 1'048'576)}), t0).direct, 0.0);
  EXPECT_DOUBLE_EQ(sampler.sample(snap({conn("a", "DIRECT", 0, 2 * 1'048'576)}), t0.addSecs(1)).direct, 1.0);
  // Connections without an id never count.
  sampler.sample(snap({conn("", "DIRECT", 0, 0)}), t0.addSecs(2));
  EXPECT_DOUBLE_EQ(sampler.sample(snap({conn("", "DIRECT", 0, 1'048'576)}), t0.addSecs(3)).direct, 0.0);
}

TEST(TrafficHistory, AverageAndPeakCountTheZeroPoints) {
  TrafficHistory h = TrafficHistory::empty();
  for (int i = 0; i < 6; ++i) {
    h.direct.removeFirst();
    h.direct.append(1.0);
  }
  EXPECT_NEAR(h.average(), 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(h.peak(), 1.0);
  EXPECT_EQ(TrafficHistory::empty().peak(), 0.0);
}

class TrafficHistoryStandinTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_env.scenario() = {{"generatedConnections", {{"count", 2}, {"chains", {{"DIRECT"}, {"node-a", "Proxy"}}},
                                                  {"growBytes", 1048576}}}};
    ASSERT_TRUE(m_env.startAndWaitReady());
    m_api = std::make_unique<MihomoControllerApi>(m_env.controllerPort(), m_env.secret());
  }
  void TearDown() override { m_env.stop(); }

  bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < test::kEventWaitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
  }

  test::MihomoStandinEnv m_env;
  std::unique_ptr<MihomoControllerApi> m_api;
  FakeClock m_clock;
  TrafficStatsNotifier m_traffic;
};

TEST_F(TrafficHistoryStandinTest, OneReadingPerSampleWithDirectAndProxiedRates) {
  TrafficHistoryNotifier history(m_traffic, *m_api, m_clock);
  int changes = 0;
  QObject::connect(&history, &TrafficHistoryNotifier::changed, [&changes] { ++changes; });
  m_traffic.setValue({1, 1});
  // A sample arriving while the reading runs makes no second reading.
  m_traffic.setValue({2, 2});
  ASSERT_TRUE(waitFor([&] { return changes == 1; }));
  EXPECT_FALSE(history.isSampling());
  EXPECT_EQ(history.value().direct.size(), 60);
  EXPECT_EQ(history.value().direct.last(), 0.0);

  // Each reading adds 1 MiB to every connection; two seconds pass.
  m_clock.advance(std::chrono::seconds(2));
  m_traffic.setValue({3, 3});
  ASSERT_TRUE(waitFor([&] { return changes == 2; }));
  EXPECT_DOUBLE_EQ(history.value().direct.last(), 1.0);     // (1 up + 1 down MiB) / 2 s
  EXPECT_DOUBLE_EQ(history.value().proxied.last(), 1.0);
  EXPECT_DOUBLE_EQ(history.value().proxiedUpload.last(), 0.5);
  EXPECT_EQ(history.value().direct.size(), 60);
  ASSERT_TRUE(history.value().updatedAt.has_value());

  history.clear();
  EXPECT_EQ(history.value().peak(), 0.0);
  EXPECT_FALSE(history.value().updatedAt.has_value());
}

TEST_F(TrafficHistoryStandinTest, AReadingOverTakenByClearIsDropped) {
  TrafficHistoryNotifier history(m_traffic, *m_api, m_clock);
  int changes = 0;
  QObject::connect(&history, &TrafficHistoryNotifier::changed, [&changes] { ++changes; });
  m_traffic.setValue({1, 1});
  history.clear();
  ASSERT_TRUE(waitFor([&] { return !history.isSampling(); }));
  EXPECT_EQ(changes, 1); // the clear only
  EXPECT_FALSE(history.value().updatedAt.has_value());
}

TEST(TrafficHistoryFailure, AFailedReadingLeavesTheHistoryAsItWas) {
  // Nothing listens on this port.
  MihomoControllerApi api(test::freeLocalPort(), QStringLiteral("s"));
  FakeClock clock;
  TrafficStatsNotifier traffic;
  TrafficHistoryNotifier history(traffic, api, clock);
  int changes = 0;
  QObject::connect(&history, &TrafficHistoryNotifier::changed, [&changes] { ++changes; });
  traffic.setValue({1, 1});
  QElapsedTimer timer;
  timer.start();
  while (history.isSampling() && timer.elapsed() < test::kEventWaitMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_FALSE(history.isSampling());
  EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace zarv
