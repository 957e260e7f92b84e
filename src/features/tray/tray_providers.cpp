/*
 * Registers the tray service and its refresh listener with the container, and gathers the state
 * the menu is built from. The service gets readTrayMenuInputs as its reader, so each rebuild takes
 * a new snapshot of the providers. The listener is built on the service and only triggers those
 * rebuilds.
 */
#include "features/tray/tray_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/tray/services/tray_auto_refresh.h"
#include "features/tray/services/tray_backend.h"
#include "features/tray/services/tray_service.h"
#include "mihomo/mihomo_paths.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"

#include <QDateTime>

namespace zarv {

TrayMenuInputs readTrayMenuInputs(AppContainer &c, const QString &assetRoot) {
  TrayMenuInputs inputs;
  inputs.language = AppI18n::activeLanguage();
  inputs.now = QDateTime::currentDateTimeUtc();
  inputs.assetRoot = assetRoot;
  // Status, tunnel mode and exit name come from the same dashboard value, so they agree with each
  // other.
  const DashboardVm &vm = dashboardVmProvider(c).value();
  inputs.status = vm.status;
  inputs.tunEnabled = vm.tunnelMode == TunnelMode::tun;
  // A group wins over a node; with neither, the name is empty.
  inputs.exitName = vm.group ? vm.group->name : vm.node ? vm.node->name : QString();
  inputs.connectedSince = mihomoStateProvider(c).value().connectedSince;
  inputs.systemProxyEnabled = appStorageProvider(c).systemProxyEnabled();
  inputs.nodes = nodesProvider(c).nodes();
  inputs.subscriptions = subscriptionsProvider(c).subscriptions();
  inputs.groups = nodeGroupsProvider(c).groups();
  // A policy list that has no value yet is shown as an empty one.
  inputs.policies = policyListProvider(c).value().value_or(QList<Policy>());
  inputs.currentNodeId = currentNodeIdProvider(c).id();
  inputs.currentNodeGroupId = currentNodeGroupIdProvider(c).value();
  // Without an active policy the id keeps its default.
  if (const std::optional<Policy> active = activePolicyProvider(c).value()) {
    inputs.activePolicyId = active->id;
  }
  return inputs;
}

void registerTrayProviders(AppContainer &container) {
  container.registerProvider<TrayServiceProviderKey>([](AppContainer &c) {
    const QString assetRoot = MihomoPaths::system().assetRoot;
    // The backend is chosen here, so TrayBackend::setDefaultFactory must have been called before
    // the service is created. The reader holds the container by reference and must not run after
    // the container is gone; the asset root is copied and stays fixed for the service's life.
    return std::make_unique<TrayService>(
        TrayBackend::createDefault(), [&c, assetRoot]() { return readTrayMenuInputs(c, assetRoot); }, assetRoot);
  });
  // The listener keeps a reference to the service, which therefore has to outlive it.
  container.registerProvider<TrayAutoRefreshProviderKey>(
      [](AppContainer &c) { return std::make_unique<TrayAutoRefresh>(trayServiceProvider(c), c); });
}

TrayService &trayServiceProvider(AppContainer &container) { return container.get<TrayServiceProviderKey>(); }
TrayAutoRefresh &trayAutoRefreshProvider(AppContainer &container) {
  return container.get<TrayAutoRefreshProviderKey>();
}

} // namespace zarv
