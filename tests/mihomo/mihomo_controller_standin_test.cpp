// The controller client against the stand-in core, a separate process with a
// real controller that checks the bearer secret and decodes path segments
// the way the core does: every endpoint, encoded names, delay outcomes, the
// connection list with its traffic block, and the traffic feed.
#include "base/async/async.h"
#include "base/json/json.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/traffic_stream.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"

#include <QFile>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// The space, slash, parentheses and non-ASCII letters must each survive as one path segment. Sent
// unescaped, the slash would split the name into "Main Group" and "香港 (1)", and the controller
// would look up a group that does not exist.
const char *kGroup = "Main Group/香港 (1)";

// A minimal Shadowsocks entry on the loopback address. The delays expected below come from the
// scenario, so the nodes need distinct names, not a server that answers.
OrderedJson proxy(const char *name) {
  return {{"name", name}, {"type", "ss"}, {"server", "127.0.0.1"}, {"port", 9}, {"cipher", "aes-128-gcm"},
          {"password", "p"}};
}

class MihomoControllerStandinTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The names cover three cases for path encoding: a space, a slash, and one that needs no
    // escaping.
    m_env.config()["proxies"] = OrderedJson::array({proxy("node a"), proxy("node/b"), proxy("node-c")});
    // The select group has "node a" as its first member, which the endpoint test expects as its
    // initial choice. "Auto" leaves out "node/b", so a group delay test on it meets no failing
    // node.
    m_env.config()["proxy-groups"] = OrderedJson::array(
        {{{"name", kGroup}, {"type", "select"}, {"proxies", {"node a", "node/b", "node-c"}}},
         {{"name", "Auto"}, {"type", "url-test"}, {"url", "https://probe.test/204"}, {"proxies", {"node a", "node-c"}}}});
    // A plain number is a delay in milliseconds, an object can give an HTTP status or a late
    // answer instead. The three traffic lines are malformed on purpose: the feed test still
    // expects good samples and no failure.
    m_env.scenario() = {{"delays", {{"node a", 42}, {"node/b", {{"status", 503}}}, {"node-c", {{"delay", 77}, {"waitMs", 1500}}}}},
                        {"generatedConnections", {{"count", 3}, {"chains", {{"node a", kGroup}}}}},
                        {"outbounds", {{"node a", "grow"}}},
                        {"trafficIntervalMs", 50},
                        {"trafficRate", {{"up", 1536}, {"down", 1048576}}},
                        {"trafficLines", {"not json", OrderedJson::array({1, 2}), ""}}};
    // A fatal failure here makes GoogleTest skip the test body, so the tests may rely on a core
    // that is ready. TearDown still runs.
    ASSERT_TRUE(m_env.startAndWaitReady());
  }
  void TearDown() override { m_env.stop(); }

  test::MihomoStandinEnv m_env;
};

TEST_F(MihomoControllerStandinTest, EveryEndpointWithTheSecretAndEncodedNames) {
  MihomoControllerApi api(m_env.controllerPort(), m_env.secret());
  const QString group = QString::fromUtf8(kGroup);

  EXPECT_FALSE(waitForTask(api.getVersion()).isEmpty());
  EXPECT_EQ(waitForTask(api.getConfigs())["mode"], "rule");

  const OrderedJson proxies = waitForTask(api.getProxies());
  ASSERT_TRUE(proxies.contains(kGroup)) << proxies.dump();
  EXPECT_EQ(proxies[kGroup]["now"], "node a");
  // Reading "now" back afterwards shows that the encoded group name reached the right group. The
  // choice also matters further down, where the group's own delay is measured.
  waitForTask(api.selectProxy(group, QStringLiteral("node/b")));
  EXPECT_EQ(waitForTask(api.getProxies())[kGroup]["now"], "node/b");
  EXPECT_THROW(waitForTask(api.selectProxy(group, QStringLiteral("no such node"))), MihomoApiException);

  // The address carries its own "?" and "&". Unless it is escaped as a query value, "b=2" would
  // become a separate parameter of the delay request.
  const QString probe = QStringLiteral("https://probe.test/generate_204?a=1&b=2");
  EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("node a"), probe)), 42);
  // A node that fails its probe is a normal result, -1, and does not throw.
  EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("node/b"), probe)), -1); // 503
  EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("node-c"), probe)), 77); // answered after 1.5 s
  // The group answers for its selected member. "node/b" was selected above and its probe gives
  // 503, hence -1; with "node a" still selected this would be 42.
  EXPECT_EQ(waitForTask(api.testNodeDelay(group, probe)), -1);                    // through "node/b"
  const MihomoControllerApi::GroupDelays delays = waitForTask(api.testGroupDelay(QStringLiteral("Auto"), probe));
  const MihomoControllerApi::GroupDelays expectedDelays{{QStringLiteral("node a"), 42}, {QStringLiteral("node-c"), 77}};
  EXPECT_EQ(delays, expectedDelays);

  // Hot reload: the core re-reads the file named in the request.
  OrderedJson changed = m_env.config();
  changed["mode"] = "global";
  QFile file(m_env.configPath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Closing the file flushes it, which has to happen before the reload because another process
  // reads it by its path.
  file.write(json::toBytes(changed));
  file.close();
  waitForTask(api.reloadConfig(m_env.configPath()));
  EXPECT_EQ(waitForTask(api.getConfigs())["mode"], "global");

  const OrderedJson connections = waitForTask(api.getConnections());
  // The scenario generates three connections: closing one by its id leaves two, closing the rest
  // leaves none.
  ASSERT_EQ(connections["connections"].size(), 3u) << connections.dump();
  EXPECT_EQ(connections["zarvTraffic"]["version"], 1);
  EXPECT_TRUE(connections["zarvTraffic"]["outbounds"].contains("node a"));
  const QString id = QString::fromStdString(connections["connections"][0]["id"].get<std::string>());
  waitForTask(api.closeConnection(id));
  EXPECT_EQ(waitForTask(api.getConnections())["connections"].size(), 2u);
  waitForTask(api.closeAllConnections());
  EXPECT_TRUE(waitForTask(api.getConnections())["connections"].empty());

  // Without the run's secret the core refuses every request.
  MihomoControllerApi stranger(m_env.controllerPort(), QStringLiteral("guess"));
  // The status is checked as well as the type, so that a refused secret is not confused with
  // another API failure.
  try {
    waitForTask(stranger.getVersion());
    ADD_FAILURE() << "the controller answered a wrong secret";
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.statusCode(), 401);
  }
  MihomoControllerApi anonymous(m_env.controllerPort(), QString());
  EXPECT_THROW(waitForTask(anonymous.getProxies()), MihomoApiException);
}

TEST_F(MihomoControllerStandinTest, TrafficFeedReachesTrafficStats) {
  MihomoControllerApi api(m_env.controllerPort(), m_env.secret());
  auto stream = api.streamTraffic();
  std::vector<TrafficStats> samples;
  QString failure;
  QObject::connect(stream.get(), &TrafficStream::sample, [&](const TrafficStats &s) { samples.push_back(s); });
  QObject::connect(stream.get(), &TrafficStream::failed, [&](const QString &m) { failure = m; });
  // Stopping on a failure too ends the wait early, and the next check then prints the reason. At
  // 50 ms per line three samples need little more than 150 ms.
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples.size() >= 3 || !failure.isEmpty(); }, test::kEventWaitMs));
  EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
  EXPECT_EQ(samples.back(), (TrafficStats{1536, 1048576}));
  // 1048576 is 1024 * 1024, so the rate reads 1.0 MB/s. The invisible marks U+2066 and U+2069
  // isolate it as left-to-right text inside right-to-left sentences.
  EXPECT_EQ(TrafficStats::formatRate(samples.back().down), QStringLiteral("\u20661.0 MB/s\u2069"));
  stream->cancel();
  const std::size_t seen = samples.size();
  // 200 ms is four feed intervals, so a stream that kept running after the cancel would add
  // samples here.
  QTest::qWait(200);
  EXPECT_EQ(samples.size(), seen);

  MihomoControllerApi stranger(m_env.controllerPort(), QStringLiteral("guess"));
  auto refused = stranger.streamTraffic();
  bool refusedFailed = false;
  // A refused feed is reported through the signal, since streamTraffic hands out the stream before
  // the controller has answered.
  QObject::connect(refused.get(), &TrafficStream::failed, [&](const QString &) { refusedFailed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return refusedFailed; }, test::kEventWaitMs));
}

} // namespace
} // namespace zarv
