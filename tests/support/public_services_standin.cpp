/*
 * Serves several web services from one local server. FakeController hands each request to
 * handle(), which tells the services apart by the first part of the path and builds the answer
 * from the members as they stand at that moment. A setter therefore affects the requests handled
 * after it, and tests may change answers between calls. The speed services share one table, filled
 * by the constructor and overridden entry by entry. What was asked is read back from the server's
 * own record.
 */
#include "support/public_services_standin.h"

#include <nlohmann/json.hpp>

#include <QUrlQuery>

namespace zarv::test {

namespace {

// Packs the pair into one hash key: libreSpeed with upload gives 1 * 10 + 2 = 12. Keys stay
// distinct as long as there are at most ten steps.
int speedKey(PublicServicesStandin::SpeedService service, PublicServicesStandin::SpeedStep step) {
  return static_cast<int>(service) * 10 + static_cast<int>(step);
}

FakeAnswer jsonAnswer(const OrderedJson &value, int status = 200) {
  FakeAnswer answer;
  answer.status = status;
  answer.body = QByteArray::fromStdString(value.dump());
  return answer;
}

} // namespace

PublicServicesStandin::PublicServicesStandin()
    : m_server(std::make_unique<FakeController>([this](const FakeRequest &request) { return handle(request); })) {
  // Until setSelf() is called, a lookup of the caller answers an empty JSON object with status
  // 200.
  m_self = std::make_unique<OrderedJson>(OrderedJson::object());
  // Both speed services answer by default.
  for (SpeedService service : {SpeedService::cloudflare, SpeedService::libreSpeed}) {
    SpeedAnswer empty;
    // Latency and upload answers carry no body; download keeps the defaults of SpeedAnswer.
    empty.bytes = 0;
    m_speed.insert(speedKey(service, SpeedStep::latency), empty);
    m_speed.insert(speedKey(service, SpeedStep::download), SpeedAnswer{});
    m_speed.insert(speedKey(service, SpeedStep::upload), empty);
  }
}

PublicServicesStandin::~PublicServicesStandin() = default;

QUrl PublicServicesStandin::origin(const QString &prefix) const {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server->port()).arg(prefix));
}

void PublicServicesStandin::setGeo(const QString &ip, const OrderedJson &answer) { m_geo.insert(ip, answer); }
void PublicServicesStandin::setSelf(const OrderedJson &answer) { *m_self = answer; }
// The key has the form "example.com/AAAA". handle() builds the same text from the query, so name
// and type must match exactly, including case.
void PublicServicesStandin::setDns(const QString &name, const QString &type, const OrderedJson &answer) {
  m_dns.insert(name + QLatin1Char('/') + type, answer);
}
void PublicServicesStandin::setSpeed(SpeedService service, SpeedStep step, SpeedAnswer answer) {
  m_speed.insert(speedKey(service, step), answer);
}

OrderedJson PublicServicesStandin::place(const QString &ip, const QString &city, double latitude, double longitude,
                                         const QString &country, const QString &region) {
  OrderedJson answer = OrderedJson::object();
  answer["success"] = true;
  answer["ip"] = ip.toStdString();
  answer["city"] = city.toStdString();
  answer["country_code"] = country.toStdString();
  answer["region_code"] = region.toStdString();
  answer["latitude"] = latitude;
  answer["longitude"] = longitude;
  return answer;
}

QList<FakeRequest> PublicServicesStandin::requests() const { return m_server->requests(); }

// Compares with the target as received, query included, so "/geo/" counts lookups of the caller as
// well as of addresses.
int PublicServicesStandin::count(const QByteArray &pathPrefix) const {
  int n = 0;
  for (const FakeRequest &request : m_server->requests()) {
    if (request.target.startsWith(pathPrefix)) {
      ++n;
    }
  }
  return n;
}

FakeAnswer PublicServicesStandin::handle(const FakeRequest &request) {
  const QUrl url(QString::fromLatin1(request.target));
  const QString path = url.path();
  const QUrlQuery query(url);
  if (path == QStringLiteral("/trace/cdn-cgi/trace")) {
    FakeAnswer answer;
    answer.contentType = "text/plain";
    answer.body = "fl=12f1\nh=www.example.com\n";
    if (!m_traceIp.isEmpty()) {
      answer.body += "ip=" + m_traceIp.toUtf8() + "\n";
    }
    answer.body += "ts=1700000000.1\nvisit_scheme=https\n";
    return answer;
  }
  // The trailing slash is part of the match. With no address set the service answers as
  // unavailable.
  if (path == QStringLiteral("/echo/")) {
    if (m_echoIp.isEmpty()) {
      return jsonAnswer({{"error", "none"}}, 503);
    }
    return jsonAnswer({{"ip", m_echoIp.toStdString()}});
  }
  if (path.startsWith(QStringLiteral("/geo/"))) {
    const QString ip = path.mid(5);
    FakeAnswer answer;
    if (ip.isEmpty()) {
      answer = jsonAnswer(*m_self);
    } else if (m_geo.contains(ip)) {
      answer = jsonAnswer(m_geo.value(ip));
    } else {
      answer = jsonAnswer({{"success", false}, {"message", "not found"}}, 404);
    }
    // Set after the choice, so the delay applies to the 404 answer too.
    answer.delayMs = m_geoDelayMs;
    return answer;
  }
  if (path == QStringLiteral("/dns/resolve")) {
    const QString key = query.queryItemValue(QStringLiteral("name")) + QLatin1Char('/') +
                        query.queryItemValue(QStringLiteral("type"));
    // Status 3 is the DNS code for a name that does not exist; the HTTP status is still 200.
    return jsonAnswer(m_dns.contains(key) ? m_dns.value(key) : OrderedJson{{"Status", 3}});
  }
  std::optional<int> key;
  if (path == QStringLiteral("/cf/__down")) {
    // One path serves two steps: "bytes=0" is the latency probe, anything else a download. The
    // requested number does not set the size; the stored SpeedAnswer does.
    key = speedKey(SpeedService::cloudflare, query.queryItemValue(QStringLiteral("bytes")) == QStringLiteral("0")
                                                 ? SpeedStep::latency
                                                 : SpeedStep::download);
  } else if (path == QStringLiteral("/cf/__up")) {
    key = speedKey(SpeedService::cloudflare, SpeedStep::upload);
  } else if (path == QStringLiteral("/ls/backend/empty.php")) {
    // Here the method separates the steps: POST is an upload, other methods are latency probes.
    key = speedKey(SpeedService::libreSpeed, request.method == "POST" ? SpeedStep::upload : SpeedStep::latency);
  } else if (path == QStringLiteral("/ls/backend/garbage.php")) {
    key = speedKey(SpeedService::libreSpeed, SpeedStep::download);
  }
  if (key) {
    // The constructor stored an entry for every service and step, so this lookup finds one for
    // each key formed above.
    const SpeedAnswer speed = m_speed.value(*key);
    FakeAnswer answer;
    answer.status = speed.status;
    answer.contentType = speed.contentType;
    answer.delayMs = speed.delayMs;
    answer.never = speed.never;
    if (speed.bytes > 0 && speed.pieces > 1) {
      // Streamed in pieces, so that the reader sees the body arrive.
      answer.extraHeaders = "Content-Length: " + QByteArray::number(speed.bytes) + "\r\n";
      const qint64 piece = speed.bytes / speed.pieces;
      qint64 sent = 0;
      for (int i = 0; i < speed.pieces; ++i) {
        // The last piece takes what the division left over, so the pieces add up to the announced
        // Content-Length: 10 bytes in 4 pieces go out as 2, 2, 2 and 4.
        const qint64 size = i + 1 == speed.pieces ? speed.bytes - sent : piece;
        // The first piece carries no delay and the others an equal share: with the defaults, 40 /
        // 4 = 10 ms each.
        answer.chunks.emplace_back(i == 0 ? 0 : speed.spreadMs / speed.pieces, QByteArray(size, 'z'));
        sent += size;
      }
    } else {
      answer.body = QByteArray(speed.bytes, 'z');
    }
    return answer;
  }
  return jsonAnswer({{"error", "not found"}}, 404);
}

} // namespace zarv::test
