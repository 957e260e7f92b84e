// The controller client against a scripted server that records each request
// exactly as it arrived: what is sent (method, encoded path, query, headers,
// body), how answers are read, and the time limits.
#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/json/json.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/reply_deadline.h"
#include "mihomo/traffic_stream.h"
#include "support/event_wait.h"
#include "support/fake_controller.h"
#include "support/freed_memory_poison.h"
#include "support/worker_pool_gate.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::FakeAnswer;
using test::FakeController;
using test::FakeRequest;

const QString kSecret = QStringLiteral("c2RmdsQ6VMPtF8EgnP3xWLEqSYBdy4DuvuE4BNXqL7N=");

FakeAnswer json200(const char *body) { return FakeAnswer{200, QByteArray(body)}; }

TEST(MihomoControllerApiTest, EveryEndpointSendsItsRequestWithTheBearerSecret) {
  // The script answers by target and method. Requests that match no branch, here the PUT and
  // DELETE calls, get an empty 204, which the client must accept as success.
  FakeController server([](const FakeRequest &request) {
    if (request.target == "/version") return json200(R"({"version":"v1.19.0"})");
    if (request.target == "/configs") return json200(R"({"mode":"rule","tun":{"enable":false}})");
    // Delay requests also start with /proxies, so they are excluded here and reach the branch
    // below.
    if (request.target.startsWith("/proxies") && request.method == "GET" && !request.target.contains("/delay"))
      return json200(R"({"proxies":{"Proxy":{"type":"Selector","now":"a","all":["a","b"]}}})");
    // The fraction is cut off, not rounded: 123.9 is read as 123.
    if (request.target.contains("/delay") && request.target.startsWith("/proxies")) return json200(R"({"delay":123.9})");
    if (request.target.startsWith("/group/")) return json200(R"({"a":120,"b":"timeout","5":0})");
    if (request.target == "/connections" && request.method == "GET")
      return json200(R"({"downloadTotal":5,"connections":[],"zarvTraffic":{"version":1,"session":"s","outbounds":{}}})");
    return FakeAnswer{204, {}};
  });
  MihomoControllerApi api(server.port(), kSecret);

  EXPECT_EQ(waitForTask(api.getVersion()), QStringLiteral("v1.19.0"));
  EXPECT_EQ(waitForTask(api.getConfigs())["mode"], "rule");
  waitForTask(api.reloadConfig(QStringLiteral("/home/u/.local/share/zarv/mihomo/config.yaml")));
  // getProxies returns the inner "proxies" object, so the group is looked up directly in the
  // result. getConnections below returns the whole answer, including zarvTraffic.
  const OrderedJson proxies = waitForTask(api.getProxies());
  EXPECT_EQ(proxies["Proxy"]["now"], "a");
  waitForTask(api.selectProxy(QStringLiteral("Proxy"), QStringLiteral("节点 B")));
  EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("Proxy"), QStringLiteral("https://probe.test/generate_204"))), 123);
  const auto delays = waitForTask(api.testGroupDelay(QStringLiteral("Auto"), QStringLiteral("https://probe.test/x")));
  // The entry "b" holds a text in place of a number and is dropped without failing the whole test.
  // A delay of 0 is a number and is kept.
  const MihomoControllerApi::GroupDelays expectedDelays{{QStringLiteral("a"), 120}, {QStringLiteral("5"), 0}};
  EXPECT_EQ(delays, expectedDelays);
  EXPECT_TRUE(waitForTask(api.getConnections()).contains("zarvTraffic"));
  waitForTask(api.closeConnection(QStringLiteral("9f0c1d2e-0000-4000-8000-000000000001")));
  waitForTask(api.closeAllConnections());

  const QList<FakeRequest> requests = server.requests();
  // Ten calls give exactly ten requests. This has to be an ASSERT because the loop and the body
  // checks below index into the list.
  ASSERT_EQ(requests.size(), 10);
  // The order is that of the calls above. The probe address travels as a single query value, so
  // its colon and slashes are encoded, and the core is given 8000 ms, less than the nine seconds
  // the client itself waits for a delay answer.
  const std::vector<std::pair<QByteArray, QByteArray>> expected{
      {"GET", "/version"},
      {"GET", "/configs"},
      {"PUT", "/configs?force=true"},
      {"GET", "/proxies"},
      {"PUT", "/proxies/Proxy"},
      {"GET", "/proxies/Proxy/delay?url=https%3A%2F%2Fprobe.test%2Fgenerate_204&timeout=8000"},
      {"GET", "/group/Auto/delay?url=https%3A%2F%2Fprobe.test%2Fx&timeout=8000"},
      {"GET", "/connections"},
      {"DELETE", "/connections/9f0c1d2e-0000-4000-8000-000000000001"},
      {"DELETE", "/connections"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].second.toStdString());
    EXPECT_EQ(requests[i].method, expected[i].first);
    EXPECT_EQ(requests[i].target, expected[i].second);
    EXPECT_EQ(requests[i].headers.value("authorization"), "Bearer " + kSecret.toLatin1());
    // The content type is sent with every request, including the GET and DELETE ones.
    EXPECT_EQ(requests[i].headers.value("content-type"), "application/json");
  }
  // Bodies are compared as parsed JSON, so spacing and escaping of the non-ASCII name do not
  // matter. Index 2 is the reload and index 4 the selection.
  EXPECT_EQ(json::parse(requests[2].body), json::parse(std::string(R"({"path":"/home/u/.local/share/zarv/mihomo/config.yaml"})")));
  EXPECT_EQ(json::parse(requests[4].body), json::parse(std::string(R"({"name":"节点 B"})")));
}

TEST(MihomoControllerApiTest, WithoutASecretNoAuthorizationHeaderIsSent) {
  FakeController server([](const FakeRequest &) { return json200(R"({"version":"x"})"); });
  // An empty secret must drop the header altogether and not send "Bearer " with nothing after it.
  MihomoControllerApi api(server.port(), QString());
  waitForTask(api.getVersion());
  EXPECT_FALSE(server.last().headers.contains("authorization"));
}

TEST(MihomoControllerApiTest, NamesInPathsArePercentEncodedAsUriComponents) {
  FakeController server([](const FakeRequest &) { return FakeAnswer{204, {}}; });
  MihomoControllerApi api(server.port(), kSecret);
  // Letters, digits and -_.!~*'() stay as they are; other characters become the percent-encoded
  // bytes of their UTF-8 form, so a slash turns into %2F and 香 into %E9%A6%99. Three dots are an
  // ordinary name, unlike the one or two dots refused below.
  const std::vector<std::pair<QString, QByteArray>> cases{
      {QStringLiteral("My Group"), "My%20Group"},
      {QStringLiteral("a/b"), "a%2Fb"},
      {QStringLiteral("香港 01"), "%E9%A6%99%E6%B8%AF%2001"},
      {QStringLiteral("-_.!~*'()"), "-_.!~*'()"},
      {QStringLiteral("x?y#z%&=+"), "x%3Fy%23z%25%26%3D%2B"},
      {QStringLiteral("..."), "..."},
  };
  for (const auto &[name, encoded] : cases) {
    SCOPED_TRACE(name.toStdString());
    waitForTask(api.selectProxy(name, QStringLiteral("m")));
    EXPECT_EQ(server.last().target, "/proxies/" + encoded);
    // The same name goes through a second endpoint, where more path follows it, to show that the
    // encoded name remains one segment.
    waitForTask(api.testNodeDelay(name, QStringLiteral("u")));
    EXPECT_EQ(server.last().target, "/proxies/" + encoded + "/delay?url=u&timeout=8000");
  }
  // Names and ids come from subscriptions and the core; none of them can
  // reach another endpoint.
  waitForTask(api.closeConnection(QStringLiteral("../configs")));
  EXPECT_EQ(server.last().target, "/connections/..%2Fconfigs");
  // Dots are not changed by the encoding, so "." and ".." would still act as path steps:
  // /proxies/.. means the root. They are refused with an ArgumentError, and the unchanged request
  // count shows that this happens before anything is sent.
  const int sent = server.requests().size();
  EXPECT_THROW(waitForTask(api.selectProxy(QStringLiteral(".."), QStringLiteral("m"))), ArgumentError);
  EXPECT_THROW(waitForTask(api.testNodeDelay(QStringLiteral("."), QStringLiteral("u"))), ArgumentError);
  EXPECT_THROW(waitForTask(api.closeConnection(QStringLiteral(".."))), ArgumentError);
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(MihomoControllerApiTest, AnswersAreReadAsTheCoreMeansThem) {
  QByteArray answer;
  int status = 200;
  // The handler reads answer and status by reference, so one server serves the whole test. Each
  // call is awaited before the variables change.
  FakeController server([&](const FakeRequest &) { return FakeAnswer{status, answer}; });
  MihomoControllerApi api(server.port(), kSecret);

  // A missing version, or an answer that is not an object, is read as "unknown". A version that is
  // present with the wrong type is an error.
  answer = "{}";
  EXPECT_EQ(waitForTask(api.getVersion()), QStringLiteral("unknown"));
  answer = "[1]";
  EXPECT_EQ(waitForTask(api.getVersion()), QStringLiteral("unknown"));
  answer = R"({"version":5})";
  EXPECT_THROW(waitForTask(api.getVersion()), FormatException);

  // A missing or null "proxies" means there are none, while a value of another type is refused. An
  // empty result therefore does not hide a malformed one.
  answer = "{}";
  EXPECT_EQ(waitForTask(api.getProxies()), OrderedJson::object());
  answer = R"({"proxies":null})";
  EXPECT_EQ(waitForTask(api.getProxies()), OrderedJson::object());
  answer = R"({"proxies":[]})";
  EXPECT_THROW(waitForTask(api.getProxies()), FormatException);

  // Unlike the version and the connection list, a runtime configuration has no harmless
  // substitute, so an answer that is not an object raises an API exception.
  answer = "[]";
  try {
    waitForTask(api.getConfigs());
    ADD_FAILURE() << "a non-object configuration was accepted";
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.message(), QStringLiteral("Invalid Mihomo runtime configuration"));
  }
  // The connection list is lenient: valid JSON that is not an object is read as an empty one.
  answer = "\"text\"";
  EXPECT_EQ(waitForTask(api.getConnections()), OrderedJson::object());

  // A node test without a usable delay reports -1 and does not throw, even if the body is not
  // JSON.
  for (const char *body : {"{}", R"({"delay":null})", "[]", "not json"}) {
    answer = body;
    EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("p"), QStringLiteral("u"))), -1) << body;
  }
  // A delay of the wrong type is the exception: it is neither a number nor absent, so it raises a
  // FormatException.
  answer = R"({"delay":"fast"})";
  EXPECT_THROW(waitForTask(api.testNodeDelay(QStringLiteral("p"), QStringLiteral("u"))), FormatException);
  // These three statuses mean that the node did not answer in time or could not be reached. They
  // are results of the test, not failures of the call.
  for (int failing : {408, 503, 504}) {
    status = failing;
    answer = R"({"message":"timeout"})";
    EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("p"), QStringLiteral("u"))), -1) << failing;
  }

  // A 504 for a group is an empty result and its body is not judged. The status must go back to
  // 200 before the shape of the body can be tested.
  status = 504;
  EXPECT_TRUE(waitForTask(api.testGroupDelay(QStringLiteral("g"), QStringLiteral("u"))).empty());
  status = 200;
  answer = "[]";
  try {
    waitForTask(api.testGroupDelay(QStringLiteral("g"), QStringLiteral("u")));
    ADD_FAILURE() << "a non-object group result was accepted";
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.message(), QStringLiteral("Invalid group connection test result"));
  }
  // The body is still "[]", but the status decides first: the message is the one for a failed
  // request, and the exception carries the 500.
  status = 500;
  try {
    waitForTask(api.testGroupDelay(QStringLiteral("g"), QStringLiteral("u")));
    ADD_FAILURE() << "a failed group test was accepted";
  } catch (const MihomoApiException &e) {
    EXPECT_TRUE(e.message().startsWith(QStringLiteral("Group connection test failed: "))) << e.message().toStdString();
    EXPECT_EQ(e.statusCode(), 500);
  }
}

TEST(MihomoControllerApiTest, FailedRequestsBecomeApiExceptionsWithTheStatus) {
  // Only the exact header "Bearer right" is accepted, so the two clients below differ in nothing
  // but their secret.
  FakeController server([](const FakeRequest &request) {
    return request.headers.value("authorization") == "Bearer right" ? json200("{}")
                                                                     : FakeAnswer{401, R"({"message":"Unauthorized"})"};
  });
  MihomoControllerApi wrongSecret(server.port(), QStringLiteral("wrong"));
  try {
    waitForTask(wrongSecret.getConfigs());
    ADD_FAILURE() << "a refused request succeeded";
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.statusCode(), 401);
    EXPECT_FALSE(e.message().isEmpty());
    EXPECT_TRUE(e.toString().startsWith(QStringLiteral("MihomoException: ")));
  }
  MihomoControllerApi rightSecret(server.port(), QStringLiteral("right"));
  // Success does not depend on a 204: a 200 with a body is fine for a call that returns nothing.
  EXPECT_NO_THROW(waitForTask(rightSecret.closeAllConnections()));

  // Nothing listens: no status, the client's own description.
  QTcpServer probe;
  // Port 0 lets the system pick a free port. Closing the listener again leaves a port number on
  // which connections are refused.
  probe.listen(QHostAddress::LocalHost, 0);
  const int closedPort = probe.serverPort();
  probe.close();
  MihomoControllerApi nobody(closedPort, kSecret);
  try {
    waitForTask(nobody.getVersion());
    ADD_FAILURE() << "a request to a closed port succeeded";
  } catch (const MihomoApiException &e) {
    // No HTTP answer arrived, so the status is empty and not 0; callers can tell an unreachable
    // controller from one that refused.
    EXPECT_EQ(e.statusCode(), std::nullopt);
    EXPECT_FALSE(e.message().isEmpty());
  }
  // The node test turns the same connection failure into -1, just as it does with a timeout.
  EXPECT_EQ(waitForTask(nobody.testNodeDelay(QStringLiteral("p"), QStringLiteral("u"))), -1);
}

// A refusal carries the controller's own words ({"message": ...}) after the
// status; they are a peer's text: control characters become blanks,
// direction controls go, and they are cut to a sentence's length. An answer
// too large to be a message, or one without a text "message", gives the
// status alone.
TEST(MihomoControllerApiTest, ARefusalCarriesTheControllersOwnMessageCleanedAndBounded) {
  const QString status = QStringLiteral("The controller answered with status 400");
  // The padding is whitespace before the closing brace, so the last body below remains valid JSON
  // with a text message. Only its size of more than 20 KiB makes the client pass it over.
  const QByteArray padding(20 * 1024, ' ');
  // In "controls", the bell and the tab together leave one blank, because runs of blanks are
  // joined. U+202E vanishes without one, giving "endgnp.exe", and U+0085 becomes the blank before
  // "!". The long text is cut to kControllerMessageLength characters, followed by an ellipsis. A
  // message with nothing left after cleaning adds no colon either.
  const struct {
    const char *name;
    QByteArray body;
    QString expected;
  } cases[] = {
      {"message", R"({"message":"rule refused"})", status + QStringLiteral(": rule refused")},
      {"controls", QByteArray(R"({"message":"line one\nline two\u0007\tend\u202Egnp.exe\u0085!"})"),
       status + QStringLiteral(": line one line two endgnp.exe !")},
      {"long", "{\"message\":\"" + QByteArray(2000, 'x') + "\"}",
       status + QStringLiteral(": ") + QString(kControllerMessageLength, QLatin1Char('x')) + QStringLiteral("…")},
      {"blank message", R"({"message":" \n "})", status},
      {"no message", R"({"error":"x"})", status},
      {"not a text", R"({"message":5})", status},
      {"not JSON", "bad request", status},
      {"empty", "", status},
      {"too large to be a message", R"({"message":"far away")" + padding + "}", status},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server, whose handler refers to the body in the table.
    FakeController server([&c](const FakeRequest &) { return FakeAnswer{400, c.body}; });
    MihomoControllerApi api(server.port(), kSecret);
    try {
      waitForTask(api.reloadConfig(QStringLiteral("/tmp/config.json")));
      ADD_FAILURE() << "a refused request succeeded";
    } catch (const MihomoApiException &e) {
      EXPECT_EQ(e.message().toStdString(), c.expected.toStdString());
      EXPECT_EQ(e.statusCode(), 400);
    }
  }

  // The traffic feed's refusal reads the same (its answer is never taken by
  // the feed).
  FakeController refusing([](const FakeRequest &) { return FakeAnswer{401, R"({"message":"Unauthorized"})"}; });
  MihomoControllerApi api(refusing.port(), QStringLiteral("wrong"));
  auto stream = api.streamTraffic();
  bool over = false;
  // The signal is connected before the event loop runs again in the wait below, so the failure
  // cannot arrive unnoticed.
  QObject::connect(stream.get(), &TrafficStream::failed, [&over](const QString &) { over = true; });
  ASSERT_TRUE(QTest::qWaitFor([&over] { return over; }, test::kEventWaitMs));
  try {
    // The signal carries only a text. The stream keeps the exception itself, and rethrowing it
    // gives access to its type and message.
    std::rethrow_exception(stream->error());
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.message(), QStringLiteral("The controller answered with status 401: Unauthorized"));
  }
}

TEST(MihomoControllerApiTest, ARedirectIsNotFollowedSoTheSecretReachesNoOtherPort) {
  // Another program on another loopback port would receive the bearer secret.
  FakeController elsewhere([](const FakeRequest &) { return json200(R"({"version":"v9","delay":1})"); });
  const QByteArray location = "http://127.0.0.1:" + QByteArray::number(elsewhere.port());
  FakeController controller([location](const FakeRequest &request) {
    FakeAnswer answer{302, {}};
    // The original target is repeated in the redirect, so a client that followed it would reach
    // the matching endpoint on the other port.
    answer.extraHeaders = "Location: " + location + request.target + "\r\n";
    return answer;
  });
  MihomoControllerApi api(controller.port(), kSecret);

  try {
    waitForTask(api.getVersion());
    ADD_FAILURE() << "a redirected request succeeded";
  } catch (const MihomoApiException &e) {
    // A redirect is treated like any other unsuccessful status and keeps its own number.
    EXPECT_EQ(e.statusCode(), 302);
  }
  EXPECT_THROW(waitForTask(api.selectProxy(QStringLiteral("Proxy"), QStringLiteral("a"))), MihomoApiException);
  // A followed redirect would have returned the delay of 1 from the other server.
  EXPECT_EQ(waitForTask(api.testNodeDelay(QStringLiteral("Proxy"), QStringLiteral("https://probe.test/x"))), -1);
  auto stream = api.streamTraffic();
  bool over = false;
  // Either way of finishing is accepted, since this test is only about where the requests go.
  QObject::connect(stream.get(), &TrafficStream::ended, [&over] { over = true; });
  QObject::connect(stream.get(), &TrafficStream::failed, [&over](const QString &) { over = true; });
  ASSERT_TRUE(QTest::qWaitFor([&over] { return over; }, test::kEventWaitMs));
  // Leaves time for a late follow-up request to arrive before the counts are taken.
  QTest::qWait(50);

  // One request each for the version, the selection, the node delay and the traffic feed, with
  // none repeated.
  EXPECT_EQ(controller.requests().size(), 4);
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(MihomoControllerApiTest, SilentControllerHitsTheReceiveLimitsOfFiveAndNineSeconds) {
  FakeController server([](const FakeRequest &request) {
    if (request.target.startsWith("/proxies/slow/delay")) {
      // 6.5 seconds lies between the two limits, so this answer gets through only if delay
      // requests really use the longer one.
      return FakeAnswer{200, R"({"delay":700})", 6500}; // late, but within the delay limit
    }
    FakeAnswer never;
    never.never = true;
    return never;
  });
  MihomoControllerApi api(server.port(), kSecret);

  QElapsedTimer clock;
  clock.start();
  // The starting values differ from the expected results: doneAt of -1 means still running, and a
  // status of 0 shows that the empty status was written by the exception handler and not left
  // over.
  struct Outcome {
    qint64 doneAt = -1;
    int delay = 0;
    std::optional<int> status = 0;
  };
  // Coroutine parameters live in the coroutine frame; lambda captures would not.
  auto version = [](MihomoControllerApi *api, QElapsedTimer *clock, Outcome *out) -> QCoro::Task<void> {
    try {
      co_await api->getVersion();
    } catch (const MihomoApiException &e) {
      out->status = e.statusCode();
    }
    out->doneAt = clock->elapsed();
  };
  // The name is taken by value, so the coroutine owns it while it is suspended.
  auto delay = [](MihomoControllerApi *api, QElapsedTimer *clock, Outcome *out, QString name) -> QCoro::Task<void> {
    out->delay = co_await api->testNodeDelay(name, QStringLiteral("u"));
    out->doneAt = clock->elapsed();
  };
  Outcome versionOutcome, hangOutcome, slowOutcome;
  // The three calls run side by side, so the test takes about nine seconds and not the sum of the
  // three waits.
  runDetached(version(&api, &clock, &versionOutcome), QStringLiteral("version"));
  runDetached(delay(&api, &clock, &hangOutcome, QStringLiteral("hang")), QStringLiteral("hanging delay"));
  runDetached(delay(&api, &clock, &slowOutcome, QStringLiteral("slow")), QStringLiteral("slow delay"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return versionOutcome.doneAt >= 0 && hangOutcome.doneAt >= 0 && slowOutcome.doneAt >= 0; }, test::kEventWaitMs));
  const qint64 versionFailedAt = versionOutcome.doneAt;
  const qint64 delayDoneAt = hangOutcome.doneAt;
  const std::optional<int> versionStatus = versionOutcome.status;
  const int delayValue = hangOutcome.delay;
  const int slowDelay = slowOutcome.delay;
  // The window surrounds the five-second limit with room for a slow machine, and its upper end
  // stays below nine seconds, so the two limits cannot be confused.
  EXPECT_GE(versionFailedAt, 4500);
  EXPECT_LT(versionFailedAt, 8000);
  EXPECT_EQ(versionStatus, std::nullopt);
  EXPECT_GE(delayDoneAt, 8500);
  // The expired limit is reported as -1 by the node test, while the version call above threw an
  // exception without a status.
  EXPECT_EQ(delayValue, -1);
  EXPECT_EQ(slowDelay, 700);
}

struct StreamRecorder {
  std::vector<TrafficStats> samples;
  bool ended = false;
  QString failure;
  // The connected lambdas hold this pointer, so a recorder must stay in place, neither moved nor
  // copied, while the stream can still emit.
  void watch(TrafficStream &stream) {
    QObject::connect(&stream, &TrafficStream::sample, [this](const TrafficStats &s) { samples.push_back(s); });
    QObject::connect(&stream, &TrafficStream::ended, [this] { ended = true; });
    QObject::connect(&stream, &TrafficStream::failed, [this](const QString &m) { failure = m; });
  }
  // A failure is recognised by its text, so it has to be non-empty to count. A cancelled stream
  // sets neither field and is never done.
  bool done() const { return ended || !failure.isEmpty(); }
};

// The client goes with its container while the connection list it fetched
// is still joined on a worker: the fetch then ends with what it holds and
// touches nothing of the client.
TEST(MihomoControllerApiTest, AClientDestroyedWhileItsConnectionListIsReadKeepsNothing) {
  FakeController server([](const FakeRequest &) { return json200(R"({"connections":[]})"); });
  auto api = std::make_unique<MihomoControllerApi>(server.port(), kSecret);
  std::optional<test::WorkerPoolGate> workers;
  // The gate is taken before the request starts, so the answer can arrive but its processing on a
  // worker has to wait.
  workers.emplace();
  // The fetch is started without waiting for it, which leaves the test free to destroy the client
  // in the meantime.
  auto reply = detail::launch(api->getConnectionsReply());
  ASSERT_TRUE(QTest::qWaitFor([&server] { return server.requests().size() == 1; }, test::kEventWaitMs));
  QTest::qWait(50); // the answer arrives and waits for a worker
  // If the fetch were already finished here, destroying the client would prove nothing.
  ASSERT_FALSE(reply->done.isDone());
  {
    // The poison covers both the destruction and the rest of the fetch, so a late read of the
    // client's memory would meet overwritten bytes and not its old, still plausible values.
    test::FreedMemoryPoison poison(0xA5);
    api.reset();
    // Releasing the workers only after the client is gone forces the fetch to resume without it.
    workers->release();
    ASSERT_TRUE(QTest::qWaitFor([&reply] { return reply->done.isDone(); }, test::kEventWaitMs));
  }
  EXPECT_EQ(reply->take().bytes, QByteArray(R"({"connections":[]})"));
}

TEST(MihomoControllerApiTest, TrafficStreamSkipsJunkAndEndsWithTheAnswer) {
  FakeController server([](const FakeRequest &) {
    FakeAnswer answer;
    // Each chunk is a wait in milliseconds and the bytes sent after it. The second chunk breaks
    // off inside the key "down", so a line has to be assembled across chunks. CR, LF and CRLF all
    // end a line, and the last sample has no line end at all.
    answer.chunks = {{0, "{\"up\": 1024, \"down\": 2048}\n"},
                     {20, "\r\nnot json\n[1,2]\n{\"up\": 1.9, \"do"},
                     {20, "wn\": null, \"upTotal\": 5}\r{\"up\":3,\"down\":4}\r\n"},
                     {20, "{\"up\":7,\"down\":8}"}};
    return answer;
  });
  MihomoControllerApi api(server.port(), kSecret);
  auto stream = api.streamTraffic();
  StreamRecorder recorder;
  recorder.watch(*stream);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, test::kEventWaitMs));
  EXPECT_TRUE(recorder.ended) << recorder.failure.toStdString();
  // The blank line, the text that is not JSON and the array are skipped. In the split sample 1.9
  // is cut to 1 and the null "down" counts as 0. The unterminated last line is delivered when the
  // answer ends.
  const std::vector<TrafficStats> expected{{1024, 2048}, {1, 0}, {3, 4}, {7, 8}};
  EXPECT_EQ(recorder.samples, expected);
  EXPECT_EQ(server.last().target, "/traffic");
  EXPECT_EQ(server.last().headers.value("authorization"), "Bearer " + kSecret.toLatin1());
}

TEST(MihomoControllerApiTest, TrafficStreamEndsWithAnErrorOnAnUnreadableSampleOrAFailedRequest) {
  FakeController bad([](const FakeRequest &) {
    FakeAnswer answer;
    // The second line is a valid object, but "up" has the wrong type. That ends the feed, unlike
    // the junk lines in the test before.
    answer.chunks = {{0, "{\"up\":1,\"down\":1}\n"}, {20, "{\"up\":\"x\"}\n"}, {20, "{\"up\":2,\"down\":2}\n"}};
    // The server keeps the connection open, so the end seen below can only come from the stream
    // itself.
    answer.keepOpen = true;
    return answer;
  });
  MihomoControllerApi api(bad.port(), kSecret);
  auto stream = api.streamTraffic();
  StreamRecorder recorder;
  recorder.watch(*stream);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, test::kEventWaitMs));
  // The good sample sent after the unreadable one must not be delivered.
  EXPECT_EQ(recorder.samples.size(), 1u);
  EXPECT_TRUE(recorder.failure.startsWith(QStringLiteral("FormatException"))) << recorder.failure.toStdString();
  EXPECT_TRUE(stream->isClosed());

  FakeController refusing([](const FakeRequest &) { return FakeAnswer{401, "{}"}; });
  MihomoControllerApi unauthorised(refusing.port(), QStringLiteral("wrong"));
  auto refused = unauthorised.streamTraffic(); // no throw: the failure arrives through the stream
  StreamRecorder refusedRecorder;
  refusedRecorder.watch(*refused);
  ASSERT_TRUE(QTest::qWaitFor([&] { return refusedRecorder.done(); }, test::kEventWaitMs));
  // A refused request reports a failure only; it must not look like a feed that ran to its end.
  EXPECT_FALSE(refusedRecorder.ended);
  try {
    std::rethrow_exception(refused->error());
  } catch (const MihomoApiException &e) {
    EXPECT_EQ(e.statusCode(), 401);
  }
}

TEST(MihomoControllerApiTest, CancellingTheTrafficStreamReleasesTheConnection) {
  FakeController server([](const FakeRequest &) {
    FakeAnswer answer;
    // Fifty samples 100 ms apart keep the feed going for about five seconds, so it is still in
    // full flow when it is cancelled.
    for (int i = 0; i < 50; ++i) {
      answer.chunks.emplace_back(100, "{\"up\":1,\"down\":1}\n");
    }
    return answer;
  });
  MihomoControllerApi api(server.port(), kSecret);
  auto stream = api.streamTraffic();
  StreamRecorder recorder;
  recorder.watch(*stream);
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.samples.size() >= 2; }, test::kEventWaitMs));
  stream->cancel();
  // The count is taken right after cancel() without running the event loop in between, so a sample
  // that arrives later shows up as a difference.
  const std::size_t seen = recorder.samples.size();
  // The server still had samples to send, so the disconnect it sees comes from the client's side.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, test::kEventWaitMs));
  // In 300 ms about three more samples would have come through an open feed.
  QTest::qWait(300);
  EXPECT_EQ(recorder.samples.size(), seen);
  // Cancelling is silent: the caller asked for it, so neither ended nor failed is emitted.
  EXPECT_FALSE(recorder.done());
}

} // namespace
} // namespace zarv
