#include "features/dashboard/services/outlet_geo_service.h"

#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/storage/app_storage.h"
#include "features/dashboard/services/outside_request.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDateTime>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

namespace zarv {

namespace setting {
const SettingKey<QString> outletTraceOrigin{"outlet_trace_origin", QStringLiteral("https://www.cloudflare.com")};
const SettingKey<QString> outletIpEchoOrigin{"outlet_ip_echo_origin", QStringLiteral("https://api.ipify.org")};
const SettingKey<QString> outletGeolocationOrigin{"outlet_geolocation_origin", QStringLiteral("https://ipwho.is")};
const SettingKey<QString> outletDnsOverHttpsOrigin{"outlet_dns_over_https_origin",
                                                   QStringLiteral("https://dns.google")};
} // namespace setting

namespace {

const QString kSourceKey = QStringLiteral("@source");
const QString kHostFields = QStringLiteral("success,city,country_code,region_code,latitude,longitude");
const QString kSelfFields = QStringLiteral("success,ip,city,country_code,region_code,latitude,longitude");

struct CacheEntry {
  std::int64_t expiresMs = 0;
  std::optional<OutletGeoPoint> point;
};

struct Pending {
  Completion done;
  std::optional<OutletGeoPoint> point;
};

struct IdentityMemory {
  QList<OutletGeoPoint> points; // first-seen order
  std::uint64_t touched = 0;
};

QCoro::Task<QList<QHostAddress>> platformResolve(QString host) {
  auto done = std::make_shared<Completion>();
  auto found = std::make_shared<QList<QHostAddress>>();
  QHostInfo::lookupHost(host, done.get(), [done, found](const QHostInfo &info) {
    *found = info.addresses();
    done->finish();
  });
  co_await done->wait();
  co_return QList<QHostAddress>(*found);
}

std::optional<QHostAddress> parseAddress(const QString &text) {
  QHostAddress address;
  if (!address.setAddress(text.trimmed())) {
    return std::nullopt;
  }
  return address;
}

std::optional<OrderedJson> parseObject(const std::optional<QByteArray> &body) {
  if (!body) {
    return std::nullopt;
  }
  try {
    OrderedJson value = json::parse(body->toStdString());
    if (value.is_object()) {
      return value;
    }
  } catch (...) {
  }
  return std::nullopt;
}

bool successNotFalse(const OrderedJson &object) {
  const auto it = object.find("success");
  return it == object.end() || !(it->is_boolean() && !it->get<bool>());
}

QString memberText(const OrderedJson &object, const char *name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return QString();
  }
  if (it->is_string()) {
    return QString::fromStdString(it->get<std::string>());
  }
  return QString::fromStdString(it->dump());
}

std::unique_ptr<QNetworkAccessManager> pinnedClient(int port) {
  auto client = std::make_unique<QNetworkAccessManager>();
  client->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port)));
  return client;
}

// Aborts what is still running before the client goes away, so that no
// request outlives its operation.
void closeClient(std::unique_ptr<QNetworkAccessManager> &client) {
  if (!client) {
    return;
  }
  for (QNetworkReply *reply : client->findChildren<QNetworkReply *>()) {
    reply->abort();
  }
  client.reset();
}

} // namespace

struct OutletGeoService::State {
  Services services;
  Clock *clock = nullptr;
  std::unique_ptr<QNetworkAccessManager> direct;
  bool disposed = false;
  QHash<QString, CacheEntry> cache;
  QHash<QString, std::shared_ptr<Pending>> pending;
  QHash<QString, IdentityMemory> egressByIdentity;
  QHash<QString, QString> latestEgressByIdentity;
  std::uint64_t touch = 0;
  std::optional<QString> sourceContext;
  std::uint64_t sourceGeneration = 0;

  std::int64_t now() const { return clock->monotonicMs(); }

  // The cached answer when one has not expired: a point or a remembered miss.
  std::optional<std::optional<OutletGeoPoint>> cached(const QString &key) const {
    const auto it = cache.constFind(key);
    if (it == cache.constEnd() || it->expiresMs <= now()) {
      return std::nullopt;
    }
    return it->point;
  }

  void store(const QString &key, const std::optional<OutletGeoPoint> &point) {
    cache.insert(key, CacheEntry{now() + (point ? kHitMs : kMissMs), point});
    if (cache.size() <= kMaxCacheEntries) {
      return;
    }
    const std::int64_t at = now();
    for (auto it = cache.begin(); it != cache.end();) {
      it = it->expiresMs <= at && it.key() != key ? cache.erase(it) : std::next(it);
    }
    while (cache.size() > kMaxCacheEntries) {
      auto oldest = cache.end();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it.key() != key && (oldest == cache.end() || it->expiresMs < oldest->expiresMs)) {
          oldest = it;
        }
      }
      cache.erase(oldest);
    }
  }

  QUrl geolocationUrl(const QString &path, const QString &fields) const {
    QUrl url = outsideUrl(services.geolocation, path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("fields"), fields);
    url.setQuery(query);
    return url;
  }

  QString micros() const { return QString::number(clock->nowUtc().toMSecsSinceEpoch() * 1000); }
};

OutletGeoService::Services OutletGeoService::servicesFrom(const AppStorage &storage) {
  Services services;
  services.trace = QUrl(storage.read(setting::outletTraceOrigin));
  services.ipEcho = QUrl(storage.read(setting::outletIpEchoOrigin));
  services.geolocation = QUrl(storage.read(setting::outletGeolocationOrigin));
  services.dnsOverHttps = QUrl(storage.read(setting::outletDnsOverHttpsOrigin));
  return services;
}

OutletGeoService::OutletGeoService(Services services) : m_state(std::make_shared<State>()) {
  if (!services.systemResolver) {
    services.systemResolver = platformResolve;
  }
  m_state->clock = services.clock ? services.clock : &Clock::system();
  m_state->services = std::move(services);
  m_state->direct = std::make_unique<QNetworkAccessManager>();
  m_state->direct->setProxy(QNetworkProxy::NoProxy);
}

OutletGeoService::~OutletGeoService() { dispose(); }

void OutletGeoService::dispose() {
  if (m_state->disposed) {
    return;
  }
  m_state->disposed = true;
  // The client itself stays until the last lookup has ended: aborted replies
  // finish at once, and their lookups yield none.
  for (QNetworkReply *reply : m_state->direct->findChildren<QNetworkReply *>()) {
    reply->abort();
  }
}

bool OutletGeoService::isPublic(const QHostAddress &address) {
  if (address.isNull() || address.isLoopback()) {
    return false;
  }
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    bool isV4 = false;
    const quint32 mapped = address.toIPv4Address(&isV4);
    if (isV4) {
      return isPublic(QHostAddress(mapped));
    }
    const QString text = address.toString().toLower();
    if (text == QStringLiteral("::")) {
      return false;
    }
    for (const char *prefix : {"fc", "fd", "fe8", "fe9", "fea", "feb"}) {
      if (text.startsWith(QLatin1String(prefix))) {
        return false;
      }
    }
    return true;
  }
  if (address.protocol() != QAbstractSocket::IPv4Protocol) {
    return false;
  }
  const quint32 ip = address.toIPv4Address();
  const quint32 a = ip >> 24;
  const quint32 b = (ip >> 16) & 0xFF;
  if (a == 0 || a == 10 || a == 127 || a >= 224) {
    return false;
  }
  if ((a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
      (a == 198 && (b == 18 || b == 19)) || (a == 100 && b >= 64 && b <= 127)) {
    return false;
  }
  return true;
}

std::optional<OutletGeoPoint> OutletGeoService::pointFromData(const QString &ip, const OrderedJson &data) {
  if (!data.is_object()) {
    return std::nullopt;
  }
  const auto lat = data.find("latitude");
  const auto lon = data.find("longitude");
  if (lat == data.end() || lon == data.end() || !lat->is_number() || !lon->is_number()) {
    return std::nullopt;
  }
  const double latitude = lat->get<double>();
  const double longitude = lon->get<double>();
  if (!(std::abs(latitude) <= 90.0) || !(std::abs(longitude) <= 180.0)) {
    return std::nullopt;
  }
  return OutletGeoPoint{ip,        memberText(data, "city"), latitude, longitude, memberText(data, "country_code"),
                        memberText(data, "region_code")};
}

// The lookups are free functions over the shared state, so that one still
// running when the service goes away touches nothing else.
struct GeoLookups {
  using StatePtr = std::shared_ptr<OutletGeoService::State>;

  static QCoro::Task<std::optional<QHostAddress>> resolveDomain(StatePtr state, QString host) {
    for (const char *type : {"A", "AAAA"}) {
      QUrl url = outsideUrl(state->services.dnsOverHttps, QStringLiteral("/resolve"));
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("name"), host);
      query.addQueryItem(QStringLiteral("type"), QString::fromLatin1(type));
      url.setQuery(query);
      const QList<QPair<QByteArray, QByteArray>> headers{{"accept", "application/dns-json"}};
      const std::optional<OrderedJson> answer =
          parseObject(co_await fetchOutside(*state->direct, url, state->services.dnsLimit, headers));
      if (!answer || !answer->contains("Status") || (*answer)["Status"] != 0 || !answer->contains("Answer") ||
          !(*answer)["Answer"].is_array()) {
        continue;
      }
      for (const OrderedJson &entry : (*answer)["Answer"]) {
        if (!entry.is_object() || !entry.contains("data") || !entry["data"].is_string()) {
          continue;
        }
        const std::optional<QHostAddress> address =
            parseAddress(QString::fromStdString(entry["data"].get<std::string>()));
        if (address && OutletGeoService::isPublic(*address)) {
          co_return address;
        }
      }
    }
    try {
      QCoro::Task<QList<QHostAddress>> lookup = state->services.systemResolver(host);
      const QList<QHostAddress> found =
          co_await withTimeout(std::move(lookup), state->services.dnsLimit, QStringLiteral("name lookup"));
      for (const QHostAddress &address : found) {
        if (OutletGeoService::isPublic(address)) {
          co_return address;
        }
      }
    } catch (...) {
    }
    co_return std::nullopt;
  }

  static QCoro::Task<std::optional<OutletGeoPoint>> lookup(StatePtr state, QString key) {
    std::optional<QHostAddress> address = parseAddress(key);
    if (!address) {
      address = co_await resolveDomain(state, key);
    }
    if (!address || !OutletGeoService::isPublic(*address) || state->disposed) {
      co_return std::nullopt;
    }
    const QString ip = address->toString();
    const std::optional<OrderedJson> answer = parseObject(co_await fetchOutside(
        *state->direct, state->geolocationUrl(QLatin1Char('/') + ip, kHostFields), state->services.geolocationLimit));
    if (!answer || !successNotFalse(*answer)) {
      co_return std::nullopt;
    }
    co_return OutletGeoService::pointFromData(ip, *answer);
  }

  static QCoro::Task<std::optional<OutletGeoPoint>> lookupSource(StatePtr state, QNetworkAccessManager &client) {
    const std::optional<OrderedJson> answer = parseObject(co_await fetchOutside(
        client, state->geolocationUrl(QStringLiteral("/"), kSelfFields), state->services.geolocationLimit));
    if (!answer || !successNotFalse(*answer)) {
      co_return std::nullopt;
    }
    const std::optional<QHostAddress> address = parseAddress(memberText(*answer, "ip"));
    if (!address || !OutletGeoService::isPublic(*address)) {
      co_return std::nullopt;
    }
    co_return OutletGeoService::pointFromData(address->toString(), *answer);
  }

  static QCoro::Task<std::optional<QHostAddress>> egressAddress(StatePtr state, QNetworkAccessManager &client) {
    QUrl trace = outsideUrl(state->services.trace, QStringLiteral("/cdn-cgi/trace"));
    QUrlQuery traceQuery;
    traceQuery.addQueryItem(QStringLiteral("zarv_map"), state->micros());
    trace.setQuery(traceQuery);
    const QList<QPair<QByteArray, QByteArray>> headers{{"cache-control", "no-store"}};
    const std::optional<QByteArray> text = co_await fetchOutside(client, trace, state->services.egressLimit, headers,
                                                                 std::chrono::milliseconds(5000));
    if (text) {
      static const QRegularExpression line(QStringLiteral("^ip=(.+)$"));
      for (const QString &row : QString::fromUtf8(*text).split(QLatin1Char('\n'))) {
        QString candidate = row;
        if (candidate.endsWith(QLatin1Char('\r'))) {
          candidate.chop(1);
        }
        const QRegularExpressionMatch match = line.match(candidate);
        if (match.hasMatch()) {
          const std::optional<QHostAddress> address = parseAddress(match.captured(1));
          if (address && OutletGeoService::isPublic(*address)) {
            co_return address;
          }
          break;
        }
      }
    }
    QUrl echo = outsideUrl(state->services.ipEcho, QStringLiteral("/"));
    QUrlQuery echoQuery;
    echoQuery.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    echo.setQuery(echoQuery);
    const std::optional<OrderedJson> answer =
        parseObject(co_await fetchOutside(client, echo, state->services.egressLimit));
    if (!answer) {
      co_return std::nullopt;
    }
    const std::optional<QHostAddress> address = parseAddress(memberText(*answer, "ip"));
    if (address && OutletGeoService::isPublic(*address)) {
      co_return address;
    }
    co_return std::nullopt;
  }

  // Shares or starts the lookup of `key`; the answer is cached unless
  // `stillWanted` says otherwise when it ends.
  static QCoro::Task<std::optional<OutletGeoPoint>>
  shared(StatePtr state, QString key, std::function<QCoro::Task<std::optional<OutletGeoPoint>>()> start,
         std::function<bool()> stillWanted) {
    if (std::shared_ptr<Pending> running = state->pending.value(key)) {
      co_await running->done.wait();
      co_return std::optional<OutletGeoPoint>(running->point);
    }
    auto pending = std::make_shared<Pending>();
    state->pending.insert(key, pending);
    std::optional<OutletGeoPoint> point;
    try {
      point = co_await start();
    } catch (...) {
      point.reset();
    }
    const bool wanted = stillWanted();
    if (state->pending.value(key) == pending) {
      state->pending.remove(key);
    }
    if (wanted) {
      state->store(key, point);
    } else {
      point.reset();
    }
    pending->point = point;
    pending->done.finish();
    co_return point;
  }
};

using StatePtr = std::shared_ptr<OutletGeoService::State>;

QCoro::Task<std::optional<OutletGeoPoint>> OutletGeoService::resolve(QString host) {
  StatePtr state = m_state;
  const QString key = host.trimmed().toLower();
  if (key.isEmpty() || state->disposed) {
    co_return std::nullopt;
  }
  if (std::optional<std::optional<OutletGeoPoint>> hit = state->cached(key)) {
    co_return std::optional<OutletGeoPoint>(*hit);
  }
  std::function<QCoro::Task<std::optional<OutletGeoPoint>>()> start = [state, key] {
    return GeoLookups::lookup(state, key);
  };
  std::function<bool()> always = [] { return true; };
  co_return co_await GeoLookups::shared(state, key, std::move(start), std::move(always));
}

QCoro::Task<std::optional<OutletGeoPoint>> OutletGeoService::resolveEgress(int port) {
  StatePtr state = m_state;
  if (port < 1 || port > 65535 || state->disposed) {
    co_return std::nullopt;
  }
  std::unique_ptr<QNetworkAccessManager> client = pinnedClient(port);
  std::optional<OutletGeoPoint> result;
  try {
    const std::optional<QHostAddress> address = co_await GeoLookups::egressAddress(state, *client);
    if (address) {
      const QString ip = address->toString();
      const auto cached = state->cache.constFind(ip);
      if (cached != state->cache.constEnd() && cached->point && cached->expiresMs > state->now()) {
        result = cached->point;
      } else {
        const std::optional<OrderedJson> answer = parseObject(co_await fetchOutside(
            *client, state->geolocationUrl(QLatin1Char('/') + ip, kHostFields), state->services.egressLimit));
        if (answer && successNotFalse(*answer)) {
          result = pointFromData(ip, *answer);
          if (result) {
            state->store(ip, result);
          }
        }
      }
    }
  } catch (...) {
    result.reset();
  }
  closeClient(client);
  co_return result;
}

QCoro::Task<std::optional<OutletGeoPoint>> OutletGeoService::resolveSource(std::optional<int> port, bool tun) {
  StatePtr state = m_state;
  const QString context = QStringLiteral("%1:%2").arg(tun ? QStringLiteral("true") : QStringLiteral("false"),
                                                       port ? QString::number(*port) : QStringLiteral("null"));
  if (state->sourceContext != context) {
    state->sourceContext = context;
    ++state->sourceGeneration;
    state->cache.remove(kSourceKey);
    state->pending.remove(kSourceKey);
  }
  if ((tun && !port) || (port && (*port < 1 || *port > 65535)) || state->disposed) {
    co_return std::nullopt;
  }
  if (std::optional<std::optional<OutletGeoPoint>> hit = state->cached(kSourceKey)) {
    co_return std::optional<OutletGeoPoint>(*hit);
  }
  const std::uint64_t generation = state->sourceGeneration;
  std::function<QCoro::Task<std::optional<OutletGeoPoint>>()> start =
      [state, port]() -> QCoro::Task<std::optional<OutletGeoPoint>> {
    std::unique_ptr<QNetworkAccessManager> pinned;
    if (port) {
      pinned = pinnedClient(*port);
    }
    std::optional<OutletGeoPoint> point;
    try {
      point = co_await GeoLookups::lookupSource(state, pinned ? *pinned : *state->direct);
    } catch (...) {
      point.reset();
    }
    closeClient(pinned);
    co_return point;
  };
  std::function<bool()> current = [state, generation] { return state->sourceGeneration == generation; };
  co_return co_await GeoLookups::shared(state, kSourceKey, std::move(start), std::move(current));
}

QList<OutletGeoPoint> OutletGeoService::recordEgress(const QString &identity, const OutletGeoPoint &point) {
  State &state = *m_state;
  IdentityMemory &memory = state.egressByIdentity[identity];
  memory.touched = ++state.touch;
  auto it = std::find_if(memory.points.begin(), memory.points.end(),
                         [&](const OutletGeoPoint &p) { return p.ip == point.ip; });
  if (it != memory.points.end()) {
    *it = point;
  } else {
    memory.points.append(point);
    while (memory.points.size() > kMaxEgressPointsPerIdentity) {
      memory.points.removeFirst();
    }
  }
  state.latestEgressByIdentity.insert(identity, point.ip);
  const QList<OutletGeoPoint> result = memory.points;
  while (state.egressByIdentity.size() > kMaxEgressIdentities) {
    auto stalest = state.egressByIdentity.end();
    for (auto at = state.egressByIdentity.begin(); at != state.egressByIdentity.end(); ++at) {
      if (stalest == state.egressByIdentity.end() || at->touched < stalest->touched) {
        stalest = at;
      }
    }
    state.latestEgressByIdentity.remove(stalest.key());
    state.egressByIdentity.erase(stalest);
  }
  return result;
}

std::optional<QString> OutletGeoService::latestEgressIp(const std::optional<QString> &identity) const {
  if (!identity) {
    return std::nullopt;
  }
  const auto it = m_state->latestEgressByIdentity.constFind(*identity);
  if (it == m_state->latestEgressByIdentity.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

QList<OutletGeoPoint> OutletGeoService::observedEgresses(const std::optional<QString> &identity) const {
  if (!identity) {
    return {};
  }
  return m_state->egressByIdentity.value(*identity).points;
}

int OutletGeoService::cacheSize() const { return static_cast<int>(m_state->cache.size()); }
int OutletGeoService::egressIdentityCount() const { return static_cast<int>(m_state->egressByIdentity.size()); }

namespace {

std::int64_t startMs(const OrderedJson &entry) {
  const auto it = entry.find("start");
  if (it == entry.end() || !it->is_string()) {
    return 0;
  }
  QString text = QString::fromStdString(it->get<std::string>()).trimmed();
  // The core writes nanoseconds; Qt reads at most milliseconds.
  static const QRegularExpression fraction(QStringLiteral("\\.(\\d{3})\\d+"));
  text.replace(fraction, QStringLiteral(".\\1"));
  QDateTime when = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!when.isValid()) {
    when = QDateTime::fromString(text, Qt::ISODate);
  }
  return when.isValid() ? when.toMSecsSinceEpoch() : 0;
}

} // namespace

std::optional<QString> latestGroupConnectionLeaf(const OrderedJson &connections,
                                                 const QHash<QString, qint64> &nameToNodeId,
                                                 const QList<qint64> &groupNodeIds) {
  if (!connections.is_object() || !connections.contains("connections") || !connections["connections"].is_array()) {
    return std::nullopt;
  }
  std::optional<QString> best;
  std::int64_t bestStart = std::numeric_limits<std::int64_t>::min();
  for (const OrderedJson &entry : connections["connections"]) {
    if (!entry.is_object() || !entry.contains("chains") || !entry["chains"].is_array()) {
      continue;
    }
    std::optional<QString> leaf;
    for (const OrderedJson &item : entry["chains"]) {
      if (!item.is_string()) {
        continue;
      }
      const QString name = QString::fromStdString(item.get<std::string>());
      const auto id = nameToNodeId.constFind(name);
      if (id != nameToNodeId.constEnd() && groupNodeIds.contains(*id)) {
        leaf = name;
        break;
      }
    }
    if (!leaf) {
      continue;
    }
    const std::int64_t start = startMs(entry);
    if (!best || start > bestStart) {
      best = leaf;
      bestStart = start;
    }
  }
  return best;
}

} // namespace zarv
