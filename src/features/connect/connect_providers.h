#pragma once

// Connection control: the controller start-up, the tray and the pages act
// through, what it publishes (the proxy names of the last document, the
// auxiliary ports, the selection, the subscription flow's progress) and the
// stored intent to be connected.

#include "base/state/value_notifier.h"
#include "features/connect/services/desktop_connection_controller.h"

#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace zarv {

class AppContainer;
class ConnectionResumeStore;

struct ActiveProxyNodeIdsProviderKey {
  using Type = ValueNotifier<QHash<QString, qint64>>;
  static constexpr const char *name = "activeProxyNodeIdsProvider";
};
struct SpeedTestProxyPortProviderKey {
  using Type = ValueNotifier<std::optional<int>>;
  static constexpr const char *name = "speedTestProxyPortProvider";
};
struct SourceGeoProxyPortProviderKey {
  using Type = ValueNotifier<std::optional<int>>;
  static constexpr const char *name = "sourceGeoProxyPortProvider";
};
struct NodeGroupPreflightProviderKey {
  using Type = ValueNotifier<bool>;
  static constexpr const char *name = "nodeGroupPreflightProvider";
};
struct SubscriptionConnectionProgressProviderKey {
  using Type = ValueNotifier<SubscriptionConnectionProgress>;
  static constexpr const char *name = "subscriptionConnectionProgressProvider";
};
// Seeded from "selected_subscription_source".
struct SelectedSubscriptionKeyProviderKey {
  using Type = ValueNotifier<std::optional<QString>>;
  static constexpr const char *name = "selectedSubscriptionKeyProvider";
};
struct CurrentFrontProxyNodeIdProviderKey {
  using Type = ValueNotifier<std::optional<qint64>>;
  static constexpr const char *name = "currentFrontProxyNodeIdProvider";
};
// Why the last connect attempt failed; none after a success or while one runs.
struct LastConnectFailureProviderKey {
  using Type = ValueNotifier<std::optional<QString>>;
  static constexpr const char *name = "lastConnectFailureProvider";
};
struct ProxyListenerUpdatingProviderKey {
  using Type = ValueNotifier<bool>;
  static constexpr const char *name = "proxyListenerUpdatingProvider";
};
// The node groups in list order, as connection control reads them (the
// group store's loaded list).
struct ConnectionNodeGroupsProviderKey {
  using Type = std::function<QList<NodeGroup>()>;
  static constexpr const char *name = "connectionNodeGroupsProvider";
};
// The real-connection test the group preflight and the subscription flow use.
struct ConnectionNodeTesterProviderKey {
  using Type = ConnectionNodeTester;
  static constexpr const char *name = "connectionNodeTesterProvider";
};
// The machine's private IPv4 addresses and the test-bind of one of them.
struct LanProxyAddressLoaderProviderKey {
  using Type = std::function<QCoro::Task<std::vector<LanProxyAddress>>()>;
  static constexpr const char *name = "lanProxyAddressLoaderProvider";
};
struct LanProxyBindingCheckProviderKey {
  using Type = std::function<QCoro::Task<void>(QString, int)>;
  static constexpr const char *name = "lanProxyBindingCheckProvider";
};
class ConnectionResumeObserver;
// Reading it starts the observer that records every settled connection state.
struct ConnectionResumeObserverProviderKey {
  using Type = ConnectionResumeObserver;
  static constexpr const char *name = "_connectionResumeObserverProvider";
};
// What the features that keep a record of the live connection reset when a
// disconnect has stopped the core; each adds its own reset when it is made.
struct DisconnectResetsProviderKey {
  using Type = std::vector<std::function<void()>>;
  static constexpr const char *name = "disconnectResetsProvider";
};

struct CoreConnectionControllerProviderKey {
  using Type = CoreConnectionController;
  static constexpr const char *name = "coreConnectionControllerProvider";
};
// The same controller as the shell, the tray and start-up see it.
struct DesktopConnectionControllerProviderKey {
  using Type = DesktopConnectionController;
  static constexpr const char *name = "desktopConnectionControllerProvider";
};
struct ConnectionResumeStoreProviderKey {
  using Type = ConnectionResumeStore;
  static constexpr const char *name = "connectionResumeStoreProvider";
};

void registerConnectProviders(AppContainer &container);

DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container);
CoreConnectionController &coreConnectionControllerProvider(AppContainer &container);
ValueNotifier<QHash<QString, qint64>> &activeProxyNodeIdsProvider(AppContainer &container);
ValueNotifier<std::optional<int>> &speedTestProxyPortProvider(AppContainer &container);
ValueNotifier<std::optional<int>> &sourceGeoProxyPortProvider(AppContainer &container);
ValueNotifier<bool> &nodeGroupPreflightProvider(AppContainer &container);
ValueNotifier<std::optional<QString>> &lastConnectFailureProvider(AppContainer &container);
ValueNotifier<SubscriptionConnectionProgress> &subscriptionConnectionProgressProvider(AppContainer &container);
ValueNotifier<std::optional<QString>> &selectedSubscriptionKeyProvider(AppContainer &container);
ValueNotifier<std::optional<qint64>> &currentFrontProxyNodeIdProvider(AppContainer &container);
ValueNotifier<bool> &proxyListenerUpdatingProvider(AppContainer &container);
std::function<QList<NodeGroup>()> &connectionNodeGroupsProvider(AppContainer &container);
ConnectionNodeTester &connectionNodeTesterProvider(AppContainer &container);
std::function<QCoro::Task<std::vector<LanProxyAddress>>()> &lanProxyAddressLoaderProvider(AppContainer &container);
std::function<QCoro::Task<void>(QString, int)> &lanProxyBindingCheckProvider(AppContainer &container);
ConnectionResumeObserver &connectionResumeObserverProvider(AppContainer &container);
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container);
std::vector<std::function<void()>> &disconnectResetsProvider(AppContainer &container);

} // namespace zarv
