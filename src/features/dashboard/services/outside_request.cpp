/*
 * Sends one GET and hands back its body, or nothing when it fails. A timer bounds the whole
 * exchange while the transfer timeout bounds silence, and outsideUrl builds the address to ask
 * from a configured origin.
 */
#include "features/dashboard/services/outside_request.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace zarv {

QCoro::Task<std::optional<QByteArray>> fetchOutside(QNetworkAccessManager &network, QUrl url,
                                                    std::chrono::milliseconds wholeLimit,
                                                    QList<QPair<QByteArray, QByteArray>> headers,
                                                    std::optional<std::chrono::milliseconds> silenceLimit) {
  QNetworkRequest request(url);
  // Redirects are not followed, so a 3xx answer ends as no answer in the status check below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(static_cast<int>(silenceLimit.value_or(wholeLimit).count()));
  for (const auto &[name, value] : headers) {
    request.setRawHeader(name, value);
  }
  // The network manager owns the reply, so it can vanish during the wait; the QPointer then reads
  // null.
  QPointer<QNetworkReply> reply = network.get(request);
  QTimer::singleShot(wholeLimit, reply.data(), [reply] {
    if (reply && reply->isRunning()) {
      reply->abort();
    }
  });
  if (!reply->isFinished()) {
    co_await qCoro(reply.data()).waitForFinished();
  }
  if (!reply) {
    co_return std::nullopt;
  }
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
    co_return std::nullopt;
  }
  co_return reply->readAll();
}

QUrl outsideUrl(const QUrl &origin, const QString &path) {
  QUrl url = origin;
  QString prefix = url.path();
  // Trailing slashes go first: "/geo/" with "/x" gives "/geo/x", not "/geo//x".
  while (prefix.endsWith(QLatin1Char('/'))) {
    prefix.chop(1);
  }
  url.setPath(prefix + path);
  url.setQuery(QString());
  return url;
}

} // namespace zarv
