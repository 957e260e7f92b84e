#include "features/dashboard/providers/outlet_world_map_model.h"
#include "world_map_fixture.h"

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

namespace {

class OutletWorldMapModelTest : public WorldMapFixture {
protected:
  // Shortens the delays to 10 ms and 50 ms so that the waits stay brief. The model has to be shown
  // before it is handed out, because a hidden one does not tick.
  std::unique_ptr<OutletWorldMapModel> makeModel() {
    OutletWorldMapModel::Options options;
    options.sampleGap = 10ms;
    options.reveal = 50ms;
    auto model = std::make_unique<OutletWorldMapModel>(*container, options);
    model->setShown(true);
    return model;
  }

  // Reduces the legend to its roles in order, so one comparison catches an extra, missing or
  // misplaced entry.
  static QList<OutletMapLabel> labels(const OutletWorldMapModel &model) {
    QList<OutletMapLabel> result;
    for (const OutletLegendEntry &entry : model.legend()) {
      result.append(entry.label);
    }
    return result;
  }
};

using L = OutletMapLabel;

// A node is selected but the status is left alone, so it is the lack of a connection, not of a
// selection, that must keep the model idle.
TEST_F(OutletWorldMapModelTest, DisconnectedShowsTheHintAndDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo"}}}})));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  select(tokyo);
  auto model = makeModel();
  // A fixed wait, since there is no event to wait for when nothing should happen.
  QTest::qWait(50);
  EXPECT_EQ(model->placeholder(), OutletMapPlaceholder::disconnected);
  EXPECT_TRUE(model->legend().isEmpty());
  EXPECT_FALSE(model->isTicking());
  // Even a tick called by hand must do nothing, so the check belongs to tick itself and not just
  // to its timer.
  model->tick();
  EXPECT_EQ(model->tickCount(), 0);
  EXPECT_FALSE(model->routeInput().node.has_value());
  EXPECT_EQ(services.count("/trace/"), 0);
}

TEST_F(OutletWorldMapModelTest, SingleNodeIsItsOwnExitThenRelaysToOthers) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo"}}}})));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  // The trace reports the node's own address, so node and exit are one place and the legend has
  // two entries instead of three.
  services.setTraceIp(QStringLiteral("198.51.100.10"));
  select(tokyo);
  setStatus(MihomoStatus::connected);
  auto model = makeModel();
  EXPECT_TRUE(model->isTicking());
  ASSERT_TRUE(waitFor([&] { return labels(*model) == QList<L>{L::source, L::exit}; }))
      << model->legend().size();
  EXPECT_EQ(model->legend()[0].city, QStringLiteral("Shanghai"));
  EXPECT_EQ(model->legend()[1].city, QStringLiteral("Tokyo"));
  EXPECT_EQ(model->legend()[1].colour, route_colours::exit);
  EXPECT_EQ(model->egressIdentity(), OutletWorldMapModel::nodeEgressIdentity(tokyo));
  // The exit samples went through the core's listener.
  EXPECT_GE(services.count("/trace/"), 1);

  // The exit moves elsewhere: the node becomes a relay.
  services.setTraceIp(QStringLiteral("198.51.100.30"));
  // Ticking by hand saves waiting for the timer to come round five times.
  for (int i = 0; i < 5; ++i) {
    model->tick(); // the fifth reloads and samples three times
  }
  ASSERT_TRUE(waitFor([&] { return labels(*model) == QList<L>{L::source, L::relay, L::recentExit}; }));
  EXPECT_EQ(model->legend()[1].colour, route_colours::relay);
  EXPECT_EQ(model->legend()[2].city, QStringLiteral("Los Angeles"));
  EXPECT_TRUE(model->routeSignature().has_value());
  // Both conditions must hold at once: the animation goes on after the route is fully revealed.
  ASSERT_TRUE(waitFor([&] { return model->isAnimating() && model->routeInput().reveal >= 1.0; }));

  // Hidden, nothing runs; shown again, the tick comes back.
  model->setShown(false);
  EXPECT_FALSE(model->isTicking());
  EXPECT_FALSE(model->isAnimating());
  model->setShown(true);
  EXPECT_TRUE(model->isTicking());

  // Disconnected: the route and the tick stop.
  setStatus(MihomoStatus::disconnected);
  // The model is still shown here, so the disconnection alone has to stop the tick.
  EXPECT_FALSE(model->isTicking());
  EXPECT_FALSE(model->routeSignature().has_value());
  EXPECT_EQ(model->placeholder(), OutletMapPlaceholder::disconnected);
}

// Exits are remembered per node: Osaka must not inherit Tokyo's, and Tokyo's must survive the
// visit to Osaka.
TEST_F(OutletWorldMapModelTest, ReturningToANodeShowsItsExitsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10"), socks("Osaka", "198.51.100.11")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo", "Osaka"}}}})));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  const Node osaka = addNode(QStringLiteral("Osaka"), QStringLiteral("198.51.100.11"));
  services.setTraceIp(QStringLiteral("198.51.100.31"));
  select(tokyo);
  setStatus(MihomoStatus::connected);
  auto model = makeModel();
  // Sampling must also be over, so that no sample is under way when the trace answer and the
  // selection change below.
  ASSERT_TRUE(waitFor([&] { return model->egressPoints().size() == 1 && !model->isSampling(); }));
  EXPECT_EQ(model->egressPoints()[0].city, QStringLiteral("Seattle"));

  // No exit can be seen any more; Osaka has none, Tokyo keeps Seattle.
  services.setTraceIp(QString());
  select(osaka);
  // Being loaded does not say which node was loaded, so the city is checked with it.
  ASSERT_TRUE(waitFor([&] { return model->isLoaded() && model->nodePoint() && model->nodePoint()->city == "Osaka"; }));
  EXPECT_TRUE(model->egressPoints().isEmpty());
  select(tokyo);
  ASSERT_TRUE(waitFor([&] { return model->isLoaded() && model->nodePoint() && model->nodePoint()->city == "Tokyo"; }));
  // The trace still reports no address, so this point can only be the one kept from the first
  // visit.
  ASSERT_EQ(model->egressPoints().size(), 1);
  EXPECT_EQ(model->egressPoints()[0].city, QStringLiteral("Seattle"));
}

TEST_F(OutletWorldMapModelTest, GroupMemberInUseIsFoundAndRememberedForThePreflight) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10"), socks("Osaka", "198.51.100.11")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"grp"}}},
                                    {{"name", "grp"}, {"type", "url-test"}, {"proxies", {"Tokyo", "Osaka"}}}}),
                {{"groupNow", {{"grp", "Osaka"}}}}));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  const Node osaka = addNode(QStringLiteral("Osaka"), QStringLiteral("198.51.100.11"));
  NodeGroup group;
  group.id = 7;
  group.name = QStringLiteral("Japan");
  group.nodeIds = {tokyo.id, osaka.id};
  groups = {group};
  // The core names members while the selection holds node ids; this map joins the two, so its
  // names must match those given to startCore.
  activeProxyNodeIdsProvider(*container).setValue({{QStringLiteral("Tokyo"), tokyo.id}, {QStringLiteral("Osaka"), osaka.id}});
  services.setTraceIp(QStringLiteral("198.51.100.11"));
  select(std::nullopt, DashboardNodeGroup{7, QStringLiteral("Japan"), group.nodeIds, {}});
  setStatus(MihomoStatus::connected);
  auto model = makeModel();
  ASSERT_TRUE(waitFor([&] { return labels(*model) == QList<L>{L::source, L::exit}; }));
  EXPECT_EQ(model->legend()[1].city, QStringLiteral("Osaka"));
  EXPECT_EQ(model->egressIdentity(), OutletWorldMapModel::nodeEgressIdentity(osaka));
  Box *settings = store->openBox(box_names::settings);
  // The key ends in the group's id, here 7, and the value is the link of the member in use.
  const QString key = QStringLiteral("group_preflight_last_link_7");
  EXPECT_EQ(settings->get(key), OrderedJson(osaka.link.utf8().toStdString()));

  // An unchanged member writes nothing.
  settings->put(key, "untouched");
  model->tick();
  // Leaves asynchronous work 200 ms in which an unwanted write could appear.
  QTest::qWait(200);
  EXPECT_EQ(settings->get(key), OrderedJson("untouched"));

  // The core moves to Tokyo: found on the next tick, its link stored once.
  core->request("PUT", "/proxies/grp", R"({"name":"Tokyo"})");
  services.setTraceIp(QStringLiteral("198.51.100.10"));
  model->tick();
  ASSERT_TRUE(waitFor([&] { return model->nodePoint() && model->nodePoint()->city == "Tokyo"; }));
  EXPECT_EQ(settings->get(key), OrderedJson(tokyo.link.utf8().toStdString()));
}

// With load balancing no single member carries the traffic, so the legend goes from the source
// straight to the exit, without a relay.
TEST_F(OutletWorldMapModelTest, LoadBalancedGroupListsRecentExitsWithoutANodeEntry) {
  // In each chain the node comes first and the top group last. The start times, 10:00:01 for Tokyo
  // and 10:00:09 for Osaka, make Osaka's connection the newer one.
  OrderedJson connections = json::parse(std::string(R"({"downloadTotal": 0, "uploadTotal": 0, "connections": [
      {"id": "1", "chains": ["Tokyo", "lb", "Proxy"], "start": "2026-01-01T10:00:01Z"},
      {"id": "2", "chains": ["Osaka", "lb", "Proxy"], "start": "2026-01-01T10:00:09Z"}]})"));
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10"), socks("Osaka", "198.51.100.11")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"lb"}}},
                                    {{"name", "lb"}, {"type", "load-balance"}, {"proxies", {"Tokyo", "Osaka"}}}}),
                {{"responses", {{"GET /connections", {{"status", 200}, {"body", connections}}}}}}));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  const Node osaka = addNode(QStringLiteral("Osaka"), QStringLiteral("198.51.100.11"));
  NodeGroup group;
  group.id = 8;
  group.name = QStringLiteral("Balanced");
  group.strategy = NodeGroupStrategy::loadBalance;
  group.nodeIds = {tokyo.id, osaka.id};
  groups = {group};
  activeProxyNodeIdsProvider(*container).setValue({{QStringLiteral("Tokyo"), tokyo.id}, {QStringLiteral("Osaka"), osaka.id}});
  // This address belongs to neither member, so the exit cannot be confused with a node.
  services.setTraceIp(QStringLiteral("198.51.100.30"));
  select(std::nullopt, DashboardNodeGroup{8, QStringLiteral("Balanced"), group.nodeIds, {}});
  setStatus(MihomoStatus::connected);
  auto model = makeModel();
  ASSERT_TRUE(waitFor([&] { return labels(*model) == QList<L>{L::source, L::recentExit}; }));
  // The newest connection went through Osaka: the recent node, off the route.
  ASSERT_TRUE(model->nodePoint().has_value());
  EXPECT_EQ(model->nodePoint()->city, QStringLiteral("Osaka"));
  // The identity names the group and not the recent node, so it stays the same when a later
  // connection takes another member.
  EXPECT_EQ(model->egressIdentity(), QStringLiteral("group:8"));
  const RouteMapInput input = model->routeInput();
  EXPECT_TRUE(input.loadBalance);
}

// The walk starts at "Proxy" and ends at the first entry without "now": Proxy, outer, inner,
// Tokyo.
TEST(OutletWorldMapLeaf, FollowsNowUntilALeafAndRefusesLoops) {
  const OrderedJson proxies = json::parse(std::string(R"({
    "Proxy": {"now": "outer"}, "outer": {"now": "inner"}, "inner": {"now": "Tokyo"}, "Tokyo": {"type": "Socks5"},
    "LoopA": {"now": "LoopB"}, "LoopB": {"now": "LoopA"}})"));
  EXPECT_EQ(OutletWorldMapModel::activeLeaf(proxies), QStringLiteral("Tokyo"));
  OrderedJson loop = proxies;
  // Only the start is redirected. Following LoopA, LoopB, LoopA would not end, so the result must
  // be empty.
  loop["Proxy"]["now"] = "LoopA";
  EXPECT_FALSE(OutletWorldMapModel::activeLeaf(loop).has_value());
  // A "Proxy" that points nowhere is not a leaf itself; it gives no value, just like a missing
  // one.
  EXPECT_FALSE(OutletWorldMapModel::activeLeaf(json::parse(std::string(R"({"Proxy": {}})"))).has_value());
  EXPECT_FALSE(OutletWorldMapModel::activeLeaf(OrderedJson::object()).has_value());
  // Without an id, that is with id 0, the identity falls back to the name and the member ids.
  EXPECT_EQ(OutletWorldMapModel::groupEgressIdentity(DashboardNodeGroup{0, QStringLiteral("g"), {3, 4}, {}}),
            QStringLiteral("group:g:3,4"));
}

} // namespace
