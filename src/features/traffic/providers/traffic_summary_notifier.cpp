/*
 * Keeps one cached summary: invalidate() marks it stale and signals, and the computing waits for
 * the next value() call, which also compares local dates. Without a compute function the summary
 * is a default one.
 */
#include "features/traffic/providers/traffic_summary_notifier.h"

#include "base/async/clock.h"

namespace zarv {

TrafficSummaryNotifier::TrafficSummaryNotifier(Clock &clock, Compute compute, QObject *parent)
    : QObject(parent), m_clock(clock), m_compute(std::move(compute)) {}

TrafficSummary TrafficSummaryNotifier::value() {
  const QDate today = m_clock.nowUtc().toLocalTime().date();
  if (!m_valid || today != m_computedFor) {
    m_value = m_compute ? m_compute() : TrafficSummary{};
    m_computedFor = today;
    m_valid = true;
  }
  return m_value;
}

void TrafficSummaryNotifier::invalidate() {
  m_valid = false;
  Q_EMIT changed();
}

} // namespace zarv
