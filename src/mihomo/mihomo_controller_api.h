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

#include "base/async/clock.h"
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
  // "/proxies" and "/connections". A real core lists a connection in 600 to
  // 900 bytes (an id, some twenty metadata members, counters, start, chains
  // and rule) and a proxy in 300 to 700 (its flags and a short delay
  // history; a group adds its members' names). A busy desktop has hundreds to
  // a few thousand connections; 32 MiB still holds some 40,000 connections or
  // 50,000 proxies. Anything beyond is not an answer to read but a core gone
  // wrong, and parsing it would take hundreds of megabytes.
  qint64 listAnswerBytes = 32 * 1024 * 1024;
  // An answer of "/connections" received this recently serves a reader that
  // has not had it yet, instead of a request of its own.
  std::chrono::milliseconds sharedAnswerAge{1000};
  // After a "/connections" answer that cannot be read (too large, or never
  // complete) the readers are refused at once for this long, twice as long
  // after each further such answer, up to the maximum.
  std::chrono::milliseconds unreadableBackoff{5000};
  std::chrono::milliseconds unreadableBackoffMax{60000};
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

  // `clock` times the shared answer's age and the back-off after an
  // unreadable one; it must outlive the client.
  MihomoControllerApi(int port, QString secret, Limits limits = Limits(), Clock &clock = Clock::system());
  // Over the given network access (tests hand in one whose replies they
  // script); proxy and redirect settings are made here as for the default.
  MihomoControllerApi(int port, QString secret, Limits limits, std::unique_ptr<QNetworkAccessManager> network,
                      Clock &clock = Clock::system());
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
  // One answer of "/connections" as its bytes, shared by the readers: one
  // request at a time serves every reader waiting for it, and an answer
  // received within sharedAnswerAge serves a reader whose last answer
  // (`after`, its serial) was an older one. After an answer that cannot be
  // read, readers are refused (ControllerAnswerUnreadableException) without
  // a request until the back-off has passed; entering and leaving that state
  // is logged once each.
  struct ConnectionsReply {
    QByteArray bytes;
    quint64 serial = 0; // grows with every answer received
    qint64 ageMs = 0;   // how long ago it was received
  };
  QCoro::Task<ConnectionsReply> getConnectionsReply(quint64 after = 0);
  // The connection list, with the "zarvTraffic" block when the core adds it,
  // parsed off the interface thread from the shared answer.
  QCoro::Task<OrderedJson> getConnections();
  // The same without its "connections" member (totals and "zarvTraffic"), for
  // readers of the counters: the list is dropped where it was parsed. The
  // serial is the answer's, for the reader's next `after`.
  QCoro::Task<std::pair<OrderedJson, quint64>> getConnectionsTraffic(quint64 after = 0);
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
  struct SharedConnections;
  QCoro::Task<ConnectionsReply> fetchConnectionsReply();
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
  // Shared with a fetch in flight, which may end after the client has gone.
  std::shared_ptr<SharedConnections> m_connections;
};

} // namespace zarv
