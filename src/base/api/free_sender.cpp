/*
 * Runs one HTTP exchange as a coroutine under a connection limit, a whole-exchange limit and a
 * body cap, then turns the outcome into a response or an exception. Both sender factories wrap
 * that coroutine: one borrows a manager the caller owns, the other creates and destroys one per
 * exchange. A breached limit aborts the reply and leaves a mark, which the code after the await
 * reads to choose the exception.
 */
#include "base/api/free_sender.h"

#include "base/i18n/network_failure_text.h"

#include "base/api/http_exception.h"
#include "base/api/reply_watchdog.h"
#include "base/async/delete_later.h"
#include "base/exceptions.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace zarv {

QCoro::Task<FreeSecureResponse> sendFreeRequest(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                                FreeHeaders headers, QByteArray body, FreeSenderLimits limits) {
  QNetworkRequest request(url);
  for (const auto &[name, value] : headers) {
    request.setRawHeader(name, value);
  }
  // A redirect is an answer like any other: the transport refuses it.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  std::unique_ptr<QNetworkReply, DeleteLater> reply(body.isEmpty() ? network.sendCustomRequest(request, method)
                                                                   : network.sendCustomRequest(request, method, body));
  QNetworkReply *raw = reply.get();

  // Only the connection limit is a phase limit; the rest of the exchange is
  // bounded as a whole below.
  TransferLimits transfer;
  transfer.connect = limits.connect;
  transfer.send = limits.total;
  // Without a head limit the send timer runs on until the head arrives. It starts only once the
  // connection is up, so the whole-exchange timer below has a head start on it.
  transfer.head = std::nullopt;
  transfer.bodyGap = limits.total;
  QPointer<ReplyWatchdog> watchdog = new ReplyWatchdog(raw, transfer);

  // Shared with the slot, which therefore never writes into a coroutine frame that is already
  // gone.
  auto expired = std::make_shared<bool>(false);
  auto *whole = new QTimer(raw);
  whole->setSingleShot(true);
  QObject::connect(whole, &QTimer::timeout, raw, [raw, expired] {
    *expired = true;
    raw->abort();
  });
  whole->start(limits.total);

  auto buffer = std::make_shared<QByteArray>();
  auto tooLarge = std::make_shared<bool>(false);
  const auto take = [raw, buffer, tooLarge, cap = limits.maxBodyBytes] {
    if (*tooLarge) {
      return;
    }
    buffer->append(raw->readAll());
    // The cap is inclusive: with the default, a body of 12582912 bytes passes and one more byte
    // aborts the reply.
    if (buffer->size() > cap) {
      *tooLarge = true;
      buffer->clear();
      raw->abort();
    }
  };
  QObject::connect(raw, &QIODevice::readyRead, raw, take);
  if (!raw->isFinished()) {
    co_await raw;
  }
  whole->stop();
  // Collects bytes left since the last readyRead, under the same cap. An aborted reply is closed,
  // hence the check that it is open.
  if (!*tooLarge && raw->isOpen()) {
    take();
  }
  // The limits are tested before the status, because a reply aborted early has no status and would
  // otherwise be reported as a transport failure.
  if (*tooLarge) {
    throw FormatException(QStringLiteral("Free subscription response too large"));
  }
  if (*expired) {
    throw TimeoutException(QStringLiteral("Free subscription request"), limits.total.count());
  }
  if (watchdog && watchdog->timedOut()) {
    throw TimeoutException(QStringLiteral("Free subscription connection"), watchdog->expiredLimit().count());
  }
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    throw HttpException(networkFailureText(*raw));
  }
  // A status outside 2xx is still an answer; the transport decides about it.
  FreeSecureResponse response;
  response.statusCode = status.toInt();
  response.body = QString::fromUtf8(*buffer);
  co_return response;
}

FreeSender freeSenderOver(QNetworkAccessManager &network, FreeSenderLimits limits) {
  // Becomes null when the manager is destroyed, so a sender called after that throws instead of
  // using a dangling reference.
  QPointer<QNetworkAccessManager> guarded(&network);
  return [guarded, limits](QByteArray method, QUrl url, FreeHeaders headers,
                           QByteArray body) -> QCoro::Task<FreeSecureResponse> {
    if (!guarded) {
      throw HttpException(QStringLiteral("The network client is gone"));
    }
    co_return co_await sendFreeRequest(*guarded, std::move(method), std::move(url), std::move(headers),
                                       std::move(body), limits);
  };
}

FreeSender defaultFreeSender(FreeSenderLimits limits) {
  return [limits](QByteArray method, QUrl url, FreeHeaders headers, QByteArray body) -> QCoro::Task<FreeSecureResponse> {
    // A fresh client per exchange, torn down with its connections at the end.
    auto network = std::make_unique<QNetworkAccessManager>();
    network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Holds the error until the manager is torn down, so cleanup runs on success and failure alike
    // before the caller resumes.
    std::exception_ptr failure;
    FreeSecureResponse response;
    try {
      response = co_await sendFreeRequest(*network, std::move(method), std::move(url), std::move(headers),
                                          std::move(body), limits);
    } catch (...) {
      failure = std::current_exception();
    }
    network->clearConnectionCache();
    network.reset();
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return response;
  };
}

} // namespace zarv
