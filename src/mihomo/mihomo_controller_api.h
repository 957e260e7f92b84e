#pragma once

// The one client of the running core's HTTP controller on 127.0.0.1: version
// and runtime configuration, configuration reload, proxies and their
// selection, delay tests, connections, and the live traffic feed.
//
// Every request carries "Content-Type: application/json" and, with a
// non-empty secret, "Authorization: Bearer <secret>". Limits: 3 s to connect,
// 5 s of silence while waiting for or reading an answer (9 s for delay
// tests), an overall deadline, and a size cap on each answer that fits its
// endpoint, far above any real answer. Redirects are not followed, and no
// proxy is ever used: the desktop proxy may point at the core itself.

#include "base/json/json.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class TrafficStream;

// Limits of the controller's requests; tests shorten them.
struct MihomoControllerLimits {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds silence{5000};
  std::chrono::milliseconds delaySilence{9000};
  // Until an answer is complete, however it trickles in.
  std::chrono::milliseconds deadline{30000};
  std::chrono::milliseconds delayDeadline{20000};
  // "/version", a delay, a change: a few hundred bytes in practice.
  qint64 smallAnswerBytes = 256 * 1024;
  // "/configs" and a group's delays.
  qint64 mediumAnswerBytes = 8 * 1024 * 1024;
  // "/proxies" and "/connections": a large subscription or a busy core
  // gives a few MB.
  qint64 listAnswerBytes = 64 * 1024 * 1024;
  // Traffic feed: one sample is some 60 bytes.
  qsizetype trafficLineBytes = 64 * 1024;
};

class MihomoControllerApi {
public:
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};
  static constexpr std::chrono::milliseconds kReceiveTimeout{5000};
  static constexpr std::chrono::milliseconds kDelayReceiveTimeout{9000};
  // The time the core may spend on one delay test, sent as "timeout".
  static constexpr int kDelayTestTimeoutMs = 8000;

  using Limits = MihomoControllerLimits;

  // Member name and delay in milliseconds, in the order the core gave them.
  using GroupDelays = std::vector<std::pair<QString, int>>;

  MihomoControllerApi(int port, QString secret, Limits limits = Limits());
  ~MihomoControllerApi();
  MihomoControllerApi(const MihomoControllerApi &) = delete;
  MihomoControllerApi &operator=(const MihomoControllerApi &) = delete;

  // "http://127.0.0.1:<port>"
  QString baseUrl() const;

  // The core's version; "unknown" when the answer has none. A "version" that
  // is not a text throws FormatException.
  QCoro::Task<QString> getVersion();
  // The core's runtime configuration object ("mode", "tun", ...).
  QCoro::Task<OrderedJson> getConfigs();
  // Makes the core re-read the configuration file at `path`.
  QCoro::Task<void> reloadConfig(QString path);
  // Proxy and group name to the core's description ({} when absent).
  QCoro::Task<OrderedJson> getProxies();
  QCoro::Task<void> selectProxy(QString group, QString name);
  // Delay through one proxy or group in milliseconds; -1 when the test or
  // the request failed.
  QCoro::Task<int> testNodeDelay(QString name, QString url);
  // Delays of a group's members; empty when the core found none (status 504).
  QCoro::Task<GroupDelays> testGroupDelay(QString group, QString url);
  // The connection list, with the "zarvTraffic" block when the core adds it.
  QCoro::Task<OrderedJson> getConnections();
  // The same answer as the reply's bytes, for a reader that parses them
  // itself (a busy core's list is large).
  QCoro::Task<QByteArray> getConnectionsReply();
  // `id` is sent as a URI component (the core's UUIDs pass unchanged).
  QCoro::Task<void> closeConnection(QString id);
  QCoro::Task<void> closeAllConnections();

  // Starts reading the "/traffic" feed. Failures, the request's own
  // included, arrive through the stream; destroying or cancelling it
  // releases the connection.
  std::unique_ptr<TrafficStream> streamTraffic();

  // A name as a URI component: every UTF-8 byte except letters, digits and
  // - _ . ! ~ * ' ( ) becomes %XX.
  static QByteArray encodeComponent(const QString &text);
  // encodeComponent for one path segment; "." and ".." throw ArgumentError.
  static QByteArray encodePathSegment(const QString &name);

private:
  struct Response;
  // With `decode` false the answer's bytes are kept undecoded in `bytes`.
  QCoro::Task<Response> send(QByteArray method, QByteArray pathAndQuery, std::optional<QByteArray> body,
                             bool delayTest, qint64 maxBytes, bool decode = true);
  QCoro::Task<OrderedJson> safeRequest(QByteArray method, QByteArray pathAndQuery, qint64 maxBytes,
                                       std::optional<QByteArray> body = std::nullopt);
  // As safeRequest, the answer's bytes left undecoded.
  QCoro::Task<QByteArray> safeRequestBytes(QByteArray method, QByteArray pathAndQuery, qint64 maxBytes);

  int m_port;
  QString m_secret;
  Limits m_limits;
  std::unique_ptr<QNetworkAccessManager> m_network;
};

} // namespace zarv
