#include "app/app_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/auth/auth_providers.h"
#include "features/connect/connect_providers.h"
#include "features/deployment/deployment_providers.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/policy/policy_providers.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/traffic_providers.h"
#include "features/tray/tray_providers.h"
#include "features/updates/updates_providers.h"
#include "mihomo/mihomo_providers.h"
#include "platform/platform_providers.h"

namespace zarv {

void registerAppProviders(AppContainer &container) {
  registerBaseProviders(container);
  registerPlatformProviders(container);
  registerMihomoProviders(container);
  registerAuthProviders(container);
  registerNodesProviders(container);
  registerProcessRulesProviders(container);
  registerPolicyProviders(container);
  registerConnectProviders(container);
  registerTrafficProviders(container);
  registerDeploymentProviders(container);
  registerNetworkSharingProviders(container);
  registerTrayProviders(container);
  registerUpdatesProviders(container);
}

std::unique_ptr<AppContainer> createAppContainer(BoxStore &boxes) {
  auto container = std::make_unique<AppContainer>(boxes);
  registerAppProviders(*container);
  return container;
}

} // namespace zarv
