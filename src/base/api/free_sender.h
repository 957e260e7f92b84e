#pragma once

// One HTTPS exchange with the free-subscription service, as the secure
// transport needs it: no redirects followed, a connection limit, a limit on
// the whole exchange and a cap on the body, counted as the body arrives so
// that an oversized answer is cut off rather than buffered. Every sender the
// transport is given should keep these rules; senderOver() gives them to any
// network access manager (the subscription downloader passes its proxied
// one).

#include <QByteArray>
#include <QCoroFwd>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace zarv {

struct FreeSecureResponse {
  int statusCode = 0; // 0: no status
  QString body;
};

using FreeHeaders = QList<QPair<QByteArray, QByteArray>>;
// (method, absolute URL, headers in order, body) -> the answer.
using FreeSender = std::function<QCoro::Task<FreeSecureResponse>(QByteArray, QUrl, FreeHeaders, QByteArray)>;

struct FreeSenderLimits {
  static constexpr qint64 kMaxBodyBytes = 12582912; // 12 MiB

  std::chrono::milliseconds connect{15000};
  // The whole exchange: sending, waiting and reading the body.
  std::chrono::milliseconds total{25000};
  qint64 maxBodyBytes = kMaxBodyBytes;
};

// The default sender: a fresh network access manager for each exchange,
// closed when the exchange ends.
FreeSender defaultFreeSender(FreeSenderLimits limits = {});
// A sender over a manager the caller owns (which must outlive the exchange).
FreeSender freeSenderOver(QNetworkAccessManager &network, FreeSenderLimits limits = {});

// One exchange. Throws FormatException "Free subscription response too
// large" for a body over the cap, TimeoutException when the connection or the
// whole exchange takes longer than its limit, HttpException when the
// exchange fails in transport. Any status is returned, redirects included.
QCoro::Task<FreeSecureResponse> sendFreeRequest(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                                FreeHeaders headers, QByteArray body, FreeSenderLimits limits);

} // namespace zarv
