/*
 * Runs one HTTP exchange as a coroutine and turns its outcome into a body or a thrown exception.
 * The public functions all end in requestPieces, which sends the request, collects the body as it
 * arrives and then works out why the reply ended. The size cap, the cancel token and the watchdog
 * can each cut the exchange short, so what they recorded is read before the reply's own error.
 * httpGet goes through httpRequest, which joins the pieces, while httpGetPieces hands them over
 * unjoined. The network manager is held by reference and must outlive the exchange.
 */
#include "features/nodes/services/http_get.h"

#include "base/i18n/user_message.h"
#include "base/i18n/network_failure_text.h"
#include "base/api/reply_watchdog.h"
#include "base/async/completion.h"
#include "base/async/delete_later.h"
#include "base/i18n/app_i18n.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>
#include <vector>

namespace zarv {

namespace {

// Keeps three significant digits and no trailing zeros: 10485760 bytes give "10", 1572864 bytes
// give "1.5".
QString mebibytes(qint64 bytes) { return QString::number(bytes / (1024.0 * 1024.0), 'g', 3); }

} // namespace

HttpClientException::HttpClientException(Kind kind, QString message, std::optional<int> status)
    : ZarvException(std::move(message)), m_kind(kind), m_status(status) {}

QString HttpClientException::kindName() const {
  switch (m_kind) {
  case Kind::connection:
    return QStringLiteral("connectionError");
  case Kind::timeout:
    return QStringLiteral("timeout");
  case Kind::status:
    return QStringLiteral("badResponse");
  case Kind::cancelled:
    return QStringLiteral("cancel");
  }
  return QString();
}

// A timeout thrown with an empty message reads "HttpClientException: timeout", so the text names a
// cause even then.
QString HttpClientException::toString() const {
  return QStringLiteral("HttpClientException: ") + (message().isEmpty() ? kindName() : message());
}

DownloadTooLargeException::DownloadTooLargeException(qint64 limitBytes)
    : ZarvException(AppI18n::pickCurrent(QStringLiteral("The subscription is larger than %1 MiB and was not imported."),
                                         QStringLiteral("订阅内容超过 %1 MiB，未导入。"))
                        .arg(mebibytes(limitBytes))),
      m_limit(limitBytes) {}

QCoro::Task<QByteArray> httpGet(QNetworkAccessManager &network, QUrl url,
                                QList<QPair<QByteArray, QByteArray>> headers, HttpGetLimits limits) {
  const QByteArray method("GET");
  const QByteArray none;
  const HttpAnswer answer = co_await httpRequest(network, method, url, headers, none, limits);
  co_return answer.body;
}

// A single piece is moved out without copying its bytes; several are appended into one buffer
// reserved from size, which must therefore equal the sum of the pieces. No pieces give an empty
// array. Both fields are reset, so a second call returns an empty array.
QByteArray HttpPieces::join() {
  QByteArray whole;
  if (pieces.size() == 1) {
    whole = std::move(pieces.front());
  } else {
    whole.reserve(size);
    for (const QByteArray &piece : pieces) {
      whole.append(piece);
    }
  }
  pieces.clear();
  size = 0;
  return whole;
}

namespace {

struct PiecesAnswer {
  int status = 0;
  HttpPieces body;
};

QCoro::Task<PiecesAnswer> requestPieces(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                        QList<QPair<QByteArray, QByteArray>> headers, QByteArray requestBody,
                                        HttpGetLimits limits);

} // namespace

QCoro::Task<HttpAnswer> httpRequest(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                    QList<QPair<QByteArray, QByteArray>> headers, QByteArray requestBody,
                                    HttpGetLimits limits) {
  PiecesAnswer answer = co_await requestPieces(network, std::move(method), std::move(url), std::move(headers),
                                               std::move(requestBody), std::move(limits));
  co_return HttpAnswer{answer.status, answer.body.join()};
}

QCoro::Task<HttpPieces> httpGetPieces(QNetworkAccessManager &network, QUrl url,
                                      QList<QPair<QByteArray, QByteArray>> headers, HttpGetLimits limits) {
  const QByteArray method("GET");
  const QByteArray none;
  PiecesAnswer answer = co_await requestPieces(network, method, std::move(url), std::move(headers), none, std::move(limits));
  co_return std::move(answer.body);
}

namespace {

QCoro::Task<PiecesAnswer> requestPieces(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                        QList<QPair<QByteArray, QByteArray>> headers, QByteArray requestBody,
                                        HttpGetLimits limits) {
  QNetworkRequest request(url);
  for (const auto &[name, value] : headers) {
    request.setRawHeader(name, value);
  }
  // Following redirects still refuses a step from https down to http. With redirects off, a 302
  // comes back as the final answer and fails the 200..299 check below.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       limits.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                              : QNetworkRequest::ManualRedirectPolicy);
  // Only a GET without a body takes the plain path; a GET with a body is sent as a custom request
  // so that the body is not lost.
  std::unique_ptr<QNetworkReply, DeleteLater> reply(
      method == "GET" && requestBody.isEmpty() ? network.get(request)
      : requestBody.isEmpty()                  ? network.sendCustomRequest(request, method)
                                               : network.sendCustomRequest(request, method, requestBody));
  // Bounds what the network layer holds unread: without it, its reading
  // thread takes an endless chunked answer from a fast peer in one go and
  // never reports it, so neither the cap nor the memory bound could act.
  reply->setReadBufferSize(1024 * 1024);
  // Four of the watchdog's limits come from two settings: with the defaults, connecting and
  // sending get 15 s each, the wait for the head and each gap in the body 60 s.
  TransferLimits transfer;
  transfer.connect = limits.connect;
  transfer.send = limits.connect;
  transfer.head = limits.receive;
  transfer.bodyGap = limits.receive;
  transfer.total = limits.total;
  // The guarded pointer turns null if the watchdog is destroyed first, which is why it is tested
  // before each use after the wait.
  QPointer<ReplyWatchdog> watchdog = new ReplyWatchdog(reply.get(), transfer);
  auto cancelled = std::make_shared<bool>(false);
  if (limits.cancel) {
    QNetworkReply *target = reply.get();
    const auto abortNow = [target, cancelled] {
      *cancelled = true;
      if (!target->isFinished()) {
        target->abort();
      }
    };
    // A token that finished before this point is acted on directly, without relying on a later
    // signal. The connection otherwise uses the reply as its context, so it ends with the reply
    // and never touches a dead pointer.
    if (limits.cancel->isDone()) {
      abortNow();
    } else {
      QObject::connect(limits.cancel.get(), &Completion::finished, target, abortNow);
    }
  }

  // The body is taken as it arrives so that the cap counts what was really
  // received, and an oversized answer is cut off instead of buffered whole.
  // The pieces are kept as they came and joined once at the end, by the
  // caller: a piece costs the same however much came before it.
  auto body = std::make_shared<HttpPieces>();
  // Shared between the slots and this coroutine: the slots stay connected as long as the reply
  // exists, so they must not refer to plain locals of this frame.
  auto tooLarge = std::make_shared<bool>(false);
  QNetworkReply *raw = reply.get();
  const auto take = [raw, body, tooLarge, cap = limits.maxBodyBytes] {
    // Aborting can emit signals that lead back here; once the cap was hit, nothing more is read.
    if (*tooLarge) {
      return;
    }
    if (cap) {
      const QVariant declared = raw->header(QNetworkRequest::ContentLengthHeader);
      const qint64 pending = raw->bytesAvailable();
      // With a cap of 1000 bytes, a declared length of 1001 is refused before any of the body is
      // kept. Without a declared length, 900 bytes held and 101 waiting make 1001 and are refused,
      // while 100 waiting make exactly 1000 and pass.
      if ((declared.isValid() && declared.toLongLong() > *cap) || body->size + pending > *cap) {
        *tooLarge = true;
        raw->abort();
        return;
      }
    }
    QByteArray piece = raw->readAll();
    if (!piece.isEmpty()) {
      body->size += piece.size();
      body->pieces.push_back(std::move(piece));
    }
  };
  // Running on the headers too lets a declared length over the cap end the exchange before body
  // data is reported.
  QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, take);
  QObject::connect(raw, &QIODevice::readyRead, raw, take);
  co_await raw;
  // Picks up bytes left after the last readyRead. The cap applies to them as well, so tooLarge is
  // tested only after this step.
  if (!*tooLarge && raw->isOpen()) {
    take();
  }
  if (*tooLarge) {
    throw DownloadTooLargeException(*limits.maxBodyBytes);
  }

  const QVariant statusAttribute = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const std::optional<int> status =
      statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
  // The order of these checks decides the reported kind. Both cancelling and a time limit abort
  // the reply, and the generic error test further down could not tell them apart.
  if (*cancelled) {
    throw HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled"), status);
  }
  if (watchdog && watchdog->totalExpired()) {
    throw HttpClientException(HttpClientException::Kind::timeout,
                              pickCountedCurrent(watchdog->expiredLimit().count() / 1000.0,
                                                 QStringLiteral("The download did not finish within %1 s"),
                                                 QStringLiteral("下载未在 %1 秒内完成")),
                              status);
  }
  // The total limit was ruled out above, so this is one of the shorter limits, reported in
  // milliseconds and not in seconds.
  if (watchdog && watchdog->timedOut()) {
    throw HttpClientException(HttpClientException::Kind::timeout,
                              AppI18n::pickCurrent(QStringLiteral("No answer within %1 ms"), QStringLiteral("%1 毫秒内没有应答"))
                                  .arg(watchdog->expiredLimit().count()),
                              status);
  }
  // Comes before the error test because Qt also reports a status such as 404 as a network error;
  // tested later, it would be classed as a connection failure.
  if (status && (*status < 200 || *status > 299)) {
    throw HttpClientException(HttpClientException::Kind::status,
                              AppI18n::pickCurrent(QStringLiteral("The server answered with status %1"),
                                                   QStringLiteral("服务器返回状态码 %1"))
                                  .arg(*status),
                              status);
  }
  const QNetworkReply::NetworkError error = raw->error();
  if (error == QNetworkReply::OperationCanceledError) {
    throw HttpClientException(HttpClientException::Kind::cancelled, networkFailureText(*raw), status);
  }
  // Catches a body broken off after a 200 head, where the status is fine but the error is set, and
  // a reply that ended with no HTTP status at all.
  if (error != QNetworkReply::NoError || !status) {
    throw HttpClientException(HttpClientException::Kind::connection, networkFailureText(*raw), status);
  }
  co_return PiecesAnswer{*status, std::move(*body)};
}

} // namespace

} // namespace zarv
