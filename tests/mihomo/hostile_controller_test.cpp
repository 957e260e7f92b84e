// The controller client and the traffic feed against a loopback server that
// plays a broken or hostile core: answers that never end, trickle, stop
// part-way after a 2xx head, or feed lines without end. Each must fail with
// a clear error and let go of the connection instead of holding the caller
// and its memory.
#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/i18n/user_message.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/reply_deadline.h"
#include "mihomo/traffic_stream.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "support/hostile_http_server.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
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
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, test::kEventWaitMs));
  return *outcome;
}

// A user reads the failure in the interface language: every text of it,
// the network's failure after "broke off" too, is one the table translates,
// its values numbers and an address (the units of a size stay Latin).
void expectReadsInChinese(const QString &failure) {
  static const QRegularExpression unit(QStringLiteral("[KM]iB"));
  static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
  const QString shown = userMessage(failure, QStringLiteral("zh"));
  EXPECT_FALSE(QString(shown).remove(unit).contains(latin))
      << failure.toStdString() << " reads " << shown.toStdString();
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
    expectReadsInChinese(outcome.failure);
    EXPECT_EQ(outcome.status, std::nullopt);
    // The connection is given up, not left streaming into memory.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, test::kEventWaitMs));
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
      expectReadsInChinese(outcome.failure);
      EXPECT_EQ(outcome.status, std::nullopt);
    }
  }
}

// A reply with a 200 head and a scripted body that finishes without an
// error, as the network layer at times ends an answer that broke off.
class ScriptedReply : public QNetworkReply {
public:
  ScriptedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request,
                const QList<QPair<QByteArray, QByteArray>> &headers, QByteArray body, QObject *parent)
      : QNetworkReply(parent), m_body(std::move(body)) {
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, QByteArrayLiteral("OK"));
    for (const auto &[name, value] : headers) {
      setRawHeader(name, value);
    }
    open(QIODevice::ReadOnly);
    // From the event loop, as a real reply's signals come.
    QTimer::singleShot(0, this, [this] {
      Q_EMIT metaDataChanged();
      Q_EMIT readyRead();
      setFinished(true);
      Q_EMIT finished();
    });
  }
  void abort() override {
    m_body.clear();
    if (!isFinished()) {
      setError(OperationCanceledError, QStringLiteral("Operation canceled"));
      setFinished(true);
      Q_EMIT errorOccurred(OperationCanceledError);
      Q_EMIT finished();
    }
  }
  bool isSequential() const override { return true; }
  qint64 bytesAvailable() const override { return m_body.size() - m_read + QNetworkReply::bytesAvailable(); }

protected:
  qint64 readData(char *data, qint64 maxSize) override {
    const qint64 count = std::min<qint64>(maxSize, m_body.size() - m_read);
    std::copy_n(m_body.constData() + m_read, count, data);
    m_read += count;
    return count;
  }

private:
  QByteArray m_body;
  qint64 m_read = 0;
};

class ScriptedNetwork : public QNetworkAccessManager {
public:
  ScriptedNetwork(QList<QPair<QByteArray, QByteArray>> headers, QByteArray body)
      : m_headers(std::move(headers)), m_body(std::move(body)) {}

protected:
  QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request, QIODevice *) override {
    return new ScriptedReply(operation, request, m_headers, m_body, this);
  }

private:
  QList<QPair<QByteArray, QByteArray>> m_headers;
  QByteArray m_body;
};

// Qt has been seen to end both kinds of cut answer without an error; then
// only the client's own checks stand between the part and the caller.
TEST(HostileControllerTest, AnAnswerCutShortIsCaughtWhenTheNetworkLayerReportsNoError) {
  using Headers = QList<QPair<QByteArray, QByteArray>>;
  const struct {
    const char *name;
    Headers headers;
    QByteArray body;
    bool brokeOff;
  } cases[] = {
      {"10 of 4000 announced bytes", {{"Content-Length", "4000"}}, R"({"v":"v1"})", true},
      {"chunked, JSON still open at its end", {{"Transfer-Encoding", "chunked"}}, R"({"a":[)", true},
      // The same framings whole: the checks let them through.
      {"all of the announced bytes", {{"Content-Length", "10"}}, R"({"v":"v1"})", false},
      {"chunked, JSON closed", {{"Transfer-Encoding", "chunked"}}, R"({"a":[]})", false},
  };
  struct Call {
    const char *name;
    std::function<QCoro::Task<void>(MihomoControllerApi &)> call;
  };
  // Decoded answers and the shared list's undecoded bytes take separate roads.
  const std::vector<Call> calls{
      {"version", [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getVersion(); }},
      {"connections", [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnections(); }},
      {"connection bytes", [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnectionsReply(); }},
  };
  for (const auto &c : cases) {
    for (const Call &call : calls) {
      SCOPED_TRACE(std::string(c.name) + ", " + call.name);
      MihomoControllerApi api(9090, QStringLiteral("secret"), hostileTestLimits(),
                              std::make_unique<ScriptedNetwork>(c.headers, c.body));
      const CallOutcome outcome = runCall([&api, &call] { return call.call(api); });
      ASSERT_TRUE(outcome.done);
      if (c.brokeOff) {
        EXPECT_FALSE(outcome.succeeded) << "a part counted as the whole answer";
        EXPECT_TRUE(outcome.failure.contains(QStringLiteral("The controller's answer broke off")))
            << outcome.failure.toStdString();
        expectReadsInChinese(outcome.failure);
        EXPECT_EQ(outcome.status, std::nullopt);
      } else {
        EXPECT_TRUE(outcome.succeeded) << outcome.failure.toStdString();
      }
    }
  }
}

quint32 crc32Of(const QByteArray &bytes) {
  quint32 crc = 0xffffffffu;
  for (const char byte : bytes) {
    crc ^= static_cast<quint8>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void appendLittleEndian(QByteArray &out, quint32 value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

// `data` as a gzip member of one stored (uncompressed) block.
QByteArray gzipped(const QByteArray &data) {
  QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += '\x01'; // the last block, stored
  const auto length = static_cast<quint32>(data.size());
  appendLittleEndian(out, length, 2);
  appendLittleEndian(out, ~length & 0xffffu, 2);
  out += data;
  appendLittleEndian(out, crc32Of(data), 4);
  appendLittleEndian(out, length, 4);
  return out;
}

// Answers whose length the network layer cannot hold against what arrived:
// it inflates a compressed answer and drops its declared length, and an
// answer without one ends with its connection. Cut short, both end without
// an error, so what they hold must give them away.
TEST(HostileControllerTest, AnAnswerOfUnconfirmedLengthCutShortBreaksOff) {
  using Body = HostilePlan::Body;
  const QByteArray answer = R"({"version":"v1.19.0-)" + QByteArray(600, 'g') + R"("})";
  const QByteArray compressed = gzipped(answer);
  const QByteArray gzip = "Content-Encoding: gzip\r\n";
  const struct {
    const char *name;
    HostilePlan plan;
    QByteArray headers;
    bool brokeOff;
  } cases[] = {
      {"gzip, whole", hostilePlan(Body::complete, compressed), gzip, false},
      {"gzip, cut short of its Content-Length",
       hostilePlan(Body::partialThenClose, compressed.left(compressed.size() / 2), true, 0, compressed.size()), gzip,
       true},
      {"no length, whole", hostilePlan(Body::partialThenClose, answer, false), {}, false},
      {"no length, cut short", hostilePlan(Body::partialThenClose, answer.left(answer.size() / 2), false), {}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    HostilePlan plan = c.plan;
    plan.extraHeaders = c.headers;
    HostileHttpServer server([plan](const QByteArray &, const QByteArray &) { return plan; });
    MihomoControllerApi api(server.port(), QStringLiteral("secret"), hostileTestLimits());
    QString version;
    const CallOutcome outcome = runCall([&]() -> QCoro::Task<void> { version = co_await api.getVersion(); });
    ASSERT_TRUE(outcome.done);
    if (c.brokeOff) {
      EXPECT_FALSE(outcome.succeeded) << "read as " << version.left(40).toStdString();
      EXPECT_TRUE(outcome.failure.contains(QStringLiteral("The controller's answer broke off")))
          << outcome.failure.toStdString();
      expectReadsInChinese(outcome.failure);
    } else {
      EXPECT_EQ(version, QStringLiteral("v1.19.0-") + QString(600, QLatin1Char('g'))) << outcome.failure.toStdString();
    }
  }
}

// With the list unreadable for good, the readers ask again after the
// back-off, which doubles from its start up to its cap: a reader a moment
// before it ends is refused without a request, one as it ends asks.
TEST(HostileControllerTest, UnreadableListsAreAskedForAgainAfterABackOffThatDoublesUpToItsCap) {
  std::atomic<int> asked{0};
  // Announced far beyond the cap: refused at its head, at once.
  HostileHttpServer server([&](const QByteArray &, const QByteArray &target) {
    if (target == "/connections") {
      ++asked;
    }
    return hostilePlan(HostilePlan::Body::partialThenSilence, "{\"connections\":[", true, 0, 300ll << 20);
  });
  MihomoControllerApi::Limits limits = hostileTestLimits();
  limits.unreadableBackoff = std::chrono::milliseconds(400);
  limits.unreadableBackoffMax = std::chrono::milliseconds(1000);
  FakeClock clock;
  MihomoControllerApi api(server.port(), QStringLiteral("secret"), limits, clock);
  const auto read = [&api] {
    const CallOutcome outcome =
        runCall([&api]() -> QCoro::Task<void> { co_await api.getConnectionsReply(); });
    EXPECT_TRUE(outcome.done);
    EXPECT_FALSE(outcome.succeeded);
    return outcome;
  };

  const CallOutcome first = read();
  ASSERT_EQ(asked.load(), 1);
  EXPECT_TRUE(first.failure.contains(QStringLiteral("larger than"))) << first.failure.toStdString();
  for (const int backoff : {400, 800, 1000, 1000}) {
    SCOPED_TRACE(backoff);
    const int before = asked.load();
    clock.advance(std::chrono::milliseconds(backoff - 1));
    const CallOutcome refused = read();
    EXPECT_EQ(asked.load(), before) << "asked before the back-off had passed";
    EXPECT_EQ(refused.failure, first.failure);
    clock.advance(std::chrono::milliseconds(1));
    read();
    EXPECT_EQ(asked.load(), before + 1) << "not asked once the back-off had passed";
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.done(); }, test::kEventWaitMs)) << "the feed was never dropped";
    EXPECT_TRUE(recorder.failure.contains(QStringLiteral("longer than 16 KiB"))) << recorder.failure.toStdString();
    EXPECT_TRUE(stream->isClosed());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, test::kEventWaitMs));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return samples > 300000; }, test::kEventWaitMs));
  // One portion holds at most 64 KiB of 19-byte lines; allow a few turns.
  EXPECT_LT(longestRun, 4 * int(TrafficStream::kReadPerTurn / 19));
  EXPECT_FALSE(stream->isClosed());
  stream->cancel();
}

} // namespace
} // namespace zarv
