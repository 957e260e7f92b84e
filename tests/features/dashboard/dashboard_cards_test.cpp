#include "base/i18n/desktop_locale_scope.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/outlet_world_map_model.h"
#include "features/dashboard/providers/speed_test_card_model.h"
#include "features/dashboard/widgets/outlet_world_map.h"
#include "features/dashboard/widgets/speed_test_card.h"
#include "shared/theme/app_theme.h"
#include "support/forward_proxy_standin.h"
#include "world_map_fixture.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmapCache>
#include <QToolButton>
#include <QVBoxLayout>

using namespace zarv;
using namespace zarv::test;
using Service = PublicServicesStandin::SpeedService;
using Step = PublicServicesStandin::SpeedStep;

namespace {

// The two cards side by side, as the home page's slots hold them.
class DashboardCardsTest : public WorldMapFixture {
protected:
  // The page owns the three widgets through Qt's parent links, so the raw pointers are valid as
  // long as page is. The page is shown here because the map ticks only while it is visible.
  void build() {
    page = std::make_unique<QWidget>();
    page->setObjectName(QStringLiteral("home-cards"));
    auto *row = new QHBoxLayout(page.get());
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    map = new OutletWorldMap(*container, page.get());
    // The stretch factors 3 and 2 split the 936 pixels left of 980 after two margins of 16 and a
    // gap of 12, about 562 to 374, unless a minimum width claims more.
    row->addWidget(map, 3);
    auto *column = new QVBoxLayout();
    card = new SpeedTestCard(*container, page.get());
    compact = new SpeedTestCard(*container, page.get(), true);
    column->addWidget(card, 1);
    column->addWidget(compact);
    column->addStretch();
    row->addLayout(column, 2);
    page->resize(980, 360);
    page->show();
  }
  template <typename T> T *find(const char *name) const {
    return page->findChild<T *>(QString::fromLatin1(name));
  }

  // Members of a derived fixture are destroyed before those of its base, so the widgets go while
  // the base fixture's members still exist.
  std::unique_ptr<QWidget> page;
  OutletWorldMap *map = nullptr;
  SpeedTestCard *card = nullptr;
  SpeedTestCard *compact = nullptr;
};

TEST_F(DashboardCardsTest, DisconnectedCardsWaitForAConnection) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo"}}}})));
  build();
  // Runs the event loop for a moment, so a late update that wrongly enabled something would have
  // landed before the checks.
  QTest::qWait(50);
  EXPECT_EQ(map->legendText(), QStringLiteral("Connect to show node cities"));
  // Ticking needs both a connection and a visible page: here the page is visible without a
  // connection, below the connection comes, and then the page goes.
  EXPECT_FALSE(map->model().isTicking());
  auto *run = card->findChild<QToolButton *>(QStringLiteral("speed-test-run"));
  ASSERT_NE(run, nullptr);
  EXPECT_FALSE(run->isEnabled());
  EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("speed-test-status"))->text(), QStringLiteral("Latency  \u2014"));
  EXPECT_EQ(compact->findChild<QLabel *>(QStringLiteral("speed-test-compact-text"))->text(),
            QStringLiteral("Outlet speed test"));
  EXPECT_EQ(card->findChild<SpeedTestMetric *>(QStringLiteral("speed-test-download"))->valueText(),
            QStringLiteral("\u2014"));

  // Hidden with its page, the map's timers stop.
  setStatus(MihomoStatus::connected);
  EXPECT_TRUE(map->model().isTicking());
  page->hide();
  EXPECT_FALSE(map->model().isTicking());
}

// The land is drawn on a worker once per size and kept: a map that grows or
// shrinks shows it at its new size, as a map built at that size does, never
// the picture kept for another size; a map gone before its land was drawn
// is left alone.
TEST_F(DashboardCardsTest, AResizedMapDrawsItsLandAtTheNewSize) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo"}}}})));
  // A grab paints the map, and the land arrives later from the worker, so the grab is repeated
  // until landDrawn() agrees or the time runs out. It is asked right after each grab, so the image
  // returned is the last one taken.
  const auto withLand = [](OutletWorldMap &map) {
    QImage image;
    const bool drawn = QTest::qWaitFor(
        [&] {
          image = map.grab().toImage();
          return map.landDrawn();
        },
        kEventWaitMs);
    EXPECT_TRUE(drawn);
    return image;
  };
  // Uses one map for both sizes, so the second picture comes from a map that already had land.
  // With first equal to then, it is simply a map built at that size, the reference for the others.
  const auto drawn = [this, &withLand](QSize first, QSize then) {
    OutletWorldMap map(*container);
    map.resize(first);
    const QImage before = withLand(map);
    map.resize(then);
    return std::pair{before, withLand(map)};
  };
  const QSize small(420, 240);
  const QSize large(700, 380);
  // The pixmap cache is shared by the whole process. Land kept by an earlier map would make the
  // landDrawn() check in the next block fail.
  QPixmapCache::clear();
  {
    // The grab asks for the land and the map dies at the end of the block. The event loop next
    // runs in the draws below, where a result still on its way would arrive with its map gone.
    auto gone = std::make_unique<OutletWorldMap>(*container);
    gone->resize(large);
    gone->grab();
    EXPECT_FALSE(gone->landDrawn());
  }
  const QImage builtLarge = drawn(large, large).second;
  const QImage builtSmall = drawn(small, small).second;
  // Emptied again so that the small map below starts without the pictures the reference maps left
  // behind.
  QPixmapCache::clear();
  const auto [smallFirst, grown] = drawn(small, large);
  // Compares whole images pixel by pixel, so land stretched from another size would not pass.
  EXPECT_EQ(smallFirst, builtSmall);
  EXPECT_EQ(grown, builtLarge);
  const auto [largeAgain, shrunk] = drawn(large, small);
  EXPECT_EQ(largeAgain, builtLarge);
  EXPECT_EQ(shrunk, builtSmall);

  // And the land is there: the map's lower part holds the coasts' many shades,
  // not just the card's fill.
  QSet<QRgb> shades;
  // Samples every second pixel. At 700 by 380, y runs from 126 to 358 and x from 20 to 678, which
  // leaves the outer edge out of the count.
  for (int y = large.height() / 3; y < large.height() - 20; y += 2) {
    for (int x = 20; x < large.width() - 20; x += 2) {
      shades.insert(builtLarge.pixel(x, y));
    }
  }
  EXPECT_GT(shades.size(), 8);
}

TEST_F(DashboardCardsTest, ConnectedCardsShowTheRouteAndAFinishedTest) {
  ASSERT_NO_FATAL_FAILURE(
      startCore(OrderedJson::array({socks("Tokyo", "198.51.100.10"), socks("HK", "198.51.100.12")}),
                OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"Tokyo"}}}})));
  const Node tokyo = addNode(QStringLiteral("Tokyo"), QStringLiteral("198.51.100.10"));
  const Node hongKong = addNode(QStringLiteral("HK"), QStringLiteral("198.51.100.12"));
  DashboardSelection selection;
  selection.node = tokyo;
  selection.frontProxyNode = hongKong;
  selection.nodes = nodesProvider(*container).view();
  // Set before build(), so the widgets find the whole route, front proxy and node, when they are
  // made.
  dashboardSelectionProvider(*container).setValue(selection);
  ForwardProxyStandin speedProxy;
  services.setTraceIp(QStringLiteral("198.51.100.30"));
  // A web page in place of the download makes the first service fail. The run is still expected to
  // end without an error, so another service has to complete it.
  PublicServicesStandin::SpeedAnswer page404;
  page404.contentType = "text/html";
  services.setSpeed(Service::cloudflare, Step::download, page404);
  setStatus(MihomoStatus::connected);
  build();

  // Two exits: Los Angeles, then Seattle.
  ASSERT_TRUE(waitFor([&] { return map->model().egressPoints().size() == 1 && !map->model().isSampling(); }));
  services.setTraceIp(QStringLiteral("198.51.100.31"));
  // Ticks by hand instead of waiting for the timer; five are enough to start another sample.
  for (int i = 0; i < 5; ++i) {
    map->model().tick();
  }
  // The first exit stays in the list beside the new one, while the legend names just the latest.
  ASSERT_TRUE(waitFor([&] { return map->model().egressPoints().size() == 2 && !map->model().isSampling(); }));
  EXPECT_EQ(map->legendText(), QStringLiteral("Source: Shanghai  \u2192  Front: Hong Kong  \u2192  Relay: Tokyo  "
                                              "\u2192  Recent exit: Seattle"));

  // The speed test runs through the listener; the first service fails.
  speedTestProxyPortProvider(*container).setValue(int(speedProxy.port()));
  auto *run = card->findChild<QToolButton *>(QStringLiteral("speed-test-run"));
  ASSERT_TRUE(run->isEnabled());
  QTest::mouseClick(run, Qt::LeftButton);
  // Checked without running the event loop in between: the click itself has to disable the button,
  // so a second click cannot start another run.
  EXPECT_FALSE(run->isEnabled());
  ASSERT_TRUE(waitFor([&] { return !card->model().isRunning(); }));
  EXPECT_FALSE(card->model().hasError());
  // The measured speed differs from run to run, so the expected text is formatted from the model's
  // own result.
  const QString down = SpeedTestCardModel::formatMbps(card->model().result()->downloadMbps);
  EXPECT_EQ(card->findChild<SpeedTestMetric *>(QStringLiteral("speed-test-download"))->valueText(), down);
  EXPECT_TRUE(card->findChild<QLabel *>(QStringLiteral("speed-test-status"))->text().startsWith(QStringLiteral("Latency  ")));
  EXPECT_TRUE(card->findChild<QLabel *>(QStringLiteral("speed-test-title"))->styleSheet().isEmpty());
  // The compact card has its own state.
  EXPECT_EQ(compact->findChild<QLabel *>(QStringLiteral("speed-test-compact-text"))->text(),
            QStringLiteral("Outlet speed test"));

  // Without this variable the test ends here. What follows writes pictures and checks nothing.
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    return;
  }
  // Pictures for a look by eye, in the colours of the application window.
  waitForTask(compact->model().runNow());
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  page->setPalette(AppTheme::dark().palette());
  page->setAutoFillBackground(true);
  // Jumps both animations to their end, so that no picture catches them halfway.
  map->model().finishReveal();
  card->gauge()->finishAnimation();
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    DesktopLocaleScope::set(page.get(), code);
    page->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    // sendEvent() delivers at once and does not take the event over, so one event on the stack
    // serves all three widgets.
    QEvent change(QEvent::LanguageChange);
    for (QWidget *widget : {static_cast<QWidget *>(map), static_cast<QWidget *>(card), static_cast<QWidget *>(compact)}) {
      QApplication::sendEvent(widget, &change);
    }
    // Gives layout and repainting time to follow the language and direction; the gauge is then
    // finished again in case the change set it moving.
    QTest::qWait(120);
    card->gauge()->finishAnimation();
    page->grab().save(folder + QStringLiteral("/dashboard-cards-") + code + QStringLiteral(".png"));
  }
}

} // namespace
