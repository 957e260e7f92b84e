/*
 * Turns usage figures into the texts and measures the traffic page draws. Apart from the ranking
 * reset, which writes to the store and raises the revision, these functions keep no state and
 * depend on their arguments alone.
 */
#include "features/traffic/providers/traffic_page_view.h"

#include "mihomo/traffic_stats.h"

#include <algorithm>
#include <cmath>

namespace zarv {

QList<TrafficRankingRow> trafficRankingRows(const QList<TrafficUsageItem> &items) {
  QList<TrafficRankingRow> rows;
  // The first item is taken as the largest, so the list should come sorted by total, descending.
  // With totals 200 and 50 the fractions are 1.0 and 0.25; a zero top gives 0 instead of a
  // division by zero.
  const std::int64_t top = items.isEmpty() ? 0 : items.first().totalBytes;
  for (int i = 0; i < items.size() && i < kTrafficRankingShown; ++i) {
    const TrafficUsageItem &item = items[i];
    TrafficRankingRow row;
    row.rank = i + 1;
    row.name = item.name;
    row.country = item.country;
    row.bytes = TrafficStats::formatBytes(item.totalBytes);
    row.fraction = top > 0 ? std::clamp(double(item.totalBytes) / double(top), 0.0, 1.0) : 0.0;
    row.key = QStringLiteral("node-ranking-") + item.name.trimmed().toLower();
    rows.append(row);
  }
  return rows;
}

double trafficChartAxisMax(double peakGb) { return std::max(1.0, 1.2 * peakGb); }

double trafficChartBarWidth(double availableWidth, int points) {
  if (points < 1) {
    return 24;
  }
  return std::clamp((availableWidth - 32) / points * 0.5, 24.0, 64.0);
}

QString trafficChartDayLabel(const QString &dayKey) { return dayKey.size() <= 4 ? dayKey : dayKey.right(5); }

// Whole-number division: 7 points give 1, so each bar has a label; 12 give 2.
int trafficChartLabelInterval(int points) { return std::max(1, points / 6); }

double trafficChartGridStep(double axisMax) {
  if (axisMax <= 0) {
    return 1;
  }
  // An axis of 12 gives rough 2.4 and power 1; 1 and 2 are too small, so the step is 2.5. The tiny
  // tolerance below keeps a rounding error from skipping an exact match.
  const double rough = axisMax / 5;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (factor * power >= rough - 1e-12) {
      return factor * power;
    }
  }
  return 10 * power;
}

QString trafficChartAxisLabel(double value, double step) {
  // The small addition keeps a value such as 2.9999999999 from being cut to 2.
  if (step >= 1) {
    return QString::number(qint64(value + 1e-9));
  }
  return QString::number(value, 'f', 1);
}

QString trafficChartAxisUnit() { return QStringLiteral("GB"); }

QString trafficTrendFigure(double gb) {
  // The record keeps whole bytes; the trend holds them in GiB.
  return TrafficStats::formatBytes(std::llround(std::max(0.0, gb) * 1073741824.0));
}

std::optional<QString> trafficLegacyLine(const TrafficSummary &summary, const QString &templateText) {
  if (summary.legacyTotalBytes <= 0) {
    return std::nullopt;
  }
  QString text = templateText;
  text.replace(QStringLiteral("{month}"), TrafficStats::formatBytes(summary.legacyMonthBytes));
  text.replace(QStringLiteral("{total}"), TrafficStats::formatBytes(summary.legacyTotalBytes));
  return text;
}

void resetTrafficNodeRanking(TrafficUsageStore &store, ValueNotifier<int> &revision) {
  store.resetNodeRanking();
  revision.setValue(revision.value() + 1);
}

} // namespace zarv
