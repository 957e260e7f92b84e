#pragma once

// One GET over a network access manager with the limits the node features
// need: a connect limit, a limit on silence while the answer arrives, and an
// optional cap on the body. A status outside 200..299 is a failure.

#include "base/exceptions.h"

#include <QByteArray>
#include <QCoroFwd>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace zarv {

class Completion;

struct HttpGetLimits {
  std::chrono::milliseconds connect{15000};
  // From the request sent until the head, and between two body chunks.
  std::chrono::milliseconds receive{60000};
  // Bodies longer than this are refused; none: no cap.
  std::optional<qint64> maxBodyBytes;
  bool followRedirects = true;
  // The whole exchange, however slowly the bytes come; none: no such limit.
  std::optional<std::chrono::milliseconds> total;
  // Finishing it aborts the exchange at once (HttpClientException, kind
  // cancelled).
  std::shared_ptr<Completion> cancel;
};

// The exchange failed in transport (connection, time limit, cancellation) or
// answered with a status outside 200..299. These are the failures worth
// another attempt.
class HttpClientException : public ZarvException {
public:
  enum class Kind { connection, timeout, status, cancelled };
  HttpClientException(Kind kind, QString message, std::optional<int> status = std::nullopt);
  Kind kind() const { return m_kind; }
  std::optional<int> status() const { return m_status; }
  // The kind's name, for a failure without a message.
  QString kindName() const;
  // "HttpClientException: <message>"
  QString toString() const override;

private:
  Kind m_kind;
  std::optional<int> m_status;
};

// The body is larger than the cap: refused at once, another attempt would
// download it again.
class DownloadTooLargeException : public ZarvException {
public:
  explicit DownloadTooLargeException(qint64 limitBytes);
  qint64 limitBytes() const { return m_limit; }

private:
  qint64 m_limit;
};

QCoro::Task<QByteArray> httpGet(QNetworkAccessManager &network, QUrl url,
                                QList<QPair<QByteArray, QByteArray>> headers, HttpGetLimits limits);

struct HttpAnswer {
  int status = 0;
  QByteArray body;
};

// Any method, with a body unless it is empty; otherwise as httpGet.
QCoro::Task<HttpAnswer> httpRequest(QNetworkAccessManager &network, QByteArray method, QUrl url,
                                    QList<QPair<QByteArray, QByteArray>> headers, QByteArray body,
                                    HttpGetLimits limits);

// A body in the pieces it arrived in. Joining a body of megabytes is work
// that grows with it: a large one is joined where it is parsed, on a worker.
struct HttpPieces {
  std::vector<QByteArray> pieces;
  qint64 size = 0;
  // The pieces as one array; they are let go.
  QByteArray join();
};

// As httpGet, the body in its pieces.
QCoro::Task<HttpPieces> httpGetPieces(QNetworkAccessManager &network, QUrl url,
                                      QList<QPair<QByteArray, QByteArray>> headers, HttpGetLimits limits);

} // namespace zarv
