/*
 * Wires the process rules feature into the application container: one function registers a factory
 * for each object, and the accessors below it fetch those objects by key. Factories ask for what
 * they need through the same accessors, so the objects share the container's instances and don't
 * create their own. The rules notifier and the routing switch depend on each other, which is why
 * both receive a function in place of a reference.
 */
#include "features/process_rules/process_rules_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/providers/running_processes_provider.h"
#include "features/process_rules/services/linux_process_scanner.h"
#include "features/process_rules/services/mihomo_process_rules_bridge.h"
#include "features/process_rules/services/process_rules_service.h"
#include "mihomo/mihomo_providers.h"
#include "platform/platform_providers.h"

namespace zarv {

// The dependencies of each object are looked up inside its factory, when that runs, and the
// container takes ownership of the result. A new provider needs its own key type here and a
// matching accessor below.
void registerProcessRulesProviders(AppContainer &container) {
  container.registerProvider<ProcessRulesBridgeProviderKey>(
      [](AppContainer &c) { return std::make_unique<MihomoProcessRulesBridge>(mihomoBridgeProvider(c)); });
  container.registerProvider<ProcessRulesServiceProviderKey>([](AppContainer &c) {
    return std::make_unique<ProcessRulesService>(processRulesCacheProvider(c), processRulesBridgeProvider(c));
  });
  // The rules and the routing switch read each other; each reaches the other
  // through the container when it first needs it.
  container.registerProvider<ProcessRulesProviderKey>([](AppContainer &c) {
    // The pointer is copied into the lambda because that is called after this factory has
    // returned. The container must therefore outlive the notifier holding it.
    AppContainer *scope = &c;
    return std::make_unique<ProcessRulesNotifier>(
        processRulesServiceProvider(c),
        [scope]() -> ProcessRoutingEnabledNotifier & { return processRoutingEnabledProvider(*scope); });
  });
  // The other half of the pair. Fetching the rules notifier directly here, with the same done
  // above, would make each construction wait on the other and never finish; neither constructor
  // should call its function for the same reason.
  container.registerProvider<ProcessRoutingEnabledProviderKey>([](AppContainer &c) {
    AppContainer *scope = &c;
    return std::make_unique<ProcessRoutingEnabledNotifier>(
        appStorageProvider(c), processRulesServiceProvider(c),
        [scope]() -> ProcessRulesNotifier & { return processRulesProvider(*scope); });
  });
  // The one place that names the Linux scanner; the providers below see only the ProcessScanner
  // interface, so another implementation can be put in here without touching them.
  container.registerProvider<ProcessScannerProviderKey>(
      [](AppContainer &c) { return std::make_unique<LinuxProcessScanner>(linuxAppsChannelProvider(c)); });
  container.registerProvider<InstalledAppsProviderKey>([](AppContainer &c) {
    return std::make_unique<InstalledAppsProvider>(processRulesCacheProvider(c), processScannerProvider(c));
  });
  container.registerProvider<RunningProcessesProviderKey>(
      [](AppContainer &c) { return std::make_unique<RunningProcessesProvider>(processScannerProvider(c)); });
  // The icons provider takes the rules notifier and the installed applications by reference, so
  // asking for it brings those two into being as well, along with the services they rest on.
  container.registerProvider<ProcessRuleIconsProviderKey>([](AppContainer &c) {
    return std::make_unique<ProcessRuleIconsProvider>(processRulesProvider(c), installedAppsProvider(c),
                                                      processScannerProvider(c));
  });
}

// This and the following accessors return references to objects the container owns, so callers
// must not delete them or keep them beyond the container's life. The bridge and the scanner come
// back as their interfaces, which hides the concrete class chosen at registration.
ProcessRulesBridge &processRulesBridgeProvider(AppContainer &container) {
  return container.get<ProcessRulesBridgeProviderKey>();
}
ProcessRulesService &processRulesServiceProvider(AppContainer &container) {
  return container.get<ProcessRulesServiceProviderKey>();
}
ProcessRulesNotifier &processRulesProvider(AppContainer &container) { return container.get<ProcessRulesProviderKey>(); }
ProcessRoutingEnabledNotifier &processRoutingEnabledProvider(AppContainer &container) {
  return container.get<ProcessRoutingEnabledProviderKey>();
}
ProcessScanner &processScannerProvider(AppContainer &container) { return container.get<ProcessScannerProviderKey>(); }
InstalledAppsProvider &installedAppsProvider(AppContainer &container) {
  return container.get<InstalledAppsProviderKey>();
}
RunningProcessesProvider &runningProcessesProvider(AppContainer &container) {
  return container.get<RunningProcessesProviderKey>();
}
ProcessRuleIconsProvider &processRuleIconsProvider(AppContainer &container) {
  return container.get<ProcessRuleIconsProviderKey>();
}

} // namespace zarv
