/*
 * Keeps the model last handed in and works out the connected seconds at each read, so no timer has
 * to update it.
 */
#include "features/connect/providers/dashboard_vm_source.h"

#include "base/async/clock.h"

namespace zarv {

DashboardVmSource::DashboardVmSource(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

DashboardVm DashboardVmSource::value() const {
  DashboardVm vm = m_vm;
  if (vm.status == MihomoStatus::connected) {
    vm.connectedDuration = std::chrono::seconds((m_clock.monotonicMs() - m_connectedSinceMs) / 1000);
  } else {
    vm.connectedDuration = std::chrono::seconds(0);
  }
  return vm;
}

void DashboardVmSource::set(const DashboardVm &vm) {
  m_vm = vm;
  // Back-dates the start: a model set with 90 seconds reads 100 seconds ten seconds later.
  m_connectedSinceMs = m_clock.monotonicMs() - std::chrono::duration_cast<std::chrono::milliseconds>(vm.connectedDuration).count();
  Q_EMIT changed();
}

} // namespace zarv
