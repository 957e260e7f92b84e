/*
 * Runs adding and refreshing subscriptions over real HTTP against local servers, then checks both
 * the requests that arrived and what the cache holds afterwards. A test builds a service from
 * options(), scripts an answer with serve() or a hostile plan, waits for the returned task and
 * reads subscriptions and nodes back from m_cache. The expected ids follow from the order of the
 * links in the body and from the nodes already stored, so the order of the steps within a test
 * matters. Failures are caught by type through thrown(), which lets a test check flags, causes and
 * attempt counts of the same error.
 */
#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "features/nodes/services/node_connection_key.h"
#include "base/async/completion.h"
#include "support/event_wait.h"
#include "support/forward_proxy_standin.h"
#include "support/hostile_http_server.h"
#include "support/maker_api_standin.h"
#include "support/unknown_fields.h"

#include <QTcpServer>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Nothing is validated here, so comment lines and broken links can be passed as well. The last
// line gets no newline after it.
QByteArray body(std::initializer_list<QString> links) {
  QStringList lines(links);
  return lines.join(QLatin1Char('\n')).toUtf8();
}

class SubscriptionDownloadTest : public NodesServiceTest {
protected:
  // The defaults describe a core that is not connected and has no proxy port. The pause between
  // attempts is 20 ms so that tests which expect a retry stay quick.
  NodesService::Options options(bool connected = false, int mixedPort = 0) {
    NodesService::Options result;
    result.mixedPort = mixedPort;
    // Captured by value, since the service calls this long after options() has returned.
    result.coreConnected = [connected] { return connected; };
    result.retryPause = std::chrono::milliseconds(20);
    result.connectTimeout = std::chrono::milliseconds(2000);
    result.receiveTimeout = std::chrono::milliseconds(2000);
    return result;
  }
  QString url(const QString &path = QStringLiteral("/sub")) const { return m_server.origin().toString() + path; }
  // Serving the same path again replaces the earlier answer, which is how the refresh tests change
  // a subscription's content.
  void serve(const QByteArray &text, const QString &path = QStringLiteral("/sub")) {
    m_server.reply("GET", path, MakerApiStandin::raw(200, "text/plain", text));
  }
  // Reads the cache afresh on each call, so it shows what is stored now. An index past the end
  // throws out of at() and fails the test.
  OrderedJson subscription(qsizetype index = 0) const { return m_cache->readSubscriptions().at(index); }
  QList<qint64> memberIds(qsizetype index = 0) const {
    QList<qint64> result;
    // The copy is kept in a local because the loop walks a part of it; a temporary could be gone
    // before the first step.
    const OrderedJson stored = subscription(index);
    for (const OrderedJson &id : stored["node_ids"]) {
      result.append(id.get<qint64>());
    }
    return result;
  }

  MakerApiStandin m_server;
};

// Runs the call and hands back a copy of the caught error, so that several of its properties can
// be checked. An exception of another type is not caught and fails the test by itself.
template <typename E> E thrown(const std::function<void()> &call) {
  try {
    call();
  } catch (const E &error) {
    return error;
  }
  ADD_FAILURE() << "nothing thrown";
  // There is no E to return at this point, so the test has to be left by throwing.
  throw std::logic_error("nothing thrown");
}

} // namespace

TEST_F(SubscriptionDownloadTest, AddingASubscriptionDirectly) {
  makeService(options());
  Node mine = storedNode(1, trojanLink(2));
  storeNodes({mine});
  // Link 1 is listed twice and the last line is no link, so the result of 2 below counts distinct
  // usable links and not lines.
  serve(body({trojanLink(1), trojanLink(2), trojanLink(1), QStringLiteral("# comment")}));

  // The spaces around the name and before the URL must be gone from the stored values checked
  // below.
  EXPECT_EQ(waitForTask(m_service->addSubscription(7200, QStringLiteral(" Work "), QStringLiteral(" ") + url())), 2);
  const QList<MakerApiStandin::Request> requests = m_server.requests(QStringLiteral("/sub"));
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].header("User-Agent"), QByteArray("Zarv Desktop"));
  EXPECT_EQ(requests[0].header("Accept"),
            QByteArray("application/vnd.zarv.subscription+json, text/plain;q=0.9, */*;q=0.8"));

  const OrderedJson stored = subscription();
  EXPECT_EQ(stored["name"], "Work");
  EXPECT_EQ(stored["url"], url().toStdString());
  EXPECT_EQ(stored["auto_update_interval"], 7200);
  // Subscription ids are far larger than the node ids 1 and 2 used here and do not fit in 32 bits,
  // hence the qint64.
  EXPECT_GT(stored["id"].get<qint64>(), 1'600'000'000'000'000LL);
  // The hand-added node with a listed link becomes a member under its id.
  EXPECT_EQ(memberIds(), (QList<qint64>{2, 1}));
  // Link 1 is new and gets id 2, the next after the stored node. Link 2 matches node 1, so no
  // third node appears.
  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{1, 2}));
  EXPECT_EQ(storedNodes()[0].name, mine.name);
}

TEST_F(SubscriptionDownloadTest, ThroughTheCoresProxyWhenConnected) {
  ForwardProxyStandin proxy;
  makeService(options(true, proxy.port()));
  serve(body({trojanLink(1)}));
  EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("P"), url())), 1);
  ASSERT_EQ(proxy.targets().size(), 1);
  // A client sends a forward proxy the absolute URL, so the whole address is compared and not just
  // the path.
  EXPECT_EQ(proxy.targets()[0], url().toLatin1());
  // One request at the proxy and one at the origin: the proxy passed it on and no direct download
  // ran beside it.
  EXPECT_EQ(m_server.requests(QStringLiteral("/sub")).size(), 1);
}

TEST_F(SubscriptionDownloadTest, FailedAttemptsAndWhichClientsWereTried) {
  m_server.reply("GET", QStringLiteral("/missing"), MakerApiStandin::raw(404, "text/plain", "gone"));
  QTcpServer closed;
  // Listening on port 0 yields a free port. Once the server is closed again, nothing answers
  // there, which makes it a proxy that cannot be reached.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const int deadPort = closed.serverPort();
  closed.close();

  struct Case {
    bool connected;
    int attemptsAtOrigin;
    bool viaProxy;
  };
  // With the core connected the proxy port is dead, so both requests seen at the origin must have
  // come directly. viaProxy() is still true there, while the error's cause is the origin's 404.
  for (const Case &c : {Case{true, 2, true}, Case{false, 2, false}}) {
    const int before = m_server.requests(QStringLiteral("/missing")).size();
    makeService(options(c.connected, deadPort));
    const auto error = thrown<SubscriptionDownloadException>(
        [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("M"), url(QStringLiteral("/missing")))); });
    EXPECT_EQ(error.viaProxy(), c.viaProxy);
    EXPECT_EQ(error.cause().status(), std::optional<int>(404));
    EXPECT_EQ(m_server.requests(QStringLiteral("/missing")).size() - before, c.attemptsAtOrigin);
  }
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
}

TEST_F(SubscriptionDownloadTest, TimeLimitsSizeCapAndEmptyBodies) {
  NodesService::Options limited = options();
  limited.receiveTimeout = std::chrono::milliseconds(200);
  // Far beyond the silence limit, so that the silence is what ends the
  // attempts below, each on its own, and not the download's deadline.
  limited.downloadDeadline = std::chrono::milliseconds(20000);
  // Small enough that a few dozen links exceed it.
  limited.maxSubscriptionBytes = 1024;
  makeService(limited);

  m_server.reply("GET", QStringLiteral("/hang"), MakerApiStandin::hang());
  QElapsedTimer took;
  took.start();
  const auto timeout = thrown<SubscriptionDownloadException>(
      [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("H"), url(QStringLiteral("/hang")))); });
  EXPECT_EQ(timeout.cause().kind(), HttpClientException::Kind::timeout);
  EXPECT_FALSE(timeout.tooSlow()) << "ended by the deadline, not by the silence";
  // Two silences of 200 ms and a pause of 20 ms come to roughly 420 ms. The bound is 10 s, so a
  // slow machine does not fail the test, while an end by the 20 s deadline would.
  EXPECT_LT(took.elapsed(), limited.downloadDeadline.count() / 2);
  // A silent server counts as a failed attempt and is asked a second time.
  EXPECT_EQ(m_server.requests(QStringLiteral("/hang")).size(), 2);

  // Larger than the cap: refused at once, with a message a user can read.
  QByteArray large;
  // Stops at the first size above 1024 bytes. The remainder keeps the argument of trojanLink()
  // between 1 and 250.
  for (int n = 1; large.size() <= 1024; ++n) {
    large += trojanLink(n % 250 + 1).toUtf8() + "\n";
  }
  serve(large, QStringLiteral("/large"));
  const auto tooLarge = thrown<DownloadTooLargeException>(
      [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("L"), url(QStringLiteral("/large")))); });
  // Unlike a timeout, an oversized body is not asked for again.
  EXPECT_EQ(m_server.requests(QStringLiteral("/large")).size(), 1);
  EXPECT_TRUE(tooLarge.message().contains(QStringLiteral("MiB"))) << tooLarge.message().toStdString();

  // The download itself succeeds here, so the error is a FormatException about the content and not
  // a SubscriptionDownloadException.
  serve("# nothing usable\n", QStringLiteral("/empty"));
  const auto empty = thrown<FormatException>(
      [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("E"), url(QStringLiteral("/empty")))); });
  EXPECT_EQ(empty.message(), QStringLiteral("No supported nodes found. Use a V2Ray/Base64 subscription URL."));

  // Covers all three failures above: none of them left a subscription or a node behind.
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
  EXPECT_TRUE(m_cache->readNodes().empty());

  // The default cap leaves room for a very large real subscription.
  EXPECT_GE(NodesService::kMaxSubscriptionBytes, 16LL * 1024 * 1024);
}

TEST_F(SubscriptionDownloadTest, ASlowOrEndlessServerEndsAtTheDownloadDeadline) {
  // Each piece comes well within the silence limit, so only the deadline of
  // the whole download ends these; no further attempt follows it.
  const std::vector<std::pair<const char *, HostilePlan>> cases{
      {"a byte now and then", [] {
         HostilePlan plan;
         plan.body = HostilePlan::Body::trickle;
         plan.payload = "t";
         // At one piece each 100 ms about 15 arrive before the deadline of 1500 ms, and no gap
         // comes near the silence limit of 2000 ms.
         plan.intervalMs = 100;
         return plan;
       }()},
      {"a body that never ends, slowly", [] {
         HostilePlan plan;
         plan.body = HostilePlan::Body::trickle;
         // The pieces are complete, usable links, so having received valid nodes must not turn the
         // cut-off download into a success.
         plan.payload = trojanLink(1).toUtf8() + "\n";
         plan.chunked = false;
         plan.intervalMs = 100;
         return plan;
       }()},
  };
  for (const auto &[name, plan] : cases) {
    SCOPED_TRACE(name);
    // The plan is copied into a capture of its own because a structured binding cannot be captured
    // directly in C++17. A new server for each case also starts its counters at zero.
    HostileHttpServer server([plan = plan](const QByteArray &, const QByteArray &) { return plan; });
    NodesService::Options limited = options();
    limited.receiveTimeout = std::chrono::milliseconds(2000);
    limited.downloadDeadline = std::chrono::milliseconds(1500);
    makeService(limited);
    const QString address = QStringLiteral("http://127.0.0.1:%1/sub").arg(server.port());
    const auto slow = thrown<SubscriptionDownloadException>(
        [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), address)); });
    EXPECT_TRUE(slow.tooSlow());
    // The silence limit gives the same kind, so tooSlow() is what tells the deadline apart from
    // it.
    EXPECT_EQ(slow.cause().kind(), HttpClientException::Kind::timeout);
    EXPECT_TRUE(slow.message().contains(QStringLiteral("too slow"))) << slow.message().toStdString();
    EXPECT_EQ(server.requestCount(), 1);
    // The server notices the closed connection only when events are processed, so the count is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, kEventWaitMs));
    EXPECT_TRUE(m_cache->readSubscriptions().empty());
  }
}

TEST_F(SubscriptionDownloadTest, CancellingStopsTheDownloadAtOnceAndStoresNothing) {
  HostileHttpServer server([](const QByteArray &, const QByteArray &) {
    HostilePlan plan;
    plan.body = HostilePlan::Body::silent;
    return plan;
  });
  NodesService::Options patient = options();
  // A minute of allowed silence, so that the cancel is what ends this download.
  patient.receiveTimeout = std::chrono::milliseconds(60000);
  makeService(patient);
  // Shared between the timer, which finishes it, and the service, which watches it.
  auto cancel = std::make_shared<Completion>();
  const QString address = QStringLiteral("http://127.0.0.1:%1/sub").arg(server.port());
  // Runs once waitForTask() below turns the event loop. It then waits until the request has
  // reached the server, so the cancel meets a running download and not one that has yet to start.
  QTimer::singleShot(0, [&server, cancel] {
    EXPECT_TRUE(QTest::qWaitFor([&server] { return server.requestCount() == 1; }, kEventWaitMs));
    cancel->finish();
  });
  const auto cancelled = thrown<SubscriptionDownloadException>(
      [&] { waitForTask(m_service->addSubscription(3600, QStringLiteral("C"), address, cancel)); });
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_FALSE(cancelled.tooSlow());
  // No second attempt after the cancel, and the connection is let go.
  EXPECT_EQ(server.requestCount(), 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, kEventWaitMs));
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
}

// Follows four links through a refresh: one renamed, one whose test failed, one dropped from the
// body and one new.
TEST_F(SubscriptionDownloadTest, RefreshKeepsIdentitiesAndLeavesFailedMembersOut) {
  makeService(options());
  serve(body({trojanLink(1), trojanLink(2), trojanLink(3)}));
  waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url()));
  const qint64 id = subscription()["id"].get<qint64>();
  ASSERT_EQ(memberIds(), (QList<qint64>{1, 2, 3}));

  // Node 1 tested fine, node 2 failed; node 3 is shared with a second subscription.
  QList<Node> nodes = storedNodes();
  nodes[0].latencyMs = 70;
  nodes[0].status = NodeStatus::active;
  // A latency of 0 is what marks node 2 as failed. Node 3 is left as it was stored.
  nodes[1].latencyMs = 0;
  std::vector<OrderedJson> subscriptions = m_cache->readSubscriptions();
  subscriptions.push_back(OrderedJson::parse(R"({"id": 5, "name": "other", "url": "x", "node_ids": [3]})"));
  storeNodes(nodes, subscriptions);

  // Node 1 renamed in the body, node 2 still listed, node 3 dropped, one new.
  serve(body({trojanLink(1, QStringLiteral("Renamed")), trojanLink(2), trojanLink(4)}));
  waitForTask(m_service->refreshSubscription(id));
  // Link 1 keeps id 1. Link 2 is listed but left out, link 3 is no longer listed, and link 4 gets
  // id 4 because 3 is still in use.
  EXPECT_EQ(memberIds(), (QList<qint64>{1, 4}));
  const QList<Node> after = storedNodes();
  // Nodes other subscriptions keep come first, then this one's members.
  EXPECT_EQ(ids(after), (QList<qint64>{3, 1, 4}));
  EXPECT_EQ(after[1].name, QStringLiteral("Renamed"));
  // The new name is taken from the body while the measured latency stays with the node.
  EXPECT_EQ(after[1].latencyMs, 70);
  // Node 2 itself is gone from the store, but its connection key is recorded with the
  // subscription.
  EXPECT_EQ(subscription()["unusable_node_keys"], OrderedJson::array({nodeConnectionKey(nodes[1]).toStdString()}));

  // An unchanged body changes nothing.
  const QList<Node> settled = storedNodes();
  waitForTask(m_service->refreshSubscription(id));
  EXPECT_EQ(storedNodes(), settled);

  EXPECT_EQ(thrown<FormatException>([&] { waitForTask(m_service->refreshSubscription(42)); }).message(),
            QStringLiteral("Subscription not found"));
}

// Fields a newer version (or the user) stored with a subscription are no
// loss to this one: its refresh and another subscription's removal write
// them back as they were, in their order.
TEST_F(SubscriptionDownloadTest, FieldsThisVersionDoesNotKnowSurviveEveryRewrite) {
  makeService(options());
  serve(body({trojanLink(1), trojanLink(2)}));
  waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url()));
  // Taken before the extra fields are added, so it can serve as the measure of what counts as
  // known.
  const OrderedJson known = subscription();
  const qint64 id = known["id"].get<qint64>();
  storeNodes(storedNodes(), {withUnknownFields(known, "url"),
                             OrderedJson::parse(R"({"id": 5, "name": "other", "url": "x", "node_ids": [2]})")});
  // Finds the subscription by id in a fresh read and returns the text of its unknown fields, to be
  // compared with the text that was put in.
  const auto others = [&] {
    for (const OrderedJson &map : m_cache->readSubscriptions()) {
      if (map.value("id", qint64(0)) == id) {
        // A refresh adds what it learnt about the payload; that is known.
        OrderedJson written = known;
        written["unusable_node_keys"] = nullptr;
        return unknownFieldsOf(map, written);
      }
    }
    // A std::string because all returns of a lambda with a deduced type must agree.
    return std::string("the subscription is gone");
  };

  // The order matters: the refresh runs while subscription 5 exists, and the deletion then
  // rewrites the result of that refresh.
  const std::vector<std::pair<const char *, std::function<void()>>> rewrites = {
      {"refreshed",
       [&] {
         serve(body({trojanLink(1), trojanLink(3)}));
         waitForTask(m_service->refreshSubscription(id));
       }},
      {"another subscription removed", [&] { waitForTask(m_service->deleteSubscription(5)); }},
  };
  for (const auto &[what, rewrite] : rewrites) {
    rewrite();
    EXPECT_EQ(others(), kUnknownFieldsText) << what;
  }
  // Subscription 5 still held node 2 during the refresh, so link 3 became node 3.
  EXPECT_EQ(memberIds(), (QList<qint64>{1, 3}));
}

TEST_F(SubscriptionDownloadTest, ARefreshWhoseSubscriptionWentAwayWritesNothing) {
  makeService(options());
  serve(body({trojanLink(1)}));
  waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url()));
  const qint64 id = subscription()["id"].get<qint64>();

  // The subscription is deleted while its body is on the way.
  m_server.route("GET", QStringLiteral("/sub"), [this](const MakerApiStandin::Request &) {
    // Waiting inside the handler finishes the deletion before the answer is sent, so the refresh
    // gets its body for a subscription that no longer exists.
    waitForTask(m_service->deleteSubscription(subscription()["id"].get<qint64>()));
    // Link 2 is new, so a refresh that stored its result anyway would leave nodes behind.
    return MakerApiStandin::raw(200, "text/plain", body({trojanLink(1), trojanLink(2)}));
  });
  // The task ends without throwing: a subscription that went away meanwhile is no error for the
  // caller.
  waitForTask(m_service->refreshSubscription(id));
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
  EXPECT_TRUE(storedNodes().isEmpty());
}

namespace {

// The free-subscription transport as the downloader sees it: two requests
// through the sender it is given (a signed session request, then the fetch),
// and a check of its own on the answer.
struct ManagedTransportStandin {
  QUrl origin;
  bool refuse = false;
  // Counts calls of fetch(), thus download attempts, not the two requests made in each.
  int calls = 0;

  // The callback keeps a pointer to this object, which must therefore outlive the downloads that
  // use the transport.
  ManagedSubscriptionTransport transport() {
    ManagedSubscriptionTransport result;
    result.isManagedUrl = [](const QString &url) { return url.contains(QStringLiteral("/managed/")); };
    result.fetchVerified = [this](QString url, ManagedSubscriptionSender send) { return fetch(this, url, send); };
    return result;
  }

  // A static coroutine with its state passed as parameters: these are copied into the coroutine's
  // frame and stay valid while it is suspended, which a lambda's captures might not.
  static QCoro::Task<QString> fetch(ManagedTransportStandin *self, QString url, ManagedSubscriptionSender send) {
    ++self->calls;
    const QByteArray post("POST");
    const QUrl sessionUrl(self->origin.toString() + QStringLiteral("/session"));
    const QList<QPair<QByteArray, QByteArray>> headers{{"X-Signature", "signed"}};
    const QByteArray sessionBody("{\"hello\":1}");
    // A request that fails throws out of here, so the second one is not sent.
    const ManagedSubscriptionResponse session = co_await send(post, sessionUrl, headers, sessionBody);
    const QByteArray get("GET");
    const QUrl target(url);
    const QByteArray none;
    const ManagedSubscriptionResponse payload = co_await send(get, target, headers, none);
    // Checked after both requests, so a refusal is an error about an answer that did arrive.
    if (self->refuse || session.body != QStringLiteral("token")) {
      throw FormatException(QStringLiteral("Free subscription signature mismatch"));
    }
    co_return payload.body;
  }
};

} // namespace

TEST_F(SubscriptionDownloadTest, ManagedFreeSubscriptionsGoThroughTheirTransport) {
  ManagedTransportStandin managed{m_server.origin()};
  NodesService::Options withTransport = options();
  withTransport.managed = managed.transport();
  makeService(withTransport);
  m_server.reply("POST", QStringLiteral("/session"), MakerApiStandin::raw(200, "text/plain", "token"));
  serve(body({trojanLink(1), trojanLink(2)}), QStringLiteral("/managed/sub"));

  EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("Free"), url(QStringLiteral("/managed/sub")))),
            2);
  const QList<MakerApiStandin::Request> sessions = m_server.requests(QStringLiteral("/session"));
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions[0].method, QByteArray("POST"));
  EXPECT_EQ(sessions[0].body, QByteArray("{\"hello\":1}"));
  EXPECT_EQ(sessions[0].header("X-Signature"), QByteArray("signed"));
  // The payload was fetched once, by the transport, with no plain download in addition.
  EXPECT_EQ(m_server.requests(QStringLiteral("/managed/sub")).size(), 1);

  // Refreshing it goes through the transport too.
  serve(body({trojanLink(1), trojanLink(4)}), QStringLiteral("/managed/sub"));
  waitForTask(m_service->refreshSubscription(subscription()["id"].get<qint64>()));
  // One call for adding and one for the refresh.
  EXPECT_EQ(managed.calls, 2);
  EXPECT_EQ(memberIds().size(), 2);
  EXPECT_EQ(storedNodes().last().link, trojanLink(4));

  // A failed request inside the transport fails the attempt: tried again.
  m_server.reply("POST", QStringLiteral("/session"), MakerApiStandin::raw(503, "text/plain", "busy"));
  managed.calls = 0;
  EXPECT_THROW(waitForTask(m_service->addSubscription(3600, QStringLiteral("Free"), url(QStringLiteral("/managed/sub")))),
               SubscriptionDownloadException);
  // Each of the two attempts begins again with a session request.
  EXPECT_EQ(managed.calls, 2);

  // The transport's own refusal ends the download at once, nothing stored.
  m_server.reply("POST", QStringLiteral("/session"), MakerApiStandin::raw(200, "text/plain", "token"));
  // The session answers properly again, so this flag alone causes the failure.
  managed.refuse = true;
  managed.calls = 0;
  EXPECT_THROW(waitForTask(m_service->addSubscription(3600, QStringLiteral("Free"), url(QStringLiteral("/managed/sub")))),
               FormatException);
  EXPECT_EQ(managed.calls, 1);
  // The subscription from the first step is still there, and the two failed ones added nothing.
  EXPECT_EQ(m_cache->readSubscriptions().size(), 1u);

  // A plain URL is downloaded plainly.
  serve(body({trojanLink(3)}));
  managed.calls = 0;
  // The path lacks "/managed/", so isManagedUrl() declines it and the transport is not called.
  EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("Plain"), url())), 1);
  EXPECT_EQ(managed.calls, 0);
}
