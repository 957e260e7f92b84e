#pragma once

// What the traffic page shows of the usage record: the ranking rows, the
// scale and labels of the seven-day chart, the line on older usage, and the
// ranking reset.

#include "base/state/value_notifier.h"
#include "features/traffic/models/traffic_summary.h"
#include "features/traffic/services/traffic_usage_store.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

struct TrafficRankingRow {
  int rank = 0; // from 1
  QString name;
  QString country;
  QString bytes;
  double fraction = 0; // of the first row's total, 0..1
  QString key;         // "node-ranking-" + the name trimmed, lower case
};

inline constexpr int kTrafficRankingShown = 10;

// The first ten items of the ranking.
QList<TrafficRankingRow> trafficRankingRows(const QList<TrafficUsageItem> &items);

// The value axis ends at the larger of 1 GB and 1.2 times the peak.
double trafficChartAxisMax(double peakGb);
// (width - 32) / points / 2, kept within 24..64 pixels.
double trafficChartBarWidth(double availableWidth, int points);
// The label under a bar: the key's month and day (the last five characters).
QString trafficChartDayLabel(const QString &dayKey);
// Every how many bars a label is asked for: a sixth of the points, at least 1.
int trafficChartLabelInterval(int points);
// The distance between grid lines: a round step (1, 2, 2.5 or 5 times a
// power of ten) that divides the axis into at most five parts.
double trafficChartGridStep(double axisMax);
// A grid line's label: the whole number (fraction cut off) on a step of at
// least 1; one decimal on a finer step, where whole numbers would repeat.
QString trafficChartAxisLabel(double value, double step);
// The unit of the grid lines' figures (the axis counts in GB), written as
// every byte count on the page writes it.
QString trafficChartAxisUnit();
// A figure of the seven-day trend, given in GB, written as the page writes
// every byte count: in the unit that suits it, so a week of 12.8 MB reads
// "12.8 MB" rather than "0.0 GB".
QString trafficTrendFigure(double gb);

// The line on unclassified older usage, with "{month}" and "{total}" filled
// in; none when there is no older usage.
std::optional<QString> trafficLegacyLine(const TrafficSummary &summary, const QString &templateText);

// Clears the node ranking and tells every reader of the record.
void resetTrafficNodeRanking(TrafficUsageStore &store, ValueNotifier<int> &revision);

} // namespace zarv
