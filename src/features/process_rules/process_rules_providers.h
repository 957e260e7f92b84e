/*
 * Pairs each of eight process-rule objects with a key struct, which holds the object's type and a
 * string name, and with an accessor that takes the container and returns the object by reference.
 * The types are only forward declared here, so code that calls a member of a returned object must
 * also include that type's own header.
 */
#pragma once

// Process rules and application discovery: the core runtime's process-rule
// update, the rules service and notifiers, the process scanner and what it
// finds (installed applications, running processes, rule icons).

namespace zarv {

class AppContainer;
class InstalledAppsProvider;
class ProcessRoutingEnabledNotifier;
class ProcessRuleIconsProvider;
class ProcessRulesBridge;
class ProcessRulesNotifier;
class ProcessRulesService;
class ProcessScanner;
class RunningProcessesProvider;

// Type and name are both static parts of the struct, so a key is passed as a template argument and
// never needs an instance.
struct ProcessRulesBridgeProviderKey {
  using Type = ProcessRulesBridge;
  static constexpr const char *name = "processRulesBridgeProvider";
};
struct ProcessRulesServiceProviderKey {
  using Type = ProcessRulesService;
  static constexpr const char *name = "processRulesServiceProvider";
};
struct ProcessRulesProviderKey {
  using Type = ProcessRulesNotifier;
  static constexpr const char *name = "processRulesProvider";
};
struct ProcessRoutingEnabledProviderKey {
  using Type = ProcessRoutingEnabledNotifier;
  static constexpr const char *name = "processRoutingEnabledProvider";
};
struct ProcessScannerProviderKey {
  using Type = ProcessScanner;
  static constexpr const char *name = "processScannerProvider";
};
struct InstalledAppsProviderKey {
  using Type = InstalledAppsProvider;
  static constexpr const char *name = "installedAppsProvider";
};
struct RunningProcessesProviderKey {
  using Type = RunningProcessesProvider;
  static constexpr const char *name = "runningProcessesProvider";
};
struct ProcessRuleIconsProviderKey {
  using Type = ProcessRuleIconsProvider;
  static constexpr const char *name = "processRuleIconsProvider";
};

void registerProcessRulesProviders(AppContainer &container);

// The core runtime's process-rule update.
ProcessRulesBridge &processRulesBridgeProvider(AppContainer &container);
ProcessRulesService &processRulesServiceProvider(AppContainer &container);
ProcessRulesNotifier &processRulesProvider(AppContainer &container);
// This notifier and ProcessRulesNotifier need each other, so each constructor takes a function
// returning the other one instead of a reference.
ProcessRoutingEnabledNotifier &processRoutingEnabledProvider(AppContainer &container);
ProcessScanner &processScannerProvider(AppContainer &container);
// Bind the result as a reference: InstalledAppsProvider cannot be copied, nor can the notifiers,
// which are QObjects.
InstalledAppsProvider &installedAppsProvider(AppContainer &container);
RunningProcessesProvider &runningProcessesProvider(AppContainer &container);
ProcessRuleIconsProvider &processRuleIconsProvider(AppContainer &container);

} // namespace zarv
