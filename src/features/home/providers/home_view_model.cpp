/*
 * Turns connection status, dashboard data and available sizes into the texts, tones and rectangles
 * the home page shows, keeping no state between calls. heroCardState() builds on heroButtonState()
 * and lets the button's action decide whether an earlier failure is still shown. statTiles()
 * combines the rate, volume and latency helpers, each of which picks its own rounding and limits.
 * homeMapLayout() chooses between two arrangements of the cards over the map, depending on whether
 * the height allows stacking them.
 */
#include "features/home/providers/home_view_model.h"

#include "base/text/bounded_text.h"

#include "features/nodes/models/node_name.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "features/home/providers/home_pickers.h"
#include "features/node_groups/models/node_group.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

const QString kPartSeparator = QStringLiteral(" · ");
// Also a marker: currentOutletTexts() compares the outlet label with it to detect that nothing is
// selected, so changing it affects more than the latency tile.
const QString kNoValueDash = QStringLiteral("\u2014");

// The dashboard model carries the group's strategy as its untranslated
// display text; the card shows it in the interface language.
QString strategyText(const QString &stored, const QString &language) {
  for (NodeGroupStrategy strategy :
       {NodeGroupStrategy::leastPing, NodeGroupStrategy::fallback, NodeGroupStrategy::loadBalance}) {
    // Matching goes by the exact label text; a stored text that equals none of the labels is
    // returned unchanged.
    if (stored == nodeGroupStrategyLabel(strategy)) {
      return nodeGroupStrategyText(strategy, language);
    }
  }
  return stored;
}

} // namespace

// A running check overrides the status for label and action, but danger is set before that, so a
// connected button keeps its danger look while checking. A missing status counts as disconnected
// and leads to Connect.
HeroButtonState heroButtonState(std::optional<MihomoStatus> status, bool checking, const QString &language) {
  HeroButtonState state;
  state.danger = status == MihomoStatus::connected;
  if (checking) {
    state.label = pickUtf8(language, "Checking", "检测中");
    state.action = HeroAction::none;
    state.busy = true;
    return state;
  }
  switch (status.value_or(MihomoStatus::disconnected)) {
  case MihomoStatus::recovering:
    state.label = pickUtf8(language, "Reconnect", "重新连接");
    state.action = HeroAction::reconnect;
    return state;
  case MihomoStatus::connected:
    state.label = pickUtf8(language, "Disconnect", "断开连接");
    state.action = HeroAction::disconnect;
    return state;
  case MihomoStatus::connecting:
    state.label = pickUtf8(language, "Connecting", "连接中");
    state.action = HeroAction::none;
    state.busy = true;
    return state;
  case MihomoStatus::disconnecting:
    state.label = pickUtf8(language, "Disconnecting", "断开中");
    state.action = HeroAction::none;
    state.busy = true;
    return state;
  case MihomoStatus::disconnected:
  case MihomoStatus::error:
    break;
  }
  state.label = pickUtf8(language, "Connect", "一键连接");
  state.action = HeroAction::connect;
  return state;
}

HeroCardState heroCardState(std::optional<MihomoStatus> status, bool checking,
                            const SubscriptionConnectionProgress &progress, const QString &language,
                            const std::optional<QString> &lastFailure) {
  HeroCardState card;
  card.button = heroButtonState(status, checking, language);
  // Active progress comes first: the card then offers cancelling and leaves the failure unset, so
  // the two are not shown together.
  if (subscriptionConnectionActive(progress)) {
    card.cancel = true;
    card.progressLabel = subscriptionConnectionLabel(progress, language);
    card.cancelText = card.progressLabel + kPartSeparator + pickUtf8(language, "Cancel", "取消");
  } else if (lastFailure && !lastFailure->isEmpty() && card.button.action == HeroAction::connect) {
    // Only beside a Connect button: once connected or busy, it is history.
    card.failure =
        withReasonColon(pickUtf8(language, "Connection failed", "连接失败")) + userMessage(*lastFailure, language);
  }
  return card;
}

CurrentOutletTexts currentOutletTexts(const DashboardVm &vm, const QString &language) {
  CurrentOutletTexts texts;
  texts.title = pickUtf8(language, "Current outlet", "当前出口");
  if (!vm.subscriptionName.isEmpty()) {
    texts.title += kPartSeparator + shownName(vm.subscriptionName);
  }
  texts.subscriptionHighlighted = !vm.subscriptionName.isEmpty();
  texts.frontProxyHighlighted = vm.frontProxyNode.has_value();
  if (vm.frontProxyNode) {
    const Node &node = *vm.frontProxyNode;
    texts.frontProxy = OutletRowTexts{pickUtf8(language, "Front proxy", "前置节点"), isolatedName(node.name),
                                      label(node.protocol) + kPartSeparator + shownName(node.server), node.country, false};
  }
  const bool group = vm.group.has_value();
  OutletRowTexts &exit = texts.exit;
  exit.isGroup = group;
  exit.caption = group ? pickUtf8(language, "Exit group", "落地节点组") : pickUtf8(language, "Exit node", "落地节点");
  exit.title =
      vm.outletName.isEmpty() ? pickUtf8(language, "No node selected", "未选择节点") : isolatedName(vm.outletName);
  // This test has to come before the group branch, or the dash would be shown as if it were a
  // strategy or protocol.
  if (vm.outletLabel == kNoValueDash) {
    exit.subtitle = pickUtf8(language, "Select a node or node group", "请选择节点或节点组");
  } else if (group) {
    // The detail is the member count; a text that is not a count is shown as it is.
    bool isCount = false;
    const int members = vm.outletDetail.toInt(&isCount);
    exit.subtitle = strategyText(vm.outletLabel, language) + kPartSeparator +
                    (isCount ? pickPlural(members, QStringLiteral("%n node|%n nodes"), language, QStringLiteral("%n 个节点"))
                             : shownName(vm.outletDetail));
  } else {
    exit.subtitle = vm.outletLabel + kPartSeparator + shownName(vm.outletDetail);
  }
  // A group's members may lie in different countries, so a group gets no country code.
  exit.countryCode = group ? QString() : vm.countryCode;
  // The card measures the name: a stored one of any length is cut first.
  texts.policyName =
      vm.policyName.isEmpty() ? pickUtf8(language, "Default proxy", "默认代理") : shownName(vm.policyName);
  return texts;
}

// Solved for the width, the buttons are compact below 660 * textScale * 7 / 4 + 34: under 1189 at
// scale 1. A width of 1000 gives 966 * 4 / 7 = 552, which is compact.
bool outletButtonsCompact(double cardWidth, double textScale) {
  return (cardWidth - 34) * 4 / 7 < 660 * textScale;
}

// The taller card starts just above a text scale of 1.25; at exactly 1.25 the product is 15 and
// the height stays 104.
int currentNodeCardHeight(double textScale) { return 12 * textScale > 15 ? 128 : 104; }

// Units step by 1024. Bytes are shown whole, larger units with one decimal: 1023 gives "1023" B/s,
// 1536 gives "1.5" KB/s and 1048576 gives "1.0" MB/s.
StatValue rateValue(std::int64_t bytesPerSecond) {
  const double rate = static_cast<double>(bytesPerSecond);
  if (bytesPerSecond < 1024) {
    return {QString::number(bytesPerSecond), QStringLiteral("B/s")};
  }
  if (bytesPerSecond < 1024 * 1024) {
    return {QString::number(rate / 1024, 'f', 1), QStringLiteral("KB/s")};
  }
  return {QString::number(rate / (1024.0 * 1024.0), 'f', 1), QStringLiteral("MB/s")};
}

// The unit is 1024 * 1024 * 1024 bytes, rounded to a whole number with halves going up: one and a
// half units show as 2, anything under half a unit as 0.
QString gbValue(std::int64_t bytes) {
  return QString::number(std::llround(static_cast<double>(bytes) / 1073741824.0));
}

// The upper limits are exclusive: 99 is good, 100 and 299 are fair, 300 is poor. Zero or less
// means there is no latency to grade.
LatencyTone latencyTone(std::int64_t latencyMs) {
  if (latencyMs <= 0) {
    return LatencyTone::muted;
  }
  if (latencyMs < 100) {
    return LatencyTone::good;
  }
  return latencyMs < 300 ? LatencyTone::fair : LatencyTone::poor;
}

QList<StatTile> statTiles(const DashboardVm &vm, const QString &language) {
  // The outbound's stored latency whenever it has one, whatever the state
  // (connecting too): the tile does not blink to "—" and back.
  const std::int64_t latencyMs = vm.latencyMs;
  // The same limit as in latencyTone(), so the dash and the muted tone appear together.
  const QString latency = latencyMs < 1 ? kNoValueDash : QString::number(latencyMs);
  return {
      {StatKind::latency, pickUtf8(language, "Latency", "延迟"), {latency, QStringLiteral("ms")}, latencyTone(latencyMs)},
      {StatKind::download, pickUtf8(language, "Download", "下载速率"), rateValue(vm.traffic.down), std::nullopt},
      {StatKind::upload, pickUtf8(language, "Upload", "上行速率"), rateValue(vm.traffic.up), std::nullopt},
      {StatKind::month, pickUtf8(language, "This month", "本月流量"), {gbValue(vm.monthTotalBytes), QStringLiteral("GB")},
       std::nullopt},
  };
}

QString megabytesPerSecondText(double value) { return QString::number(value, 'f', 2) + QStringLiteral(" MB/s"); }

TrafficChartTexts trafficChartTexts(const QList<double> &direct, const QList<double> &proxied, const QString &peakText,
                                    const QString &averageText, const QString &language) {
  TrafficChartTexts texts;
  texts.header = pickUtf8(language, "Live traffic (last 60 seconds)", "实时流量（最近 60 秒）");
  const QString figures = pickUtf8(language, "Peak", "峰值") + QLatin1Char(' ') + peakText + kPartSeparator +
                          pickUtf8(language, "Average", "平均") + QLatin1Char(' ') + averageText;
  texts.tooltip = figures;
  texts.directLegend = pickUtf8(language, "Direct", "直连");
  texts.proxyLegend = pickUtf8(language, "Proxy", "代理");
  texts.compactTitle = pickUtf8(language, "Traffic", "实时流量");
  // The compact line shows the newest sample of each series, and an empty series reads 0.0: no
  // direct samples and a last proxied one of 1.5 give "Direct 0.0  Proxy 1.5 MB/s".
  const double lastDirect = direct.isEmpty() ? 0 : direct.last();
  const double lastProxied = proxied.isEmpty() ? 0 : proxied.last();
  texts.compactValue = texts.directLegend + QLatin1Char(' ') + QString::number(lastDirect, 'f', 1) +
                       QStringLiteral("  ") + texts.proxyLegend + QLatin1Char(' ') +
                       QString::number(lastProxied, 'f', 1) + QStringLiteral(" MB/s");
  texts.compactTooltip = texts.header + kPartSeparator + figures;
  return texts;
}

// The longer series decides, within 2 to 60: 45 and 30 samples give 45, two empty series give 2,
// and 90 samples give 60.
int trafficChartSpan(const QList<double> &direct, const QList<double> &proxied) {
  return std::clamp(static_cast<int>(std::max(direct.size(), proxied.size())), 2, 60);
}

namespace {
// The height the speed-test card needs for its gauge, title and figures, and
// the live chart for its curve under the heading.
constexpr double kSpeedTestCardNeed = 80;
constexpr double kChartNeed = 60;
// Side by side, the cards grow no taller than this: the map stays in sight.
constexpr double kSideBySideMaxHeight = 110;
// The map's caption line at its top.
constexpr double kCaptionBand = 28;
} // namespace

HomeMapLayout homeMapLayout(double width, double height, bool rightToLeft, double statsWanted,
                            double speedTestWanted) {
  HomeMapLayout layout;
  // All x values below are measured from the left as in a left-to-right layout, and this mirrors
  // them when needed: at width 1000, a card at x 8 with width 200 moves to x 792.
  const auto place = [&](double x, double y, double w, double h) {
    return QRectF(rightToLeft ? width - x - w : x, y, w, h);
  };
  // The height one card gets when stacked, at most 135. A height of 400 gives 90, enough for the
  // default need of 80; 300 gives 67.5, so the cards go side by side.
  const double c = std::min(0.25 * height, 150.0) * 0.9;
  layout.showStats = height >= 150;
  const double speedTestNeed = std::max(kSpeedTestCardNeed, speedTestWanted);
  if (c < speedTestNeed) {
    // Too low for the chart and the speed test stacked in one column: they
    // stand side by side above the statistics, which take the whole width,
    // each as tall as the rest of the height allows (with closer margins).
    constexpr double m = 6;
    const double statsBlock = layout.showStats ? 64 + m : 0;
    const double free = std::max(0.0, height - 2 * m - statsBlock);
    // The map's caption line stays in sight while the cards have their
    // height without it; lower, they cover it and the map leaves it out.
    const bool captionShown = free - kCaptionBand >= speedTestNeed;
    // At height 300 with statistics, free is 300 - 12 - 70 = 218, the caption stays and the row is
    // capped at 110. At height 180, free is 98; less the caption that is only 70, so the row takes
    // all 98 and covers the caption.
    const double row = std::min(captionShown ? free - kCaptionBand : free, kSideBySideMaxHeight);
    const double top = height - m - statsBlock - row;
    // Three margins: left, between the cards and right. The lower bound keeps a very narrow map
    // from producing negative widths.
    const double half = std::max(0.0, (width - 3 * m) / 2);
    layout.chart = place(m, top, half, row);
    layout.speedTest = place(2 * m + half, top, half, row);
    layout.captionCovered = !captionShown;
    if (layout.showStats) {
      layout.stats = place(m, height - m - 64, std::max(0.0, width - 2 * m), 64);
    }
    layout.chartCompact = row < kChartNeed;
    layout.speedTestCompact = row < 70;
    return layout;
  }
  const double columnWidth = std::clamp(0.28 * width, 180.0, 340.0) * 0.9;
  if (layout.showStats) {
    double statsWidth = std::clamp(0.28 * width, 280.0, 360.0);
    if (statsWanted > statsWidth) {
      // Wider labels (another language) take the room up to the chart column.
      const double room = width - 8 - columnWidth - 16;
      statsWidth = std::max(statsWidth, std::min(statsWanted, room));
    }
    layout.stats = place(width - 8 - statsWidth, height - 8 - 64, statsWidth, 64);
  }
  // Both cards and the gap of 8 between them end 8 above the bottom edge. At height 400, c is 90
  // and top is 204; the speed test then runs from 302 to 392.
  const double top = height - 8 - (2 * c + 8);
  layout.chart = place(8, top, columnWidth, c);
  layout.speedTest = place(8, top + c + 8, columnWidth, c);
  layout.chartCompact = height < 190;
  layout.speedTestCompact = c < 70;
  return layout;
}

// Caps the content at 1840 by 1040 and centres it in what is left: an area of 2000 by 900 gives a
// width of 1840 at x 80 and the full height at y 0.
QRectF homeContentRect(const QSizeF &available) {
  const double w = std::min(available.width(), 1840.0);
  const double h = std::min(available.height(), 1040.0);
  return QRectF((available.width() - w) / 2, (available.height() - h) / 2, w, h);
}

QList<LanguageOption> languageOptions(const QString &language) {
  QList<LanguageOption> options{{QStringLiteral("system"), pickUtf8(language, "System default", "跟随系统")}};
  for (const AppLanguage &entry : AppI18n::availableLanguages()) {
    options.append({entry.code, entry.listLabel(language)});
  }
  return options;
}

// "system" is passed through without normalizing because it is the code of the first entry in
// languageOptions(), which has to be found again as the selection.
QString languageSelection(const QString &storedLocale) {
  return storedLocale == QLatin1String("system") ? storedLocale : AppI18n::normalize(storedLocale);
}

} // namespace zarv
