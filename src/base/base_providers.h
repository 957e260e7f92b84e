#pragma once

// The foundation's providers: the connection log, the settings store, the
// caches of nodes and process rules, the keyring and the interface language.

namespace zarv {

class AppContainer;
class AppLanguageNotifier;
class AppStorage;
class ConnectionLog;
class NodesCache;
class ProcessRulesCache;
class SecureStorage;

struct ConnectionLogProviderKey {
  using Type = ConnectionLog;
  static constexpr const char *name = "connectionLogProvider";
};
struct AppStorageProviderKey {
  using Type = AppStorage;
  static constexpr const char *name = "appStorageProvider";
};
struct NodesCacheProviderKey {
  using Type = NodesCache;
  static constexpr const char *name = "nodesCacheProvider";
};
struct ProcessRulesCacheProviderKey {
  using Type = ProcessRulesCache;
  static constexpr const char *name = "processRulesCacheProvider";
};
struct SecureStorageProviderKey {
  using Type = SecureStorage;
  static constexpr const char *name = "secureStorageProvider";
};
struct AppLanguageProviderKey {
  using Type = AppLanguageNotifier;
  static constexpr const char *name = "appLanguageProvider";
};

void registerBaseProviders(AppContainer &container);

ConnectionLog &connectionLogProvider(AppContainer &container);
AppStorage &appStorageProvider(AppContainer &container);
NodesCache &nodesCacheProvider(AppContainer &container);
ProcessRulesCache &processRulesCacheProvider(AppContainer &container);
SecureStorage &secureStorageProvider(AppContainer &container);
// The interface language from the setting "locale", following its changes.
AppLanguageNotifier &appLanguageProvider(AppContainer &container);

} // namespace zarv
