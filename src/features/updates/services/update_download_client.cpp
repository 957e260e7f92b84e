/*
 * Streams one HTTP response into a file and turns the ways it can end into a plain return or a
 * StateError. The slots on the reply do the work while download() waits: they check the size,
 * write the chunks and report progress. A breach of the size cap or a failed write goes through
 * one stop function, which keeps the reason and aborts the reply. The abort ends the wait, and the
 * code after it decides which reason the caller sees.
 */
#include "features/updates/services/update_download_client.h"

#include "base/i18n/network_failure_text.h"
#include "base/api/reply_watchdog.h"
#include "base/exceptions.h"
#include "features/updates/services/update_texts.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>

namespace zarv {

void DownloadCancelToken::cancel() {
  if (m_cancelled) {
    return;
  }
  // Raised before the signal, so that a slot running at once already sees isCancelled() as true. A
  // second call emits nothing.
  m_cancelled = true;
  Q_EMIT cancelled();
}

void DownloadCancelToken::throwCancelled() const { throw StateError(updateText::downloadCancelled); }

UpdateDownloadClient::UpdateDownloadClient(std::optional<int> proxyPort, QList<QSslCertificate> extraCertificates,
                                           UpdateDownloadLimits limits)
    : m_proxyPort(proxyPort), m_extraCertificates(std::move(extraCertificates)), m_limits(limits) {
  // Checked before the cast to quint16 below, which would turn 65536 into 0 without a sound.
  if (proxyPort && (*proxyPort < 1 || *proxyPort > 65535)) {
    throw ArgumentError(QString::fromUtf8("proxyPort: %1 is not a port between 1 and 65535").arg(*proxyPort));
  }
  m_network = std::make_unique<QNetworkAccessManager>();
  if (proxyPort) {
    // Every request goes through the core; there is no direct fallback.
    m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromUtf8("127.0.0.1"),
                                      static_cast<quint16>(*proxyPort)));
  }
  // A redirect may never step down from HTTPS to plain HTTP.
  m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

UpdateDownloadClient::~UpdateDownloadClient() = default;

void UpdateDownloadClient::close() {
  if (m_network) {
    m_network->clearAccessCache();
    m_network->clearConnectionCache();
  }
}

QCoro::Task<void> UpdateDownloadClient::download(QUrl url, QString path, std::shared_ptr<DownloadCancelToken> token,
                                                 Progress progress, std::int64_t limit) {
  QFile sink(path);
  // Opened before the request, so an unusable path costs no traffic. Truncate drops what an
  // earlier attempt left there.
  if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw StateError(sink.errorString());
  }
  QNetworkRequest request(url);
  request.setRawHeader("Cache-Control", "no-cache");
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  if (!m_extraCertificates.isEmpty()) {
    // Starts from the default configuration so that the system's authorities stay in force beside
    // the extra ones.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(m_extraCertificates);
    request.setSslConfiguration(tls);
  }
  QPointer<QNetworkReply> reply = m_network->get(request);
  // Released with deleteLater() because the coroutine may be resumed from inside one of the
  // reply's own signals, where deleting it directly is not allowed.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply.data(),
                                                                   [](QNetworkReply *r) { r->deleteLater(); });
  std::optional<QString> refused;
  auto stop = [&](const QString &why) {
    // Only the first reason is kept, and it is stored before abort(), which can run further slots
    // of the reply at once.
    if (!refused) {
      refused = why;
    }
    if (reply) {
      reply->abort();
    }
  };
  QObject::connect(token.get(), &DownloadCancelToken::cancelled, reply, [reply] {
    if (reply) {
      reply->abort();
    }
  });
  // The body goes to the file as it comes; the network layer holds little
  // unread, so an endless answer reaches the size check at once.
  reply->setReadBufferSize(1024 * 1024);
  TransferLimits transfer;
  transfer.connect = m_limits.connect;
  transfer.send = m_limits.connect;
  transfer.head = m_limits.silence;
  transfer.bodyGap = m_limits.silence;
  transfer.total = m_limits.total;
  QPointer<ReplyWatchdog> watchdog = new ReplyWatchdog(reply, transfer);
  // With no size in the offer a body that never ends still ends here.
  const std::int64_t sizeCap = limit > 0 ? limit : m_limits.maxBytesWithoutSize;
  const QString tooLarge = limit > 0 ? updateText::sizeMismatch : updateText::packageTooLarge;
  std::int64_t written = 0;
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, reply] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Refuses a too large body before it is transferred. With a cap of 1000 an announced 1000
    // passes and 1001 stops; a missing length is left to the count of received bytes.
    if (sizeCap > 0 && length.isValid() && length.toLongLong() > sizeCap) {
      stop(tooLarge);
    }
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, reply] {
    const QByteArray chunk = reply->readAll();
    if (refused) {
      return;
    }
    // Tested before the write, so the file never grows past the cap here: with 900 of 1000 bytes
    // written, a chunk of 101 is refused whole.
    if (sizeCap > 0 && written + chunk.size() > sizeCap) {
      stop(tooLarge);
      return;
    }
    // A short write, as on a full disk, counts as a failure too.
    if (sink.write(chunk) != chunk.size()) {
      stop(sink.errorString());
      return;
    }
    written += chunk.size();
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64, qint64 total) {
    if (!refused && progress) {
      // Reports the bytes that reached the file, not the count Qt received. Qt gives a total of -1
      // when the length is unknown.
      progress(written, total);
    }
  });
  if (!reply->isFinished()) {
    // Waits without a time limit of its own; the watchdog, a cancel or the stop function ends a
    // transfer that does not finish by itself.
    co_await qCoro(reply.data()).waitForFinished(std::chrono::milliseconds(-1));
  }
  if (!refused && reply && reply->bytesAvailable() > 0) {
    const QByteArray rest = reply->readAll();
    if (sizeCap > 0 && written + rest.size() > sizeCap) {
      refused = tooLarge;
    } else {
      sink.write(rest);
      written += rest.size();
    }
  }
  sink.close();
  // The order of these checks matters: an abort leaves an error on the reply, so the cause behind
  // it has to be asked for before the general network error. A cancel comes first and returns
  // normally, with the partial file still at the path.
  if (token->isCancelled()) {
    co_return;
  }
  if (refused) {
    throw StateError(*refused);
  }
  if (watchdog && watchdog->timedOut()) {
    throw StateError(updateText::downloadTimedOut);
  }
  // Without an HTTP answer the attribute is empty and reads as 0, which fails the 2xx test below.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
    throw StateError(networkFailureText(*reply));
  }
}

std::unique_ptr<UpdateDownloadClient> createUpdateDownloadClient(std::optional<int> proxyPort) {
  return std::make_unique<UpdateDownloadClient>(proxyPort);
}

} // namespace zarv
