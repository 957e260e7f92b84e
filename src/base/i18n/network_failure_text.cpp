/*
 * Turns a failed network request into one fixed English sentence. The overload for a reply reads
 * its error code, address and HTTP status and passes them to the main overload, which chooses the
 * sentence by error code first and looks at the status only for codes that have no sentence of
 * their own. The place named in most sentences comes from placeOf(). The sentences serve as lookup
 * texts for the user-message table, so a change of wording here has to be made there as well.
 */
#include "base/i18n/network_failure_text.h"

#include <QNetworkRequest>
#include <QVariant>

namespace zarv {

namespace {

// The value a sentence names: the host, or the whole address when it has none.
QString placeOf(const QUrl &url) {
  if (!url.host().isEmpty()) {
    return url.host();
  }
  const QString address = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
  return address.isEmpty() ? QStringLiteral("?") : address;
}

} // namespace

// The status is optional because many failures happen before any HTTP answer arrives.
QString networkFailureText(QNetworkReply::NetworkError error, const QUrl &url, std::optional<int> status) {
  const QString place = placeOf(url);
  // The error code outranks the status: a request that times out after a status of 200 was
  // received still reads as a timeout, not as an HTTP answer.
  switch (error) {
  case QNetworkReply::ConnectionRefusedError:
    return QStringLiteral("The connection to %1 was refused").arg(place);
  case QNetworkReply::RemoteHostClosedError:
    return QStringLiteral("%1 closed the connection unexpectedly").arg(place);
  case QNetworkReply::HostNotFoundError:
    return QStringLiteral("The server %1 was not found").arg(place);
  case QNetworkReply::TimeoutError:
    return QStringLiteral("%1 did not answer in time").arg(place);
  // The cancelled and unavailable cases name no place, as the cause lies on this side of the
  // connection and not with the server.
  case QNetworkReply::OperationCanceledError:
    return QStringLiteral("The request was cancelled");
  case QNetworkReply::SslHandshakeFailedError:
    return QStringLiteral("The secure connection to %1 could not be verified").arg(place);
  case QNetworkReply::TemporaryNetworkFailureError:
  case QNetworkReply::NetworkSessionFailedError:
  case QNetworkReply::BackgroundRequestNotAllowedError:
    return QStringLiteral("The network is unavailable");
  case QNetworkReply::TooManyRedirectsError:
  case QNetworkReply::InsecureRedirectError:
    return QStringLiteral("%1 redirected too often or to an unsafe address").arg(place);
  case QNetworkReply::ProtocolUnknownError:
    // An empty address has no scheme, so it ends in this error code too. It gets its own sentence,
    // as there would be nothing to show for %1.
    if (url.isEmpty()) {
      return QStringLiteral("No address is set");
    }
    return QStringLiteral("The address %1 is not supported").arg(url.toString(QUrl::RemoveUserInfo));
  // With a proxy error the failing hop is the proxy, yet the sentence names the target, since the
  // proxy's own address is not among the arguments.
  case QNetworkReply::ProxyConnectionRefusedError:
  case QNetworkReply::ProxyConnectionClosedError:
  case QNetworkReply::ProxyNotFoundError:
  case QNetworkReply::ProxyTimeoutError:
  case QNetworkReply::ProxyAuthenticationRequiredError:
  case QNetworkReply::UnknownProxyError:
    return QStringLiteral("The proxy could not connect to %1").arg(place);
  default:
    break;
  }
  // Every other code is an answer the server gave (a status of 400 and
  // above, content it refused) or a broken exchange.
  if (status && *status > 0) {
    return QStringLiteral("%1 answered with HTTP status %2").arg(place).arg(*status);
  }
  return QStringLiteral("The connection to %1 failed").arg(place);
}

// The reply must be finished, or its error and status may not be set yet. If redirects were
// followed, url() is the address reached last, so the sentence names the host that failed and not
// the one first asked.
QString networkFailureText(const QNetworkReply &reply) {
  const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An invalid attribute means no HTTP status was received. It is passed on as an absent value,
  // because toInt() would turn it into a 0 that looks like a status.
  return networkFailureText(reply.error(), reply.url(),
                            status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt);
}

} // namespace zarv
