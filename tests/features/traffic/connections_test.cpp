// Connection records read from the core's answer, and the service that
// enriches them with processes and icons, against the stand-in core.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "base/exceptions.h"
#include "features/traffic/models/connection.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "support/mihomo_standin_env.h"
#include "support/freed_memory_poison.h"
#include "support/standin_process_scanner.h"

#include <nlohmann/json.hpp>

#include <QTest>

#include <gtest/gtest.h>

namespace zarv {
namespace {

Connection read(const OrderedJson &entry) { return Connection::fromJson(entry); }

TEST(Connection, ProcessFieldsFromTheMetadata) {
  struct Case {
    const char *what;
    OrderedJson metadata;
    QString process;
    QString path;
    qint64 pid;
  };
  const Case cases[] = {
      {"full path as the name", {{"process", "/usr/bin/curl"}}, "curl", "/usr/bin/curl", 0},
      {"windows path", {{"process", "C:\\Apps\\app.exe"}}, "app.exe", "C:\\Apps\\app.exe", 0},
      {"pid as text with blanks", {{"pid", " 1234 "}}, "", "", 1234},
      {"numeric zero ends the search", {{"processId", 0}, {"pid", 55}}, "", "", 0},
      {"unparsable text tries the next key", {{"processID", "x"}, {"pid", 7}}, "", "", 7},
      {"name kept, path separate", {{"processName", " fire "}, {"process_path", "/opt/ff/firefox"}}, "fire",
       "/opt/ff/firefox", 0},
  };
  for (const Case &c : cases) {
    const Connection conn = read({{"id", "a"}, {"metadata", c.metadata}});
    EXPECT_EQ(conn.process, c.process) << c.what;
    EXPECT_EQ(conn.processPath, c.path) << c.what;
    EXPECT_EQ(conn.pid, c.pid) << c.what;
  }
}

TEST(Connection, DefaultsRoutesAndTargets) {
  const QDateTime before = QDateTime::currentDateTime();
  const Connection bare = read(OrderedJson::object());
  EXPECT_EQ(bare.network, QStringLiteral("tcp"));
  EXPECT_GE(bare.start, before); // no start: now, so its duration reads zero
  EXPECT_EQ(bare.outbound(), QStringLiteral("\u2014"));
  EXPECT_FALSE(bare.isProxied());
  EXPECT_FALSE(bare.isRejected());
  EXPECT_FALSE(bare.isDirect());
  EXPECT_EQ(bare.targetHost(), QStringLiteral("\u2014"));

  struct Route {
    const char *outbound;
    bool direct, rejected, proxied;
  };
  const Route routes[] = {{"direct", true, false, false},
                          {"Reject", false, true, false},
                          {"REJECT-DROP", false, false, true},
                          {"Node A", false, false, true}};
  for (const Route &r : routes) {
    const Connection c = read({{"chains", {r.outbound, "Proxy", 5}}});
    EXPECT_EQ(c.isDirect(), r.direct) << r.outbound;
    EXPECT_EQ(c.isRejected(), r.rejected) << r.outbound;
    EXPECT_EQ(c.isProxied(), r.proxied) << r.outbound;
    EXPECT_EQ(c.chains.size(), 2); // the number is skipped
  }

  const Connection v6 = read({{"metadata", {{"destinationIP", "2001:db8::1"}, {"destinationPort", 443}}}});
  EXPECT_EQ(v6.targetIp(), QStringLiteral("[2001:db8::1]:443"));
  EXPECT_EQ(v6.targetHost(), QStringLiteral("\u2014"));
  const Connection noPort = read({{"metadata", {{"destinationIP", "2001:db8::1"}, {"host", "a.test"}}}});
  EXPECT_EQ(noPort.targetIp(), QStringLiteral("2001:db8::1"));
  EXPECT_EQ(noPort.targetHost(), QStringLiteral("a.test"));
  const Connection started = read({{"start", "2026-03-01T10:00:00.5+08:00"}});
  EXPECT_EQ(started.start.toUTC(), QDateTime(QDate(2026, 3, 1), QTime(2, 0, 0, 500), Qt::UTC));
}

TEST(ConnectionsSnapshot, MalformedAnswersFailAndStrayElementsAreSkipped) {
  const ConnectionsSnapshot ok = ConnectionsSnapshot::fromJson(
      {{"connections", {1, {{"id", "a"}}, "x"}}, {"downloadTotal", 5.9}, {"uploadTotal", 2}, {"zarvTraffic", 1}});
  EXPECT_EQ(ok.connections.size(), 1);
  EXPECT_EQ(ok.downloadTotal, 5);
  EXPECT_EQ(ok.uploadTotal, 2);
  const OrderedJson bad[] = {
      {{"connections", "x"}},
      {{"connections", {{{"metadata", 1}}}}},
      {{"connections", {{{"chains", "DIRECT"}}}}},
      {{"connections", {{{"id", 5}}}}},
      {{"connections", {{{"metadata", {{"host", 1}}}}}}},
      {{"connections", {{{"upload", "1"}}}}},
      {{"uploadTotal", "1"}},
  };
  for (const OrderedJson &answer : bad) {
    EXPECT_THROW(ConnectionsSnapshot::fromJson(answer), FormatException) << answer.dump();
  }
  // A start of the wrong type is not an error.
  EXPECT_NO_THROW(ConnectionsSnapshot::fromJson({{"connections", {{{"start", 5}}}}}));
}

// Whether the bytes are one JSON text, as the tree reader takes it.
bool isJsonText(const QByteArray &reply) {
  try {
    json::parse(reply);
    return true;
  } catch (const FormatException &) {
    return false;
  }
}

// The answer as the tree reader takes it: JSON that is not an object reads as
// an empty object.
ConnectionsSnapshot viaTree(const QByteArray &reply) {
  OrderedJson answer = OrderedJson::object();
  try {
    if (!reply.trimmed().isEmpty()) {
      answer = json::parse(reply);
    }
  } catch (const FormatException &) {
  }
  return ConnectionsSnapshot::fromJson(answer.is_object() ? answer : OrderedJson::object());
}

void expectSameRecords(const ConnectionsSnapshot &a, const ConnectionsSnapshot &b) {
  EXPECT_EQ(a.downloadTotal, b.downloadTotal);
  EXPECT_EQ(a.uploadTotal, b.uploadTotal);
  ASSERT_EQ(a.connections.size(), b.connections.size());
  for (qsizetype i = 0; i < a.connections.size(); ++i) {
    const Connection &x = a.connections[i];
    const Connection &y = b.connections[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.network, y.network);
    EXPECT_EQ(x.host, y.host);
    EXPECT_EQ(x.destinationIP, y.destinationIP);
    EXPECT_EQ(x.destinationPort, y.destinationPort);
    EXPECT_EQ(x.process, y.process);
    EXPECT_EQ(x.processPath, y.processPath);
    EXPECT_EQ(x.pid, y.pid);
    EXPECT_EQ(x.upload, y.upload);
    EXPECT_EQ(x.download, y.download);
    EXPECT_LE(std::abs(x.start.msecsTo(y.start)), 60000); // "now" when the start is missing
    EXPECT_EQ(x.start.offsetFromUtc(), y.start.offsetFromUtc());
    EXPECT_EQ(x.chains, y.chains);
    EXPECT_EQ(x.rule, y.rule);
    EXPECT_EQ(x.rulePayload, y.rulePayload);
  }
}

// Read straight from the reply's bytes, every answer gives the records, the
// error or the empty snapshot that reading it as a tree gives.
TEST(ConnectionsSnapshot, ReplyBytesReadAsTheTree) {
  const char *const replies[] = {
      // members of every kind, unknown ones nested, repeated keys (the last wins)
      R"({"downloadTotal":12,"uploadTotal":3.7,"zarvTraffic":{"a":[1,{"b":[]}]},"connections":[
         {"id":"a","metadata":{"network":"udp","host":"h.test","destinationIP":"2001:db8::1","destinationPort":443,
          "processId":"12","process":"/usr/bin/curl","extra":{"x":[1,2]}},"upload":1,"download":2.9,
          "start":"2026-03-01T10:00:00.123456789+08:00","chains":["Node A",5,["x"],{"y":1},"Proxy"],
          "rule":"DomainSuffix","rulePayload":"example.com"},
         {"id":"b","metadata":{"host":"first"},"metadata":{"host":"second","pid":18446744073709551615},
          "chains":["DIRECT"],"chains":null,"upload":null},
         1, "text", [1, [2]], null,
         {"metadata":{"process":["a",{"b":"c"}],"processPath":{"p":1},"destinationPort":{"n":[1]},"pid":true}},
         {"metadata":null,"chains":[],"start":5,"id":null},
         {"metadata":{"processName":" fire ","process_path":"/opt/ff/firefox","processID":"x","pid":7.5}},
         {"metadata":{"network":"tcp"},"metadata":null},
         {"chains":["A","B"],"chains":["C"],"metadata":{"pid":1,"host":"a"},"metadata":{"pid":2}}
       ]})",
      R"({"connections":null,"uploadTotal":1})",
      R"({"connections":[{"id":"x"}],"connections":[{"id":"y"}]})",
      R"({"connections":"x","connections":[]})",
      R"({})",
      // not an object: empty
      "[1,2]", "\"text\"", "5", "null",
  };
  for (const char *text : replies) {
    SCOPED_TRACE(text);
    const QByteArray reply(text);
    expectSameRecords(ConnectionsSnapshot::fromReply(reply), viaTree(reply));
  }
  // Not JSON at all, or cut short: an answer gone wrong, never an empty list.
  for (const char *text : {"", "  \n", "<<not json>>", R"({"connections":[{"id":"a"}]} x)", R"({"connections":[{"id":"a"})",
                           R"({"connections":[{"id":"a\u00"}]})", "{\"connections\":[{\"id\":\"\xff\"}]}",
                           R"({"connections":[{"id":"a"},]})"}) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(isJsonText(text));
    try {
      ConnectionsSnapshot::fromReply(text);
      ADD_FAILURE() << "read as a list";
    } catch (const ControllerAnswerUnreadableException &e) {
      EXPECT_EQ(e.kind(), ControllerAnswerUnreadableException::Kind::notJson);
    }
  }
  // Nesting: as deep as the tree reader takes is read; deeper is an error,
  // never an answer without connections (however deep: 200,000 levels too).
  for (const int depth : {json::kMaxParseDepth, json::kMaxParseDepth + 1, 200000}) {
    const QByteArray reply = QByteArrayLiteral("{\"connections\":[{\"id\":\"a\"}],\"deep\":") +
                             QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']') + '}';
    SCOPED_TRACE(depth);
    if (depth <= json::kMaxParseDepth) {
      EXPECT_EQ(ConnectionsSnapshot::fromReply(reply).connections.size(), 1);
      expectSameRecords(ConnectionsSnapshot::fromReply(reply), viaTree(reply));
    } else {
      EXPECT_THROW(ConnectionsSnapshot::fromReply(reply), FormatException);
    }
  }
}

TEST(ConnectionsSnapshot, ReplyBytesFailWithTheTreesError) {
  const char *const replies[] = {
      R"({"connections":"x"})",
      R"({"connections":{"id":"a"}})",
      R"({"connections":[{"id":"a"},{"metadata":1}]})",
      R"({"connections":[{"metadata":[1]}]})",
      R"({"connections":[{"chains":"DIRECT"}]})",
      R"({"connections":[{"chains":{"a":1}}]})",
      R"({"connections":[{"id":5}]})",
      R"({"connections":[{"id":["a"]}]})",
      R"({"connections":[{"metadata":{"host":1}}]})",
      R"({"connections":[{"upload":"1"}]})",
      R"({"connections":[{"upload":{"n":1}}]})",
      R"({"uploadTotal":"1"})",
      R"({"connections":[{"id":1},{"rule":2}],"downloadTotal":"x"})",
      R"({"connections":[{"id":"a"}],"connections":"x"})",
  };
  for (const char *text : replies) {
    SCOPED_TRACE(text);
    const QByteArray reply(text);
    QString treeError;
    try {
      viaTree(reply);
    } catch (const FormatException &e) {
      treeError = e.message();
    }
    ASSERT_FALSE(treeError.isEmpty());
    try {
      ConnectionsSnapshot::fromReply(reply);
      ADD_FAILURE() << "no error";
    } catch (const FormatException &e) {
      EXPECT_EQ(e.message(), treeError);
    }
  }
}

// A reader kept across replies takes over the records of connections whose
// fields but the counters are unchanged: each reply still reads as the tree,
// whatever came before it.
TEST(ConnectionsReader, EachReplyReadsAsTheTreeWhateverCameBefore) {
  const char *const replies[] = {
      R"({"connections":[{"id":"a","metadata":{"host":"h","process":"/usr/bin/curl","pid":7},"upload":1,
         "download":2,"start":"2026-03-01T10:00:00.5+08:00","chains":["Node A","Proxy"],"rule":"Match"},
         {"id":"b","chains":["DIRECT"]},{"id":"c","metadata":{"host":"x"},"upload":1}],"downloadTotal":3})",
      // counters move; b loses its chain; c changes host; a duplicate id
      R"({"connections":[{"id":"a","metadata":{"host":"h","process":"/usr/bin/curl","pid":7},"upload":5,
         "download":9.5,"start":"2026-03-01T10:00:00.5+08:00","chains":["Node A","Proxy"],"rule":"Match"},
         {"id":"b"},{"id":"c","metadata":{"host":"y"},"upload":2},{"id":"c","metadata":{"host":"y"},"upload":3}]})",
      "not json",
      // a counter of the wrong type on a known record: the tree's error
      R"({"connections":[{"id":"a","metadata":{"host":"h","process":"/usr/bin/curl","pid":7},"upload":"5",
         "download":9,"start":"2026-03-01T10:00:00.5+08:00","chains":["Node A","Proxy"],"rule":"Match"}]})",
      // the same fields in another order, a member more, keys escaped
      R"({"connections":[{"rule":"Match","chains":["Node A","Proxy"],"id":"a","upload":6,"download":10,
         "start":"2026-03-01T10:00:00.5+08:00","metadata":{"pid":7,"process":"/usr/bin/curl","host":"h"},"x":1}]})",
      R"({"connections":[{"id":"a","metadata":{"host":"h","process":"/usr/bin/curl","pid":7},"upload":7,
         "download":11,"start":"2026-03-01T10:00:00.5+08:00","chains":["Node A","Proxy"],"rule":"Match"},
         {"id":"b"},{"id":"c","metadata":{"host":"y"},"upload":4}]})",
      R"({"connections":[]})",
  };
  ConnectionsReader reader;
  for (int round = 0; round < 2; ++round) {
    for (const char *text : replies) {
      SCOPED_TRACE(text);
      const QByteArray reply(text);
      if (!isJsonText(reply)) {
        EXPECT_THROW(reader.read(reply), ControllerAnswerUnreadableException);
        continue;
      }
      QString treeError;
      ConnectionsSnapshot tree;
      try {
        tree = viaTree(reply);
      } catch (const FormatException &e) {
        treeError = e.message();
      }
      try {
        const ConnectionsSnapshot read = reader.read(reply);
        EXPECT_TRUE(treeError.isEmpty()) << "no error";
        expectSameRecords(read, tree);
      } catch (const FormatException &e) {
        EXPECT_EQ(e.message(), treeError);
      }
    }
  }
  // A connection without a start began "now" at each reading, as when read
  // alone, not at the reading that first saw it.
  const QByteArray noStart(R"({"connections":[{"id":"n"}]})");
  const QDateTime first = reader.read(noStart).connections.at(0).start;
  QDateTime later;
  do {
    later = reader.read(noStart).connections.at(0).start;
  } while (later == first);
  EXPECT_GT(later, first);
}

class ConnectionsServiceTest : public ::testing::Test {
protected:
  void start(OrderedJson generated) {
    m_env.scenario() = {{"generatedConnections", std::move(generated)}};
    ASSERT_TRUE(m_env.startAndWaitReady());
    m_api = std::make_unique<MihomoControllerApi>(m_env.controllerPort(), m_env.secret());
    m_service = std::make_unique<ConnectionsService>(*m_api, m_scanner, m_clock);
  }
  void TearDown() override { m_env.stop(); }

  test::MihomoStandinEnv m_env;
  test::StandinProcessScanner m_scanner;
  FakeClock m_clock;
  std::unique_ptr<MihomoControllerApi> m_api;
  std::unique_ptr<ConnectionsService> m_service;
};

TEST_F(ConnectionsServiceTest, EnrichesWithProcessAndIconAndBoundsTheNativeCalls) {
  ASSERT_NO_FATAL_FAILURE(start({{"count", 14}, {"chains", {{"node-a", "Proxy"}}}, {"pidKey", "pid"}}));
  // proc-0 is matched by pid and has a known icon of its own path; proc-1's
  // path gets no icon from the desktop.
  m_scanner.running = {{QStringLiteral("proc-0"), 1000, QStringLiteral("/usr/bin/proc-0"), QStringLiteral("/scan.png")},
                       {QStringLiteral("other"), 1001, QStringLiteral("/usr/bin/elsewhere"), QString()}};
  m_scanner.icons = {{QStringLiteral("/usr/bin/proc-0"), QStringLiteral("/icons/p0.png")}};

  ConnectionsSnapshot snapshot = waitForTask(m_service->fetchSnapshot());
  ASSERT_EQ(snapshot.connections.size(), 14);
  EXPECT_EQ(m_scanner.runningScans, 1);
  ASSERT_EQ(m_scanner.iconRequests.size(), 1);
  EXPECT_EQ(m_scanner.iconRequests[0].size(), 7); // one per executable
  const Connection &first = snapshot.connections[0];
  EXPECT_EQ(first.process, QStringLiteral("proc-0")); // the core's name stays
  EXPECT_EQ(first.iconPath, QStringLiteral("/icons/p0.png"));
  const Connection &second = snapshot.connections[1];
  EXPECT_EQ(second.process, QStringLiteral("proc-1"));
  EXPECT_EQ(second.processPath, QStringLiteral("/usr/bin/proc-1"));
  EXPECT_EQ(second.iconPath, QString()); // the scan's process had none

  // Within 5 s: no new scan; the unanswered paths are not asked before 30 s.
  m_clock.advance(std::chrono::milliseconds(4999));
  waitForTask(m_service->fetchSnapshot());
  EXPECT_EQ(m_scanner.runningScans, 1);
  EXPECT_EQ(m_scanner.iconRequests.size(), 1);
  m_clock.advance(std::chrono::milliseconds(1));
  waitForTask(m_service->fetchSnapshot());
  EXPECT_EQ(m_scanner.runningScans, 2);
  m_clock.advance(std::chrono::seconds(25));
  waitForTask(m_service->fetchSnapshot());
  ASSERT_EQ(m_scanner.iconRequests.size(), 2);
  EXPECT_EQ(m_scanner.iconRequests[1].size(), 6); // proc-0's icon was found: never asked again
}

TEST_F(ConnectionsServiceTest, ScanFailuresAreSwallowedAndRetriedAfterFiveSeconds) {
  ASSERT_NO_FATAL_FAILURE(start({{"count", 3}}));
  m_scanner.failRunning = true;
  m_scanner.failIcons = true;
  EXPECT_EQ(waitForTask(m_service->fetchSnapshot()).connections.size(), 3);
  waitForTask(m_service->fetchSnapshot());
  EXPECT_EQ(m_scanner.runningScans, 1);
  m_clock.advance(std::chrono::seconds(5));
  waitForTask(m_service->fetchSnapshot());
  EXPECT_EQ(m_scanner.runningScans, 2);
}

// The service goes (with its container) while the core's answer is awaited
// or while the desktop is scanned for the connections' programs: what
// arrives afterwards reaches nothing of it. An answer still awaited comes
// back empty; a scanned one as it was read.
TEST(ConnectionsServiceGone, AServiceDestroyedWhileItWaitsKeepsNothing) {
  struct Case {
    const char *name;
    bool holdAnswer;
    qsizetype connections;
  };
  const std::vector<Case> cases = {
      {"while the list is read", true, 0},
      {"while the desktop is scanned", false, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::MihomoStandinEnv env;
    env.scenario() = {{"generatedConnections", {{"count", 3}, {"pidKey", "pid"}}}};
    if (c.holdAnswer) {
      env.scenario()["responses"]["GET /connections"] =
          OrderedJson{{"waitMs", 1000}, {"body", {{"connections", OrderedJson::array()}}}};
    }
    ASSERT_TRUE(env.startAndWaitReady());
    MihomoControllerApi api(env.controllerPort(), env.secret());
    test::StandinProcessScanner scanner;
    scanner.running = {{QStringLiteral("proc-0"), 1000, QStringLiteral("/usr/bin/proc-0"), QString()}};
    scanner.gate = std::make_shared<Completion>();
    FakeClock clock;
    auto service = std::make_unique<ConnectionsService>(api, scanner, clock);
    auto fetching = detail::launch(service->fetchSnapshot());
    if (!c.holdAnswer) {
      ASSERT_TRUE(QTest::qWaitFor([&scanner] { return scanner.runningScans == 1; }, test::kEventWaitMs));
    }
    {
      test::FreedMemoryPoison poison(0xA5);
      service.reset();
      scanner.gate->finish();
      ASSERT_TRUE(QTest::qWaitFor([&fetching] { return fetching->done.isDone(); }, test::kEventWaitMs));
    }
    EXPECT_EQ(fetching->take().connections.size(), c.connections);
    EXPECT_EQ(scanner.runningScans, c.holdAnswer ? 0 : 1);
    EXPECT_TRUE(scanner.iconRequests.isEmpty());
    env.stop();
  }
}

TEST(ConnectionsServiceNoProcess, AnswerWithoutProcessDataMakesNoNativeCall) {
  test::MihomoStandinEnv env;
  ASSERT_TRUE(env.startAndWaitReady());
  MihomoControllerApi api(env.controllerPort(), env.secret());
  test::StandinProcessScanner scanner;
  FakeClock clock;
  ConnectionsService service(api, scanner, clock);
  EXPECT_TRUE(waitForTask(service.fetchSnapshot()).connections.isEmpty());
  EXPECT_EQ(scanner.runningScans, 0);
  EXPECT_TRUE(scanner.iconRequests.isEmpty());
  env.stop();
}

} // namespace
} // namespace zarv
