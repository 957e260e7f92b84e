#pragma once

// The public web services the home page measures with, on one local server
// (127.0.0.1, a free port) with switchable answers in their formats:
//   <origin>/trace/cdn-cgi/trace            CDN trace text ("ip=<address>")
//   <origin>/echo/?format=json              IP echo {"ip": ...}
//   <origin>/geo/<address>?fields=...       IP geolocation of an address
//   <origin>/geo/?fields=...                IP geolocation of the caller
//   <origin>/dns/resolve?name=&type=        DNS over HTTPS (JSON)
//   <origin>/cf/__down, /cf/__up            the CDN speed service
//   <origin>/ls/backend/empty.php, garbage.php  the LibreSpeed backend
// Unknown paths answer 404. Every request is recorded.

#include "base/json/json.h"
#include "support/fake_controller.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <memory>

namespace zarv::test {

class PublicServicesStandin {
public:
  enum class SpeedStep { latency, download, upload };
  enum class SpeedService { cloudflare, libreSpeed };
  struct SpeedAnswer {
    int status = 200;
    QByteArray contentType = "application/octet-stream";
    // Download: the body's size and the pieces it is sent in (over `spreadMs`).
    qint64 bytes = 256 * 1024;
    int pieces = 4;
    int spreadMs = 40;
    int delayMs = 0;
    bool never = false;
  };

  PublicServicesStandin();
  ~PublicServicesStandin();

  QUrl origin(const QString &prefix) const; // "http://127.0.0.1:<port>/<prefix>"
  QUrl traceOrigin() const { return origin(QStringLiteral("trace")); }
  QUrl echoOrigin() const { return origin(QStringLiteral("echo")); }
  QUrl geoOrigin() const { return origin(QStringLiteral("geo")); }
  QUrl dnsOrigin() const { return origin(QStringLiteral("dns")); }
  QUrl cloudflareOrigin() const { return origin(QStringLiteral("cf")); }
  QUrl libreSpeedOrigin() const { return origin(QStringLiteral("ls")); }

  // The "ip=" line of the trace (empty: no such line); 0 status: 200.
  void setTraceIp(const QString &ip) { m_traceIp = ip; }
  void setEchoIp(const QString &ip) { m_echoIp = ip; }
  // The geolocation answer for an address (absent: 404) and for the caller.
  void setGeo(const QString &ip, const OrderedJson &answer);
  void setSelf(const OrderedJson &answer);
  // The point of a city at an address, as the service gives it.
  static OrderedJson place(const QString &ip, const QString &city, double latitude, double longitude,
                           const QString &country, const QString &region = {});
  // The DNS answer for a name and type ("A"/"AAAA"); absent: Status 3.
  void setDns(const QString &name, const QString &type, const OrderedJson &answer);
  void setGeoDelayMs(int ms) { m_geoDelayMs = ms; }
  void setSpeed(SpeedService service, SpeedStep step, SpeedAnswer answer);

  QList<FakeRequest> requests() const;
  // Requests whose path starts with the prefix (e.g. "/geo/").
  int count(const QByteArray &pathPrefix) const;

private:
  FakeAnswer handle(const FakeRequest &request);

  std::unique_ptr<FakeController> m_server;
  QString m_traceIp;
  QString m_echoIp;
  QHash<QString, OrderedJson> m_geo;
  std::unique_ptr<OrderedJson> m_self;
  QHash<QString, OrderedJson> m_dns;
  int m_geoDelayMs = 0;
  QHash<int, SpeedAnswer> m_speed;
};

} // namespace zarv::test
