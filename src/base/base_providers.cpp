/*
 * Registers the base services with the container and gives typed access to them. Each key is tied
 * to a factory that receives the container, and the accessor functions look up that same key, so
 * they depend on registerBaseProviders having run.
 */
#include "base/base_providers.h"

#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_language_notifier.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/secure_storage.h"

namespace zarv {

void registerBaseProviders(AppContainer &container) {
  // The log is a process-wide singleton that other code also reaches through instance(), so the
  // container gets a reference and must not delete it.
  container.registerUnownedProvider<ConnectionLogProviderKey>(
      [](AppContainer &) -> ConnectionLog & { return ConnectionLog::instance(); });
  // The storage and both caches use the container's one box store, each with its own box.
  container.registerProvider<AppStorageProviderKey>(
      [](AppContainer &c) { return std::make_unique<AppStorage>(c.boxStore().box(box_names::settings)); });
  container.registerProvider<NodesCacheProviderKey>(
      [](AppContainer &c) { return std::make_unique<NodesCache>(c.boxStore().box(box_names::nodesCache)); });
  container.registerProvider<ProcessRulesCacheProviderKey>(
      [](AppContainer &c) { return std::make_unique<ProcessRulesCache>(c.boxStore().box(box_names::processRules)); });
  container.registerProvider<SecureStorageProviderKey>([](AppContainer &) { return std::make_unique<SecureStorage>(); });
  // Takes its storage through the accessor, so it relies on the AppStorageProviderKey registration
  // above.
  container.registerProvider<AppLanguageProviderKey>(
      [](AppContainer &c) { return std::make_unique<AppLanguageNotifier>(appStorageProvider(c)); });
}

// The accessors return references; callers never own the service.
ConnectionLog &connectionLogProvider(AppContainer &container) { return container.get<ConnectionLogProviderKey>(); }
AppStorage &appStorageProvider(AppContainer &container) { return container.get<AppStorageProviderKey>(); }
NodesCache &nodesCacheProvider(AppContainer &container) { return container.get<NodesCacheProviderKey>(); }
ProcessRulesCache &processRulesCacheProvider(AppContainer &container) {
  return container.get<ProcessRulesCacheProviderKey>();
}
SecureStorage &secureStorageProvider(AppContainer &container) { return container.get<SecureStorageProviderKey>(); }
AppLanguageNotifier &appLanguageProvider(AppContainer &container) { return container.get<AppLanguageProviderKey>(); }

} // namespace zarv
