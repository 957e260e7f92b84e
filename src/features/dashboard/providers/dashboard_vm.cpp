/*
 * Turns the core's state, the node selection, traffic figures and stored settings into the plain
 * values the dashboard views show. buildDashboardVm() only reads its inputs and takes the current
 * time from them, so equal inputs give an equal model. sidebarCardLines() then derives from that
 * model which lines the sidebar card has.
 */
#include "features/dashboard/providers/dashboard_vm.h"

#include "base/i18n/app_i18n.h"

#include <QSet>

namespace zarv {

QString displayText(TunnelMode mode) {
  switch (mode) {
  case TunnelMode::systemProxy:
    return AppI18n::pickCurrent(QStringLiteral("System proxy"), QStringLiteral("系统代理"));
  case TunnelMode::winTun:
    return QStringLiteral("WinTun");
  case TunnelMode::tun:
    return QStringLiteral("TUN");
  }
  return {};
}

// Returns the lowest positive latency among the members, or -1 when there is none. Latencies of 0,
// 120 and 80 give 80, since a value of zero or less does not count as a measurement; ids missing
// from the list are skipped.
std::int64_t groupLatency(const std::optional<DashboardNodeGroup> &group, const NodeListView *nodes) {
  if (!group || nodes == nullptr) {
    return -1;
  }
  // The members are looked up, not the list walked: one group's figure
  // does not grow with the whole list.
  std::int64_t best = -1;
  for (const qint64 id : group->memberIds) {
    const Node *node = nodes->find(id);
    if (node != nullptr && node->latencyMs > 0 && (best < 0 || node->latencyMs < best)) {
      best = node->latencyMs;
    }
  }
  return best;
}

// A dismissed failure is presented as disconnected here only; the model's own status stays at
// error.
SidebarCardLines sidebarCardLines(const DashboardVm &vm) {
  SidebarCardLines lines;
  lines.status =
      vm.status == MihomoStatus::error && vm.failureDismissed ? MihomoStatus::disconnected : vm.status;
  switch (lines.status) {
  case MihomoStatus::connected:
    lines.exit = !vm.outletName.isEmpty();
    lines.duration = true;
    lines.durationRoom = true;
    break;
  case MihomoStatus::connecting:
  case MihomoStatus::disconnecting:
    lines.exit = !vm.outletName.isEmpty();
    lines.durationRoom = true;
    break;
  case MihomoStatus::disconnected:
  case MihomoStatus::recovering:
  case MihomoStatus::error:
    lines.hint = true;
    break;
  }
  return lines;
}

DashboardVm buildDashboardVm(const DashboardInputs &in) {
  DashboardVm vm;
  const DashboardSelection &sel = in.selection;
  vm.status = in.state.status;
  // The dismissed flag is copied only in the error state, so a flag left set has no effect in any
  // other. Once dismissed, the message stays empty too.
  if (vm.status == MihomoStatus::error) {
    vm.failureDismissed = in.failureDismissed;
    if (!vm.failureDismissed) {
      vm.errorMessage = in.state.errorMessage.value_or(QString());
    }
  }
  // While connected the mode is what the running core was started with;
  // otherwise it is what the next start will use.
  const bool tun = in.state.status == MihomoStatus::connected ? in.state.tunEnabled : in.storedTunEnabled;
  // Only these two modes arise here; winTun is never chosen.
  vm.tunnelMode = tun ? TunnelMode::tun : TunnelMode::systemProxy;
  vm.traffic = in.traffic;
  if (in.state.connectedSince) {
    // The difference has millisecond precision and is scaled to the field's unit: 1500 ms becomes
    // 1,500,000 microseconds.
    vm.connectedFor = std::chrono::microseconds(in.state.connectedSince->msecsTo(in.now) * 1000);
  }
  // Here a current node wins over the group, even if it has no measured latency, while the outlet
  // name below prefers the group. With both set, the card pairs the group's name with the node's
  // latency and country.
  vm.latencyMs = sel.node ? std::int64_t(sel.node->latencyMs) : groupLatency(sel.group, sel.nodes.get());
  vm.todayUploadBytes = in.summary.todayUploadBytes;
  vm.todayDownloadBytes = in.summary.todayDownloadBytes;
  vm.monthTotalBytes = in.summary.monthTotalBytes;
  vm.policyName = in.policyName.value_or(QString());
  if (sel.group) {
    vm.outletName = sel.group->name;
    // Members that no longer exist are not counted.
    const QSet<qint64> members(sel.group->memberIds.cbegin(), sel.group->memberIds.cend());
    // Member ids 4, 4 and 7 with 7 gone from the list give "1": the set drops the repeat and
    // find() the missing node. Without a node list the detail reads "0".
    int count = 0;
    if (sel.nodes) {
      for (const qint64 id : members) {
        count += sel.nodes->find(id) != nullptr ? 1 : 0;
      }
    }
    vm.outletDetail = QString::number(count);
    vm.outletLabel = sel.group->strategyLabel;
  } else if (sel.node) {
    vm.outletName = sel.node->name;
    vm.outletDetail = sel.node->server;
    vm.outletLabel = label(sel.node->protocol);
  }
  // Taken from the node even when a group supplies the name, so a group without a current node has
  // no country.
  vm.countryCode = sel.node ? sel.node->country : QString();
  vm.node = sel.node;
  vm.group = sel.group;
  vm.frontProxyNode = sel.frontProxyNode;
  vm.subscriptionName = sel.subscriptionName;
  return vm;
}

} // namespace zarv
