#include "base/container/app_container.h"
#include "platform/linux/linux_device_info.h"

#include "base/api/api_client.h"
#include "base/api/auth_state_notifier.h"
#include "base/api/auth_token_notifier.h"
#include "base/async/clock.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_language_notifier.h"
#include "mihomo/geo_data_update_service.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "mihomo/traffic_stats_notifier.h"
#include "mihomo/mihomo_controller_secret.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/secure_storage.h"
#include "features/policy/providers/policy_draft_notifier.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "features/policy/providers/policy_id_holder.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/policy/providers/policy_save_flag.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rule_icons_provider.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/providers/running_processes_provider.h"
#include "features/process_rules/services/mihomo_process_rules_bridge.h"
#include "features/process_rules/services/linux_process_scanner.h"
#include "features/process_rules/services/process_rules_service.h"

#include "features/auth/providers/device_report_provider.h"
#include "features/auth/services/device_info_service.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/traffic/services/traffic_recorder.h"
#include "features/tray/services/tray_auto_refresh.h"
#include "features/tray/services/tray_backend.h"
#include "features/tray/services/tray_service.h"
#include "features/connect/providers/connection_ticker.h"
#include "features/connect/providers/dashboard_vm_source.h"
#include "features/nodes/providers/node_list_summary.h"
#include "features/policy/providers/policy_editor_actions.h"
#include "base/storage/application_support.h"
#include "platform/linux/linux_apps_channel.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/network_power_keeper.h"
#include "platform/linux/process_runner.h"
#include "features/auth/services/device_report_scheduler.h"

namespace zarv {

AppContainer::AppContainer(BoxStore &boxes) : m_boxes(boxes) {}

AppContainer::~AppContainer() { dispose(); }

void *AppContainer::find(const std::string &name) const {
  if (m_disposed) {
    throw StateError(QStringLiteral("The state container was disposed; cannot read %1").arg(QString::fromStdString(name)));
  }
  for (const Entry &entry : m_entries) {
    if (entry.name == name) {
      return entry.object.get();
    }
  }
  return nullptr;
}

void AppContainer::adopt(const std::string &name, std::shared_ptr<void> object) {
  if (find(name)) {
    throw StateError(QStringLiteral("Provider %1 already exists").arg(QString::fromStdString(name)));
  }
  m_entries.push_back(Entry{name, std::move(object)});
}

std::vector<std::string> AppContainer::createdProviders() const {
  std::vector<std::string> names;
  names.reserve(m_entries.size());
  for (const Entry &entry : m_entries) {
    names.push_back(entry.name);
  }
  return names;
}

void AppContainer::dispose() {
  if (m_disposed) {
    return;
  }
  m_disposed = true;
  while (!m_entries.empty()) {
    // Pop before destroying so a destructor never sees itself listed.
    Entry last = std::move(m_entries.back());
    m_entries.pop_back();
    last.object.reset();
  }
}

ConnectionLog &AppContainer::connectionLogProvider() {
  return provideUnowned<ConnectionLog>("connectionLogProvider", ConnectionLog::instance());
}

AppStorage &AppContainer::appStorageProvider() {
  return provide<AppStorage>("appStorageProvider",
                             [this] { return std::make_unique<AppStorage>(m_boxes.box(box_names::settings)); });
}

NodesCache &AppContainer::nodesCacheProvider() {
  return provide<NodesCache>("nodesCacheProvider",
                             [this] { return std::make_unique<NodesCache>(m_boxes.box(box_names::nodesCache)); });
}

ProcessRulesCache &AppContainer::processRulesCacheProvider() {
  return provide<ProcessRulesCache>(
      "processRulesCacheProvider", [this] { return std::make_unique<ProcessRulesCache>(m_boxes.box(box_names::processRules)); });
}

SecureStorage &AppContainer::secureStorageProvider() {
  return provide<SecureStorage>("secureStorageProvider", [] { return std::make_unique<SecureStorage>(); });
}

AppLanguageNotifier &AppContainer::appLanguageProvider() {
  return provide<AppLanguageNotifier>("appLanguageProvider",
                                      [this] { return std::make_unique<AppLanguageNotifier>(appStorageProvider()); });
}

// Desktop shell.
DashboardVmSource &AppContainer::dashboardVmProvider() {
  return provide<DashboardVmSource>("dashboardVmProvider", [] { return std::make_unique<DashboardVmSource>(Clock::system()); });
}

ConnectionTicker &AppContainer::connectionTickerProvider() {
  return provide<ConnectionTicker>("connectionTickerProvider", [] { return std::make_unique<ConnectionTicker>(Clock::system()); });
}

NodeListSummary &AppContainer::nodeListSummaryProvider() {
  return provide<NodeListSummary>("nodeListSummaryProvider",
                                  [this] { return std::make_unique<NodeListSummary>(&nodesCacheProvider()); });
}

// Linux integration.
SystemProxy &AppContainer::systemProxyProvider() {
  return provide<SystemProxy>("systemProxyProvider", [] {
    return std::make_unique<LinuxSystemProxy>(SystemProcessRunner::instance(), &applicationSupportDirectory);
  });
}

LinuxCorePermissions &AppContainer::corePermissionsProvider() {
  return provide<LinuxCorePermissions>("corePermissionsProvider",
                                       [] { return std::make_unique<LinuxCorePermissions>(SystemProcessRunner::instance()); });
}

NetworkPowerKeeper *AppContainer::networkPowerProvider() { return nullptr; }

// Routing policies, process rules and application discovery.
namespace {
// The stored "last_policy_id"; a value of another type names no policy.
std::optional<qint64> storedPolicyId(const AppStorage &storage) {
  try {
    return storage.lastPolicyId();
  } catch (const FormatException &) {
    return std::nullopt;
  }
}
} // namespace

PolicyIdHolder &AppContainer::activePolicyIdProvider() {
  return provide<PolicyIdHolder>("activePolicyIdProvider",
                                 [this] { return std::make_unique<PolicyIdHolder>(storedPolicyId(appStorageProvider())); });
}

PolicyIdHolder &AppContainer::activatingPolicyIdProvider() {
  return provide<PolicyIdHolder>("activatingPolicyIdProvider", [] { return std::make_unique<PolicyIdHolder>(); });
}

PolicyIdHolder &AppContainer::selectedPolicyIdProvider() {
  return provide<PolicyIdHolder>("selectedPolicyIdProvider",
                                 [this] { return std::make_unique<PolicyIdHolder>(storedPolicyId(appStorageProvider())); });
}

PolicyListNotifier &AppContainer::policyListProvider() {
  return provide<PolicyListNotifier>("policyListProvider", [this] {
    return std::make_unique<PolicyListNotifier>(appStorageProvider(), appLanguageProvider(), activePolicyIdProvider());
  });
}

ResolvedPolicy &AppContainer::activePolicyProvider() {
  return provide<ResolvedPolicy>("activePolicyProvider", [this] {
    return std::make_unique<ResolvedPolicy>(policyListProvider(), activePolicyIdProvider());
  });
}

ResolvedPolicy &AppContainer::selectedPolicyProvider() {
  return provide<ResolvedPolicy>("selectedPolicyProvider", [this] {
    return std::make_unique<ResolvedPolicy>(policyListProvider(), selectedPolicyIdProvider());
  });
}

PolicyDraftNotifier &AppContainer::policyDraftProvider() {
  return provide<PolicyDraftNotifier>("policyDraftProvider", [this] {
    return std::make_unique<PolicyDraftNotifier>(selectedPolicyIdProvider(), selectedPolicyProvider());
  });
}

bool AppContainer::policyDirtyProvider() { return policyDraftProvider().isDirty(); }

PolicySaveFlag &AppContainer::policySaveInProgressProvider() {
  return provide<PolicySaveFlag>("policySaveInProgressProvider", [] { return std::make_unique<PolicySaveFlag>(); });
}

PolicyEditorActions &AppContainer::policyEditorActionsProvider() {
  return provide<PolicyEditorActions>("policyEditorActionsProvider", [this] {
    return std::make_unique<PolicyEditorActions>(policyDraftProvider(), policyListProvider(),
                                                 policySaveInProgressProvider(), selectedPolicyIdProvider());
  });
}

ProcessRulesBridge &AppContainer::processRulesBridgeProvider() {
  return provide<ProcessRulesBridge>("processRulesBridgeProvider",
                                     [this] { return std::make_unique<MihomoProcessRulesBridge>(mihomoBridgeProvider()); });
}

ProcessRulesService &AppContainer::processRulesServiceProvider() {
  return provide<ProcessRulesService>("processRulesServiceProvider", [this] {
    return std::make_unique<ProcessRulesService>(processRulesCacheProvider(), processRulesBridgeProvider());
  });
}

ProcessRulesNotifier &AppContainer::processRulesProvider() {
  return provide<ProcessRulesNotifier>("processRulesProvider", [this] {
    return std::make_unique<ProcessRulesNotifier>(
        processRulesServiceProvider(), [this]() -> ProcessRoutingEnabledNotifier & { return processRoutingEnabledProvider(); });
  });
}

ProcessRoutingEnabledNotifier &AppContainer::processRoutingEnabledProvider() {
  return provide<ProcessRoutingEnabledNotifier>("processRoutingEnabledProvider", [this] {
    return std::make_unique<ProcessRoutingEnabledNotifier>(
        appStorageProvider(), processRulesServiceProvider(), [this]() -> ProcessRulesNotifier & { return processRulesProvider(); });
  });
}

LinuxAppsChannel &AppContainer::linuxAppsChannelProvider() {
  return provide<LinuxAppsChannel>("linuxAppsChannelProvider", [] { return std::make_unique<LinuxAppsChannel>(); });
}

ProcessScanner &AppContainer::processScannerProvider() {
  return provide<ProcessScanner>("processScannerProvider",
                                 [this] { return std::make_unique<LinuxProcessScanner>(linuxAppsChannelProvider()); });
}

InstalledAppsProvider &AppContainer::installedAppsProvider() {
  return provide<InstalledAppsProvider>("installedAppsProvider", [this] {
    return std::make_unique<InstalledAppsProvider>(processRulesCacheProvider(), processScannerProvider());
  });
}

RunningProcessesProvider &AppContainer::runningProcessesProvider() {
  return provide<RunningProcessesProvider>("runningProcessesProvider",
                                           [this] { return std::make_unique<RunningProcessesProvider>(processScannerProvider()); });
}

ProcessRuleIconsProvider &AppContainer::processRuleIconsProvider() {
  return provide<ProcessRuleIconsProvider>("processRuleIconsProvider", [this] {
    return std::make_unique<ProcessRuleIconsProvider>(processRulesProvider(), installedAppsProvider(),
                                                      processScannerProvider());
  });
}

// Maker web API and device report.

AuthTokenNotifier &AppContainer::authTokenProvider() {
  return provide<AuthTokenNotifier>("authTokenProvider", [] { return std::make_unique<AuthTokenNotifier>(); });
}

AuthStateNotifier &AppContainer::authStateProvider() {
  return provide<AuthStateNotifier>("authStateProvider", [] { return std::make_unique<AuthStateNotifier>(); });
}

ApiClient &AppContainer::apiClientProvider() {
  return provide<ApiClient>("apiClientProvider", [this] {
    AuthTokenNotifier *token = &authTokenProvider();
    AuthStateNotifier *state = &authStateProvider();
    return ApiClient::create(LinuxDeviceInfo::operatingSystemVersion(), [token] { return token->token(); },
                             [token, state] {
                               token->setToken(std::nullopt);
                               state->setState(AuthState::loggedOut);
                             });
  });
}

DeviceInfoService &AppContainer::deviceInfoServiceProvider() {
  return provide<DeviceInfoService>("deviceInfoServiceProvider",
                                    [this] { return std::make_unique<DeviceInfoService>(secureStorageProvider()); });
}

DeviceReportScheduler &AppContainer::deviceReportSchedulerProvider() {
  return provide<DeviceReportScheduler>("deviceReportSchedulerProvider", [this] {
    auto scheduler = createDeviceReportScheduler(m_boxes, deviceInfoServiceProvider(), deviceReportEndpoint(),
                                                 Clock::system());
    scheduler->start();
    return scheduler;
  });
}

// Desktop start-up and lifecycle.

DesktopConnectionController &AppContainer::desktopConnectionControllerProvider() {
  return provide<DesktopConnectionController>("desktopConnectionControllerProvider", [this] {
    return std::make_unique<OfflineConnectionController>(appStorageProvider(), systemProxyProvider());
  });
}

ConnectionResumeStore &AppContainer::connectionResumeStoreProvider() {
  return provide<ConnectionResumeStore>("connectionResumeStoreProvider",
                                        [] { return std::make_unique<ConnectionResumeStore>(); });
}

TrafficRecorder &AppContainer::trafficRecorderProvider() {
  return provide<TrafficRecorder>("trafficRecorderProvider", [] { return std::make_unique<TrafficRecorder>(); });
}

NetworkSharingService &AppContainer::networkSharingProvider() {
  return provide<NetworkSharingService>("networkSharingProvider",
                                        [] { return std::make_unique<NetworkSharingService>(); });
}

TrayService &AppContainer::trayServiceProvider() {
  return provide<TrayService>("trayServiceProvider",
                              [] { return std::make_unique<TrayService>(TrayBackend::createDefault()); });
}

TrayAutoRefresh &AppContainer::trayAutoRefreshProvider() {
  return provide<TrayAutoRefresh>("trayAutoRefreshProvider", [this] {
    return std::make_unique<TrayAutoRefresh>(trayServiceProvider(), appStorageProvider().box());
  });
}

// Proxy core runtime.
const QString &AppContainer::mihomoControllerSecretProvider() {
  return provide<QString>("mihomoControllerSecretProvider",
                          [] { return std::make_unique<QString>(generateMihomoControllerSecret()); });
}

MihomoControllerApi &AppContainer::mihomoControllerApiProvider() {
  return provide<MihomoControllerApi>("mihomoControllerApiProvider", [this] {
    const QString &secret = mihomoControllerSecretProvider();
    return std::make_unique<MihomoControllerApi>(appStorageProvider().mihomoApiPort(), secret);
  });
}

// Core bridge and core state.
MihomoBridge &AppContainer::mihomoBridgeProvider() {
  return provide<MihomoBridge>("mihomoBridgeProvider", [this] {
    ConnectionLog *log = &connectionLogProvider();
    SystemProxy *proxy = &systemProxyProvider();
    LinuxCorePermissions *permissions = &corePermissionsProvider();
    MihomoBridge::Options options;
    options.tunAccess = [permissions](QString path) { return permissions->ensureTunAccess(std::move(path)); };
    return std::make_unique<MihomoBridge>(
        mihomoControllerApiProvider(),
        [log](const QString &level, const QString &category, const QString &message) {
          log->record(level, category, message);
        },
        [proxy] { return proxy->disable(); }, options);
  });
}

MihomoStateNotifier &AppContainer::mihomoStateProvider() {
  return provideUnowned<MihomoStateNotifier>("mihomoStateProvider", mihomoBridgeProvider().stateNotifier());
}

TrafficStatsNotifier &AppContainer::mihomoTrafficProvider() {
  return provideUnowned<TrafficStatsNotifier>("mihomoTrafficProvider", mihomoBridgeProvider().trafficNotifier());
}

ProxyListenerSettingsNotifier &AppContainer::proxyListenerSettingsProvider() {
  return provide<ProxyListenerSettingsNotifier>(
      "proxyListenerSettingsProvider", [this] { return std::make_unique<ProxyListenerSettingsNotifier>(appStorageProvider()); });
}

GeoDataUpdateService &AppContainer::geoDataUpdateServiceProvider() {
  return provide<GeoDataUpdateService>("geoDataUpdateServiceProvider", [this] {
    return std::make_unique<GeoDataUpdateService>(appStorageProvider().mihomoMixedPort());
  });
}

} // namespace zarv
