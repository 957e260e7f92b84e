#pragma once

// Where the traffic of the running connection enters and leaves the
// internet: geolocation of a node's (or front proxy's) server, of the public
// exit address seen through the core's local listener, and of the user's own
// public address ("source"). Nothing here throws; every failure, private
// address or malformed answer yields no point.
//
// Answers are cached (600 s for a point, 300 s for a miss of a host or of
// the source); concurrent lookups of one host, and of the source, share one
// request. Every map is bounded, so a long run cannot grow it without end:
// expired entries go first, then the oldest.

#include "base/json/json.h"
#include "base/storage/setting_key.h"
#include "features/dashboard/models/outlet_geo_point.h"

#include <QCoroFwd>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class AppStorage;
class Clock;

namespace setting {
// Origins of the outside services (a path prefix is allowed).
extern const SettingKey<QString> outletTraceOrigin;        // GET /cdn-cgi/trace
extern const SettingKey<QString> outletIpEchoOrigin;       // GET /?format=json
extern const SettingKey<QString> outletGeolocationOrigin;  // GET /<address>?fields=...
extern const SettingKey<QString> outletDnsOverHttpsOrigin; // GET /resolve?name=&type=
} // namespace setting

class OutletGeoService {
public:
  using SystemResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

  struct Services {
    QUrl trace;
    QUrl ipEcho;
    QUrl geolocation;
    QUrl dnsOverHttps;
    // The platform's resolver by default; tests give their own.
    SystemResolver systemResolver;
    Clock *clock = nullptr; // for cache expiry; the system clock when null
    // Limits of one request.
    std::chrono::milliseconds geolocationLimit{5000};
    std::chrono::milliseconds dnsLimit{4000};
    std::chrono::milliseconds egressLimit{8000};
  };
  // The bounds of the maps.
  static constexpr int kMaxCacheEntries = 512;
  static constexpr int kMaxEgressIdentities = 64;
  static constexpr int kMaxEgressPointsPerIdentity = 64;
  static constexpr std::int64_t kHitMs = 600'000;
  static constexpr std::int64_t kMissMs = 300'000;

  // The services from the stored settings (their defaults when unset).
  static Services servicesFrom(const AppStorage &storage);

  explicit OutletGeoService(Services services);
  ~OutletGeoService();
  OutletGeoService(const OutletGeoService &) = delete;
  OutletGeoService &operator=(const OutletGeoService &) = delete;

  // A host name or address literal (a node's server).
  QCoro::Task<std::optional<OutletGeoPoint>> resolve(QString host);
  // The public exit address seen through the core's HTTP listener on `port`.
  QCoro::Task<std::optional<OutletGeoPoint>> resolveEgress(int port);
  // The user's own public address: through the core's DIRECT listener on
  // `port`, or directly without one. With TUN capturing this computer's
  // traffic and no port there is no way to see it: none.
  QCoro::Task<std::optional<OutletGeoPoint>> resolveSource(std::optional<int> port, bool tun);

  // Remembers an exit observation and returns every point seen for the
  // identity, in first-seen order.
  QList<OutletGeoPoint> recordEgress(const QString &identity, const OutletGeoPoint &point);
  std::optional<QString> latestEgressIp(const std::optional<QString> &identity) const;
  QList<OutletGeoPoint> observedEgresses(const std::optional<QString> &identity) const;

  // Closes the direct client; later lookups yield none.
  void dispose();

  // The public-address test every answer passes.
  static bool isPublic(const QHostAddress &address);
  // A point from a geolocation answer; none when a coordinate is absent or
  // out of range.
  static std::optional<OutletGeoPoint> pointFromData(const QString &ip, const OrderedJson &data);

  // Sizes of the bounded maps, for tests.
  int cacheSize() const;
  int egressIdentityCount() const;

  struct State;

private:
  friend struct GeoLookups;
  std::shared_ptr<State> m_state;
};

// The member of a node group that the newest live connection went through:
// the first chain item that names a group member, of the connection with the
// latest "start" (the earlier entry wins a tie). None for any input of the
// wrong shape.
std::optional<QString> latestGroupConnectionLeaf(const OrderedJson &connections,
                                                 const QHash<QString, qint64> &nameToNodeId,
                                                 const QList<qint64> &groupNodeIds);

} // namespace zarv
