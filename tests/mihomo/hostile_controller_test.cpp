// The controller client and the traffic feed against a loopback server that
// plays a broken or hostile core: answers that never end, trickle, stop
// part-way after a 2xx head, or feed lines without end. Each must fail with
// a clear error and let go of the connection instead of holding the caller
// and its memory.
#include "base/async/async.h"
#include "base/exceptions.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/reply_deadline.h"
#include "mihomo/traffic_stream.h"
#include "support/hostile_http_server.h"

#include <QTest>
#include <QTimer>

#include <algorithm>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::HostileHttpServer;
using test::HostilePlan;

// Shortened so that the cases run in seconds; the size caps of the small
// answers stay as shipped.
MihomoControllerApi::Limits hostileTestLimits() {
  MihomoControllerApi::Limits limits;
  limits.silence = std::chrono::milliseconds(2000);
  limits.delaySilence = std::chrono::milliseconds(2000);
  limits.deadline = std::chrono::milliseconds(5000);
  limits.delayDeadline = std::chrono::milliseconds(5000);
  limits.listAnswerBytes = 4 * 1024 * 1024;
  limits.trafficLineBytes = 16 * 1024;
  return limits;
}

struct CallOutcome {
  bool done = false;
  bool succeeded = false;
  QString failure;
  std::optional<int> status;
};

// Runs one call and waits for its end (or gives up after a generous limit,
// so that a client that would hang fails the test instead of blocking it).
CallOutcome runCall(std::function<QCoro::Task<void>()> call) {
  auto outcome = std::make_shared<CallOutcome>();
  auto body = [](std::function<QCoro::Task<void>()> call, std::shared_ptr<CallOutcome> out) -> QCoro::Task<void> {
    try {
      co_await call();
      out->succeeded = true;
    } catch (const MihomoApiException &e) {
      out->failure = e.message();
      out->status = e.statusCode();
    } catch (const ZarvException &e) {
      out->failure = e.toString();
    }
    out->done = true;
  };
  runDetached(body(std::move(call), outcome), QStringLiteral("hostile call"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 30000));
  return *outcome;
}

struct HostileCase {
  const char *name;
  HostilePlan plan;
  // The call against the server; it reads the answer as the product does.
  std::function<QCoro::Task<void>(MihomoControllerApi &)> call;
  const char *expected; // part of the failure's text
};

TEST(HostileControllerTest, EveryAnswerThatDoesNotCompleteInBoundsFailsAndReleasesTheConnection) {
  using Body = HostilePlan::Body;
  const QByteArray block(64 * 1024, 'x');
  auto version = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getVersion(); };
  auto connections = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnections(); };
  auto connectionBytes = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnectionsReply(); };
  auto proxies = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getProxies(); };
  auto configs = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConfigs(); };
  const std::vector<HostileCase> cases{
      {"endless chunked version", hostilePlan(Body::endless, block), version, "larger than 256 KiB"},
      {"endless unframed connections", hostilePlan(Body::endless, block, false), connections, "larger than 4 MiB"},
      {"endless connections as bytes", hostilePlan(Body::endless, block), connectionBytes, "larger than 4 MiB"},
      {"a 300 MiB version announced", hostilePlan(Body::partialThenSilence, "{\"version\":\"", true, 0, 300ll << 20),
       version, "larger than 256 KiB"},
      {"a byte now and then", hostilePlan(Body::trickle, " ", true, 200), proxies, "did not complete within 5 s"},
      {"200, part of a body, then silence", hostilePlan(Body::partialThenSilence, "{\"connections\":[", true, 0, 4000),
       connections, "did not answer within 2 s"},
      {"200, a chunk, then silence", hostilePlan(Body::partialThenSilence, "{\"proxies\":{"), proxies,
       "did not answer within 2 s"},
      {"200, a complete version, then silence", hostilePlan(Body::partialThenSilence, "{\"version\":\"v1\"}"), version,
       "did not answer within 2 s"},
      {"no answer at all", hostilePlan(Body::silent, {}), configs, "did not answer within 2 s"},
  };
  for (const HostileCase &c : cases) {
    SCOPED_TRACE(c.name);
    HostileHttpServer server([plan = c.plan](const QByteArray &, const QByteArray &) { return plan; });
    MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
    const CallOutcome outcome = runCall([&api, call = c.call] { return call(api); });
    ASSERT_TRUE(outcome.done) << "the call never ended";
    EXPECT_FALSE(outcome.succeeded) << "an answer that did not complete counted as success";
    EXPECT_TRUE(outcome.failure.contains(QString::fromUtf8(c.expected))) << outcome.failure.toStdString() << " sent " << server.bytesSent() << " requests " << server.requestCount();
    EXPECT_EQ(outcome.status, std::nullopt);
    // The connection is given up, not left streaming into memory.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, 10000));
  }
}

TEST(HostileControllerTest, A2xxAnswerWhoseBodyBreaksOffFailsAndIsNotTakenForTheWhole) {
  // The core sends a 2xx head and part of the body, then the connection
  // closes (a crash, a reset): the part must not pass for an empty list, an
  // unknown version or a reload done.
  using Body = HostilePlan::Body;
  struct Call {
    const char *name;
    QByteArray part;
    std::function<QCoro::Task<void>(MihomoControllerApi &)> call;
  };
  const std::vector<Call> calls{
      {"version", "{\"version\":\"v1", [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getVersion(); }},
      {"proxies", "{\"proxies\":{", [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getProxies(); }},
      {"connections", "{\"connections\":[",
       [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnections(); }},
      {"configuration reload", "{",
       [](MihomoControllerApi &api) -> QCoro::Task<void> {
         co_await api.reloadConfig(QStringLiteral("/tmp/zarv-config.yaml"));
       }},
  };
  const struct {
    const char *name;
    qint64 announced; // below 0: chunked, closed before the last chunk
  } framings[] = {{"with a Content-Length", 4000}, {"chunked", -1}};
  for (const auto &framing : framings) {
    for (const Call &c : calls) {
      SCOPED_TRACE(std::string(framing.name) + ", " + c.name);
      const HostilePlan plan = hostilePlan(Body::partialThenClose, c.part, true, 0, framing.announced);
      HostileHttpServer server([plan](const QByteArray &, const QByteArray &) { return plan; });
      MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
      const CallOutcome outcome = runCall([&api, call = c.call] { return call(api); });
      ASSERT_TRUE(outcome.done) << "the call never ended";
      EXPECT_FALSE(outcome.succeeded) << "a body that broke off counted as success";
      EXPECT_TRUE(outcome.failure.contains(QStringLiteral("The controller's answer broke off")))
          << outcome.failure.toStdString();
      EXPECT_EQ(outcome.status, std::nullopt);
    }
  }
}

// The network layer can end a chunked answer cut before its last chunk as if
// it were whole; what the answer holds tells it apart.
TEST(HostileControllerTest, JsonStillOpenAtItsEndIsCutShort) {
  const struct {
    const char *body;
    bool cutShort;
  } cases[] = {
      {R"({"version":"v1.19"})", false},
      {" \n[1,[2,{\"a\":[]}]]\n", false},
      {R"({"name":"a } ] in a string","x":"\\"})", false},
      {R"({"version":"v1)", true},
      {R"({"proxies":{)", true},
      {R"({"connections":[{"id":"1"},)", true},
      {R"({"name":"ends in an escaped quote \")", true},
      {R"([{"a":1})", true},
      {"", false},
      {"plain text, not JSON", false},
      {R"("a lone string)", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(jsonEndsInsideAValue(QByteArray(c.body)), c.cutShort) << c.body;
  }
}

TEST(HostileControllerTest, DelayTestsThatNeverCompleteCountAsFailedDelays) {
  HostileHttpServer server([](const QByteArray &, const QByteArray &target) {
    if (target.startsWith("/group/")) {
      return hostilePlan(HostilePlan::Body::trickle, " ", true, 200);
    }
    return hostilePlan(HostilePlan::Body::partialThenSilence, "{\"delay\":120}");
  });
  MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
  int delay = 0;
  const CallOutcome single = runCall([&]() -> QCoro::Task<void> {
    delay = co_await api.testNodeDelay(QStringLiteral("Proxy"), QStringLiteral("https://probe.test/"));
  });
  ASSERT_TRUE(single.done);
  EXPECT_EQ(delay, -1);
  const CallOutcome group = runCall([&]() -> QCoro::Task<void> {
    co_await api.testGroupDelay(QStringLiteral("Auto"), QStringLiteral("https://probe.test/"));
  });
  ASSERT_TRUE(group.done);
  EXPECT_TRUE(group.failure.contains(QStringLiteral("did not complete within"))) << group.failure.toStdString();
}

struct FeedRecorder {
  int samples = 0;
  bool ended = false;
  QString failure;
  bool done() const { return ended || !failure.isEmpty(); }
};

TEST(HostileControllerTest, ATrafficFeedWithoutLineEndsIsDroppedAtTheLineCap) {
  const std::vector<std::pair<const char *, HostilePlan>> cases{
      {"no line end at all", hostilePlan(HostilePlan::Body::endless, QByteArray(4096, ' '))},
      {"an endless number", hostilePlan(HostilePlan::Body::endless, QByteArray(4096, '1'), false)},
  };
  for (const auto &[name, plan] : cases) {
    SCOPED_TRACE(name);
    HostileHttpServer server([plan = plan](const QByteArray &, const QByteArray &) { return plan; });
    MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
    auto stream = api.streamTraffic();
    FeedRecorder recorder;
    QObject::connect(stream.get(), &TrafficStream::ended, [&] { recorder.ended = true; });
    QObject::connect(stream.get(), &TrafficStream::failed, [&](const QString &m) { recorder.failure = m; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, 20000)) << "the feed was never dropped";
    EXPECT_TRUE(recorder.failure.contains(QStringLiteral("longer than 16 KiB"))) << recorder.failure.toStdString();
    EXPECT_TRUE(stream->isClosed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, 10000));
  }
}

TEST(HostileControllerTest, AFloodOfValidLinesIsReadInBoundedPortions) {
  // Samples as fast as loopback carries them. Between two turns of the
  // event loop (a 0 ms timer fires on each) the stream handles at most a
  // bounded portion, so the window stays responsive during a flood.
  HostileHttpServer server([](const QByteArray &, const QByteArray &) {
    QByteArray lines;
    for (int i = 0; i < 1000; ++i) {
      lines += "{\"up\":1,\"down\":2}\n";
    }
    return hostilePlan(HostilePlan::Body::endless, lines);
  });
  MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
  auto stream = api.streamTraffic();
  int samples = 0;
  int run = 0;
  int longestRun = 0;
  QObject::connect(stream.get(), &TrafficStream::sample, [&](const TrafficStats &) {
    ++samples;
    longestRun = std::max(longestRun, ++run);
  });
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { run = 0; });
  ticker.start(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples > 300000; }, 60000));
  // One portion holds at most 64 KiB of 19-byte lines; allow a few turns.
  EXPECT_LT(longestRun, 4 * int(TrafficStream::kReadPerTurn / 19));
  EXPECT_FALSE(stream->isClosed());
  stream->cancel();
}

} // namespace
} // namespace zarv
