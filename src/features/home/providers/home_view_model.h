#pragma once

// What the home page shows, derived from the dashboard model, the controller's
// progress values and the traffic history: the connect button's label and
// action, the current-outlet texts, the statistics tiles, the live chart's
// texts and the geometry of the map area. Pure functions of their inputs, in
// the language given.

#include "features/dashboard/providers/dashboard_vm.h"
#include "features/connect/providers/subscription_connection_label.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "mihomo/mihomo_status.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

namespace zarv {

// The hero button. `none`: disabled (busy).
enum class HeroAction { none, connect, reconnect, disconnect };

struct HeroButtonState {
  QString label;
  HeroAction action = HeroAction::connect;
  bool busy = false;   // a spinner replaces the icon
  bool danger = false; // drawn red: the core is connected

  bool enabled() const { return action != HeroAction::none; }
  bool operator==(const HeroButtonState &other) const = default;
};

// The first matching row decides: a node-group check, recovering, connected,
// connecting, disconnecting, anything else (no state yet included).
HeroButtonState heroButtonState(std::optional<MihomoStatus> status, bool checking, const QString &language);

// The hero card: the button, or while a subscription connection runs the
// cancel button with the progress text. Under a Connect button it keeps the
// reason the last attempt failed, "Connection failed: <reason>", until the
// next attempt.
struct HeroCardState {
  bool cancel = false;
  QString progressLabel; // cancel only: the tooltip
  QString cancelText;    // cancel only: "<progress> · Cancel"
  HeroButtonState button;
  std::optional<QString> failure;
};
HeroCardState heroCardState(std::optional<MihomoStatus> status, bool checking,
                            const SubscriptionConnectionProgress &progress, const QString &language,
                            const std::optional<QString> &lastFailure = std::nullopt);

// One outlet row of the current-outlet card.
struct OutletRowTexts {
  QString caption;
  QString title;
  QString subtitle;
  QString countryCode;
  bool isGroup = false;
  bool operator==(const OutletRowTexts &other) const = default;
};

struct CurrentOutletTexts {
  QString title; // "Current outlet", with " · <subscription>" when one is selected
  std::optional<OutletRowTexts> frontProxy;
  OutletRowTexts exit;
  QString policyName;
  bool subscriptionHighlighted = false;
  bool frontProxyHighlighted = false;
};
CurrentOutletTexts currentOutletTexts(const DashboardVm &vm, const QString &language);

// The card's four switch buttons show only their icons when the outlet part
// (four sevenths of the card less its frame) is narrower than 660 scaled pixels.
bool outletButtonsCompact(double cardWidth, double textScale);
// The card's height: taller when large text turns 12 points into more than 15.
int currentNodeCardHeight(double textScale);

// A figure with its unit.
struct StatValue {
  QString value;
  QString unit;
  bool operator==(const StatValue &other) const = default;
};
// Below 1 KiB/s whole bytes, below 1 MiB/s KB/s, else MB/s, one decimal.
StatValue rateValue(std::int64_t bytesPerSecond);
// Bytes as whole GiB ("GB").
QString gbValue(std::int64_t bytes);

enum class LatencyTone { muted, good, fair, poor };
LatencyTone latencyTone(std::int64_t latencyMs);

enum class StatKind { latency, download, upload, month };
struct StatTile {
  StatKind kind = StatKind::latency;
  QString label;
  StatValue value;
  std::optional<LatencyTone> tone; // latency only
};
// Latency, download, upload, this month.
QList<StatTile> statTiles(const DashboardVm &vm, const QString &language);

// A rate in MiB/s with two decimals and " MB/s".
QString megabytesPerSecondText(double value);

struct TrafficChartTexts {
  QString header;       // full form
  QString tooltip;      // full form: peak and average
  QString compactTitle; // compact form
  QString compactValue; // "Direct 0.0  Proxy 0.0 MB/s"
  QString compactTooltip;
  QString directLegend;
  QString proxyLegend;
};
TrafficChartTexts trafficChartTexts(const QList<double> &direct, const QList<double> &proxied, const QString &peakText,
                                    const QString &averageText, const QString &language);
// Points on the x axis: the longer series' length, clamped to 2..60.
int trafficChartSpan(const QList<double> &direct, const QList<double> &proxied);

// The page's content box and the overlays of its map area.
struct HomeMapLayout {
  bool showStats = false;
  QRectF stats;       // in the map area's coordinates; 64 high
  QRectF chart;       // the live chart
  QRectF speedTest;   // the speed-test card
  bool chartCompact = false;
  bool speedTestCompact = false;
  // The cards stand over the map's caption line: the map leaves it out.
  bool captionCovered = false;
};
// `statsWanted` is the width at which the statistics' labels read uncut; the
// strip grows to it where the chart column leaves room. `speedTestWanted` is
// the height the speed-test card needs; a map too low for it in the corner
// column sets the chart and the speed test side by side instead.
HomeMapLayout homeMapLayout(double width, double height, bool rightToLeft = false, double statsWanted = 0,
                            double speedTestWanted = 0);
// At most 1840 by 1040, centred in the available area.
QRectF homeContentRect(const QSizeF &available);

// The language selector of the toolbar: "system" first, then each available
// language by code. A label is the native name alone in the Chinese interface
// and for the current language, else "<native> / <English>".
struct LanguageOption {
  QString value;
  QString label;
  bool operator==(const LanguageOption &other) const = default;
};
QList<LanguageOption> languageOptions(const QString &language);
// "system" as stored, else the stored code normalised to an available one.
QString languageSelection(const QString &storedLocale);

} // namespace zarv
