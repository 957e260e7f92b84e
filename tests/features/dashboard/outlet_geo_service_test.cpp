#include "base/async/async.h"
#include "features/dashboard/services/outlet_geo_service.h"
#include "support/fake_clock.h"
#include "support/forward_proxy_standin.h"
#include "support/public_services_standin.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <vector>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

namespace {

class OutletGeoServiceTest : public ::testing::Test {
protected:
  OutletGeoServiceTest() {
    OutletGeoService::Services services;
    services.trace = standin.traceOrigin();
    services.ipEcho = standin.echoOrigin();
    services.geolocation = standin.geoOrigin();
    services.dnsOverHttps = standin.dnsOrigin();
    services.clock = &clock;
    // The host is taken by value because a coroutine keeps its parameters in its own frame, where
    // a reference could outlive its string. Each question is recorded, so a test can show that the
    // system was not asked. A host without an entry gives an empty list.
    services.systemResolver = [this](QString host) -> QCoro::Task<QList<QHostAddress>> {
      systemLookups.append(host);
      QList<QHostAddress> found = systemAnswers.value(host);
      co_return found;
    };
    service = std::make_unique<OutletGeoService>(services);
  }

  std::optional<OutletGeoPoint> resolve(const QString &host) { return waitForTask(service->resolve(host)); }

  PublicServicesStandin standin;
  FakeClock clock;
  QStringList systemLookups;
  QHash<QString, QList<QHostAddress>> systemAnswers;
  // Declared last so that it is destroyed first: the service holds a pointer to the clock and a
  // resolver that uses the members above.
  std::unique_ptr<OutletGeoService> service;
};

// Builds an answer in the JSON form of DNS over HTTPS, where status 0 means no error. The records
// have type 1 for IPv6 addresses too, so what tells them apart is the data text and the question
// they were set for.
OrderedJson dnsAnswer(std::vector<const char *> addresses) {
  OrderedJson answer = {{"Status", 0}, {"Answer", OrderedJson::array()}};
  for (const char *address : addresses) {
    answer["Answer"].push_back({{"name", "node.example."}, {"type", 1}, {"data", address}});
  }
  return answer;
}

TEST_F(OutletGeoServiceTest, OneHostSpelledTwoWaysSharesOneLookupAndOneCacheEntry) {
  standin.setDns(QStringLiteral("node.example"), QStringLiteral("A"), dnsAnswer({"198.51.100.7"}));
  standin.setGeo(QStringLiteral("198.51.100.7"),
                 PublicServicesStandin::place(QStringLiteral("198.51.100.7"), QStringLiteral("Tokyo"), 35.68, 139.69,
                                              QStringLiteral("JP"), QStringLiteral("13")));
  // The delay keeps the first geolocation open while the second lookup starts. Without it the
  // second might just find a finished cache entry, and the sharing of a running lookup would go
  // untested.
  standin.setGeoDelayMs(50);
  auto first = detail::launch(service->resolve(QStringLiteral("  Node.EXAMPLE ")));
  auto second = detail::launch(service->resolve(QStringLiteral("node.example")));
  detail::runLoopUntil(first->done);
  detail::runLoopUntil(second->done);
  ASSERT_TRUE(first->take().has_value());
  EXPECT_EQ(first->take(), second->take());
  EXPECT_EQ(first->take()->ip, QStringLiteral("198.51.100.7"));
  EXPECT_EQ(first->take()->city, QStringLiteral("Tokyo"));
  EXPECT_EQ(first->take()->regionCode, QStringLiteral("13"));
  // Two calls, one request of each kind: spaces around the name and its letter case are removed
  // before the lookup is keyed.
  EXPECT_EQ(standin.count("/dns/"), 1);
  EXPECT_EQ(standin.count("/geo/"), 1);
  EXPECT_TRUE(standin.requests().last().target.contains("fields=success,city,country_code,region_code,latitude,longitude"));

  // Cached for 600 s, then asked again.
  clock.advance(599s);
  EXPECT_TRUE(resolve(QStringLiteral("NODE.example")).has_value());
  EXPECT_EQ(standin.count("/geo/"), 1);
  // 599 seconds plus 2 make 601, just past the 600 the entry is kept for, so the place is asked
  // for again.
  clock.advance(2s);
  EXPECT_TRUE(resolve(QStringLiteral("node.example")).has_value());
  EXPECT_EQ(standin.count("/geo/"), 2);
}

TEST_F(OutletGeoServiceTest, PrivateAddressesAreNeverSentAndTheirMissIsRemembered) {
  for (const char *address : {"192.168.1.1", "10.0.0.1", "100.64.0.1", "fd00::1", "127.0.0.1", "198.18.0.1",
                              "169.254.3.3", "172.20.0.1", "0.0.0.7", "224.0.0.1", "::1", "fe80::1"}) {
    EXPECT_FALSE(resolve(QString::fromLatin1(address)).has_value()) << address;
  }
  // The refusal has to come before any request, so that a private address does not leave the
  // machine.
  EXPECT_EQ(standin.requests().size(), 0);
  for (const char *address : {"198.51.100.1", "172.32.0.1", "100.128.0.1", "2001:db8::1"}) {
    EXPECT_TRUE(OutletGeoService::isPublic(QHostAddress(QString::fromLatin1(address)))) << address;
  }

  // A public address the service does not know: one request per 300 s.
  EXPECT_FALSE(resolve(QStringLiteral("203.0.113.50")).has_value());
  // Answered from the remembered miss. A miss is kept for 300 seconds, half as long as a found
  // place, so at 301 the service is asked once more.
  EXPECT_FALSE(resolve(QStringLiteral("203.0.113.50")).has_value());
  EXPECT_EQ(standin.count("/geo/"), 1);
  clock.advance(301s);
  EXPECT_FALSE(resolve(QStringLiteral("203.0.113.50")).has_value());
  EXPECT_EQ(standin.count("/geo/"), 2);
}

TEST_F(OutletGeoServiceTest, AnswersOfTheWrongShapeYieldNoPoint) {
  struct Case {
    const char *name;
    OrderedJson answer;
  };
  // 91 and -181 are one degree outside the valid ranges of 90 and 180 either way. A number sent as
  // text is refused and not converted.
  const std::vector<Case> cases{
      {"success false", {{"success", false}, {"latitude", 1.0}, {"longitude", 1.0}}},
      {"latitude 91", {{"latitude", 91.0}, {"longitude", 1.0}}},
      {"longitude -181", {{"latitude", 1.0}, {"longitude", -181.0}}},
      {"no longitude", {{"latitude", 1.0}}},
      {"latitude as text", {{"latitude", "1"}, {"longitude", 1.0}}},
      {"a list", OrderedJson::array({1, 2})},
  };
  int n = 0;
  for (const Case &c : cases) {
    // Each case needs an address of its own. A miss is remembered, so with a shared address the
    // second case would get the first one's miss back without its answer being read.
    const QString ip = QStringLiteral("198.51.100.%1").arg(++n);
    standin.setGeo(ip, c.answer);
    EXPECT_FALSE(resolve(ip).has_value()) << c.name;
  }
  // Absent "success" counts as success; texts may be missing.
  standin.setGeo(QStringLiteral("198.51.100.99"), {{"latitude", -33.9}, {"longitude", 151.2}});
  const std::optional<OutletGeoPoint> point = resolve(QStringLiteral("198.51.100.99"));
  ASSERT_TRUE(point.has_value());
  EXPECT_EQ(point->city, QString());
  EXPECT_DOUBLE_EQ(point->latitude, -33.9);
}

TEST_F(OutletGeoServiceTest, NamesResolveThroughARecordsThenAaaaThenTheSystemResolver) {
  standin.setGeo(QStringLiteral("2001:db8::5"), PublicServicesStandin::place(QStringLiteral("2001:db8::5"),
                                                                             QStringLiteral("Paris"), 48.85, 2.35,
                                                                             QStringLiteral("FR")));
  standin.setGeo(QStringLiteral("198.51.100.9"), PublicServicesStandin::place(QStringLiteral("198.51.100.9"),
                                                                              QStringLiteral("Berlin"), 52.52, 13.4,
                                                                              QStringLiteral("DE")));
  // Only private A records: the AAAA answer decides.
  standin.setDns(QStringLiteral("six.example"), QStringLiteral("A"), dnsAnswer({"10.0.0.3", "junk"}));
  standin.setDns(QStringLiteral("six.example"), QStringLiteral("AAAA"), dnsAnswer({"2001:db8::5"}));
  const std::optional<OutletGeoPoint> six = resolve(QStringLiteral("six.example"));
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->city, QStringLiteral("Paris"));
  // The AAAA answer was enough, so the system resolver must not have been asked.
  EXPECT_TRUE(systemLookups.isEmpty());

  // Nothing from the resolver over HTTPS: the system's first public address.
  systemAnswers.insert(QStringLiteral("sys.example"),
                       {QHostAddress(QStringLiteral("192.168.0.2")), QHostAddress(QStringLiteral("198.51.100.9"))});
  const std::optional<OutletGeoPoint> sys = resolve(QStringLiteral("sys.example"));
  ASSERT_TRUE(sys.has_value());
  EXPECT_EQ(sys->city, QStringLiteral("Berlin"));
  EXPECT_EQ(systemLookups, QStringList{QStringLiteral("sys.example")});

  // One name that no resolver knows, and one that is empty once trimmed. Both end as no point, not
  // as an error.
  EXPECT_FALSE(resolve(QStringLiteral("nowhere.example")).has_value());
  EXPECT_FALSE(resolve(QStringLiteral("   ")).has_value());
}

TEST_F(OutletGeoServiceTest, EgressGoesThroughTheListenerAndReusesKnownPoints) {
  ForwardProxyStandin proxy;
  // 0 and 65536 are the first values outside the valid ports 1 to 65535. They are refused before
  // any request is made.
  EXPECT_FALSE(waitForTask(service->resolveEgress(0)).has_value());
  EXPECT_FALSE(waitForTask(service->resolveEgress(65536)).has_value());
  EXPECT_EQ(standin.requests().size(), 0);

  // A private "ip=" line falls back to the IP echo.
  standin.setTraceIp(QStringLiteral("10.1.1.1"));
  standin.setEchoIp(QStringLiteral("198.51.100.20"));
  standin.setGeo(QStringLiteral("198.51.100.20"),
                 PublicServicesStandin::place(QStringLiteral("198.51.100.20"), QStringLiteral("Frankfurt"), 50.11,
                                              8.68, QStringLiteral("DE"), QStringLiteral("HE")));
  const std::optional<OutletGeoPoint> first = waitForTask(service->resolveEgress(proxy.port()));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->city, QStringLiteral("Frankfurt"));
  EXPECT_EQ(standin.count("/trace/"), 1);
  EXPECT_EQ(standin.count("/echo/"), 1);
  EXPECT_EQ(standin.count("/geo/"), 1);
  // The query parameter and the no-store header both serve to get a fresh answer. One kept by a
  // cache on the way could name an exit that is no longer in use.
  EXPECT_TRUE(standin.requests().first().target.contains("zarv_map="));
  EXPECT_EQ(standin.requests().first().headers.value("cache-control"), QByteArray("no-store"));
  // Every request went through the listener.
  EXPECT_EQ(proxy.targets().size(), 3);

  // The trace now names the same public address: no second geolocation.
  standin.setTraceIp(QStringLiteral("198.51.100.20"));
  // The trace is asked on each call because the exit may have changed. Its address is public this
  // time, so the echo is skipped, and the place comes from what is already known for that address.
  EXPECT_EQ(waitForTask(service->resolveEgress(proxy.port())), first);
  EXPECT_EQ(standin.count("/trace/"), 2);
  EXPECT_EQ(standin.count("/echo/"), 1);
  EXPECT_EQ(standin.count("/geo/"), 1);

  // An unknown exit is not remembered as a miss.
  standin.setTraceIp(QStringLiteral("198.51.100.21"));
  EXPECT_FALSE(waitForTask(service->resolveEgress(proxy.port())).has_value());
  // Unlike resolve(), a second call straight away asks for the place again.
  EXPECT_FALSE(waitForTask(service->resolveEgress(proxy.port())).has_value());
  EXPECT_EQ(standin.count("/geo/198.51.100.21"), 2);
}

TEST_F(OutletGeoServiceTest, SourceFollowsItsContextAndDropsLookupsOfAnOlderOne) {
  standin.setSelf(PublicServicesStandin::place(QStringLiteral("203.0.113.5"), QStringLiteral("Singapore"), 1.29,
                                               103.85, QStringLiteral("SG")));
  // With tun on, a source can be looked up only through a listener's port, and 0 is not a valid
  // port even with tun off. Neither call sends a request.
  EXPECT_FALSE(waitForTask(service->resolveSource(std::nullopt, true)).has_value());
  EXPECT_FALSE(waitForTask(service->resolveSource(0, false)).has_value());
  EXPECT_EQ(standin.requests().size(), 0);

  // A lookup under one context, overtaken by a change of the tun flag.
  standin.setGeoDelayMs(100);
  // Port and tun flag together form the context. The delay keeps this lookup open while the next
  // call changes the flag.
  auto older = detail::launch(service->resolveSource(std::nullopt, false));
  // Gives no point itself, but it still makes its own context the current one, which is what
  // outdates the lookup above.
  EXPECT_FALSE(waitForTask(service->resolveSource(std::nullopt, true)).has_value());
  // The older lookup gets a good answer for Singapore and must still return nothing, since its
  // context is no longer the current one.
  detail::runLoopUntil(older->done);
  EXPECT_FALSE(older->take().has_value());

  // Back in the first context: asked again, then cached.
  const std::optional<OutletGeoPoint> source = waitForTask(service->resolveSource(std::nullopt, false));
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->ip, QStringLiteral("203.0.113.5"));
  EXPECT_TRUE(standin.requests().last().target.contains("fields=success,ip,city"));
  // The total includes the dropped lookup, so the check for the cached call compares with the
  // count at this moment, not with a fixed number.
  const int asked = standin.count("/geo/");
  EXPECT_EQ(waitForTask(service->resolveSource(std::nullopt, false)), source);
  EXPECT_EQ(standin.count("/geo/"), asked);

  // Through the DIRECT listener; a private self-address is no source.
  ForwardProxyStandin proxy;
  standin.setSelf(PublicServicesStandin::place(QStringLiteral("192.168.3.3"), QStringLiteral("Home"), 1, 1,
                                               QStringLiteral("SG")));
  // The port makes a new context, so Singapore from the cache is not used. The single proxy target
  // shows that the listener was asked and that its private answer was turned down.
  EXPECT_FALSE(waitForTask(service->resolveSource(int(proxy.port()), false)).has_value());
  EXPECT_EQ(proxy.targets().size(), 1);
}

TEST_F(OutletGeoServiceTest, ExitMemoryIsPerIdentityInFirstSeenOrder) {
  const OutletGeoPoint a{QStringLiteral("198.51.100.1"), QStringLiteral("Tokyo"), 35.6, 139.7, {}, {}};
  const OutletGeoPoint b{QStringLiteral("198.51.100.2"), QStringLiteral("Osaka"), 34.7, 135.5, {}, {}};
  // Same address as a, another city: this separates matching by address from matching by the whole
  // point.
  OutletGeoPoint aMoved = a;
  aMoved.city = QStringLiteral("Yokohama");
  EXPECT_EQ(service->recordEgress(QStringLiteral("n1"), a).size(), 1);
  EXPECT_EQ(service->recordEgress(QStringLiteral("n1"), b).size(), 2);
  // The known address is updated where it stands, so the list keeps two points and a stays first.
  // latestEgressIp() then gives a although b is last in the list, so the latest exit cannot be
  // read from the list's order.
  const QList<OutletGeoPoint> points = service->recordEgress(QStringLiteral("n1"), aMoved);
  ASSERT_EQ(points.size(), 2);
  EXPECT_EQ(points[0], aMoved);
  EXPECT_EQ(points[1], b);
  EXPECT_EQ(service->latestEgressIp(QStringLiteral("n1")), a.ip);
  EXPECT_TRUE(service->observedEgresses(QStringLiteral("n2")).isEmpty());
  EXPECT_TRUE(service->observedEgresses(std::nullopt).isEmpty());
  EXPECT_FALSE(service->latestEgressIp(std::nullopt).has_value());
}

TEST_F(OutletGeoServiceTest, MapsStayBoundedOverALongRun) {
  // Misses of private addresses are cached without any request.
  for (int i = 0; i < 700; ++i) {
    resolve(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250));
  }
  EXPECT_LE(service->cacheSize(), OutletGeoService::kMaxCacheEntries);
  EXPECT_EQ(standin.requests().size(), 0);

  for (int i = 0; i < 100; ++i) {
    service->recordEgress(QStringLiteral("identity-%1").arg(i),
                          OutletGeoPoint{QStringLiteral("198.51.100.%1").arg(i), {}, 1, 1, {}, {}});
  }
  // The number stops at the limit exactly. The identity recorded first is gone and the last is
  // kept, so a new one pushes out an old one and is not itself refused.
  EXPECT_EQ(service->egressIdentityCount(), OutletGeoService::kMaxEgressIdentities);
  EXPECT_FALSE(service->latestEgressIp(QStringLiteral("identity-0")).has_value());
  EXPECT_TRUE(service->latestEgressIp(QStringLiteral("identity-99")).has_value());

  // The second limit, for a single identity with many exits: the newest address must still be at
  // the end after older ones have been dropped.
  for (int i = 0; i < 100; ++i) {
    service->recordEgress(QStringLiteral("busy"), OutletGeoPoint{QStringLiteral("203.0.113.%1").arg(i), {}, 1, 1, {}, {}});
  }
  const QList<OutletGeoPoint> kept = service->observedEgresses(QStringLiteral("busy"));
  EXPECT_EQ(kept.size(), OutletGeoService::kMaxEgressPointsPerIdentity);
  EXPECT_EQ(kept.last().ip, QStringLiteral("203.0.113.99"));
}

TEST(OutletMapRegions, NearbyPointsOfOneCityFormOneRegion) {
  // Shortens the case tables; the arguments are address, city, latitude, longitude, country and
  // region.
  const auto point = [](const char *ip, const char *city, double lat, double lon, const char *country,
                        const char *region) {
    return OutletGeoPoint{QString::fromLatin1(ip), QString::fromLatin1(city), lat, lon, QString::fromLatin1(country),
                          QString::fromLatin1(region)};
  };
  // One degree of latitude is about 111.2 km.
  struct Case {
    const char *name;
    OutletGeoPoint a;
    OutletGeoPoint b;
    bool same;
  };
  // Distances are made by moving north: 60 / 111.19 is about 0.54 degrees, so the second point
  // lies at 35.54. Points of one city join at 60 km and not at 80, while points without a city
  // join at 500 m and not at 2 km. City names match regardless of case and extra spaces, also
  // inside the name, and country codes regardless of case.
  const std::vector<Case> cases{
      {"same city 60 km", point("1.0.0.1", "Tokyo", 35.0, 139.0, "JP", "13"),
       point("1.0.0.2", " tokyo ", 35.0 + 60 / 111.19, 139.0, "jp", "13"), true},
      {"same city 80 km", point("1.0.0.1", "Tokyo", 35.0, 139.0, "JP", "13"),
       point("1.0.0.2", "Tokyo", 35.0 + 80 / 111.19, 139.0, "JP", "13"), false},
      {"no city 500 m", point("1.0.0.1", "", 10.0, 10.0, "", ""), point("1.0.0.2", "", 10.0 + 0.5 / 111.19, 10.0, "", ""),
       true},
      {"no city 2 km", point("1.0.0.1", "", 10.0, 10.0, "", ""), point("1.0.0.2", "", 10.0 + 2 / 111.19, 10.0, "", ""),
       false},
      {"empty region matches any", point("1.0.0.1", "San  Jose", 37.3, -121.9, "US", ""),
       point("1.0.0.2", "san jose", 37.31, -121.9, "US", "CA"), true},
      {"other country", point("1.0.0.1", "Paris", 48.85, 2.35, "FR", ""), point("1.0.0.2", "Paris", 48.85, 2.35, "US", ""),
       false},
      {"other city", point("1.0.0.1", "Paris", 48.85, 2.35, "FR", ""), point("1.0.0.2", "Lyon", 48.85, 2.35, "FR", ""),
       false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(outletSameRegion(c.a, c.b), c.same) << c.name;
    // Checks the grouping against the pairwise test: two points give one region exactly when
    // outletSameRegion() accepts them.
    EXPECT_EQ(outletMapRegions({c.a, c.b}).size(), c.same ? 1 : 2) << c.name;
  }

  // The grouping does not depend on the input order.
  const QList<OutletGeoPoint> points{point("9.0.0.3", "Tokyo", 35.6, 139.7, "JP", "13"),
                                     point("9.0.0.1", "Osaka", 34.7, 135.5, "JP", "27"),
                                     point("9.0.0.2", "Tokyo", 35.65, 139.75, "JP", "13"),
                                     point("9.0.0.4", "Osaka", 34.69, 135.5, "JP", "27")};
  QList<OutletGeoPoint> reversed(points.rbegin(), points.rend());
  // Reduces regions to their address lists, so both the order of the regions and the order inside
  // each are compared.
  const auto ipsOf = [](const QList<OutletMapRegion> &regions) {
    QList<QStringList> result;
    for (const OutletMapRegion &region : regions) {
      result.append(region.ips());
    }
    return result;
  };
  const QList<QStringList> expected{{QStringLiteral("9.0.0.1"), QStringLiteral("9.0.0.4")},
                                    {QStringLiteral("9.0.0.2"), QStringLiteral("9.0.0.3")}};
  EXPECT_EQ(ipsOf(outletMapRegions(points)), expected);
  EXPECT_EQ(ipsOf(outletMapRegions(reversed)), expected);
  EXPECT_TRUE(outletMapRegions(points)[0].containsIp(QStringLiteral("9.0.0.4")));
  // points[1] is in Osaka and so belongs to the first region; points[0] is in Tokyo and does not.
  EXPECT_TRUE(outletMapRegions(points)[0].containsLocation(points[1]));
  EXPECT_FALSE(outletMapRegions(points)[0].containsLocation(points[0]));
}

TEST(LatestGroupConnectionLeaf, TakesTheNewestConnectionThroughAGroupMember) {
  const QHash<QString, qint64> ids{{QStringLiteral("A"), 1}, {QStringLiteral("B"), 2}, {QStringLiteral("C"), 3}};
  const QList<qint64> group{1, 2};
  // The first name in a chain is the node itself. C started last, at second 9, but its id 3 is not
  // in the group. Of the others, A at second 7 is newer than B at 5.12, so A wins. The last three
  // entries have an unreadable start, a text in place of the chain, or are no object at all, and
  // must be passed over without spoiling the rest.
  const OrderedJson connections = json::parse(std::string(R"({"connections": [
    {"chains": ["C", "Proxy"], "start": "2026-01-01T10:00:09.000000001Z"},
    {"chains": ["B", "grp", "Proxy"], "start": "2026-01-01T10:00:05.123456789Z"},
    {"chains": ["A", "grp"], "start": "2026-01-01T10:00:07Z"},
    {"chains": ["A"], "start": "garbage"},
    {"chains": "A"},
    "junk"
  ]})"));
  EXPECT_EQ(latestGroupConnectionLeaf(connections, ids, group), QStringLiteral("A"));

  // Equal starts: the earlier entry wins.
  const OrderedJson tie = json::parse(std::string(R"({"connections": [
    {"chains": ["B"], "start": "2026-01-01T10:00:00Z"},
    {"chains": ["A"], "start": "2026-01-01T10:00:00Z"}]})"));
  // A later entry has to be strictly newer to replace the one already found.
  EXPECT_EQ(latestGroupConnectionLeaf(tie, ids, group), QStringLiteral("B"));

  // A null list, a document that is not an object, and a list with no member of the group all give
  // no name.
  EXPECT_FALSE(latestGroupConnectionLeaf(json::parse(std::string(R"({"connections": null})")), ids, group).has_value());
  EXPECT_FALSE(latestGroupConnectionLeaf(json::parse(std::string(R"([1])")), ids, group).has_value());
  EXPECT_FALSE(latestGroupConnectionLeaf(json::parse(std::string(R"({"connections": [{"chains": ["C"]}]})")), ids, group));
}

} // namespace
