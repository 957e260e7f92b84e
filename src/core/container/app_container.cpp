/*
 * Creates the application's shared services on request, keeps them in one list under their
 * provider names and destroys them in reverse order of adoption. A provider method hands a name
 * and a factory to provide; a factory that needs another service calls that service's provider
 * method first, so the dependency is adopted earlier and destroyed later. find and adopt work on
 * the same list. dispose, which the destructor also runs, ends the container's use: after it, find
 * throws StateError.
 */
#include "core/container/app_container.h"

#include "core/diagnostics/connection_log.h"
#include "core/exceptions.h"
#include "core/i18n/app_language_notifier.h"
#include "core/storage/app_storage.h"
#include "core/storage/box_names.h"
#include "core/storage/box_store.h"
#include "core/storage/nodes_cache.h"
#include "core/storage/process_rules_cache.h"
#include "core/storage/secure_storage.h"
#include "platform/linux/application_support.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/network_power_keeper.h"
#include "platform/linux/process_runner.h"

namespace zarv {

AppContainer::AppContainer(BoxStore &boxes) : m_boxes(boxes) {}

AppContainer::~AppContainer() { dispose(); }

void *AppContainer::find(const std::string &name) const {
  // A null result means "not created yet", so a disposed container has to throw instead; otherwise
  // a late read would look like a first request.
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
  // Going through find makes adoption after disposal throw as well. A second object under the same
  // name is refused because find returns the first match and would hide it.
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
  // Set before the loop, so a lookup made during teardown throws and a nested dispose returns at
  // once.
  m_disposed = true;
  // Works from the back: if appStorageProvider was adopted before appLanguageProvider, the
  // notifier is destroyed first, while its storage is still alive.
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
  // The box is looked up when the factory runs, not when the container is constructed.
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
  // Asking for the storage inside the factory creates it first if needed, which gives the
  // destruction order the notifier relies on.
  return provide<AppLanguageNotifier>("appLanguageProvider",
                                      [this] { return std::make_unique<AppLanguageNotifier>(appStorageProvider()); });
}

// Linux integration.
SystemProxy &AppContainer::systemProxyProvider() {
  return provide<SystemProxy>("systemProxyProvider", [] {
    // The directory function is passed by address and not called here.
    return std::make_unique<LinuxSystemProxy>(SystemProcessRunner::instance(), &applicationSupportDirectory);
  });
}

LinuxCorePermissions &AppContainer::corePermissionsProvider() {
  return provide<LinuxCorePermissions>("corePermissionsProvider",
                                       [] { return std::make_unique<LinuxCorePermissions>(SystemProcessRunner::instance()); });
}

// There is no such service here, so callers must be ready for null.
NetworkPowerKeeper *AppContainer::networkPowerProvider() { return nullptr; }

} // namespace zarv
