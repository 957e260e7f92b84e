// The free-subscription transport against the stand-in service over HTTPS
// (a test certificate authority), with every tampered answer.
#include "base/api/free_sender.h"
#include "base/api/http_exception.h"
#include "base/api/zarv_free_transport.h"
#include "base/async/async.h"
#include "base/exceptions.h"
#include "support/forward_proxy_standin.h"
#include "support/free_service_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkProxy>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;
using Tamper = MakerApiStandin::FreeTamper;

namespace {

const OrderedJson kCatalog = {{"subscriptions",
                               {{{"id", 1}, {"name", "Free A"}, {"url", "https://sub.example.org/a"}}}}};

// The failure's text, or "ok".
template <typename T> QString outcome(QCoro::Task<T> task) {
  try {
    // waitForTask rethrows what the task threw, so both handlers below see the transport's own
    // failure.
    waitForTask(std::move(task));
    return QStringLiteral("ok");
  } catch (const ZarvException &error) {
    // Caught ahead of std::exception so that the tests can compare the bare message() text
    // exactly.
    return error.message();
  } catch (const std::exception &error) {
    return QString::fromUtf8(error.what());
  }
}

class FreeTransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Has to come before the first request: a certificate from an authority that is not trusted
    // makes every call fail in the handshake.
    trustAuthority(standin);
    // Service and transport share the settings and the clock. The lambda reads the member at call
    // time, so both sides agree on the current second.
    standin.serveFreeService(testFreeService(settings, kCatalog, [this] { return clock; }));
  }

  int sent(const QString &operation) const { return standin.requests(MakerApiStandin::securePath(operation)).size(); }

  MakerApiStandin standin{MakerApiStandin::Transport::tlsTestAuthority};
  // Read once and then left standing still, so an expiry of "now" or "one second later" is exact
  // however slowly the test runs.
  qint64 clock = QDateTime::currentSecsSinceEpoch();
  FreeServiceSettings settings = testFreeSettings(standin.origin());
  ZarvFreeTransport transport{settings, [this] { return clock; }};
};

} // namespace

TEST_F(FreeTransportTest, CatalogComesThroughASignedSessionAndAnEnvelopeOverHttps) {
  ASSERT_TRUE(transport.available());
  const OrderedJson list = waitForTask(transport.catalog());
  EXPECT_EQ(list, kCatalog["subscriptions"]);

  const auto session = standin.requests(MakerApiStandin::securePath(QStringLiteral("session")));
  const auto catalog = standin.requests(MakerApiStandin::securePath(QStringLiteral("catalog")));
  // These two are asserts because the lines below index element 0, which would be out of range on
  // an empty list.
  ASSERT_EQ(session.size(), 1);
  ASSERT_EQ(catalog.size(), 1);
  EXPECT_EQ(session[0].method, "POST");
  EXPECT_EQ(session[0].body, "{}");
  EXPECT_EQ(catalog[0].method, "GET");
  EXPECT_TRUE(catalog[0].body.isEmpty());
  // Headers in their order, the key identifier in clear.
  QList<QByteArray> names;
  // Collects names in the order they arrived and with their case kept, so the list comparison
  // below checks order and spelling as well as presence.
  for (const auto &[name, value] : session[0].headers) {
    if (name.startsWith("X-Zarv")) {
      names.append(name);
    }
  }
  EXPECT_EQ(names, (QList<QByteArray>{"X-Zarv-Key-ID", "X-Zarv-Time", "X-Zarv-Nonce", "X-Zarv-Session", "X-Zarv-Signature"}));
  EXPECT_EQ(session[0].header("X-Zarv-Key-ID"), "test-key-0001");
  // The session header is sent even when there is no session yet, with an empty value; the catalog
  // request then fills it.
  EXPECT_TRUE(session[0].header("X-Zarv-Session").isEmpty());
  EXPECT_FALSE(catalog[0].header("X-Zarv-Session").isEmpty());
  EXPECT_EQ(session[0].header("X-Zarv-Nonce").size(), 32);
  // Each request draws its own nonce, even within one session.
  EXPECT_NE(session[0].header("X-Zarv-Nonce"), catalog[0].header("X-Zarv-Nonce"));
  EXPECT_EQ(session[0].header("X-Zarv-Signature").size(), 43);
  EXPECT_EQ(session[0].header("Content-Type"), "application/json");

  // A second operation opens a session of its own.
  waitForTask(transport.catalog());
  EXPECT_EQ(sent(QStringLiteral("session")), 2);
}

TEST_F(FreeTransportTest, CanonicalTextOfTheSessionRequest) {
  // The canonical text is a fixed number of fields joined by line feeds, with none after the last.
  // An empty session keeps its empty line, so the body's digest stays at index 6.
  const QString text = ZarvFreeTransport::canonicalRequest(QStringLiteral("LABEL-45678"), "POST",
                                                           QStringLiteral("/api/client/free-subscriptions/secure/session"),
                                                           QStringLiteral("1700000000"), QString(32, QLatin1Char('a')),
                                                           QString(), "{}");
  const QStringList lines = text.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 7);
  EXPECT_EQ(lines[5], QString());
  // The body enters the text as the lower-case hex of its SHA-256, not as itself.
  EXPECT_EQ(lines[6], QString::fromLatin1(QCryptographicHash::hash("{}", QCryptographicHash::Sha256).toHex()));
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
  // With every field empty there are still seven lines, and the last is the SHA-256 of empty
  // input, so a request without a body is hashed like any other.
  EXPECT_EQ(ZarvFreeTransport::canonicalRequest(QString(), "GET", QString(), QString(), QString(), QString(), QByteArray())
                .split(QLatin1Char('\n'))[6],
            QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
}

TEST_F(FreeTransportTest, EveryTamperedAnswerFailsWithItsTextAndNothingFurtherIsSent) {
  struct Case {
    Tamper tamper;
    QString expected;
    // 0 where the session answer itself is refused, 1 where the session is good and the
    // operation's answer is refused.
    int operationRequests; // requests after the session request
  };
  const QString request = QStringLiteral("Free subscription request unavailable");
  const QString session = QStringLiteral("Invalid free subscription session");
  const QString envelope = QStringLiteral("Invalid encrypted subscription");
  // Some rows sit just outside a limit whose accepted side is tested in
  // BoundaryAnswersThatAreAccepted: a token of 513 against 512, and an expiry equal to the clock
  // against one second later.
  const std::vector<Case> cases = {
      {Tamper::sessionRedirect, request, 0},
      {Tamper::operationRedirect, request, 1},
      {Tamper::emptyToken, session, 0},
      {Tamper::token513, session, 0},
      {Tamper::nonStringToken, session, 0},
      {Tamper::expiresNow, session, 0},
      {Tamper::fractionalExpiry, session, 0},
      {Tamper::sessionVersion2, session, 0},
      {Tamper::shortIv, envelope, 1},
      {Tamper::longIv, envelope, 1},
      {Tamper::shortCiphertext, envelope, 1},
      {Tamper::wrongAlgorithm, envelope, 1},
      {Tamper::oversizedBody, QStringLiteral("Free subscription response too large"), 1},
      {Tamper::catalogWithoutList, QStringLiteral("Invalid free catalog"), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.tamper));
    MakerApiStandin fresh{MakerApiStandin::Transport::tlsTestAuthority};
    trustAuthority(fresh);
    const FreeServiceSettings own = testFreeSettings(fresh.origin());
    fresh.serveFreeService(testFreeService(own, kCatalog, [this] { return clock; }));
    fresh.setFreeTamper(c.tamper);
    const ZarvFreeTransport tampered(own, [this] { return clock; });
    EXPECT_EQ(outcome(tampered.catalog()), c.expected);
    EXPECT_EQ(fresh.requests(MakerApiStandin::securePath(QStringLiteral("session"))).size(), 1);
    EXPECT_EQ(fresh.requests(MakerApiStandin::securePath(QStringLiteral("catalog"))).size(), c.operationRequests);
    // The total also catches requests to other paths, such as a followed redirect. For
    // operationRedirect it must be 1 + 1 = 2: the session, the redirected operation and nothing
    // after.
    EXPECT_EQ(fresh.requests().size(), 1 + c.operationRequests);
  }
}

TEST_F(FreeTransportTest, AnEnvelopeOpensOnlyForTheRequestItAnswers) {
  // An ordinary exchange runs first, so a genuine envelope has already been served when the replay
  // is switched on.
  waitForTask(transport.catalog());
  standin.setFreeTamper(Tamper::replayEnvelope);
  // A well-formed envelope that does not belong to the request fails at decryption, with a
  // different text from the "Invalid encrypted subscription" of a malformed one.
  EXPECT_TRUE(outcome(transport.catalog()).contains(QStringLiteral("authenticate")));
  standin.setFreeTamper(Tamper::flippedTag);
  EXPECT_TRUE(outcome(transport.catalog()).contains(QStringLiteral("authenticate")));
}

TEST_F(FreeTransportTest, BoundaryAnswersThatAreAccepted) {
  for (const Tamper tamper : {Tamper::token512, Tamper::expiresNextSecond}) {
    standin.setFreeTamper(tamper);
    EXPECT_EQ(outcome(transport.catalog()), QStringLiteral("ok"));
  }
  // A ciphertext of exactly the tag opens to the empty text.
  standin.setFreeTamper(Tamper::emptyPlaintext);
  EXPECT_EQ(waitForTask(transport.fetchVerified(QStringLiteral("https://free.test.invalid/api/client/free-subscriptions/verified"),
                                                defaultFreeSender())),
            QString());
}

TEST_F(FreeTransportTest, VerifiedFetchOpensThePayloadOnlyForManagedUrls) {
  // Surrounding spaces and an upper-case host do not stop a URL from being recognised.
  const QString payload = waitForTask(transport.fetchVerified(
      QStringLiteral("  https://API.test.invalid/api/client/free-subscriptions/secure/verified "), defaultFreeSender()));
  EXPECT_TRUE(payload.startsWith(QStringLiteral("trojan://")));
  // Taken after the successful fetch, so an unchanged count below proves that the foreign URL was
  // refused before even a session was opened.
  const int before = standin.requests().size();
  EXPECT_EQ(outcome(transport.fetchVerified(QStringLiteral("https://sub.example.org/x"), defaultFreeSender())),
            QStringLiteral("Invalid free subscription URL"));
  EXPECT_EQ(standin.requests().size(), before);
}

TEST_F(FreeTransportTest, ManagedUrlTest) {
  // A managed URL is https, on a configured host, with exactly one of the accepted paths. Host
  // case and outer whitespace are ignored, but user information, a query, a fragment, a trailing
  // slash or a port is refused, even the default 443.
  const std::vector<std::pair<const char *, bool>> cases = {
      {"https://free.test.invalid/api/client/free-subscriptions/verified", true},
      {"https://cdn.test.invalid/api/client/free-subscriptions/secure/verified", true},
      {"  https://FREE.Test.Invalid/api/client/free-subscriptions/verified\n", true},
      {"https://free.test.invalid:443/api/client/free-subscriptions/verified", false},
      {"https://free.test.invalid/api/client/free-subscriptions/verified?x=1", false},
      {"https://free.test.invalid/api/client/free-subscriptions/verified#f", false},
      {"http://free.test.invalid/api/client/free-subscriptions/verified", false},
      {"https://user@free.test.invalid/api/client/free-subscriptions/verified", false},
      {"https://free.test.invalid/api/client/free-subscriptions/verified/", false},
      {"https://other.test.invalid/api/client/free-subscriptions/verified", false},
      {"not a url", false},
  };
  for (const auto &[url, managed] : cases) {
    EXPECT_EQ(transport.managesUrl(QString::fromUtf8(url)), managed) << url;
  }
}

TEST_F(FreeTransportTest, WithoutAConfiguredKeyNothingIsSent) {
  // Each of these keys makes available() false, and catalog() then fails with its own text instead
  // of sending an unsigned request.
  for (const QString key : {QString(), QStringLiteral("c2hvcnQ"), QStringLiteral("not base64 at all!")}) {
    FreeServiceSettings missing = settings;
    missing.baseKey = key;
    const ZarvFreeTransport unconfigured(missing);
    EXPECT_FALSE(unconfigured.available());
    EXPECT_EQ(outcome(unconfigured.catalog()), QStringLiteral("Free subscription authorization unavailable"));
  }
  FreeServiceSettings noLabels = settings;
  // A response label one character short is enough to make the transport unavailable, even with a
  // good key.
  noLabels.responseLabel.chop(1);
  EXPECT_FALSE(ZarvFreeTransport(noLabels).available());
  EXPECT_TRUE(standin.requests().isEmpty());
}

TEST_F(FreeTransportTest, TheDefaultSenderRefusesAnUntrustedCertificateAndStopsAtItsTimeLimit) {
  MakerApiStandin untrusted{MakerApiStandin::Transport::tlsSelfSigned};
  // The service is set up in full, so the certificate is what makes the call fail.
  untrusted.serveFreeService(testFreeService(settings, kCatalog));
  const ZarvFreeTransport strange(testFreeSettings(untrusted.origin()));
  // The wording comes from the network layer, so the test requires only that the call fails.
  EXPECT_NE(outcome(strange.catalog()), QStringLiteral("ok"));
  // The handshake breaks off before any HTTP is sent, so no headers reach the server.
  EXPECT_TRUE(untrusted.requests().isEmpty());

  // Replaces the session answer with one that never comes, leaving the sender's total limit of 300
  // ms as the way out.
  standin.reply("POST", MakerApiStandin::securePath(QStringLiteral("session")), MakerApiStandin::hang());
  FreeSenderLimits limits;
  limits.total = std::chrono::milliseconds(300);
  EXPECT_THROW(waitForTask(transport.catalog(defaultFreeSender(limits))), TimeoutException);
}

TEST_F(FreeTransportTest, TheSizeCapHoldsForASenderOverAProxiedClient) {
  MakerApiStandin plain;
  const FreeServiceSettings own = testFreeSettings(plain.origin());
  plain.serveFreeService(testFreeService(own, kCatalog));
  ForwardProxyStandin proxy;
  QNetworkAccessManager proxied;
  // The proxy is set on this manager alone, so only senders built over it go through the proxy.
  proxied.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port()));
  const ZarvFreeTransport through(own);
  const QString url = QStringLiteral("https://free.test.invalid/api/client/free-subscriptions/verified");
  EXPECT_TRUE(waitForTask(through.fetchVerified(url, freeSenderOver(proxied))).startsWith(QStringLiteral("trojan://")));
  plain.setFreeTamper(Tamper::oversizedBody);
  EXPECT_EQ(outcome(through.fetchVerified(url, freeSenderOver(proxied))),
            QStringLiteral("Free subscription response too large"));
  // Two fetches with two requests each, a session and an operation. The oversized answer is
  // refused only after its operation request, so that fetch counts in full: 2 + 2 = 4.
  EXPECT_EQ(proxy.targets().size(), 4);
}
