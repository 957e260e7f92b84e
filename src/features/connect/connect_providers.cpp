/*
 * Wires up the connection feature in the application container: small notifiers for shared
 * connection state, replaceable functions for node tests and LAN checks, the controller that uses
 * them, and the store and observer for resuming a connection. Factories fetch what they need from
 * the container when they run, so the order of registration does not follow the dependencies. Many
 * of the functions keep a pointer to the container and look providers up at each call, so they see
 * current values but must not be used after the container is gone. The accessors at the end return
 * references to the registered objects.
 */
#include "features/connect/connect_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/policy/policy_providers.h"
#include "mihomo/mihomo_providers.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/connect/services/resume_connection_after_first_frame.h"
#include "platform/platform_providers.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/connect/services/connection_scope.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/nodes_service.h"
#include "mihomo/default_probe_url.h"
#include "features/policy/providers/resolved_policy.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_routing_enabled_notifier.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/services/process_rules_service.h"
#include "mihomo/lan_proxy_address.h"
#include "mihomo/mihomo_bridge.h"

#include <QCoroTask>

namespace zarv {

void registerConnectProviders(AppContainer &container) {
  // Starts empty. The controller receives this same notifier, and the document name lookup
  // installed with the controller reads it.
  container.registerProvider<ActiveProxyNodeIdsProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<QHash<QString, qint64>>>(); });
  container.registerProvider<SpeedTestProxyPortProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<std::optional<int>>>(); });
  container.registerProvider<SourceGeoProxyPortProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<std::optional<int>>>(); });
  container.registerProvider<NodeGroupPreflightProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<bool>>(false); });
  container.registerProvider<LastConnectFailureProviderKey>([](AppContainer &c) {
    auto failure = std::make_unique<ValueNotifier<std::optional<QString>>>();
    // A failure is the failure of the outbound it was tried with: once the
    // user chooses another node, group or subscription it no longer applies.
    ValueNotifier<std::optional<QString>> *kept = failure.get();
    const auto clear = [kept] { kept->setValue(std::nullopt); };
    // `kept` is also the context of the connections, so they end with the notifier and `clear`
    // never runs on a destroyed one. Building this provider also builds the three selections it
    // listens to.
    QObject::connect(&currentNodeIdProvider(c), &CurrentNodeId::changed, kept, clear);
    QObject::connect(&currentNodeGroupIdProvider(c), &ValueNotifierBase::changed, kept, clear);
    QObject::connect(&selectedSubscriptionKeyProvider(c), &ValueNotifierBase::changed, kept, clear);
    return failure;
  });
  container.registerProvider<SubscriptionConnectionProgressProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<SubscriptionConnectionProgress>>(); });
  // The stored choice is only the starting value, and a stored value of the wrong form counts as
  // no choice. This factory does not write later changes back to storage.
  container.registerProvider<SelectedSubscriptionKeyProviderKey>([](AppContainer &c) {
    std::optional<QString> stored;
    try {
      stored = appStorageProvider(c).get<QString>(QStringLiteral("selected_subscription_source"));
    } catch (const FormatException &) {
    }
    return std::make_unique<ValueNotifier<std::optional<QString>>>(stored);
  });
  container.registerProvider<CurrentFrontProxyNodeIdProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<std::optional<qint64>>>(); });
  container.registerProvider<ProxyListenerUpdatingProviderKey>(
      [](AppContainer &) { return std::make_unique<ValueNotifier<bool>>(false); });
  // Provides a function and not a list: each call reads the groups as they are at that moment, so
  // a holder of the function does not keep an outdated copy.
  container.registerProvider<ConnectionNodeGroupsProviderKey>([](AppContainer &c) {
    AppContainer *scope = &c;
    return std::make_unique<std::function<QList<NodeGroup>()>>(
        [scope] { return nodeGroupsProvider(*scope).groups(); });
  });
  // Node tests run through the nodes service's private core: the subscription
  // path tests with the default probe URL and reports progress, a group's
  // preflight tests one candidate against the group's own URL.
  container.registerProvider<ConnectionNodeTesterProviderKey>([](AppContainer &c) {
    AppContainer *scope = &c;
    return std::make_unique<ConnectionNodeTester>(
        [scope](QList<qint64> ids, QString url,
                std::function<void(int, int)> progress) -> QCoro::Task<QHash<qint64, int>> {
          // `scope` is used only before the first suspension; afterwards the coroutine needs just
          // its parameters and locals. Reading a capture after a co_await would require the stored
          // function object to be still alive.
          NodesService &service = nodesServiceProvider(*scope);
          // The URL alone decides the path, so a group whose own URL equals the default one is
          // also tested through the counting path.
          if (url == defaultNodeProbeUrl()) {
            NodesService::CountProgress onProgress = std::move(progress);
            co_return co_await service.testConnectionNodes(std::move(ids), std::move(onProgress));
          }
          // Taken before `ids` is moved into the call below, after which its size can no longer be
          // relied on.
          const int count = static_cast<int>(ids.size());
          QHash<qint64, int> results = co_await service.testGroupConnectionNodes(std::move(ids), std::move(url));
          // This path has no intermediate counts: progress is reported once, at the end, as
          // complete. One candidate gives (1, 1). The callback may be empty.
          if (progress) {
            progress(count, count);
          }
          co_return results;
        });
  });
  // The provided value is the loader itself; addresses are loaded anew on each call, not when the
  // provider is built.
  container.registerProvider<LanProxyAddressLoaderProviderKey>([](AppContainer &) {
    return std::make_unique<std::function<QCoro::Task<std::vector<LanProxyAddress>>()>>(
        [] { return LanProxyAddress::load(); });
  });
  // Success is a task that completes without an exception, since it carries no value; callers have
  // to await it to learn the outcome.
  container.registerProvider<LanProxyBindingCheckProviderKey>([](AppContainer &) {
    return std::make_unique<std::function<QCoro::Task<void>(QString, int)>>(
        [](QString address, int port) { return LanProxyAddress::checkBinding(std::move(address), port); });
  });
  // Exposes the core controller under its more general type. It is registered as unowned because
  // the core provider already owns the object; a second owner would destroy it twice.
  container.registerUnownedProvider<DesktopConnectionControllerProviderKey>(
      [](AppContainer &c) -> DesktopConnectionController & { return coreConnectionControllerProvider(c); });
  // Dependencies come in two kinds. Those given as addresses are fetched now, so building the
  // controller builds them too, and they must stay alive as long as it does. Those given as
  // lambdas are looked up at each use and give the value current at that time.
  container.registerProvider<CoreConnectionControllerProviderKey>([](AppContainer &c) {
    AppContainer *scope = &c;
    CoreConnectionController::Dependencies deps;
    deps.storage = &appStorageProvider(c);
    deps.bridge = &mihomoBridgeProvider(c);
    deps.systemProxy = &systemProxyProvider(c);
    deps.nodes = &nodesProvider(c);
    deps.currentNodeId = &currentNodeIdProvider(c);
    deps.subscriptions = [scope]() -> SubscriptionsNotifier & { return subscriptionsProvider(*scope); };
    deps.activePolicyId = &activePolicyIdProvider(c);
    deps.activatingPolicyId = &activatingPolicyIdProvider(c);
    deps.activePolicy = [scope] { return activePolicyProvider(*scope).value(); };
    deps.processRoutingEnabled = [scope] { return processRoutingEnabledProvider(*scope).value(); };
    deps.processRules = [scope] { return processRulesProvider(*scope).rules(); };
    // Kept apart from the rules themselves, so that an empty list can be told from one that has
    // not been read yet.
    deps.processRulesLoaded = [scope] { return processRulesProvider(*scope).backgroundReadDone(); };
    deps.nodeGroups = [scope] { return connectionNodeGroupsProvider(*scope)(); };
    // Serves the same purpose for the groups. It asks the groups notifier directly, while the list
    // above goes through the replaceable function, so replacing that function does not change this
    // answer.
    deps.nodeGroupsLoaded = [scope] { return nodeGroupsProvider(*scope).loaded(); };
    // Goes through the provided tester, so the choice between the two test paths made there
    // applies to the controller as well.
    deps.testNodes = [scope](QList<qint64> ids, QString url, std::function<void(int, int)> progress) {
      return connectionNodeTesterProvider(*scope)(std::move(ids), std::move(url), std::move(progress));
    };
    deps.nodeTestRunning = [scope] { return nodesProvider(*scope).testProgress().isRunning; };
    // Two calls in one line: the accessor returns the stored loader, and the second pair of
    // parentheses starts the loading.
    deps.loadLanAddresses = [scope] { return lanProxyAddressLoaderProvider(*scope)(); };
    deps.checkLanBinding = [scope](QString address, int port) {
      return lanProxyBindingCheckProvider(*scope)(std::move(address), port);
    };
    deps.afterDisconnect = [scope] {
      // A copy, so a reset that adds to or removes from the registered list cannot invalidate this
      // loop; an added one runs after the next disconnect. Resets run in list order, and one that
      // throws keeps those after it from running.
      const std::vector<std::function<void()>> resets = disconnectResetsProvider(*scope);
      for (const std::function<void()> &reset : resets) {
        reset();
      }
    };
    deps.secret = mihomoControllerSecretProvider(c);
    deps.clock = &Clock::system();
    // These are the same notifiers that the accessors below return, so a value set by the
    // controller reaches everyone who reads or listens to them.
    deps.state.activeProxyNodeIds = &activeProxyNodeIdsProvider(c);
    deps.state.speedTestPort = &speedTestProxyPortProvider(c);
    deps.state.sourceGeoPort = &sourceGeoProxyPortProvider(c);
    deps.state.nodeGroupPreflight = &nodeGroupPreflightProvider(c);
    deps.state.subscriptionProgress = &subscriptionConnectionProgressProvider(c);
    deps.state.selectedSubscriptionKey = &selectedSubscriptionKeyProvider(c);
    deps.state.nodeGroupId = &currentNodeGroupIdProvider(c);
    deps.state.frontProxyNodeId = &currentFrontProxyNodeIdProvider(c);
    deps.state.proxyListenerUpdating = &proxyListenerUpdatingProvider(c);
    // Fetching it here also sets up its connections, so from the moment the controller exists a
    // change of node, group or subscription clears the failure.
    deps.state.lastConnectFailure = &lastConnectFailureProvider(c);
    auto controller = std::make_unique<CoreConnectionController>(std::move(deps));
    // Called before the controller is handed out, so no user of the provider can meet it in the
    // state before this call.
    controller->invalidateFrontProxy();
    // Hot updates of the process rules name nodes as the last apply did.
    processRulesServiceProvider(c).setDocumentNameLookup([scope](const QString &target) {
      return documentNameOfNode(activeProxyNodeIdsProvider(*scope).value(), nodesProvider(*scope).nodes(), target);
    });
    return controller;
  });
  // The version is supplied as a task. Its lambda captures nothing, so the coroutine does not
  // depend on the lambda's lifetime.
  container.registerProvider<ConnectionResumeStoreProviderKey>([](AppContainer &c) {
    return std::make_unique<ConnectionResumeStore>(
        appStorageProvider(c), []() -> QCoro::Task<QString> { co_return ConnectionResumeStore::applicationVersionText(); },
        Clock::system());
  });
  // Joins the core's state with the resume store. Registering it creates no observer; the provider
  // has to be requested for one to exist.
  container.registerProvider<ConnectionResumeObserverProviderKey>([](AppContainer &c) {
    return std::make_unique<ConnectionResumeObserver>(mihomoStateProvider(c), connectionResumeStoreProvider(c));
  });
  // Starts empty and is filled by other features through its accessor; the controller's
  // afterDisconnect hook reads it.
  container.registerProvider<DisconnectResetsProviderKey>(
      [](AppContainer &) { return std::make_unique<std::vector<std::function<void()>>>(); });
}

// Returns the same object as the accessor below, seen through its general type, so state changed
// through one is visible through the other.
DesktopConnectionController &desktopConnectionControllerProvider(AppContainer &container) {
  return container.get<DesktopConnectionControllerProviderKey>();
}
CoreConnectionController &coreConnectionControllerProvider(AppContainer &container) {
  return container.get<CoreConnectionControllerProviderKey>();
}
ConnectionResumeStore &connectionResumeStoreProvider(AppContainer &container) {
  return container.get<ConnectionResumeStoreProviderKey>();
}
// The reference is writable on purpose: a function appended here takes part in every later run of
// the afterDisconnect hook. Whatever it captures must stay valid for as long as it is in the list.
std::vector<std::function<void()>> &disconnectResetsProvider(AppContainer &container) {
  return container.get<DisconnectResetsProviderKey>();
}
ValueNotifier<QHash<QString, qint64>> &activeProxyNodeIdsProvider(AppContainer &container) {
  return container.get<ActiveProxyNodeIdsProviderKey>();
}
ValueNotifier<std::optional<int>> &speedTestProxyPortProvider(AppContainer &container) {
  return container.get<SpeedTestProxyPortProviderKey>();
}
ValueNotifier<std::optional<int>> &sourceGeoProxyPortProvider(AppContainer &container) {
  return container.get<SourceGeoProxyPortProviderKey>();
}
ValueNotifier<std::optional<QString>> &lastConnectFailureProvider(AppContainer &container) {
  return container.get<LastConnectFailureProviderKey>();
}
ValueNotifier<bool> &nodeGroupPreflightProvider(AppContainer &container) {
  return container.get<NodeGroupPreflightProviderKey>();
}
ValueNotifier<SubscriptionConnectionProgress> &subscriptionConnectionProgressProvider(AppContainer &container) {
  return container.get<SubscriptionConnectionProgressProviderKey>();
}
// Setting another key also clears the last connect failure, once that notifier has been built.
ValueNotifier<std::optional<QString>> &selectedSubscriptionKeyProvider(AppContainer &container) {
  return container.get<SelectedSubscriptionKeyProviderKey>();
}
ValueNotifier<std::optional<qint64>> &currentFrontProxyNodeIdProvider(AppContainer &container) {
  return container.get<CurrentFrontProxyNodeIdProviderKey>();
}
ValueNotifier<bool> &proxyListenerUpdatingProvider(AppContainer &container) {
  return container.get<ProxyListenerUpdatingProviderKey>();
}
// Returns the stored function, not the groups; it has to be called to get the list. Assigning to
// the reference changes what the controller sees from its next read on.
std::function<QList<NodeGroup>()> &connectionNodeGroupsProvider(AppContainer &container) {
  return container.get<ConnectionNodeGroupsProviderKey>();
}
// Results are keyed by node id. The progress argument may be left empty for a group's URL, where
// it is tested before use.
ConnectionNodeTester &connectionNodeTesterProvider(AppContainer &container) {
  return container.get<ConnectionNodeTesterProviderKey>();
}
std::function<QCoro::Task<std::vector<LanProxyAddress>>()> &lanProxyAddressLoaderProvider(AppContainer &container) {
  return container.get<LanProxyAddressLoaderProviderKey>();
}
std::function<QCoro::Task<void>(QString, int)> &lanProxyBindingCheckProvider(AppContainer &container) {
  return container.get<LanProxyBindingCheckProviderKey>();
}
ConnectionResumeObserver &connectionResumeObserverProvider(AppContainer &container) {
  return container.get<ConnectionResumeObserverProviderKey>();
}

} // namespace zarv

