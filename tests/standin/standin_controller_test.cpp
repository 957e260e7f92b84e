// The stand-in core's controller: secret, every endpoint's shape, names in
// paths, delay tests, connections and the traffic stream.
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

using zarv::OrderedJson;
using zarv::test::MihomoStandinEnv;

namespace {

// Path segment encoding as the controller client does it: every UTF-8 byte
// except letters, digits and -_.!~*'() becomes %XX.
QByteArray encoded(const QString &name) { return QUrl::toPercentEncoding(name, "!*'()"); }

// A raw request and everything that comes back until the server closes or
// the time is up.
QByteArray exchange(quint16 port, const QByteArray &request, int timeoutMs = zarv::test::kEventWaitMs) {
  // The connect wait and the read loop each get the full timeoutMs, because the timer starts only
  // after the request is written. A call can therefore take up to about twice that long.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(timeoutMs)) {
    // A failed connection yields an empty array, so callers notice it through their own startsWith
    // check on the answer.
    return {};
  }
  // This only queues the bytes. No event loop runs here, so the waitForReadyRead calls below also
  // push the request out.
  socket.write(request);
  QByteArray received;
  QElapsedTimer timer;
  timer.start();
  // Waiting in slices of 50 ms lets the loop recheck both conditions often. It ends early only if
  // the server closes, so a request that leaves the connection open uses up the whole time limit.
  while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs) {
    socket.waitForReadyRead(50);
    received += socket.readAll();
  }
  return received + socket.readAll();
}

class StandinController : public ::testing::Test {
protected:
  void SetUp() override {
    env.config()["proxies"] = {
        {{"name", "node a"}, {"type", "ss"}, {"server", "10.0.0.1"}, {"port", 8388}},
        {{"name", "node/b"}, {"type", "vmess"}, {"server", "10.0.0.2"}, {"port", 443}},
        {{"name", "节点 c"}, {"type", "trojan"}, {"server", "10.0.0.3"}, {"port", 443}},
    };
    // Member order is part of the expectations, since a select group without a choice starts on
    // its first member: "Proxy" on "Auto", "My Group/x" on "node a". "LB" is there as a group that
    // refuses a manual choice.
    env.config()["proxy-groups"] = {
        {{"name", "Proxy"}, {"type", "select"}, {"proxies", OrderedJson::array({"Auto", "node a", "node/b", "节点 c", "DIRECT"})}},
        {{"name", "Auto"}, {"type", "url-test"}, {"url", "http://probe.invalid/204"}, {"proxies", OrderedJson::array({"node a", "node/b"})}},
        {{"name", "My Group/x"}, {"type", "select"}, {"proxies", OrderedJson::array({"node a", "节点 c"})}},
        {{"name", "LB"}, {"type", "load-balance"}, {"proxies", OrderedJson::array({"node a", "node/b"})}},
    };
    // VersionAndConfigs compares these four values one by one, and the reload test flips "enable",
    // so changing them here means changing those tests.
    env.config()["tun"] = {{"enable", false}, {"device", "Zarv"}, {"auto-route", true}, {"strict-route", false}};
  }

  // A fatal assertion returns only from the function it stands in. Callers wrap this in
  // ASSERT_NO_FATAL_FAILURE so that the test itself stops when the core does not come up.
  void start() { ASSERT_TRUE(env.startAndWaitReady()); }

  // Follow this with a reload request. The new scenario already governs the answer to that
  // request, as the "reloadStatus" case shows.
  void rewriteScenario() { zarv::test::writeStandinScenario(env.scenarioPath(), env.scenario()); }

  // The QFile is closed and flushed when it goes out of scope, so the whole document is on disk
  // before the caller asks for a reload.
  void rewriteConfig() {
    QFile file(env.configPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(env.config().dump()));
  }

  // Returns the bare status so that callers can expect refusals as well as 204. Tests pass an
  // empty path when only the scenario has changed, and a full path to have the config file read
  // again.
  int reload(const QString &path) {
    const OrderedJson body = {{"path", path.toStdString()}};
    return env.request("PUT", "/configs?force=true", QByteArray::fromStdString(body.dump())).status;
  }

  // gtest builds a new fixture object for each test, so every test works with its own env.
  MihomoStandinEnv env;
};

} // namespace

TEST_F(StandinController, SecretIsRequiredOnEveryRequest) {
  ASSERT_NO_FATAL_FAILURE(start());
  const QByteArray secret = env.secret().toUtf8();
  // The third case sends the right secret without "Bearer", the fourth the right secret plus one
  // character. A check that only searched for the secret, or compared only its beginning, would
  // let them through.
  const std::vector<std::pair<QByteArray, int>> cases{
      {"", 401},
      {"Authorization: Bearer wrong\r\n", 401},
      {"Authorization: " + secret + "\r\n", 401},
      {"Authorization: Bearer " + secret + "x\r\n", 401},
      {"Authorization: Bearer " + secret + "\r\n", 200},
  };
  for (const QByteArray &target : {QByteArray("/version"), QByteArray("/proxies"), QByteArray("/connections")}) {
    for (const auto &[header, status] : cases) {
      SCOPED_TRACE((target + " " + header).toStdString());
      // The request is built by hand because the header must be wrong in exact ways. "Connection:
      // close" asks the server to hang up after answering, which lets exchange return before its
      // time limit.
      const QByteArray answer = exchange(env.controllerPort(), "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + header +
                                                                   "Connection: close\r\n\r\n");
      EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(status))) << answer.left(40).toStdString();
    }
  }
  // The traffic stream as well.
  EXPECT_TRUE(exchange(env.controllerPort(), "GET /traffic HTTP/1.1\r\nHost: x\r\n\r\n", 500).startsWith("HTTP/1.1 401"));
}

TEST_F(StandinController, WithoutSecretTheControllerIsOpen) {
  // The key must go before start(), which brings the core up with the config as it stands then.
  // With the secret in place the same request gets 401, as the last test in this file checks.
  env.config().erase("secret");
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(env.request("GET", "/version", {}, false).status, 200);
}

TEST_F(StandinController, VersionAndConfigs) {
  env.scenario() = {{"version", "v9.9.9"}};
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(env.requestJson("GET", "/version")["version"], "v9.9.9");
  const OrderedJson configs = env.requestJson("GET", "/configs");
  EXPECT_EQ(configs["mode"], "rule");
  EXPECT_EQ(configs["mixed-port"], env.mixedPort());
  EXPECT_EQ(configs["tun"]["enable"], false);
  EXPECT_EQ(configs["tun"]["device"], "Zarv");
  EXPECT_EQ(configs["tun"]["auto-route"], true);
  EXPECT_EQ(configs["tun"]["strict-route"], false);

  // "configsTun" replaces the reported value; null drops the key.
  env.scenario()["configsTun"] = {{"enable", true}, {"device", "Other"}};
  rewriteScenario();
  ASSERT_EQ(reload({}), 204);
  EXPECT_EQ(env.requestJson("GET", "/configs")["tun"]["device"], "Other");
  // This stores a JSON null under the key, which is not the same as leaving "configsTun" out:
  // without the key the tun block of the config is reported.
  env.scenario()["configsTun"] = nullptr;
  rewriteScenario();
  ASSERT_EQ(reload({}), 204);
  EXPECT_FALSE(env.requestJson("GET", "/configs").contains("tun"));
}

TEST_F(StandinController, ReloadRereadsTheFileAndKeepsTheRun) {
  ASSERT_NO_FATAL_FAILURE(start());
  // "node/b" is not the first member of "Proxy", so finding it again after the reload proves that
  // the choice was kept and not merely reset to the default "Auto".
  ASSERT_EQ(env.request("PUT", "/proxies/Proxy", R"({"name":"node/b"})").status, 204);
  // Read before the reload, to be compared afterwards: an unchanged session shows that the reload
  // did not begin a new run.
  const std::string session = env.requestJson("GET", "/connections")["zarvTraffic"]["session"];

  env.config()["mode"] = "global";
  env.config()["tun"]["enable"] = true;
  env.config()["proxies"].push_back({{"name", "node d"}, {"type", "ss"}, {"server", "10.0.0.4"}, {"port", 1}});
  // The new node is added to the group as well, so the kept choice has to survive a change in the
  // group's own member list.
  env.config()["proxy-groups"][0]["proxies"].push_back("node d");
  ASSERT_NO_FATAL_FAILURE(rewriteConfig());
  EXPECT_EQ(reload(env.configPath()), 204);

  const OrderedJson configs = env.requestJson("GET", "/configs");
  EXPECT_EQ(configs["mode"], "global");
  EXPECT_EQ(configs["tun"]["enable"], true);
  const OrderedJson proxies = env.requestJson("GET", "/proxies")["proxies"];
  EXPECT_TRUE(proxies.contains("node d"));
  EXPECT_EQ(proxies["Proxy"]["now"], "node/b"); // a choice still valid is kept
  EXPECT_EQ(env.requestJson("GET", "/connections")["zarvTraffic"]["session"], session);

  EXPECT_EQ(reload(QStringLiteral("relative/config.yaml")), 400);
  // Assigning a whole object discards all earlier scenario keys, whereas indexing with one key
  // adds to them.
  env.scenario() = {{"reloadStatus", 500}, {"reloadMessage", "boom"}};
  rewriteScenario();
  env.config()["mode"] = "direct";
  ASSERT_NO_FATAL_FAILURE(rewriteConfig());
  // Sent directly instead of through reload(), because the message in the body is checked as well
  // as the status.
  const MihomoStandinEnv::Reply failed =
      env.request("PUT", "/configs?force=true", QByteArray::fromStdString(OrderedJson{{"path", env.configPath().toStdString()}}.dump()));
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body.contains("boom"));
  // The file on disk now says "direct", yet the mode from the last successful reload is still
  // reported: a failed reload must leave the running settings alone.
  EXPECT_EQ(env.requestJson("GET", "/configs")["mode"], "global");
}

TEST_F(StandinController, ProxiesListEveryGroupWithNowAndAll) {
  // "Auto" lists "node a" first, so "node/b" as its current member can only come from this
  // setting.
  env.scenario() = {{"groupNow", {{"Auto", "node/b"}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  const OrderedJson proxies = env.requestJson("GET", "/proxies")["proxies"];
  for (const char *group : {"Proxy", "Auto", "My Group/x", "LB"}) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(proxies.contains(group));
    EXPECT_TRUE(proxies[group]["now"].is_string());
    EXPECT_TRUE(proxies[group]["all"].is_array());
  }
  EXPECT_EQ(proxies["Proxy"]["now"], "Auto");
  EXPECT_EQ(proxies["Proxy"]["all"], OrderedJson::array({"Auto", "node a", "node/b", "节点 c", "DIRECT"}));
  EXPECT_EQ(proxies["Auto"]["now"], "node/b");
  EXPECT_EQ(proxies["Auto"]["type"], "URLTest");
  // A plain node has no "now"; having one is what marks a group in this listing.
  EXPECT_FALSE(proxies["节点 c"].contains("now"));
  // DIRECT is listed although the config never declares it under "proxies".
  EXPECT_TRUE(proxies.contains("DIRECT"));
}

// The slash in "My Group/x" travels as %2F. If the path were decoded before being split, the name
// would fall into two segments and the group would not be found.
TEST_F(StandinController, SelectionDecodesNamesAfterSplittingThePath) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    QString group;
    QByteArray body;
    int status;
  };
  // 404 is for a group that does not exist. 400 covers a name that is not a member, a group type
  // without manual choice, a plain node used as a group, and a body that is not an object.
  const std::vector<Case> cases{
      {QStringLiteral("Proxy"), R"({"name":"node/b"})", 204},
      {QStringLiteral("My Group/x"), R"({"name":"节点 c"})", 204},
      {QStringLiteral("Auto"), R"({"name":"node/b"})", 204},
      {QStringLiteral("No such"), R"({"name":"node a"})", 404},
      {QStringLiteral("Proxy"), R"({"name":"node x"})", 400},
      {QStringLiteral("LB"), R"({"name":"node a"})", 400},
      {QStringLiteral("node a"), R"({"name":"node a"})", 400},
      {QStringLiteral("Proxy"), R"(["node a"])", 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE((c.group + QLatin1Char(' ') + QString::fromUtf8(c.body)).toStdString());
    EXPECT_EQ(env.request("PUT", "/proxies/" + encoded(c.group), c.body).status, c.status);
  }
  const OrderedJson proxies = env.requestJson("GET", "/proxies")["proxies"];
  // The two refused requests for "Proxy" came after the accepted one, so this also shows that a
  // refusal leaves the earlier choice in place.
  EXPECT_EQ(proxies["Proxy"]["now"], "node/b");
  EXPECT_EQ(proxies["My Group/x"]["now"], "节点 c");
  EXPECT_EQ(proxies["Auto"]["now"], "node/b");
  // Checks the helper itself: if it left the slash alone, the cases above would no longer test the
  // decoding order.
  EXPECT_EQ(encoded(QStringLiteral("My Group/x")), "My%20Group%2Fx");
  EXPECT_EQ(env.requestJson("GET", "/proxies/" + encoded(QStringLiteral("节点 c")))["name"], "节点 c");
}

TEST_F(StandinController, ProxyDelayComesFromTheScenarioWithoutFetchingTheUrl) {
  // An entry may be keyed by node name, server address or group name, and be a plain number or an
  // object with a status or a wait. "node a" waits 2000 ms before reporting 31, so it succeeds
  // under a timeout of 8000 and gives 504 under 300.
  env.scenario() = {{"defaultDelay", 77},
                    {"delays",
                     {{"node/b", 250},
                      {"10.0.0.3", 0},
                      {"LB", {{"status", 503}}},
                      {"node a", {{"delay", 31}, {"waitMs", 2000}}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    QString name;
    QByteArray query;
    int status;
    int delay; // -1: no "delay" in the answer
  };
  // The probe URL points at a documentation address: an attempt to reach
  // it would hang or fail, never answer quickly.
  const QByteArray probe = "url=" + QUrl::toPercentEncoding(QStringLiteral("http://192.0.2.1/generate_204"));
  const std::vector<Case> cases{
      {QStringLiteral("node/b"), probe + "&timeout=8000", 200, 250},
      {QStringLiteral("节点 c"), probe + "&timeout=8000", 200, 0},  // keyed by server
      {QStringLiteral("DIRECT"), probe + "&timeout=8000", 200, 77}, // default
      {QStringLiteral("My Group/x"), probe + "&timeout=8000", 200, 31}, // through "now" to node a
      {QStringLiteral("node a"), probe + "&timeout=300", 504, -1},  // slower than the time limit
      {QStringLiteral("LB"), probe + "&timeout=8000", 503, -1},
      {QStringLiteral("REJECT"), probe + "&timeout=8000", 503, -1},
      {QStringLiteral("node x"), probe + "&timeout=8000", 404, -1},
      {QStringLiteral("node/b"), probe, 400, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString() + " " + c.query.toStdString());
    const MihomoStandinEnv::Reply reply = env.request("GET", "/proxies/" + encoded(c.name) + "/delay?" + c.query);
    EXPECT_EQ(reply.status, c.status);
    // With exceptions turned off, a body that is not JSON becomes a discarded value. contains() is
    // false on that, so error answers need not be JSON.
    const OrderedJson body = OrderedJson::parse(reply.body.toStdString(), nullptr, false);
    // Zero is a real delay here, as the node keyed by server shows, which is why -1 marks the
    // absence of one.
    if (c.delay >= 0) {
      EXPECT_EQ(body["delay"], c.delay);
    } else {
      EXPECT_FALSE(body.contains("delay"));
    }
  }
}

TEST_F(StandinController, HangingDelayNeverAnswers) {
  env.scenario() = {{"delays", {{"node a", {{"hang", true}}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  // "Auto" stands on its first member, "node a", which hangs. The client waits 800 ms, well past
  // the requested 100, so status 0 means that not even a timeout answer came.
  EXPECT_EQ(env.request("GET", "/proxies/Auto/delay?timeout=100", {}, true, 800).status, 0);
  EXPECT_EQ(env.request("GET", "/version").status, 200); // other requests are not held up
}

TEST_F(StandinController, GroupDelayMapsMembersAnd504WithoutResults) {
  env.scenario() = {{"delays", {{"node a", 120}, {"node/b", {{"status", 503}}}, {"节点 c", {{"hang", true}}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  const MihomoStandinEnv::Reply auto_ = env.request("GET", "/group/Auto/delay?url=x&timeout=8000");
  EXPECT_EQ(auto_.status, 200);
  // Comparing the whole object also proves that "node/b", which answers 503, is left out and not
  // listed with some error value.
  EXPECT_EQ(OrderedJson::parse(auto_.body.toStdString()), OrderedJson({{"node a", 120}}));
  // "My Group/x": node a answers, 节点 c hangs and is left out at the time limit.
  const MihomoStandinEnv::Reply mine = env.request("GET", "/group/" + encoded(QStringLiteral("My Group/x")) + "/delay?url=x&timeout=300");
  EXPECT_EQ(mine.status, 200);
  EXPECT_EQ(OrderedJson::parse(mine.body.toStdString()), OrderedJson({{"node a", 120}}));

  // Only this entry changes; "node/b" still fails with 503. No member of "Auto" then has a result,
  // which turns the group's answer into 504.
  env.scenario()["delays"]["node a"] = {{"status", 504}};
  rewriteScenario();
  ASSERT_EQ(reload({}), 204);
  EXPECT_EQ(env.request("GET", "/group/Auto/delay?url=x&timeout=8000").status, 504);
  // "node a" exists but is not a group, hence 404.
  EXPECT_EQ(env.request("GET", "/group/" + encoded(QStringLiteral("node a")) + "/delay?url=x&timeout=8000").status, 404);
}

TEST_F(StandinController, TrafficBlockCountersGrowOrFreeze) {
  // The short form "grow" moves only the download counter, as the unchanged upload below shows.
  // The object form sets each direction separately.
  env.scenario() = {{"outbounds", {{"node a", "grow"}, {"node/b", "freeze"}, {"DIRECT", {{"download", "grow"}, {"upload", "grow"}, {"start", 5}}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  const OrderedJson first = env.requestJson("GET", "/connections");
  // The comparison needs two separate reads, since growth shows only between one answer and the
  // next.
  const OrderedJson second = env.requestJson("GET", "/connections");
  ASSERT_TRUE(first["connections"].is_array());
  const OrderedJson &block = first["zarvTraffic"];
  EXPECT_EQ(block["version"], 1);
  EXPECT_FALSE(block["session"].get<std::string>().empty());
  EXPECT_EQ(second["zarvTraffic"]["session"], block["session"]);
  const OrderedJson &before = block["outbounds"];
  const OrderedJson &after = second["zarvTraffic"]["outbounds"];
  EXPECT_GT(after["node a"]["download"], before["node a"]["download"]);
  EXPECT_EQ(after["node a"]["upload"], before["node a"]["upload"]);
  EXPECT_EQ(after["node/b"]["download"], before["node/b"]["download"]);
  EXPECT_GT(after["DIRECT"]["upload"], before["DIRECT"]["upload"]);
  EXPECT_GE(second["downloadTotal"], first["downloadTotal"]);

  // Another run has another session.
  MihomoStandinEnv other;
  // The second core runs beside the first, so the differing sessions belong to two live runs.
  ASSERT_TRUE(other.startAndWaitReady());
  EXPECT_NE(other.requestJson("GET", "/connections")["zarvTraffic"]["session"], block["session"]);
}

TEST_F(StandinController, TrafficBlockCanBeMissingOrOfAnotherVersion) {
  env.scenario() = {{"omitTrafficBlock", true}};
  ASSERT_NO_FATAL_FAILURE(start());
  const OrderedJson without = env.requestJson("GET", "/connections");
  EXPECT_TRUE(without.contains("connections"));
  EXPECT_FALSE(without.contains("zarvTraffic"));
  // The assignment drops "omitTrafficBlock" too, which is why the block is back after the reload.
  env.scenario() = {{"trafficBlockVersion", 2}};
  rewriteScenario();
  ASSERT_EQ(reload({}), 204);
  EXPECT_EQ(env.requestJson("GET", "/connections")["zarvTraffic"]["version"], 2);
}

TEST_F(StandinController, GeneratedConnectionsCarryMetadataAndCanBeClosed) {
  env.scenario() = {{"generatedConnections",
                     {{"count", 6}, {"pidKey", "pid"}, {"chains", OrderedJson::array({OrderedJson::array({"node a", "Proxy"}), OrderedJson::array({"DIRECT"})})}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  const OrderedJson list = env.requestJson("GET", "/connections")["connections"];
  ASSERT_EQ(list.size(), 6u);
  const OrderedJson &first = list[0];
  // Ids count from 1 while the list counts from 0, so list[1] is "gen-2", the one closed below.
  EXPECT_EQ(first["id"], "gen-1");
  EXPECT_TRUE(first["upload"].is_number_integer());
  EXPECT_TRUE(first["download"].is_number_integer());
  EXPECT_TRUE(first["start"].is_string());
  EXPECT_EQ(first["chains"], OrderedJson::array({"node a", "Proxy"}));
  EXPECT_EQ(list[1]["chains"], OrderedJson::array({"DIRECT"}));
  for (const char *key : {"rule", "rulePayload"}) {
    EXPECT_TRUE(first[key].is_string()) << key;
  }
  const OrderedJson &metadata = first["metadata"];
  for (const char *key : {"network", "host", "destinationIP", "destinationPort", "process", "processPath"}) {
    EXPECT_TRUE(metadata[key].is_string()) << key;
  }
  // "pidKey" chooses the field name that carries the process id, so the other spelling must be
  // absent.
  EXPECT_TRUE(metadata["pid"].is_number_integer());
  EXPECT_FALSE(metadata.contains("processId"));
  EXPECT_EQ(list[4]["metadata"]["network"], "udp");

  EXPECT_EQ(env.request("DELETE", "/connections/gen-2").status, 204);
  const OrderedJson remaining = env.requestJson("GET", "/connections")["connections"];
  ASSERT_EQ(remaining.size(), 5u);
  // With "gen-2" gone, "gen-3" moves up to index 1: the order is kept, ids are not renumbered and
  // the closed entry is not generated anew.
  EXPECT_EQ(remaining[1]["id"], "gen-3");
  EXPECT_EQ(env.request("DELETE", "/connections").status, 204);
  EXPECT_TRUE(env.requestJson("GET", "/connections")["connections"].empty());
}

namespace {

// Reads a chunked /traffic answer until `count` lines arrived or the time is up.
QStringList trafficLines(quint16 port, const QByteArray &secret, int count, bool *ended) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  socket.waitForConnected(zarv::test::kEventWaitMs);
  socket.write("GET /traffic HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + secret + "\r\n\r\n");
  QByteArray raw;
  QStringList lines;
  QElapsedTimer timer;
  timer.start();
  *ended = false;
  // Three ways out: enough lines, the closing chunk, or the time limit. Callers tell them apart by
  // the number of lines and by ended.
  while (lines.size() < count && !*ended && timer.elapsed() < zarv::test::kEventWaitMs) {
    socket.waitForReadyRead(50);
    raw += socket.readAll();
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) {
      // The response head is still incomplete, so there is no chunk to read yet.
      continue;
    }
    // Every pass decodes from a fresh copy of all bytes received so far. A chunk cut off at the
    // end of one read is thus simply tried again once more data is there.
    QByteArray body = raw.mid(headEnd + 4);
    // Needed because the decoding starts over; otherwise lines from earlier passes would be added
    // a second time.
    lines.clear();
    while (true) {
      const qsizetype sizeEnd = body.indexOf("\r\n");
      if (sizeEnd < 0) {
        break;
      }
      // Chunk sizes are hexadecimal. The line {"up":"x"} with its newline is 11 bytes and is
      // announced as "b".
      const int size = body.left(sizeEnd).toInt(nullptr, 16);
      // A chunk of size zero closes a chunked body, so the server has ended the stream properly.
      if (size == 0) {
        *ended = true;
        break;
      }
      // A whole chunk is the size digits, a line break of two bytes, the data and another two
      // bytes. For the 11-byte line that makes 1 + 2 + 11 + 2 = 16; with fewer, wait for the next
      // read.
      if (body.size() < sizeEnd + 2 + size + 2) {
        break;
      }
      // One chunk is taken as one line, without splitting at newlines, so the tests also see how
      // the server cuts its output.
      lines.append(QString::fromUtf8(body.mid(sizeEnd + 2, size)));
      body.remove(0, sizeEnd + 2 + size + 2);
    }
  }
  return lines;
}

} // namespace

TEST_F(StandinController, TrafficStreamSendsOneLinePerInterval) {
  // The three entries of "trafficLines" are sent first, then samples made from "trafficRate". Five
  // lines therefore cover all the scripted ones and two regular ones.
  env.scenario() = {{"trafficIntervalMs", 50},
                    {"trafficRate", {{"up", 10}, {"down", 20}}},
                    {"trafficLines", {"not json", OrderedJson::array({1, 2}), {{"up", "x"}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  bool ended = false;
  const QStringList lines = trafficLines(env.controllerPort(), env.secret().toUtf8(), 5, &ended);
  ASSERT_EQ(lines.size(), 5);
  EXPECT_FALSE(ended);
  // A string entry goes out as bare text without JSON quotes, which allows lines a client cannot
  // parse; other entries are written as compact JSON.
  EXPECT_EQ(lines[0], QStringLiteral("not json\n"));
  EXPECT_EQ(lines[1], QStringLiteral("[1,2]\n"));
  EXPECT_EQ(lines[2], QStringLiteral("{\"up\":\"x\"}\n"));
  for (const QString &line : lines.mid(3)) {
    const OrderedJson sample = OrderedJson::parse(line.toStdString());
    EXPECT_EQ(sample["up"], 10);
    EXPECT_EQ(sample["down"], 20);
    EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
  }
}

TEST_F(StandinController, TrafficStreamCanEnd) {
  env.scenario() = {{"trafficIntervalMs", 20}, {"trafficEndAfter", 2}};
  ASSERT_NO_FATAL_FAILURE(start());
  bool ended = false;
  // Asking for 10 lines when only 2 will come leaves the closing chunk or the time limit as the
  // way out, and ended shows which it was.
  const QStringList lines = trafficLines(env.controllerPort(), env.secret().toUtf8(), 10, &ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(lines.size(), 2);
}

TEST_F(StandinController, ResponseOverrideAnswersAsGiven) {
  // Keys are method and path without the query, so the request with "?timeout=1" still matches.
  // "body" is given as JSON, "bodyText" as literal text.
  env.scenario() = {{"responses",
                     {{"GET /version", {{"body", {{"version", 5}}}}},
                      {"GET /configs", {{"bodyText", "[]"}}},
                      {"GET /group/Auto/delay", {{"status", 200}, {"body", {{"a", 120}, {"b", "timeout"}}}}}}}};
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(env.requestJson("GET", "/version")["version"], 5);
  EXPECT_EQ(env.request("GET", "/configs").body.trimmed(), "[]");
  EXPECT_EQ(env.requestJson("GET", "/group/Auto/delay?timeout=1")["b"], "timeout");
  EXPECT_EQ(env.request("GET", "/version", {}, false).status, 401); // the secret still comes first
}
