#include "features/dashboard/providers/speed_test_card_model.h"
#include "support/forward_proxy_standin.h"
#include "world_map_fixture.h"

using namespace zarv;
using namespace zarv::test;
using Service = PublicServicesStandin::SpeedService;
using Step = PublicServicesStandin::SpeedStep;

namespace {

using SpeedTestCardModelTest = WorldMapFixture;

TEST(SpeedTestCardFormat, RatesAndGaugeScales) {
  // Missing, zero and negative rates show a dash, but 0.04 is a real rate and shows as 0.0. From
  // 100 on the decimal is dropped.
  const std::vector<std::pair<std::optional<double>, const char *>> rates{
      {std::nullopt, "\u2014"}, {0.0, "\u2014"},        {-3.0, "\u2014"},      {0.04, "0.0 Mbps"},
      {42.5, "42.5 Mbps"},      {99.94, "99.9 Mbps"}, {100.0, "100 Mbps"}, {312.4, "312 Mbps"}};
  for (const auto &[rate, text] : rates) {
    EXPECT_EQ(SpeedTestCardModel::formatMbps(rate), QString::fromUtf8(text)) << rate.value_or(-99);
  }
  // The scale is the first step that is not below the value: 10 still fits 10, while 10.5 needs
  // 50. Zero also gets 10, so dividing by the scale always works for it.
  const std::vector<std::pair<double, double>> scales{{0, 10},     {10, 10},   {10.5, 50},  {42.5, 50},
                                                      {100, 100},  {250, 300}, {312, 500}, {600, 1000}};
  for (const auto &[value, scale] : scales) {
    EXPECT_EQ(SpeedTestCardModel::gaugeScale(value), scale) << value;
  }
  EXPECT_DOUBLE_EQ(42.5 / SpeedTestCardModel::gaugeScale(42.5), 0.85);
}

TEST_F(SpeedTestCardModelTest, OneRunAtATimeThroughTheListenerWithTheSecondServicesFigures) {
  ForwardProxyStandin proxy;
  speedTestProxyPortProvider(*container).setValue(int(proxy.port()));
  PublicServicesStandin::SpeedAnswer page;
  page.contentType = "text/html";
  // A web page in place of the download makes the first service fail, so the figures must come
  // from the second.
  services.setSpeed(Service::cloudflare, Step::download, page);
  SpeedTestCardModel model(*container);
  EXPECT_FALSE(model.canRun()); // not connected
  EXPECT_EQ(model.phaseLabel(), SpeedTestCardModel::PhaseLabel::download);
  setStatus(MihomoStatus::connected);
  EXPECT_TRUE(model.canRun());

  model.run();
  // The second call must be ignored while the first run is going; the single latency request
  // counted below shows that it was.
  model.run();
  EXPECT_TRUE(model.isRunning());
  EXPECT_FALSE(model.canRun());
  EXPECT_EQ(model.phaseLabel(), SpeedTestCardModel::PhaseLabel::preparing);
  ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
  EXPECT_EQ(services.count("/cf/__down?bytes=0"), 1);
  ASSERT_TRUE(model.result().has_value());
  EXPECT_FALSE(model.hasError());
  EXPECT_GT(model.result()->downloadMbps, 0);
  EXPECT_EQ(model.progress()->phase, SpeedTestPhase::done);
  EXPECT_EQ(model.gaugeValue(), model.result()->downloadMbps);
  EXPECT_EQ(services.count("/ls/backend/garbage.php"), 1);
  EXPECT_TRUE(model.canRun());
}

TEST_F(SpeedTestCardModelTest, EveryFailureShowsTheSameErrorAndKeepsTheLastProgress) {
  setStatus(MihomoStatus::connected);
  SpeedTestCardModel model(*container);
  // No listener published.
  waitForTask(model.runNow());
  EXPECT_TRUE(model.hasError());
  EXPECT_FALSE(model.isRunning());

  // A listener that refuses.
  speedTestProxyPortProvider(*container).setValue(int(freeLocalPort()));
  // Nothing listens on this port. The services must see no request, which shows that the run does
  // not go around the listener.
  waitForTask(model.runNow());
  EXPECT_TRUE(model.hasError());
  EXPECT_FALSE(model.result().has_value());
  EXPECT_TRUE(services.requests().isEmpty());

  // Both services refuse the upload: the last progress stays.
  ForwardProxyStandin proxy;
  speedTestProxyPortProvider(*container).setValue(int(proxy.port()));
  PublicServicesStandin::SpeedAnswer refused;
  refused.status = 403;
  refused.bytes = 0;
  // Both must refuse, since one working service would be enough for a result.
  services.setSpeed(Service::cloudflare, Step::upload, refused);
  services.setSpeed(Service::libreSpeed, Step::upload, refused);
  waitForTask(model.runNow());
  EXPECT_TRUE(model.hasError());
  ASSERT_TRUE(model.progress().has_value());
  EXPECT_EQ(model.progress()->phase, SpeedTestPhase::upload);
  // The download was finished before the upload was refused, so its figure is still there.
  EXPECT_GT(model.progress()->downloadMbps, 0);
  EXPECT_EQ(model.phaseLabel(), SpeedTestCardModel::PhaseLabel::upload);

  // A new run clears the error.
  services.setSpeed(Service::libreSpeed, Step::upload, PublicServicesStandin::SpeedAnswer{0 + 200, "text/plain", 0});
  // Cloudflare still refuses the upload, so this run succeeds through the second service.
  waitForTask(model.runNow());
  EXPECT_FALSE(model.hasError());
  EXPECT_TRUE(model.result().has_value());
}

} // namespace
