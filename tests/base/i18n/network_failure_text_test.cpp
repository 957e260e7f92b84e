// What a user reads for a failed network request: a fixed sentence for each
// kind of failure in all sixteen languages, the host or status carried over,
// never Qt's English error text and never a class name.
#include "base/api/api_exception.h"
#include "base/exceptions.h"
#include "base/i18n/app_language.h"
#include "base/i18n/network_failure_text.h"
#include "base/i18n/user_message.h"
#include "i18n_fixture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

using namespace zarv;

namespace {

using NetworkFailureTextTest = test::I18nTest;

// The status is empty for failures without an HTTP answer; for those rows no number is looked for
// in the translations.
struct CodeCase {
  QNetworkReply::NetworkError error;
  std::optional<int> status;
  const char *english; // the fixed text, as the English interface shows it
};

// Has a path and a query so that a sentence naming only the host can be told from one showing the
// whole address, as the ProtocolUnknownError row does.
const QUrl kUrl(QStringLiteral("https://downloads.example.org/zarv/latest.json?t=1"));

// Qt's own words for the same failures; none may reach a screen in another language.
const char *const kQtWords[] = {"Connection refused", "refused the connection", "closed", "not found", "timed out",
                                "canceled", "cancelled", "handshake", "redirect", "is unknown", "denied",
                                "Unknown error", "failed"};

// Drops the invisible marks U+2068 and U+2069 that can surround an inserted value. If they stayed,
// an untranslated English sentence with marks around the host would differ from the plain English
// one and pass as translated.
QString withoutIsolates(QString text) {
  text.remove(QChar(0x2068));
  text.remove(QChar(0x2069));
  return text;
}

} // namespace

// Follows the two steps a failure takes: networkFailureText turns the error code into a fixed
// sentence, and userMessage then renders that sentence in a language. Several codes share one
// sentence, such as the six proxy errors, so 24 rows need fewer translations than rows.
TEST_F(NetworkFailureTextTest, EveryErrorCodeReadsInEveryLanguageWithItsHostOrStatus) {
  const CodeCase cases[] = {
      {QNetworkReply::ConnectionRefusedError, std::nullopt, "The connection to downloads.example.org was refused"},
      {QNetworkReply::RemoteHostClosedError, std::nullopt, "downloads.example.org closed the connection unexpectedly"},
      {QNetworkReply::HostNotFoundError, std::nullopt, "The server downloads.example.org was not found"},
      {QNetworkReply::TimeoutError, std::nullopt, "downloads.example.org did not answer in time"},
      {QNetworkReply::OperationCanceledError, std::nullopt, "The request was cancelled"},
      {QNetworkReply::SslHandshakeFailedError, std::nullopt,
       "The secure connection to downloads.example.org could not be verified"},
      {QNetworkReply::TemporaryNetworkFailureError, std::nullopt, "The network is unavailable"},
      {QNetworkReply::NetworkSessionFailedError, std::nullopt, "The network is unavailable"},
      {QNetworkReply::TooManyRedirectsError, std::nullopt,
       "downloads.example.org redirected too often or to an unsafe address"},
      {QNetworkReply::InsecureRedirectError, std::nullopt,
       "downloads.example.org redirected too often or to an unsafe address"},
      {QNetworkReply::ProtocolUnknownError, std::nullopt,
       "The address https://downloads.example.org/zarv/latest.json?t=1 is not supported"},
      {QNetworkReply::ProxyConnectionRefusedError, std::nullopt, "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::ProxyConnectionClosedError, std::nullopt, "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::ProxyNotFoundError, std::nullopt, "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::ProxyTimeoutError, std::nullopt, "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::ProxyAuthenticationRequiredError, std::nullopt,
       "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::UnknownProxyError, std::nullopt, "The proxy could not connect to downloads.example.org"},
      {QNetworkReply::ContentNotFoundError, 404, "downloads.example.org answered with HTTP status 404"},
      {QNetworkReply::ContentAccessDenied, 403, "downloads.example.org answered with HTTP status 403"},
      {QNetworkReply::InternalServerError, 500, "downloads.example.org answered with HTTP status 500"},
      {QNetworkReply::ServiceUnavailableError, 503, "downloads.example.org answered with HTTP status 503"},
      {QNetworkReply::ProtocolFailure, std::nullopt, "The connection to downloads.example.org failed"},
      {QNetworkReply::UnknownNetworkError, std::nullopt, "The connection to downloads.example.org failed"},
      {QNetworkReply::UnknownContentError, std::nullopt, "The connection to downloads.example.org failed"},
  };
  for (const CodeCase &c : cases) {
    const QString fixed = networkFailureText(c.error, kUrl, c.status);
    EXPECT_EQ(userMessage(fixed, QStringLiteral("en")).toStdString(), std::string(c.english)) << c.error;
    const QString english = userMessage(fixed, QStringLiteral("en"));
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString text = withoutIsolates(userMessage(fixed, language.code));
      const std::string where = language.code.toStdString() + " for code " + std::to_string(c.error);
      // The sentences for a cancelled request and an unavailable network name no host, so the host
      // is only required where the fixed text has it.
      if (fixed.contains(QStringLiteral("example.org"))) {
        EXPECT_TRUE(text.contains(QStringLiteral("downloads.example.org"))) << where << ": " << text.toStdString();
      }
      // Concerns the four rows with an HTTP status: for ContentNotFoundError each language has to
      // show the digits 404.
      if (c.status) {
        EXPECT_TRUE(text.contains(QString::number(*c.status))) << where << ": " << text.toStdString();
      }
      if (language.code == QLatin1String("en")) {
        continue;
      }
      EXPECT_NE(text, english) << where << " is left in English";
      // The search ignores case and finds parts of words, and the text still holds the host. A
      // word added to the list must therefore not occur in "downloads.example.org" or the test
      // address, or it would fail in every language.
      for (const char *word : kQtWords) {
        EXPECT_FALSE(text.contains(QString::fromLatin1(word), Qt::CaseInsensitive))
            << where << " reads English: " << text.toStdString();
      }
    }
  }
}

TEST_F(NetworkFailureTextTest, ValuesInArabicAreIsolatedAndNoAddressSaysSo) {
  const QString url = QStringLiteral("https://mirror.example/geo/geoip.dat");
  // Written out by hand in the wording networkFailureText gives for ProtocolUnknownError, because
  // userMessage has to recognise the sentence and pick the address out of it.
  const QString failure = QStringLiteral("The address %1 is not supported").arg(url);
  // The URL keeps its left-to-right order inside the Arabic sentence.
  EXPECT_TRUE(userMessage(failure, QStringLiteral("ar")).contains(QChar(0x2068) + url + QChar(0x2069)));
  // German runs left to right like the address, so no marks are added there.
  EXPECT_FALSE(userMessage(failure, QStringLiteral("de")).contains(QChar(0x2068)));
  // An empty URL gets a sentence of its own, since the usual one would have a gap where the
  // address belongs.
  EXPECT_EQ(userMessage(networkFailureText(QNetworkReply::ProtocolUnknownError, QUrl()), QStringLiteral("zh")),
            QStringLiteral("未设置地址"));
}

// A real refused connection and a real address with no scheme handler read
// as fixed sentences, not as Qt's "Connection refused" / "Protocol \"\" is unknown".
TEST_F(NetworkFailureTextTest, RealFailedRepliesReadAsFixedSentences) {
  QTcpServer closed;
  // With no port given, the system picks a free one. Closing the server again leaves a local port
  // where nothing listens, so the connection is refused without any outside network.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  QNetworkAccessManager network;
  // A proxy set for the application would otherwise take the request, and the failure could come
  // back as a proxy error.
  network.setProxy(QNetworkProxy::NoProxy);
  auto finished = [&network](const QUrl &url) {
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 10 seconds, so a request that never finishes fails the test instead of
    // hanging it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A reply that is already finished may have sent its signal before the loop starts; waiting
    // for it would then last the full 10 seconds.
    if (!reply->isFinished()) {
      loop.exec();
    }
    // Deletion waits for an event loop, so the caller can still read the returned reply. The next
    // call of this lambda may run a loop and delete it, so each reply has to be read before the
    // next one is requested.
    reply->deleteLater();
    return reply;
  };
  QNetworkReply *refused = finished(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)));
  EXPECT_EQ(userMessage(networkFailureText(*refused), QStringLiteral("zh")), QStringLiteral("127.0.0.1 拒绝了连接"));
  QNetworkReply *unset = finished(QUrl(QString()));
  EXPECT_EQ(userMessage(networkFailureText(*unset), QStringLiteral("en")), QStringLiteral("No address is set"));
}

// Failures kept as exceptions read without their class names in every language.
TEST_F(NetworkFailureTextTest, CaughtFailuresLoseTheirClassNamesInEveryLanguage) {
  // No status is passed, as a refused connection never gets an HTTP answer.
  const QString refused = networkFailureText(QNetworkReply::ConnectionRefusedError, kUrl);
  // An exception_ptr keeps the type of the thrown object, so different classes fit in one list.
  // The same refused sentence appears in a StateError and in an ApiException, and the
  // FormatException carries an English and a Chinese half in one text.
  const std::vector<std::exception_ptr> failures = {
      std::make_exception_ptr(StateError(refused)),
      std::make_exception_ptr(FormatException(QStringLiteral("Select a node or node group first / 请先选择节点或节点组"))),
      std::make_exception_ptr(ZarvException(networkFailureText(QNetworkReply::ProxyConnectionRefusedError, kUrl))),
      std::make_exception_ptr(ApiException(ApiException::kTransportError, refused)),
      std::make_exception_ptr(TimeoutException(QStringLiteral("slow"), 5000)),
  };
  for (const std::exception_ptr &failure : failures) {
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString text = userMessage(failure, language.code);
      // Guards against removing the class name together with the message itself.
      EXPECT_FALSE(text.isEmpty());
      // Case matters in this search: "Error" catches names such as StateError, while an English
      // sentence may still use the word "error" in lower case.
      for (const char *name : {"Exception", "Error", "Bad state", "ApiException", "code="}) {
        EXPECT_FALSE(text.contains(QString::fromLatin1(name))) << language.code.toStdString() << ": " << text.toStdString();
      }
    }
  }
}
