#include "base/api/api_client.h"
#include "base/api/api_exception.h"
#include "base/api/api_host.h"
#include "base/api/auth_state_notifier.h"
#include "base/api/auth_token_notifier.h"
#include "base/async/async.h"
#include "base/build_info.h"
#include "support/event_wait.h"
#include "support/hostile_http_server.h"
#include "support/maker_api_standin.h"

#include <QElapsedTimer>
#include <QCoroTask>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zarv;
using zarv::test::MakerApiStandin;
using namespace std::chrono_literals;

namespace {

OrderedJson parsed(const char *text) { return json::parse(std::string(text)); }

// The outcome of one call: the value, or the ApiException's parts.
struct Outcome {
  // An engaged optional that holds JSON null is a success with a null value; an empty optional
  // means that the call failed.
  std::optional<OrderedJson> value;
  std::optional<int> code;
  QString message;
  // Stays empty when no HTTP answer arrived, for example when the connection was refused.
  std::optional<int> status;
  OrderedJson data;
};

// Runs the event loop until the call ends. Only ApiException becomes an outcome; another exception
// type leaves this function and fails the test.
Outcome outcomeOf(QCoro::Task<OrderedJson> call) {
  Outcome outcome;
  try {
    outcome.value = waitForTask(std::move(call));
  } catch (const ApiException &error) {
    outcome.code = error.code();
    outcome.message = error.message();
    outcome.status = error.statusCode();
    outcome.data = error.data();
  }
  return outcome;
}

class ApiClientTest : public ::testing::Test {
protected:
  void SetUp() override { makeClient(TransferLimits{}); }

  void makeClient(const TransferLimits &limits, QUrl base = QUrl()) {
    client.reset();
    ApiClient::Config config;
    config.baseUrl = base.isEmpty() ? standin.apiBase() : base;
    config.limits = limits;
    client = std::make_unique<ApiClient>(
        config, [this] { return token.token(); },
        [this] {
          ++unauthorizedCalls;
          token.setToken(std::nullopt);
          state.setState(AuthState::loggedOut);
        });
  }

  // The expected type is a template argument of get, so a type known only at run time has to be
  // turned into one of these fixed calls. Types without a case of their own are fetched as any.
  Outcome call(ApiType type, const QString &path = QStringLiteral("/client/promotions")) {
    switch (type) {
    case ApiType::object:
      return outcomeOf(client->get<ApiType::object>(path));
    case ApiType::objectOrNull:
      return outcomeOf(client->get<ApiType::objectOrNull>(path));
    case ApiType::list:
      return outcomeOf(client->get<ApiType::list>(path));
    case ApiType::string:
      return outcomeOf(client->get<ApiType::string>(path));
    default:
      return outcomeOf(client->get<ApiType::any>(path));
    }
  }

  MakerApiStandin standin;
  AuthTokenNotifier token;
  AuthStateNotifier state;
  int unauthorizedCalls = 0;
  // Declared last, so it is destroyed first: its callbacks use the token, the state and the
  // counter above.
  std::unique_ptr<ApiClient> client;
};

struct EnvelopeCase {
  // The value decides which half counts: when it is set, even to JSON null, the exception fields
  // are not looked at. Fields left out of a row keep their defaults, so a failure row without data
  // expects null data.
  const char *name;
  MakerApiStandin::Reply reply;
  ApiType expected;
  // Either a value ...
  std::optional<OrderedJson> value;
  // ... or an exception.
  std::optional<int> code;
  QString message;
  std::optional<int> status;
  OrderedJson data;
};

} // namespace

// Every answer the API can give, and what the caller receives.
TEST_F(ApiClientTest, UnwrapsTheEnvelopeOrFailsWithTheRightCode) {
  const QString mismatchNull = QStringLiteral("响应数据类型不匹配：期望 object，实际 null");
  // The rows fix an order of decisions. A nonzero envelope code wins over the HTTP status, so 500
  // with code 9 gives 9. Without one, a 5xx status becomes the code itself: 502 with code 0 gives
  // 502 and "HTTP 502". Below 500, a body that is not an envelope passes as it is and meets only
  // the type check, so a 404 page is a value for any but a mismatch for object. A mismatch hands
  // over the offending data.
  const std::vector<EnvelopeCase> cases = {
      {"success unwraps data", MakerApiStandin::success(parsed(R"({"x":1})")), ApiType::object, parsed(R"({"x":1})")},
      {"null data for an object", MakerApiStandin::json(200, parsed(R"({"code":0,"data":null})")), ApiType::object,
       std::nullopt, ApiException::kTypeMismatch, mismatchNull, 200},
      {"null data where null is allowed", MakerApiStandin::json(200, parsed(R"({"code":0,"data":null})")),
       ApiType::objectOrNull, OrderedJson()},
      {"missing data counts as null", MakerApiStandin::json(200, parsed(R"({"code":0})")), ApiType::any, OrderedJson()},
      {"list for an object", MakerApiStandin::success(parsed("[1,2]")), ApiType::object, std::nullopt,
       ApiException::kTypeMismatch, QStringLiteral("响应数据类型不匹配：期望 object，实际 list"), 200, parsed("[1,2]")},
      {"no code", MakerApiStandin::json(200, parsed(R"({"message":"x"})")), ApiType::object, std::nullopt, -1,
       QStringLiteral("x"), 200},
      {"code without message", MakerApiStandin::json(200, parsed(R"({"code":42})")), ApiType::object, std::nullopt, 42,
       QStringLiteral("请求失败 (42)"), 200},
      {"code with empty message", MakerApiStandin::json(200, parsed(R"({"code":42,"message":""})")), ApiType::object,
       std::nullopt, 42, QStringLiteral("请求失败 (42)"), 200},
      {"code with message and data", MakerApiStandin::envelope(7, QStringLiteral("余额不足"), parsed(R"({"k":1})")),
       ApiType::object, std::nullopt, 7, QStringLiteral("余额不足"), 200, parsed(R"({"k":1})")},
      {"4xx envelope is an answer", MakerApiStandin::envelope(400, QStringLiteral("bad"), nullptr, 400),
       ApiType::object, std::nullopt, 400, QStringLiteral("bad"), 400},
      {"404 html passes and fails the type", MakerApiStandin::raw(404, "text/html", "<html>nope</html>"),
       ApiType::object, std::nullopt, ApiException::kTypeMismatch,
       QStringLiteral("响应数据类型不匹配：期望 object，实际 string"), 404, OrderedJson("<html>nope</html>")},
      {"404 html where anything goes", MakerApiStandin::raw(404, "text/html", "<html>nope</html>"), ApiType::any,
       OrderedJson("<html>nope</html>")},
      {"a list body passes unchanged", MakerApiStandin::json(200, parsed("[1,2]")), ApiType::list, parsed("[1,2]")},
      {"a text body passes unchanged", MakerApiStandin::raw(200, "text/plain", "hello"), ApiType::string,
       OrderedJson("hello")},
      {"an empty body is null", MakerApiStandin::raw(200, "application/json", ""), ApiType::object, std::nullopt,
       ApiException::kTypeMismatch, mismatchNull, 200},
      {"503 without body", MakerApiStandin::raw(503, "", ""), ApiType::object, std::nullopt, 503,
       QStringLiteral("HTTP 503"), 503},
      {"500 with an error envelope", MakerApiStandin::envelope(5001, QStringLiteral("维护中"), parsed("[3]"), 500),
       ApiType::object, std::nullopt, 5001, QStringLiteral("维护中"), 500, parsed("[3]")},
      {"500 envelope without message", MakerApiStandin::json(500, parsed(R"({"code":9})")), ApiType::object,
       std::nullopt, 9, QStringLiteral("请求失败 (9)"), 500},
      {"502 with a success envelope", MakerApiStandin::envelope(0, QStringLiteral("ok"), nullptr, 502), ApiType::any,
       std::nullopt, 502, QStringLiteral("HTTP 502"), 502},
      {"502 with null code", MakerApiStandin::json(502, parsed(R"({"code":null,"message":"m"})")), ApiType::any,
       std::nullopt, 502, QStringLiteral("HTTP 502"), 502},
  };
  for (const EnvelopeCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The same path gets a new reply on each round, so the rows do not affect each other.
    standin.reply("GET", QStringLiteral("/api/client/promotions"), c.reply);
    const Outcome outcome = call(c.expected);
    if (c.value) {
      ASSERT_TRUE(outcome.value.has_value()) << outcome.message.toStdString();
      EXPECT_EQ(*outcome.value, *c.value);
    } else {
      ASSERT_FALSE(outcome.value.has_value()) << outcome.value->dump();
      EXPECT_EQ(outcome.code, c.code);
      EXPECT_EQ(outcome.message, c.message);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.data, c.data);
    }
  }
  // None of these answers, the plain 400 and 404 included, may log the user out.
  EXPECT_EQ(unauthorizedCalls, 0);
}

TEST_F(ApiClientTest, MalformedJsonIsATransportError) {
  standin.reply("GET", QStringLiteral("/api/client/promotions"),
                MakerApiStandin::raw(200, "application/json", "{\"code\": 0,"));
  // The body breaks off after a comma. Even where any type is accepted, it must not pass as text
  // or as null, unlike the empty body above.
  const Outcome outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTransportError);
  EXPECT_FALSE(outcome.message.isEmpty());
}

TEST_F(ApiClientTest, TransportFailuresMapToTheClientsOwnCodes) {
  // The head limit and the body's silence limit end with the same failure:
  // each stall makes the limit it does not test far longer, and checks that
  // the call ended well before that one could have. The connection's own
  // limits are as far off: a loaded machine may take seconds to connect.
  const auto farOff = 20s;
  // Both short limits are set here; each copy below then pushes one of them far off, so that the
  // other is the one under test.
  TransferLimits quick;
  quick.connect = farOff;
  quick.send = farOff;
  quick.head = 300ms;
  quick.bodyGap = 300ms;
  TransferLimits headLimit = quick;
  headLimit.bodyGap = farOff;
  TransferLimits gapLimit = quick;
  gapLimit.head = farOff;
  QElapsedTimer took;

  makeClient(headLimit);
  standin.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::hang());
  took.start();
  Outcome outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTimeout);
  EXPECT_EQ(outcome.message, QStringLiteral("网络超时，请检查连接"));
  // Half of 20 s is 10 s: far more than the 300 ms limit needs even on a slow machine, yet too
  // early for a limit of 20 s to have ended the call.
  EXPECT_LT(took.elapsed(), std::chrono::milliseconds(farOff).count() / 2) << "no head: ended by another limit";

  // Now the head may take 20 s, so the 300 ms limit on silence within the body has to end the
  // call.
  makeClient(gapLimit);
  standin.reply("GET", QStringLiteral("/api/client/promotions"),
                MakerApiStandin::stallBody(200, parsed(R"({"code":0,"data":{"long":"enough to cut in half"}})")));
  took.start();
  outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTimeout);
  EXPECT_LT(took.elapsed(), std::chrono::milliseconds(farOff).count() / 2) << "a stalled body: ended by another limit";

  // The failures below end the call at once: with limits a loaded machine
  // keeps, no limit ends it first (a 300 ms head limit did, while the
  // stand-in waited for its turn).
  const TransferLimits generous;
  makeClient(generous);

  standin.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::drop());
  outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTransportError);
  EXPECT_FALSE(outcome.message.isEmpty());

  // A port where nothing listens.
  QTcpServer probe;
  // Port 0 lets the system pick a free port. Closing the probe afterwards leaves a number on which
  // a connection is refused.
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 closedPort = probe.serverPort();
  probe.close();
  makeClient(generous, QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(closedPort)));
  outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTransportError);
  EXPECT_EQ(outcome.message, QStringLiteral("网络连接失败"));
  // No HTTP answer was received, so there is no status to report.
  EXPECT_EQ(outcome.status, std::nullopt);

  // No host configured: the call fails, it does not go anywhere.
  makeClient(generous, QUrl(QStringLiteral("/api")));
  outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTransportError);
  EXPECT_FALSE(outcome.message.isEmpty());
}

namespace {

// Shared between the test and the detached coroutine. If the test gives up early, the coroutine
// still holds a share and writes to live memory.
struct PendingCall {
  bool done = false;
  Outcome outcome;
};

// Settles a call that the test waits for with a bound of its own: a call
// that no limit ends would hold waitForTask for ever.
QCoro::Task<void> settle(QCoro::Task<OrderedJson> call, std::shared_ptr<PendingCall> pending) {
  try {
    pending->outcome.value = co_await std::move(call);
  } catch (const ApiException &error) {
    pending->outcome.code = error.code();
    pending->outcome.message = error.message();
  }
  // Set last, after the value or the error is stored, so a test that sees it can read the outcome.
  pending->done = true;
}

} // namespace

TEST_F(ApiClientTest, AnAnswerThatTricklesInIsEndedByTheOverallDeadline) {
  // A byte every 100 ms: never silent for long, never done.
  test::HostileHttpServer server([](const QByteArray &, const QByteArray &) {
    return test::hostilePlan(test::HostilePlan::Body::trickle, " ", true, 100);
  });
  // Only the overall limit is short. At one byte every 100 ms the 20 s silence limit cannot pass,
  // so an end after about one second must come from the total.
  TransferLimits limits;
  limits.head = 20s;
  limits.bodyGap = 20s;
  limits.total = 1s;
  makeClient(limits, QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(server.port())));
  auto pending = std::make_shared<PendingCall>();
  QElapsedTimer took;
  took.start();
  runDetached(settle(client->get<ApiType::any>(QStringLiteral("/client/promotions")), pending),
              QStringLiteral("trickled call"));
  // Far within the silence limits, which the trickle keeps from passing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pending->done; }, test::kEventWaitMs)) << "the trickle held the call";
  EXPECT_EQ(pending->outcome.code, ApiException::kTimeout) << pending->outcome.message.toStdString();
  EXPECT_EQ(pending->outcome.message, QStringLiteral("网络超时，请检查连接"));
  // The lower bound shows that the call was not cut off early for some other reason.
  EXPECT_GE(took.elapsed(), 1000) << "ended before the deadline";
  // Ending the call is not enough: the server must also see the connection close, or the trickle
  // would go on in the background.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, test::kEventWaitMs)) << "the connection was kept";
}

TEST_F(ApiClientTest, AnUntrustedCertificateIsRefused) {
  MakerApiStandin tls(MakerApiStandin::Transport::tlsSelfSigned);
  tls.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::success(nullptr));
  makeClient(TransferLimits{}, tls.apiBase());
  const Outcome outcome = call(ApiType::any);
  EXPECT_EQ(outcome.code, ApiException::kTransportError);
  EXPECT_EQ(outcome.message, QStringLiteral("证书校验失败"));
  // The handshake fails before any HTTP is sent, so the server has no request to show.
  EXPECT_TRUE(tls.requests().isEmpty());

  // Trusted, the same server answers: the refusal was about trust alone.
  const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
  // The default TLS configuration is shared by the whole process. It is put in place before the
  // new client is made and restored before the result is checked, so that later tests do not trust
  // this certificate.
  QSslConfiguration trusting = saved;
  trusting.addCaCertificate(tls.certificate());
  QSslConfiguration::setDefaultConfiguration(trusting);
  makeClient(TransferLimits{}, tls.apiBase());
  const Outcome trusted = call(ApiType::any);
  QSslConfiguration::setDefaultConfiguration(saved);
  EXPECT_TRUE(trusted.value.has_value()) << trusted.message.toStdString();
}

TEST_F(ApiClientTest, DisposingTheClientCancelsRunningCalls) {
  standin.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::hang());
  // The timer fires inside the event loop that waits for the call below, so the client is
  // destroyed while its own call is still running. The call must then end with an error and not
  // leave the caller waiting.
  QTimer::singleShot(200, [this] { client.reset(); });
  const Outcome outcome = outcomeOf(client->get<ApiType::any>(QStringLiteral("/client/promotions")));
  EXPECT_EQ(outcome.code, ApiException::kCancelled);
  EXPECT_EQ(outcome.message, QStringLiteral("请求已取消"));
}

TEST_F(ApiClientTest, UnauthorisedAnswersClearTheTokenAndLogOut) {
  struct Case {
    const char *name;
    MakerApiStandin::Reply reply;
    int code;
    QString message;
  };
  // Either sign is enough: HTTP status 401 or envelope code 1001 with any of these statuses. The
  // last row has no envelope, so the caller sees a type mismatch, but the status alone still logs
  // the user out.
  const std::vector<Case> cases = {
      {"401 with an envelope", MakerApiStandin::envelope(401, QStringLiteral("登录已过期"), nullptr, 401), 401,
       QStringLiteral("登录已过期")},
      {"code 1001 on 200", MakerApiStandin::envelope(1001, QStringLiteral("未登录"), nullptr), 1001,
       QStringLiteral("未登录")},
      {"code 1001 on 503", MakerApiStandin::envelope(1001, QStringLiteral("未登录"), nullptr, 503), 1001,
       QStringLiteral("未登录")},
      {"401 with html", MakerApiStandin::raw(401, "text/html", "<p>no</p>"), ApiException::kTypeMismatch,
       QStringLiteral("响应数据类型不匹配：期望 object，实际 string")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts logged in with a fresh counter, so the cleared token and the logged-out
    // state below come from this answer and not from the row before.
    token.setToken(QStringLiteral("tok"));
    state.setState(AuthState::unknown);
    unauthorizedCalls = 0;
    standin.reply("GET", QStringLiteral("/api/client/promotions"), c.reply);
    const Outcome outcome = call(ApiType::object);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // Exactly one call, even where both the status and the envelope say 401.
    EXPECT_EQ(unauthorizedCalls, 1);
    EXPECT_EQ(token.token(), std::nullopt);
    EXPECT_EQ(state.state(), AuthState::loggedOut);
  }
}

TEST_F(ApiClientTest, SendsTheUserAgentDefaultHeadersTokenAndQuery) {
  token.setToken(QStringLiteral("secret-token"));
  standin.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::success(parsed("[]")));
  // The value holds characters with a meaning in a query. Sent as it is, the & would start a new
  // parameter and the + could be read as a blank, so the text arrives whole only if it was
  // percent-encoded.
  const ApiQuery query = {{QStringLiteral("platform"), QStringLiteral("linux")},
                          {QStringLiteral("locale"), QStringLiteral("a+b c&d=é")}};
  const ApiRequestOptions none;
  EXPECT_EQ(waitForTask(client->get<ApiType::list>(QStringLiteral("/client/promotions"), query, none)), parsed("[]"));

  // Must stop the test on a mismatch, since front() on an empty list is undefined.
  ASSERT_EQ(standin.requests().size(), 1);
  const MakerApiStandin::Request request = standin.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.query.queryItemValue(QStringLiteral("platform")), QStringLiteral("linux"));
  // Full decoding is asked for because the default form may leave some characters encoded.
  EXPECT_EQ(request.query.queryItemValue(QStringLiteral("locale"), QUrl::FullyDecoded), QStringLiteral("a+b c&d=é"));
  // The kernel's name is the first word of the OS version text on Linux.
  EXPECT_EQ(request.header("User-Agent"), "Zarv/1.0.461 (Linux; Linux)");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
}

TEST_F(ApiClientTest, PublicPathsAndEmptyTokensCarryNoAuthorization) {
  // A token is present, so the missing header further down is due to the path and not to an empty
  // session.
  token.setToken(QStringLiteral("secret-token"));
  standin.reply("GET", QStringLiteral("/api/client/check-update"), MakerApiStandin::success(parsed("{}")));
  ApiRequestOptions noCache;
  // Headers given for one request are sent in addition to the client's default ones.
  noCache.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
  waitForTask(client->get<ApiType::object>(QStringLiteral("/client/check-update"), {}, noCache));
  const MakerApiStandin::Request checked = standin.requests().back();
  EXPECT_FALSE(checked.hasHeader("Authorization"));
  EXPECT_EQ(checked.header("Cache-Control"), "no-cache");

  // An empty token is not the same as no token: the optional is set but holds no text. It must
  // count as absent, or a bare "Bearer" would be sent.
  token.setToken(QString());
  standin.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::success(nullptr));
  waitForTask(client->get<ApiType::any>(QStringLiteral("/client/promotions")));
  EXPECT_FALSE(standin.requests().back().hasHeader("Authorization"));

  // Paths are given as callers write them, without the "/api" that the base address adds.
  for (const char *path : {"/auth/login", "/auth/qr/exchange", "/client/check-update"}) {
    EXPECT_TRUE(ApiClient::isPublicPath(QString::fromLatin1(path))) << path;
  }
  EXPECT_FALSE(ApiClient::isPublicPath(QStringLiteral("/client/free-subscriptions/imports")));
}

TEST_F(ApiClientTest, PostsACompactJsonBody) {
  token.setToken(QStringLiteral("tok"));
  // The server parses the body and returns it as data, so comparing the result with the event
  // covers both directions.
  standin.route(
      "POST", QStringLiteral("/api/client/free-subscriptions/imports"),
      [](const MakerApiStandin::Request &request) { return MakerApiStandin::success(json::parse(request.body)); });
  const OrderedJson event = parsed(R"({"b":1,"a":"名字"})");
  const OrderedJson echoed =
      waitForTask(client->post<ApiType::object>(QStringLiteral("/client/free-subscriptions/imports"), event));
  EXPECT_EQ(echoed, event);
  const MakerApiStandin::Request request = standin.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, QByteArray(R"({"b":1,"a":"名字"})"));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
}

TEST(ApiClient, UserAgentNamesTheKernelUpToTheFirstBlank) {
  // The text is cut at the first blank, so release and build details stay out of the header. A
  // text without a blank is used whole, as the second check shows.
  EXPECT_EQ(ApiClient::buildUserAgent(QStringLiteral("Linux 6.1.0-18-amd64 #1 SMP PREEMPT_DYNAMIC")),
            "Zarv/1.0.461 (Linux; Linux)");
  EXPECT_EQ(ApiClient::buildUserAgent(QStringLiteral("Linux")), "Zarv/1.0.461 (Linux; Linux)");
}

TEST(ApiException, TextFormNamesCodeAndMessage) {
  const ApiException error(42, QStringLiteral("请求失败 (42)"), 200);
  // The HTTP status 200 passed above does not appear in the text.
  EXPECT_EQ(error.toString(), QStringLiteral("ApiException(code=42, message=请求失败 (42))"));
  // Created without data, the exception reports none, yet data() still gives a JSON null that can
  // be read.
  EXPECT_FALSE(error.hasData());
  EXPECT_TRUE(error.data().is_null());
}

TEST(ApiHost, EnvironmentOverridesTheBuildDefault) {
  const QByteArray saved = qgetenv(ApiHost::kEnvironmentVariable);
  // The slash at the end must be dropped, or joining would give "//api". url() takes a path that
  // already starts with "/api" and adds it to the origin, not to apiBase(), which would double
  // that part.
  qputenv(ApiHost::kEnvironmentVariable, "http://127.0.0.1:4567/");
  EXPECT_EQ(ApiHost::origin(), QUrl(QStringLiteral("http://127.0.0.1:4567")));
  EXPECT_EQ(ApiHost::apiBase(), QUrl(QStringLiteral("http://127.0.0.1:4567/api")));
  EXPECT_EQ(ApiHost::url(QStringLiteral("/api/client/devices/report")),
            QUrl(QStringLiteral("http://127.0.0.1:4567/api/client/devices/report")));
  qunsetenv(ApiHost::kEnvironmentVariable);
  // The variable is read again on each call, so removing it takes effect at once.
  EXPECT_EQ(ApiHost::origin(), QUrl(build_info::apiBaseUrl()));
  // Puts back what the developer or build machine had set, so that later tests in this process see
  // the same host.
  if (!saved.isEmpty()) {
    qputenv(ApiHost::kEnvironmentVariable, saved);
  }
}
