/*
 * Checks how a route is turned into arcs, markers and label places, using plain values with no
 * model or network. Most tests start from the fully revealed input(), add a node and exits, and
 * read the plan that planRouteMap returns. Markers follow the route: source, front, node, then one
 * for each exit region, except that a load-balanced group puts its recent node last. The segments
 * are the arcs drawn, while segmentCount counts the steps of the route, so arcs that fan out to
 * several regions count once.
 */
#include "features/dashboard/services/route_map_plan.h"

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Latitude comes before longitude, although x on the map comes from the longitude.
OutletGeoPoint at(const char *ip, const char *city, double lat, double lon) {
  return {QString::fromLatin1(ip), QString::fromLatin1(city), lat, lon, {}, {}};
}

const OutletGeoPoint kHome = at("203.0.113.1", "Shanghai", 31.2, 121.5);
const OutletGeoPoint kTokyo = at("198.51.100.1", "Tokyo", 35.7, 139.7);
// Same city as kTokyo but another address and slightly different coordinates, for the tests that
// group exits by region.
const OutletGeoPoint kTokyo2 = at("198.51.100.2", "Tokyo", 35.6, 139.8);
const OutletGeoPoint kLosAngeles = at("198.51.100.3", "Los Angeles", 34.05, -118.24);
const OutletGeoPoint kSeattle = at("198.51.100.4", "Seattle", 47.6, -122.3);
const OutletGeoPoint kHongKong = at("198.51.100.5", "Hong Kong", 22.3, 114.2);
const QSizeF kSize(720, 360);

// A reveal of 1 plans the whole route at once; tests of partial drawing lower it. The labels are
// fixed here so that marker texts can be compared exactly.
RouteMapInput input() {
  RouteMapInput in;
  in.source = kHome;
  in.reveal = 1;
  in.labels = {QStringLiteral("Source"), QStringLiteral("Front"), QStringLiteral("Relay"), QStringLiteral("Node"),
               QStringLiteral("Recent node"), QStringLiteral("Exit")};
  return in;
}

// The first line holds role and city; the addresses follow on lines of their own.
QString firstLine(const RouteMapMarker &marker) { return marker.text.section(QLatin1Char('\n'), 0, 0); }

TEST(RouteMapPlan, ProjectionAndSegmentExtent) {
  EXPECT_EQ(routeMapPosition(at("1.1.1.1", "", 85, -180), kSize), QPointF(0, 0));
  EXPECT_EQ(routeMapPosition(at("1.1.1.1", "", -65, 180), kSize), QPointF(720, 360));
  // Latitudes below −65 are held at the bottom edge, so −80 still gives y = 360.
  EXPECT_EQ(routeMapPosition(at("1.1.1.1", "", -80, 0), kSize), QPointF(360, 360));
  // The arguments are index, number of segments and reveal. The extent is reveal × number − index,
  // kept within 0 and 1: for index 1 of 4 at 0.375 that is 1.5 − 1 = 0.5. Without segments it is
  // 0.
  EXPECT_EQ(outletRouteSegmentExtent(0, 0, 0.5), 0.0);
  EXPECT_EQ(outletRouteSegmentExtent(0, 4, 0.5), 1.0);
  EXPECT_EQ(outletRouteSegmentExtent(1, 4, 0.5), 1.0);
  EXPECT_EQ(outletRouteSegmentExtent(2, 4, 0.5), 0.0);
  EXPECT_EQ(outletRouteSegmentExtent(1, 4, 0.375), 0.5);
}

// While no exit is known the node ends the route, so it has the exit colour but the plain node
// label.
TEST(RouteMapPlan, NodeWithoutAnExitSeenYetIsTheBlueNode) {
  RouteMapInput in = input();
  in.node = kTokyo;
  const RouteMapPlan plan = planRouteMap(in, kSize);
  ASSERT_EQ(plan.segments.size(), 1);
  ASSERT_EQ(plan.markers.size(), 2);
  EXPECT_EQ(firstLine(plan.markers[0]), QStringLiteral("Source · Shanghai"));
  EXPECT_EQ(plan.markers[1].text, QStringLiteral("Node · Tokyo\n198.51.100.1"));
  EXPECT_EQ(plan.markers[1].colour, route_colours::exit);
}

// The only exit lies in the node's own region, so the two share one marker and no second arc is
// drawn.
TEST(RouteMapPlan, NodeThatIsItsOwnExitHasNoExitArc) {
  RouteMapInput in = input();
  in.node = kTokyo;
  in.egress = {kTokyo};
  in.latestEgressIp = kTokyo.ip;
  const RouteMapPlan plan = planRouteMap(in, kSize);
  EXPECT_EQ(plan.segments.size(), 1);
  ASSERT_EQ(plan.markers.size(), 2);
  EXPECT_EQ(firstLine(plan.markers[1]), QStringLiteral("Exit · Tokyo"));
  EXPECT_EQ(plan.markers[1].colour, route_colours::exit);
}

TEST(RouteMapPlan, RelayWithExitsElsewhereGetsAnArcToEveryRegion) {
  RouteMapInput in = input();
  in.node = kTokyo;
  in.egress = {kLosAngeles, kSeattle};
  in.latestEgressIp = kSeattle.ip;
  const RouteMapPlan plan = planRouteMap(in, kSize);
  ASSERT_EQ(plan.segments.size(), 3); // source→node, node→each region
  // Both exit arcs leave the node in the same step, hence two steps for three arcs.
  EXPECT_EQ(plan.segmentCount, 2);
  EXPECT_FALSE(plan.segments[0].muted);
  EXPECT_TRUE(plan.segments[1].muted);  // Los Angeles
  EXPECT_FALSE(plan.segments[2].muted); // Seattle holds the latest exit
  ASSERT_EQ(plan.markers.size(), 4);
  EXPECT_EQ(firstLine(plan.markers[1]), QStringLiteral("Relay · Tokyo"));
  EXPECT_EQ(plan.markers[1].colour, route_colours::relay);
  EXPECT_EQ(firstLine(plan.markers[2]), QStringLiteral("Exit · Los Angeles"));
  // The region without the latest exit is faded, matching its muted arc.
  EXPECT_DOUBLE_EQ(plan.markers[2].opacity, 0.65);
  // The two cities lie close together on the map, and their labels go to opposite sides.
  EXPECT_FALSE(plan.markers[2].labelLeft);
  EXPECT_DOUBLE_EQ(plan.markers[3].opacity, 1.0);
  EXPECT_TRUE(plan.markers[3].labelLeft);
}

// The node and kTokyo2 share a city, so one marker carries both roles and lists both addresses,
// the node's own first.
TEST(RouteMapPlan, RelayWhoseRegionHoldsAnExitListsItsAddresses) {
  RouteMapInput in = input();
  in.node = kTokyo;
  in.egress = {kTokyo2, kLosAngeles};
  in.latestEgressIp = kTokyo2.ip;
  const RouteMapPlan plan = planRouteMap(in, kSize);
  ASSERT_EQ(plan.markers.size(), 3);
  EXPECT_EQ(plan.markers[1].text,
            QStringLiteral("Relay / Exit · Tokyo (2 IP)\n198.51.100.1\n198.51.100.2"));
  EXPECT_EQ(plan.markers[1].colour, route_colours::exit);
  // One heading and two addresses make three lines.
  EXPECT_EQ(plan.markers[1].maxLines, 3);
  EXPECT_EQ(firstLine(plan.markers[2]), QStringLiteral("Exit · Los Angeles"));
  // A marker with both roles is coloured by the latest exit: once that is in Los Angeles, Tokyo
  // goes back to the relay colour.
  in.latestEgressIp = kLosAngeles.ip;
  EXPECT_EQ(planRouteMap(in, kSize).markers[1].colour, route_colours::relay);
}

// The coordinates differ by 0.1 degrees, yet the shared city gives one marker with both addresses.
TEST(RouteMapPlan, TwoExitsOfOneCityFormOneRegion) {
  RouteMapInput in = input();
  in.node = kHongKong;
  in.egress = {kTokyo, kTokyo2};
  const RouteMapPlan plan = planRouteMap(in, kSize);
  ASSERT_EQ(plan.markers.size(), 3);
  EXPECT_EQ(plan.markers[2].text, QStringLiteral("Exit · Tokyo (2 IP)\n198.51.100.1\n198.51.100.2"));
}

TEST(RouteMapPlan, LoadBalancedGroupMarksTheRecentNodeOffTheRoute) {
  RouteMapInput in = input();
  in.loadBalance = true;
  in.node = kHongKong;
  in.egress = {kTokyo, kLosAngeles};
  in.latestEgressIp = kTokyo.ip;
  const RouteMapPlan plan = planRouteMap(in, kSize);
  EXPECT_EQ(plan.segmentCount, 1);
  ASSERT_EQ(plan.segments.size(), 2);
  // An arc that began at Hong Kong would put the recent node on the route.
  for (const RouteMapSegment &segment : plan.segments) {
    EXPECT_EQ(segment.from, routeMapPosition(kHome, kSize));
  }
  ASSERT_EQ(plan.markers.size(), 4);
  EXPECT_EQ(plan.markers.last().text, QStringLiteral("Recent node · Hong Kong\n198.51.100.5"));
  EXPECT_EQ(plan.markers.last().colour, route_colours::relay);
}

TEST(RouteMapPlan, RevealDrawsTheRouteSegmentBySegment) {
  RouteMapInput in = input();
  in.front = kHongKong;
  in.node = kTokyo;
  in.egress = {kLosAngeles};
  in.reveal = 0.5; // three segments: b = 1.5
  const RouteMapPlan plan = planRouteMap(in, kSize);
  ASSERT_EQ(plan.segmentCount, 3);
  ASSERT_EQ(plan.segments.size(), 2); // the exit arc has not begun
  EXPECT_DOUBLE_EQ(plan.segments[0].share, 1.0);
  EXPECT_DOUBLE_EQ(plan.segments[1].share, 0.5);
  // On a half-drawn segment the arrow sits at the tip, so its position equals the share.
  ASSERT_EQ(plan.segments[1].arrows.size(), 1);
  EXPECT_DOUBLE_EQ(plan.segments[1].arrows[0].position, 0.5);
  // Tokyo's marker has to wait until the segment leading to it is complete.
  EXPECT_EQ(plan.markers.size(), 2);

  // Revealed: resting arrows, and the moving one on its segment.
  in.reveal = 1;
  in.flow = 0.5; // g = 1.5 − i: on segment 1
  const RouteMapPlan done = planRouteMap(in, kSize);
  ASSERT_EQ(done.segments.size(), 3);
  // For segment 0, g is 1.5 and lies past its end, so it keeps just the resting arrow; segment 1
  // gets the moving one as its second, at 0.5.
  EXPECT_EQ(done.segments[0].arrows.size(), 1);
  ASSERT_EQ(done.segments[1].arrows.size(), 2);
  EXPECT_DOUBLE_EQ(done.segments[1].arrows[1].position, 0.5);
  EXPECT_EQ(done.markers.size(), 4);
}

TEST(RouteMapPlan, LabelsStayInsideAndAvoidEachOther) {
  // Carried through all three calls. The test adds nothing itself, so placeRouteLabel has to
  // record each label for the next one to avoid.
  QList<QRectF> placed;
  const QSizeF text(100, 28);
  // The point is 4 px from the right edge and 2 px from the top, so a label 100 px wide must be
  // moved to keep the 4 px margin.
  const QRectF corner = placeRouteLabel(QPointF(716, 2), text, kSize, false, placed);
  EXPECT_GE(corner.left(), 4);
  EXPECT_GE(corner.top(), 4);
  EXPECT_LE(corner.right(), kSize.width() - 4);
  const QRectF first = placeRouteLabel(QPointF(300, 200), text, kSize, false, placed);
  // Only 5 px and 2 px from the previous point, so the same placement would overlap; the labels
  // must keep 6 px apart.
  const QRectF second = placeRouteLabel(QPointF(305, 202), text, kSize, false, placed);
  EXPECT_FALSE(first.adjusted(-6, -6, 6, 6).intersects(second));
  EXPECT_EQ(routeLabelMaxLines(5, 300), 5);
  EXPECT_EQ(routeLabelMaxLines(5, 40), 2);
  EXPECT_EQ(routeLabelMaxWidth(2, 720), 148);
  EXPECT_EQ(routeLabelMaxWidth(3, 720), 224);
  // Here the map itself is the limit: 100 px leaves 84, where 720 px allows 224.
  EXPECT_EQ(routeLabelMaxWidth(3, 100), 84);
}

} // namespace
