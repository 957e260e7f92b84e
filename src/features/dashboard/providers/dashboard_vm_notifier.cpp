/*
 * Feeds the dashboard one finished value: the connected change signals all lead to the same
 * rebuild, which reads every source afresh, builds the model and then signals its own change.
 * Listeners read the result through value(). The only thing remembered besides the model is the
 * text of a dismissed failure.
 */
#include "features/dashboard/providers/dashboard_vm_notifier.h"

#include "base/async/clock.h"
#include "base/storage/app_storage.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/traffic/providers/traffic_summary_notifier.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/traffic_stats_notifier.h"

namespace zarv {

DashboardVmNotifier::DashboardVmNotifier(Sources sources, QObject *parent)
    : QObject(parent), m_sources(sources) {
  connect(&m_sources.state, &MihomoStateNotifier::changed, this, &DashboardVmNotifier::rebuild);
  connect(&m_sources.traffic, &TrafficStatsNotifier::changed, this, &DashboardVmNotifier::rebuild);
  connect(&m_sources.selection, &DashboardSelectionNotifier::changed, this, &DashboardVmNotifier::rebuild);
  connect(&m_sources.summary, &TrafficSummaryNotifier::changed, this, &DashboardVmNotifier::rebuild);
  if (m_sources.activePolicy) {
    connect(m_sources.activePolicy, &ResolvedPolicy::changed, this, &DashboardVmNotifier::rebuild);
  }
  m_vm = buildDashboardVm({});
  rebuild();
}

void DashboardVmNotifier::rebuild() {
  DashboardInputs in;
  in.state = m_sources.state.value();
  // Leaving the error state forgets the dismissal, so the next failure is shown even when its text
  // equals the dismissed one.
  if (in.state.status != MihomoStatus::error) {
    m_dismissedFailure.reset();
  }
  in.failureDismissed = m_dismissedFailure && *m_dismissedFailure == in.state.errorMessage.value_or(QString());
  in.traffic = m_sources.traffic.value();
  in.storedTunEnabled = m_sources.storage.tunEnabled();
  in.selection = m_sources.selection.value();
  if (m_sources.activePolicy) {
    if (const auto policy = m_sources.activePolicy->value()) {
      in.policyName = policy->name;
    }
  }
  in.summary = m_sources.summary.value();
  in.now = m_sources.clock.nowUtc().toLocalTime();
  m_vm = buildDashboardVm(in);
  Q_EMIT changed();
}

void DashboardVmNotifier::dismissFailure() {
  const MihomoState &state = m_sources.state.value();
  if (state.status != MihomoStatus::error) {
    return;
  }
  const QString failure = state.errorMessage.value_or(QString());
  // The stored text is what rebuild() compares: with "A" dismissed, a failure "B" still shows.
  // Dismissing "A" twice ends here without a second signal.
  if (m_dismissedFailure == failure) {
    return;
  }
  m_dismissedFailure = failure;
  rebuild();
}

} // namespace zarv
