#pragma once

// The traffic summary, recomputed when the record's revision is raised and
// when the local date moves on: "today" must be the new day right after
// midnight, before any new traffic is recorded.

#include "features/traffic/models/traffic_summary.h"

#include <QDate>
#include <QObject>

#include <functional>

namespace zarv {

class Clock;

class TrafficSummaryNotifier : public QObject {
  Q_OBJECT
public:
  using Compute = std::function<TrafficSummary()>;
  TrafficSummaryNotifier(Clock &clock, Compute compute, QObject *parent = nullptr);

  // Recomputed first when the local date differs from the last computation.
  TrafficSummary value();
  // The record changed (a new revision).
  void invalidate();

Q_SIGNALS:
  void changed();

private:
  Clock &m_clock;
  Compute m_compute;
  TrafficSummary m_value;
  QDate m_computedFor;
  bool m_valid = false;
};

} // namespace zarv
