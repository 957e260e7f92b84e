// What the home page derives for its cards: the hero button's state machine,
// the subscription progress texts, the current-outlet texts, the statistics
// figures, the chart texts, the map-area geometry and the language options.

#include "features/nodes/models/node_name.h"
#include "base/i18n/app_i18n.h"
#include "features/home/providers/home_view_model.h"
#include "features/node_groups/models/node_group.h"

#include "base/text/bounded_text.h"

#include <gtest/gtest.h>

namespace zarv {
namespace {

// The text functions under test take their language as an argument, so one test can check English
// and Chinese side by side without switching an application setting.
const QString en = QStringLiteral("en");
const QString zh = QStringLiteral("zh");

// Walks a table of statuses through heroButtonState. Each row is one combination of status and
// running check with the button it must give, so a new status needs its own row here.
TEST(HeroButton, EveryStateLabelsAndDrivesTheButton) {
  struct Case {
    // An empty optional means no status is known yet. It must give the same button as disconnected
    // and error: a plain, pressable Connect.
    std::optional<MihomoStatus> status;
    bool checking;
    const char *label;
    HeroAction action;
    bool busy;
    // True in the two connected rows, with and without a check, and false elsewhere. Recovering
    // also leads to a press, but its Reconnect is not styled as a danger.
    bool danger;
  };
  const Case cases[] = {
      {std::nullopt, false, "Connect", HeroAction::connect, false, false},
      {MihomoStatus::disconnected, false, "Connect", HeroAction::connect, false, false},
      {MihomoStatus::error, false, "Connect", HeroAction::connect, false, false},
      {MihomoStatus::connecting, false, "Connecting", HeroAction::none, true, false},
      {MihomoStatus::connected, false, "Disconnect", HeroAction::disconnect, false, true},
      {MihomoStatus::recovering, false, "Reconnect", HeroAction::reconnect, false, false},
      {MihomoStatus::disconnecting, false, "Disconnecting", HeroAction::none, true, false},
      // A node-group check wins over every status; red stays while connected.
      {MihomoStatus::disconnected, true, "Checking", HeroAction::none, true, false},
      {MihomoStatus::connected, true, "Checking", HeroAction::none, true, true},
      {MihomoStatus::recovering, true, "Checking", HeroAction::none, true, false},
  };
  for (const Case &c : cases) {
    const HeroButtonState state = heroButtonState(c.status, c.checking, en);
    const std::string name = std::string(c.label) + (c.checking ? " (checking)" : "");
    EXPECT_EQ(state.label, QString::fromLatin1(c.label)) << name;
    EXPECT_EQ(state.action, c.action) << name;
    // The table has no column for enabled() because it must follow from the action. The rows with
    // HeroAction::none (connecting, disconnecting and those being checked) are therefore also the
    // rows that cannot be pressed.
    EXPECT_EQ(state.enabled(), c.action != HeroAction::none) << name;
    EXPECT_EQ(state.busy, c.busy) << name;
    EXPECT_EQ(state.danger, c.danger) << name;
  }
  EXPECT_EQ(heroButtonState(MihomoStatus::disconnected, false, zh).label, QStringLiteral("一键连接"));
  EXPECT_EQ(heroButtonState(MihomoStatus::connected, false, zh).label, QStringLiteral("断开连接"));
}

// Checks the subscription progress in three steps: its label alone, the card that takes that label
// over, and the buttons of the single subscriptions, which depend on which id is running.
TEST(HeroCard, SubscriptionProgressTurnsTheCardIntoCancel) {
  using Phase = SubscriptionConnectionPhase;
  struct Case {
    Phase phase;
    int completed;
    int total;
    const char *label;
    bool cancel;
  };
  // Waiting and updating show no counts, while testing and connecting append completed/total, so 3
  // of 12 reads "Testing 3/12". Idle and failed are not running phases: failed reads "Connect"
  // even though it still carries 2 of 3.
  const Case cases[] = {
      {Phase::waiting, 0, 0, "Waiting", true},      {Phase::updating, 0, 0, "Updating", true},
      {Phase::testing, 3, 12, "Testing 3/12", true}, {Phase::connecting, 1, 4, "Connecting 1/4", true},
      {Phase::idle, 0, 0, "Connect", false},         {Phase::failed, 2, 3, "Connect", false},
  };
  for (const Case &c : cases) {
    SubscriptionConnectionProgress progress;
    progress.subscriptionId = 7;
    progress.phase = c.phase;
    progress.completed = c.completed;
    progress.total = c.total;
    EXPECT_EQ(subscriptionConnectionLabel(progress, en), QString::fromLatin1(c.label));
    // The status stays connected in all rows on purpose. When the card is not in cancel mode, its
    // button must read "Disconnect", which proves that it comes from the status and not from the
    // progress label, which reads "Connect" for idle and failed.
    const HeroCardState card = heroCardState(MihomoStatus::connected, false, progress, en);
    EXPECT_EQ(card.cancel, c.cancel) << c.label;
    if (c.cancel) {
      EXPECT_EQ(card.cancelText, QString::fromLatin1(c.label) + QStringLiteral(" · Cancel"));
      EXPECT_EQ(card.progressLabel, QString::fromLatin1(c.label));
    } else {
      EXPECT_EQ(card.button.label, QStringLiteral("Disconnect")) << "the normal button again";
    }
  }
  // Aggregate order: subscription id, phase, completed, total, then an optional text that is empty
  // here and "x" in the failed value below. Reordering the struct's fields would silently change
  // what these initialisers mean.
  SubscriptionConnectionProgress testing{7, Phase::testing, 3, 12, std::nullopt};
  EXPECT_EQ(subscriptionConnectionLabel(testing, zh), QStringLiteral("检测 3/12"));

  // The per-subscription buttons: the running one shows its progress, every
  // one is disabled while any runs.
  const SubscriptionConnectButtonState own = subscriptionConnectButtonState(7, true, testing, en);
  EXPECT_TRUE(own.running);
  EXPECT_FALSE(own.pressable);
  EXPECT_EQ(own.label, QStringLiteral("Testing 3/12"));
  // Id 8 is not the running subscription 7. It keeps its ordinary label instead of borrowing the
  // progress, yet cannot be pressed, so a second connection cannot be started from it.
  const SubscriptionConnectButtonState other = subscriptionConnectButtonState(8, true, testing, en);
  EXPECT_FALSE(other.running);
  EXPECT_FALSE(other.pressable);
  EXPECT_EQ(other.label, QStringLiteral("Connect subscription"));
  const SubscriptionConnectionProgress failed{7, Phase::failed, 0, 0, QStringLiteral("x")};
  // A failed phase no longer counts as running, so the other subscription becomes pressable again.
  // The next line passes false as the second argument, which blocks the button although nothing
  // runs.
  EXPECT_TRUE(subscriptionConnectButtonState(8, true, failed, en).pressable);
  EXPECT_FALSE(subscriptionConnectButtonState(8, false, failed, en).pressable) << "the owner's flag";
}

// The reason of the last failed connect stays under the Connect button until
// the next attempt; it is not shown beside any other button.
TEST(HeroCard, KeepsTheLastConnectFailureBesideConnectOnly) {
  // The part up to the first colon is the class name of the error. The card drops it and puts its
  // own "Connection failed: " in front of the rest.
  const QString reason = QStringLiteral("Bad state: The proxy core was not found");
  // A default progress has to count as not running. If it did not, the card would be in cancel
  // mode and the rows that expect a failure text would find none.
  const SubscriptionConnectionProgress idle;
  struct Case {
    std::optional<MihomoStatus> status;
    bool checking;
    bool shown;
  };
  // The failure is expected exactly where the hero button offers Connect: no status, disconnected
  // or error. The last row has the same status as the first, but a running check turns the button
  // into "Checking" and so hides the text.
  const Case cases[] = {
      {MihomoStatus::disconnected, false, true}, {MihomoStatus::error, false, true}, {std::nullopt, false, true},
      {MihomoStatus::connecting, false, false},  {MihomoStatus::connected, false, false},
      {MihomoStatus::recovering, false, false},  {MihomoStatus::disconnected, true, false},
  };
  for (const Case &c : cases) {
    const HeroCardState card = heroCardState(c.status, c.checking, idle, en, reason);
    EXPECT_EQ(card.failure.has_value(), c.shown) << (c.status ? mihomoStatusName(*c.status).toStdString() : "none");
    if (c.shown) {
      // The kept failure, read without its class name.
      EXPECT_EQ(*card.failure, QStringLiteral("Connection failed: The proxy core was not found"));
    }
  }
  EXPECT_EQ(heroCardState(MihomoStatus::error, false, idle, zh, reason).failure,
            QStringLiteral("连接失败：The proxy core was not found"));
  // A kept refusal reads in the language the card is shown in, not the one it was made in.
  const QString kept = QStringLiteral("FormatException: Select a node or node group first / 请先选择节点或节点组");
  // The kept text holds both languages, split by " / ". Chinese takes the part after the slash and
  // English the part before it. "FormatException: " is dropped in both cases.
  EXPECT_EQ(heroCardState(std::nullopt, false, idle, zh, kept).failure, QStringLiteral("连接失败：请先选择节点或节点组"));
  EXPECT_EQ(heroCardState(std::nullopt, false, idle, en, kept).failure,
            QStringLiteral("Connection failed: Select a node or node group first"));
  // The button offers Connect here, but without a kept reason there is nothing to explain, so the
  // card must not show an empty failure line.
  EXPECT_FALSE(heroCardState(MihomoStatus::disconnected, false, idle, en, std::nullopt).failure);
  // While a subscription connection runs, its progress is what the card says.
  const SubscriptionConnectionProgress testing{7, SubscriptionConnectionPhase::testing, 3, 12, std::nullopt};
  // With the idle progress the same status and reason do show the failure. The running test alone
  // makes the difference.
  EXPECT_FALSE(heroCardState(MihomoStatus::disconnected, false, testing, en, reason).failure);
}

// Goes through the outlet card's states: nothing chosen, a node with a front proxy, a policy name
// that needs cutting or cleaning, and a group. The width and height rules of the card follow at
// the end.
TEST(CurrentOutlet, TextsForNothingANodeAGroupAndAFrontProxy) {
  DashboardVm nothing;
  CurrentOutletTexts texts = currentOutletTexts(nothing, en);
  EXPECT_EQ(texts.title, QStringLiteral("Current outlet"));
  // The fields are caption, title, subtitle, country code and the group flag. With nothing chosen
  // the title and subtitle are hints, and the empty country code leaves the row without a country.
  EXPECT_EQ(texts.exit, (OutletRowTexts{QStringLiteral("Exit node"), QStringLiteral("No node selected"),
                                        QStringLiteral("Select a node or node group"), QString(), false}));
  EXPECT_FALSE(texts.frontProxy);
  // A view model that names no policy still gets a readable text here, not an empty one.
  EXPECT_EQ(texts.policyName, QStringLiteral("Default proxy"));
  EXPECT_FALSE(texts.subscriptionHighlighted);

  DashboardVm node;
  node.outletName = QStringLiteral("Tokyo");
  node.outletDetail = QStringLiteral("203.0.113.5");
  node.outletLabel = QStringLiteral("Trojan");
  node.countryCode = QStringLiteral("JP");
  node.policyName = QStringLiteral("Smart");
  node.subscriptionName = QStringLiteral("Provider");
  Node front;
  front.name = QStringLiteral("Entry");
  front.server = QStringLiteral("198.51.100.1");
  front.protocol = NodeProtocol::socks5;
  front.country = QStringLiteral("DE");
  node.frontProxyNode = front;
  texts = currentOutletTexts(node, en);
  EXPECT_EQ(texts.title, QStringLiteral("Current outlet · Provider"));
  EXPECT_TRUE(texts.subscriptionHighlighted);
  EXPECT_TRUE(texts.frontProxyHighlighted);
  ASSERT_TRUE(texts.frontProxy);
  EXPECT_EQ(texts.frontProxy->caption, QStringLiteral("Front proxy"));
  // The front proxy arrives as a whole Node, so its subtitle is put together from the protocol and
  // server, whereas the exit row uses the texts already prepared in the view model.
  EXPECT_EQ(texts.frontProxy->subtitle, label(NodeProtocol::socks5) + QStringLiteral(" · 198.51.100.1"));
  EXPECT_EQ(texts.frontProxy->countryCode, QStringLiteral("DE"));
  // Names are shown as isolated runs: their direction cannot spill over.
  EXPECT_EQ(texts.frontProxy->title, isolatedName(QStringLiteral("Entry")));
  EXPECT_EQ(texts.exit, (OutletRowTexts{QStringLiteral("Exit node"), isolatedName(QStringLiteral("Tokyo")),
                                        QStringLiteral("Trojan · 203.0.113.5"), QStringLiteral("JP"), false}));
  EXPECT_EQ(texts.policyName, QStringLiteral("Smart"));
  // The card measures the name: a stored one of any length is cut first,
  // and loses its direction controls.
  DashboardVm huge = node;
  huge.policyName = QString(50 * 1000 * 1000, QLatin1Char('P'));
  // One character more than the prefix is allowed, for the "…" that marks the cut.
  EXPECT_LE(currentOutletTexts(huge, en).policyName.size(), kDisplayPrefixLength + 1);
  huge.policyName = QStringLiteral("Evil") + QChar(0x202E) + QStringLiteral("gnp");
  // U+202E is the right-to-left override. Left in, it would make the stored "gnp" read as "png" on
  // screen. Once it is removed, the letters appear in the order in which they are stored.
  EXPECT_EQ(currentOutletTexts(huge, en).policyName, QStringLiteral("Evilgnp"));

  DashboardVm group;
  // The group lists six ids while outletDetail below says 5, and the card must show 5: the count
  // comes from the detail, not from the length of the list.
  group.group = DashboardNodeGroup{3, QStringLiteral("Asia"), {1, 2, 3, 4, 5, 6}, nodeGroupStrategyLabel(NodeGroupStrategy::fallback)};
  group.outletName = QStringLiteral("Asia");
  group.outletDetail = QStringLiteral("5");
  group.outletLabel = group.group->strategyLabel;
  texts = currentOutletTexts(group, en);
  EXPECT_EQ(texts.exit.caption, QStringLiteral("Exit group"));
  EXPECT_EQ(texts.exit.title, isolatedName(QStringLiteral("Asia")));
  EXPECT_EQ(texts.exit.subtitle, QStringLiteral("Fallback · 5 nodes")) << "in the interface language";
  EXPECT_TRUE(texts.exit.isGroup);
  // The view model is unchanged since the English check, strategy label included. The strategy
  // name must therefore be translated when the texts are built, not when the view model is filled.
  EXPECT_EQ(currentOutletTexts(group, zh).exit.subtitle, QStringLiteral("主备切换 · 5 个节点"));

  // Four sevenths of the card less its frame against 660 scaled pixels.
  EXPECT_TRUE(outletButtonsCompact(1188, 1.0));
  // The switch lies between 1188 and 1189. A frame of 34 taken off first fits both: (1189 - 34) *
  // 4 / 7 is exactly 660 and no longer compact, while 1188 gives about 659.4.
  EXPECT_FALSE(outletButtonsCompact(1189, 1.0));
  // At scale 1.25 the limit grows to 825. Four sevenths of 1400 is 800 even before the frame is
  // taken off, so this wider card is compact although 1189 at scale 1.0 is not.
  EXPECT_TRUE(outletButtonsCompact(1400, 1.25));
  EXPECT_EQ(currentNodeCardHeight(1.0), 104);
  // The height does not grow in proportion, as 104 * 1.3 would be 135.2. Both figures fit a fixed
  // 24 plus 80 times the scale: 24 + 80 = 104 and 24 + 104 = 128.
  EXPECT_EQ(currentNodeCardHeight(1.3), 128);
}

TEST(StatTiles, FiguresUnitsAndLatencyColours) {
  struct Rate {
    std::int64_t bytes;
    const char *value;
    const char *unit;
  };
  // Steps are of 1024, with whole bytes and one decimal from KB up. The unit is chosen before
  // rounding: 1048575 is one byte short of a megabyte, so it stays in KB and 1023.999 is rounded
  // to "1024.0".
  for (const Rate &r : {Rate{0, "0", "B/s"}, Rate{1023, "1023", "B/s"}, Rate{1024, "1.0", "KB/s"},
                        Rate{1048575, "1024.0", "KB/s"}, Rate{1572864, "1.5", "MB/s"}}) {
    EXPECT_EQ(rateValue(r.bytes), (StatValue{QString::fromLatin1(r.value), QString::fromLatin1(r.unit)})) << r.bytes;
  }
  EXPECT_EQ(gbValue(0), QStringLiteral("0"));
  // A gigabyte is 1073741824 bytes here, and the figure is rounded to the nearest whole one: 1.6
  // becomes 2 and 1.4 becomes 1.
  EXPECT_EQ(gbValue(static_cast<std::int64_t>(1.6 * 1073741824.0)), QStringLiteral("2"));
  EXPECT_EQ(gbValue(static_cast<std::int64_t>(1.4 * 1073741824.0)), QStringLiteral("1"));
  struct Tone {
    std::int64_t ms;
    LatencyTone tone;
  };
  // The rows sit on both sides of each limit: below 1 is muted, 1 to 99 good, 100 to 299 fair, and
  // 300 or more poor.
  for (const Tone &t : {Tone{-1, LatencyTone::muted}, Tone{0, LatencyTone::muted}, Tone{1, LatencyTone::good},
                        Tone{99, LatencyTone::good}, Tone{100, LatencyTone::fair}, Tone{299, LatencyTone::fair},
                        Tone{300, LatencyTone::poor}}) {
    EXPECT_EQ(latencyTone(t.ms), t.tone) << t.ms;
  }

  DashboardVm vm;
  vm.latencyMs = -1;
  // The first figure is upload and the second download, while the tiles show download first. 2048
  // must therefore turn up in tiles[2] as 2.0 KB/s and 1572864 in tiles[1] as 1.5 MB/s.
  vm.traffic = TrafficStats{2048, 1572864};
  vm.monthTotalBytes = 3LL * 1073741824;
  const QList<StatTile> tiles = statTiles(vm, en);
  // An assertion that stops the test, because the lines below index all four tiles.
  ASSERT_EQ(tiles.size(), 4);
  EXPECT_EQ(tiles[0].label, QStringLiteral("Latency"));
  // Without a measured latency the dash replaces the number, but the unit stays.
  EXPECT_EQ(tiles[0].value, (StatValue{QStringLiteral("\u2014"), QStringLiteral("ms")}));
  EXPECT_EQ(tiles[0].tone, LatencyTone::muted);
  EXPECT_EQ(tiles[1].label, QStringLiteral("Download"));
  EXPECT_EQ(tiles[1].value, (StatValue{QStringLiteral("1.5"), QStringLiteral("MB/s")}));
  EXPECT_EQ(tiles[2].label, QStringLiteral("Upload"));
  EXPECT_EQ(tiles[2].value, (StatValue{QStringLiteral("2.0"), QStringLiteral("KB/s")}));
  EXPECT_EQ(tiles[3].label, QStringLiteral("This month"));
  EXPECT_EQ(tiles[3].value, (StatValue{QStringLiteral("3"), QStringLiteral("GB")}));
  vm.latencyMs = 120;
  EXPECT_EQ(statTiles(vm, zh)[0].value.value, QStringLiteral("120"));
  EXPECT_EQ(statTiles(vm, zh)[0].label, QStringLiteral("延迟"));
  // The node's stored figure in every state, connecting too: the tile does
  // not blink to "—" while the connection comes up.
  struct Latency {
    MihomoStatus status;
    const char *value;
    LatencyTone tone;
  };
  for (const Latency &l : {Latency{MihomoStatus::disconnected, "120", LatencyTone::fair},
                           Latency{MihomoStatus::connecting, "120", LatencyTone::fair},
                           Latency{MihomoStatus::disconnecting, "120", LatencyTone::fair},
                           Latency{MihomoStatus::connected, "120", LatencyTone::fair},
                           Latency{MihomoStatus::recovering, "120", LatencyTone::fair}}) {
    vm.status = l.status;
    const StatTile tile = statTiles(vm, en)[0];
    EXPECT_EQ(tile.value.value, QString::fromUtf8(l.value)) << mihomoStatusName(l.status).toStdString();
    EXPECT_EQ(tile.tone, l.tone) << mihomoStatusName(l.status).toStdString();
  }
  // 1 ms is a figure; 0 (tested, failed) and untested are not, connecting too.
  vm.status = MihomoStatus::connecting;
  // The first element alone names the pair type, and the braces after it take their type from
  // there.
  for (const auto &[ms, value] : {std::pair<std::int64_t, const char *>{1, "1"}, {0, "\u2014"}, {-1, "\u2014"}}) {
    vm.latencyMs = ms;
    EXPECT_EQ(statTiles(vm, en)[0].value.value, QString::fromUtf8(value)) << ms;
  }
}

TEST(TrafficChart, TextsAndSpan) {
  // The peak and average come in as finished texts. The function places them in the tooltip and
  // does not work them out from the two series.
  const TrafficChartTexts empty = trafficChartTexts({}, {}, megabytesPerSecondText(0), megabytesPerSecondText(0), en);
  EXPECT_EQ(empty.compactValue, QStringLiteral("Direct 0.0  Proxy 0.0 MB/s"));
  EXPECT_EQ(empty.header, QStringLiteral("Live traffic (last 60 seconds)"));
  EXPECT_EQ(empty.tooltip, QStringLiteral("Peak 0.00 MB/s · Average 0.00 MB/s"));
  EXPECT_EQ(empty.compactTooltip,
            QStringLiteral("Live traffic (last 60 seconds) · Peak 0.00 MB/s · Average 0.00 MB/s"));
  EXPECT_EQ(trafficChartSpan({}, {}), 2);
  // The span is the length of the longer series, held between 2 and 60: two empty series give 2,
  // sixty samples give 60, and 3 beside 80 is cut back to 60.
  EXPECT_EQ(trafficChartSpan(QList<double>(60, 1.0), QList<double>(60, 0.0)), 60);
  EXPECT_EQ(trafficChartSpan(QList<double>(3, 1.0), QList<double>(80, 0.0)), 60);
  const TrafficChartTexts live =
      trafficChartTexts({0.5, 1.26}, {2.04}, megabytesPerSecondText(1.254), megabytesPerSecondText(0.5), en);
  // The compact text takes the last sample of each series with one decimal: 1.26 becomes 1.3 and
  // 2.04 becomes 2.0. The tooltip keeps two decimals, and its peak of 1.25 stays below the 2.04 in
  // the series because it was passed in.
  EXPECT_EQ(live.compactValue, QStringLiteral("Direct 1.3  Proxy 2.0 MB/s"));
  EXPECT_EQ(live.tooltip, QStringLiteral("Peak 1.25 MB/s · Average 0.50 MB/s"));
}

// A map too low for the chart and the speed test stacked in the corner (the
// smallest windows): they stand side by side above statistics as wide as the
// map, never over each other, the speed test as tall as its card needs.
TEST(HomeLayout, ALowMapSetsTheCardsSideBySide) {
  // The height the speed test card needs. In the corner column a card is 0.9 of a quarter of the
  // map's height, so 300 gives 67.5, which is too little, and 400 gives 90, which is enough.
  const double need = 84;
  const struct {
    double width;
    double height;
    // False for the row with height 149 because the statistics need a map at least 150 high,
    // whatever its width.
    bool stats;
    bool captionCovered;
  } cases[] = {
      {524, 212, true, false}, // 784 x 584, English
      {498, 170, true, true},  // 784 x 584, Russian: the cards take the caption's line
      {600, 149, false, false},
      {1200, 300, true, false},
  };
  for (const auto &c : cases) {
    for (const bool rtl : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (rtl ? " rtl" : ""));
      // The fourth argument is the width the statistics labels ask for. It exceeds the first two
      // maps, equals the third and is half of the fourth, yet the strip must span the map wherever
      // it is shown.
      const HomeMapLayout layout = homeMapLayout(c.width, c.height, rtl, 600, need);
      const QRectF area(0, 0, c.width, c.height);
      EXPECT_EQ(layout.showStats, c.stats);
      EXPECT_EQ(layout.captionCovered, c.captionCovered);
      // Equal top and height together with no overlap is what "side by side" means here.
      // QRectF::intersects is false for rectangles that merely share an edge, so touching cards
      // would pass.
      EXPECT_EQ(layout.chart.top(), layout.speedTest.top());
      EXPECT_EQ(layout.chart.height(), layout.speedTest.height());
      EXPECT_GE(layout.speedTest.height(), need);
      EXPECT_FALSE(layout.chart.intersects(layout.speedTest));
      EXPECT_TRUE(area.contains(layout.chart));
      EXPECT_TRUE(area.contains(layout.speedTest));
      EXPECT_EQ(rtl, layout.chart.left() > layout.speedTest.left()) << "the chart on the leading side";
      if (c.stats) {
        EXPECT_TRUE(area.contains(layout.stats));
        EXPECT_FALSE(layout.stats.intersects(layout.chart));
        EXPECT_FALSE(layout.stats.intersects(layout.speedTest));
        EXPECT_GE(layout.stats.width(), c.width - 12) << "the whole width: every label reads";
      }
    }
  }
  // A map tall enough keeps the corner column.
  const HomeMapLayout tall = homeMapLayout(1000, 400, false, 0, need);
  // The same left edge means that the two cards are stacked again: at height 400 each gets 90,
  // more than the 84 needed.
  EXPECT_EQ(tall.chart.left(), tall.speedTest.left());
  EXPECT_FALSE(tall.captionCovered);
}

TEST(HomeLayout, MapOverlaysAndContentBox) {
  const HomeMapLayout tall = homeMapLayout(1200, 400);
  EXPECT_TRUE(tall.showStats);
  // 0.28 * 1200 is 336, which lies within the limits and is used as it is. The strip sits in the
  // bottom right corner, 8 from both edges.
  EXPECT_EQ(tall.stats, QRectF(1200 - 8 - 336, 400 - 8 - 64, 336, 64)) << "0.28 of the width, between 280 and 360";
  const double c = 100 * 0.9; // min(0.25 * 400, 150) * 0.9
  // With c = 90 the chart runs from 204 to 294 and the speed test from 302 to 392. That leaves a
  // gap of 8 between them and 8 below.
  EXPECT_EQ(tall.chart, QRectF(8, 400 - 8 - (2 * c + 8), 336 * 0.9, c));
  EXPECT_EQ(tall.speedTest, QRectF(8, 400 - 8 - c, 336 * 0.9, c));
  // 0.28 * 2000 would be 560, so the upper limit of 360 applies. The chart has a limit of its own,
  // 340 before the factor 0.9. At width 800 the share is 224 and the strip is raised to 280.
  EXPECT_EQ(homeMapLayout(2000, 400).stats.width(), 360);
  EXPECT_EQ(homeMapLayout(2000, 400).chart.width(), 340 * 0.9);
  EXPECT_EQ(homeMapLayout(800, 400).stats.width(), 280);
  EXPECT_FALSE(tall.chartCompact);
  EXPECT_FALSE(tall.speedTestCompact);

  EXPECT_FALSE(homeMapLayout(600, 149).showStats);
  EXPECT_TRUE(homeMapLayout(600, 150).showStats);

  // Labels that need more room widen the strip up to the chart column, never over it.
  EXPECT_EQ(homeMapLayout(1000, 400, false, 250).stats.width(), 280) << "narrower wants change nothing";
  // The chart column is 280 * 0.9 = 252 wide here, which leaves 1000 - 8 - 252 - 16 = 724 for the
  // strip, so the wanted 420 fits in full.
  EXPECT_EQ(homeMapLayout(1000, 400, false, 420).stats.width(), 420);
  const HomeMapLayout crowded = homeMapLayout(900, 400, false, 800);
  // The wanted 800 is cut to 649.2: the map's width less the left margin, the chart's 226.8, and
  // 16 for the gap beside the chart and the right margin. The comparison has a tolerance because
  // these are floating-point sums.
  EXPECT_NEAR(crowded.stats.width(), 900 - 8 - 252 * 0.9 - 16, 0.01);
  EXPECT_LE(crowded.chart.right() + 8, crowded.stats.left());
  EXPECT_EQ(homeMapLayout(400, 400, false, 900).stats.width(), 280) << "no room: the designed width stays";

  // Right to left: the overlays change sides.
  const HomeMapLayout mirrored = homeMapLayout(1000, 400, true);
  EXPECT_EQ(mirrored.stats.left(), 8);
  EXPECT_EQ(mirrored.chart.right(), 1000 - 8);

  EXPECT_EQ(homeContentRect(QSizeF(1000, 600)), QRectF(0, 0, 1000, 600));
  // The larger window gets a border of 80 on each side: 2000 - 160 = 1840 and 1200 - 160 = 1040.
  // The smaller one is used to its edges.
  EXPECT_EQ(homeContentRect(QSizeF(2000, 1200)), QRectF(80, 80, 1840, 1040));
}

TEST(LanguageSwitcher, OptionsAndSelection) {
  // The set of unavailable languages is shared by the whole process. It is cleared first so that
  // the count below does not depend on earlier tests, and again further down so that "th" does not
  // stay blocked.
  AppI18n::setUnavailableLanguages({});
  const QList<LanguageOption> english = languageOptions(en);
  // The count includes the "system" entry, which comes first, so there are 16 real languages.
  ASSERT_EQ(english.size(), 17);
  EXPECT_EQ(english.first(), (LanguageOption{QStringLiteral("system"), QStringLiteral("System default")}));
  // Gives an empty string when the code is not offered, which is how the check for "th" below sees
  // that the option is gone.
  const auto labelOf = [](const QList<LanguageOption> &options, const char *code) {
    for (const LanguageOption &option : options) {
      if (option.value == QLatin1String(code)) {
        return option.label;
      }
    }
    return QString();
  };
  // In English a foreign language shows its own name and then the English one, and English itself
  // is not doubled. The Chinese list shows just the language's own name.
  EXPECT_EQ(labelOf(english, "ru"), QStringLiteral("Русский / Russian"));
  EXPECT_EQ(labelOf(english, "en"), QStringLiteral("English"));
  const QList<LanguageOption> chinese = languageOptions(zh);
  EXPECT_EQ(chinese.first().label, QStringLiteral("跟随系统"));
  EXPECT_EQ(labelOf(chinese, "ru"), QStringLiteral("Русский"));
  EXPECT_EQ(labelOf(chinese, "en"), QStringLiteral("English"));

  AppI18n::setUnavailableLanguages({QStringLiteral("th")});
  EXPECT_EQ(labelOf(languageOptions(en), "th"), QString()) << "a language the fonts cannot draw is not offered";
  // A stored choice that is no longer offered falls back to English, so the selection still
  // matches an entry in the list. The unknown code "xx" at the end is treated alike, while
  // "system" passes through unchanged.
  EXPECT_EQ(languageSelection(QStringLiteral("th")), QStringLiteral("en"));
  AppI18n::setUnavailableLanguages({});
  EXPECT_EQ(languageSelection(QStringLiteral("system")), QStringLiteral("system"));
  EXPECT_EQ(languageSelection(QStringLiteral("ja")), QStringLiteral("ja"));
  EXPECT_EQ(languageSelection(QStringLiteral("xx")), QStringLiteral("en"));
}

} // namespace
} // namespace zarv
