#pragma once

// The one state container of the application. Start-up creates it after the
// settings boxes are open; shutdown disposes it. Every service, store and
// notifier is a provider: an accessor named after it that creates the object
// on first use, so every provider can be found by its name. Disposal destroys
// the created objects in the reverse order of their creation.

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarv {

class ApiClient;
class AppLanguageNotifier;
class InstalledAppsProvider;
class LinuxAppsChannel;
class PolicyDraftNotifier;
class PolicyEditorActions;
class PolicyIdHolder;
class PolicyListNotifier;
class PolicySaveFlag;
class ProcessRoutingEnabledNotifier;
class ProcessRuleIconsProvider;
class ProcessRulesBridge;
class ProcessRulesNotifier;
class ProcessRulesService;
class ProcessScanner;
class ResolvedPolicy;
class RunningProcessesProvider;
class AppStorage;
class AuthStateNotifier;
class AuthTokenNotifier;
class BoxStore;
class ConnectionTicker;
class DashboardVmSource;
class DeviceInfoService;
class DeviceReportScheduler;
class ConnectionLog;
class MihomoControllerApi;
class ConnectionResumeStore;
class DesktopConnectionController;
class GeoDataUpdateService;
class LinuxCorePermissions;
class MihomoBridge;
class MihomoControllerApi;
class MihomoStateNotifier;
class NetworkPowerKeeper;
class NetworkSharingService;
class NodeListSummary;
class NodesCache;
class ProcessRulesCache;
class ProxyListenerSettingsNotifier;
class SecureStorage;
class SystemProxy;
class TrafficRecorder;
class TrayAutoRefresh;
class TrayService;
class TrafficStatsNotifier;

class AppContainer {
public:
  explicit AppContainer(BoxStore &boxes);
  ~AppContainer();
  AppContainer(const AppContainer &) = delete;
  AppContainer &operator=(const AppContainer &) = delete;

  BoxStore &boxStore() const { return m_boxes; }

  // Foundation providers.
  ConnectionLog &connectionLogProvider();
  AppStorage &appStorageProvider();
  NodesCache &nodesCacheProvider();
  ProcessRulesCache &processRulesCacheProvider();
  SecureStorage &secureStorageProvider();
  // The interface language from the setting "locale", following its changes.
  AppLanguageNotifier &appLanguageProvider();

  // Destroys every created provider, newest first. Reading a provider
  // afterwards is a programming error and throws StateError.
  void dispose();
  bool isDisposed() const { return m_disposed; }

  // Names of the providers created so far, in creation order.
  std::vector<std::string> createdProviders() const;

  // Puts `object` in place of a provider before its first read, for tests and
  // for platform stand-ins.
  template <typename T> void overrideProvider(const std::string &name, std::unique_ptr<T> object) {
    adopt(name, std::shared_ptr<void>(object.release(), [](void *p) { delete static_cast<T *>(p); }));
  }

  // Linux integration: desktop proxy, core file capabilities, network power.
  SystemProxy &systemProxyProvider();
  LinuxCorePermissions &corePermissionsProvider();
  // None on Linux: only Windows keeps the network adapters awake.
  NetworkPowerKeeper *networkPowerProvider();

  // Routing policies, process rules and application discovery.
  PolicyIdHolder &activePolicyIdProvider();
  PolicyIdHolder &activatingPolicyIdProvider();
  PolicyIdHolder &selectedPolicyIdProvider();
  PolicyListNotifier &policyListProvider();
  ResolvedPolicy &activePolicyProvider();
  ResolvedPolicy &selectedPolicyProvider();
  PolicyDraftNotifier &policyDraftProvider();
  bool policyDirtyProvider(); // derived from the draft; watch policyDraftProvider
  PolicySaveFlag &policySaveInProgressProvider();
  PolicyEditorActions &policyEditorActionsProvider();
  // The core runtime's process-rule update; idle until the runtime replaces it.
  ProcessRulesBridge &processRulesBridgeProvider();
  ProcessRulesService &processRulesServiceProvider();
  ProcessRulesNotifier &processRulesProvider();
  ProcessRoutingEnabledNotifier &processRoutingEnabledProvider();
  LinuxAppsChannel &linuxAppsChannelProvider();
  ProcessScanner &processScannerProvider();
  InstalledAppsProvider &installedAppsProvider();
  RunningProcessesProvider &runningProcessesProvider();
  ProcessRuleIconsProvider &processRuleIconsProvider();

  // Maker web API and device report. The scheduler starts when first read
  // and stops when the container is disposed.
  AuthTokenNotifier &authTokenProvider();
  AuthStateNotifier &authStateProvider();
  ApiClient &apiClientProvider();
  DeviceInfoService &deviceInfoServiceProvider();
  DeviceReportScheduler &deviceReportSchedulerProvider();

  // Desktop start-up and lifecycle: what start-up and shutdown need of
  // connection control, traffic, sharing, and tray.
  DesktopConnectionController &desktopConnectionControllerProvider();
  ConnectionResumeStore &connectionResumeStoreProvider();
  TrafficRecorder &trafficRecorderProvider();
  NetworkSharingService &networkSharingProvider();
  TrayService &trayServiceProvider();
  TrayAutoRefresh &trayAutoRefreshProvider();
  // Desktop shell: what the shell and the sidebar read of connection control,
  // and the node lists (small stand-ins until those exist).
  DashboardVmSource &dashboardVmProvider();
  ConnectionTicker &connectionTickerProvider();
  NodeListSummary &nodeListSummaryProvider();

  // Proxy core runtime: the controller secret of this run (never stored or
  // logged) and the controller client built from "mihomo_api_port" and it.
  const QString &mihomoControllerSecretProvider();
  MihomoControllerApi &mihomoControllerApiProvider();
  // Core bridge and core state: the one owner of the running core, its
  // published state and traffic (the bridge's own notifiers), the stored
  // listener settings, and the rule-data updater (proxy port read once).
  MihomoBridge &mihomoBridgeProvider();
  MihomoStateNotifier &mihomoStateProvider();
  TrafficStatsNotifier &mihomoTrafficProvider();
  ProxyListenerSettingsNotifier &proxyListenerSettingsProvider();
  GeoDataUpdateService &geoDataUpdateServiceProvider();

protected:
  template <typename T> T &provide(const std::string &name, const std::function<std::unique_ptr<T>()> &make) {
    if (void *existing = find(name)) {
      return *static_cast<T *>(existing);
    }
    std::unique_ptr<T> made = make();
    T *raw = made.get();
    adopt(name, std::shared_ptr<void>(made.release(), [](void *p) { delete static_cast<T *>(p); }));
    return *raw;
  }
  // For process-wide objects that the container hands out but does not own.
  template <typename T> T &provideUnowned(const std::string &name, T &object) {
    if (void *existing = find(name)) {
      return *static_cast<T *>(existing);
    }
    adopt(name, std::shared_ptr<void>(&object, [](void *) {}));
    return object;
  }

private:
  void *find(const std::string &name) const;
  void adopt(const std::string &name, std::shared_ptr<void> object);

  struct Entry {
    std::string name;
    std::shared_ptr<void> object;
  };
  BoxStore &m_boxes;
  std::vector<Entry> m_entries;
  bool m_disposed = false;
};

} // namespace zarv
