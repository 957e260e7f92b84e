/*
 * Fills one container with the providers of the whole application and builds the adapters that
 * join two features. registerAppProviders() runs the features' own registrations and adds
 * callbacks between them: the free import reaches the node stores, the deployment page reaches
 * network sharing, and the import dialog reaches connection control. These callbacks hold raw
 * pointers to the container or to objects obtained from it, so they must not be called once the
 * container is gone.
 */
#include "app/app_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/auth/auth_providers.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/home/home_providers.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/providers/deployment_page_model.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/network_sharing/widgets/sharing_node_control.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscription_import.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/traffic/traffic_providers.h"
#include "features/tray/tray_providers.h"
#include "features/promotions/promotions_providers.h"
#include "features/settings/settings_providers.h"
#include "features/updates/updates_providers.h"
#include "mihomo/mihomo_providers.h"
#include "platform/platform_providers.h"

#include "base/exceptions.h"

#include <QCoroTask>

#include <algorithm>

namespace zarv {

namespace {

// What the sidebar's free-import test needs of the node store.
SidebarFreeImportWorkflow::Functions freeImportNodeAccess(AppContainer &container) {
  // The pointers are copied into the callbacks, which outlive this call; they do not keep the
  // notifiers alive.
  NodesNotifier *nodes = &nodesProvider(container);
  SubscriptionsNotifier *subscriptions = &subscriptionsProvider(container);
  SidebarFreeImportWorkflow::Functions functions;
  // Built anew on each call, so the import sees the subscriptions as they are at that moment.
  functions.subscriptions = [subscriptions] {
    QList<SidebarFreeImportWorkflow::SubscriptionMembers> members;
    for (const NodeSubscription &subscription : subscriptions->subscriptions()) {
      members.append({subscription.id, subscription.nodeIds, subscription.name});
    }
    return members;
  };
  functions.testRunning = [nodes] { return nodes->testProgress().isRunning; };
  functions.latencies = [nodes] {
    QHash<qint64, int> latencies;
    for (const Node &node : nodes->nodes()) {
      latencies.insert(node.id, node.latencyMs);
    }
    return latencies;
  };
  // The notifier's own run: ping, then the real connection, with its progress.
  functions.testNodes = [nodes](QSet<qint64> ids) -> QCoro::Task<void> {
    // A set has no order to rely on: {7, 2, 5} becomes the list 2, 5, 7. `nodes` is read before
    // the coroutine can suspend; the capture belongs to the lambda object, not to the coroutine's
    // frame, so keep it out of code after the co_await.
    QList<qint64> list(ids.cbegin(), ids.cend());
    std::sort(list.begin(), list.end());
    co_await nodes->testNodes(std::move(list));
  };
  return functions;
}

} // namespace

void registerAppProviders(AppContainer &container) {
  registerBaseProviders(container);
  registerPlatformProviders(container);
  registerMihomoProviders(container);
  registerAuthProviders(container);
  registerNodesProviders(container);
  registerNodeGroupsProviders(container);
  registerProcessRulesProviders(container);
  registerPolicyProviders(container);
  registerConnectProviders(container);
  registerTrafficProviders(container);
  registerDashboardProviders(container);
  registerDeploymentProviders(container);
  registerNetworkSharingProviders(container);
  // The deployment page's view of sharing, from the feature that builds on it.
  container.registerProvider<DeploymentSharingAccessProviderKey>([](AppContainer &c) {
    AppContainer *root = &c;
    // The three callbacks are matched by position, so their order has to follow the struct. Each
    // goes through the container when it is called, not when this object is made.
    return std::make_unique<DeploymentSharingAccess>(DeploymentSharingAccess{
        [root](const QObject *context) { return deploymentSharingView(*root, context); },
        [root](QObject *receiver, std::function<void()> onChange) {
          followNetworkSharing(*root, receiver, std::move(onChange));
        },
        [root](const DeploymentServer &server, QWidget *page, QWidget *parent) -> QWidget * {
          return new SharingNodeControl(*root, server, page, parent);
        }});
  });
  registerTrayProviders(container);
  // Handed over as a function and not called here, so the node notifiers are not looked up by this
  // line.
  registerFreeSubscriptionsProviders(container, freeImportNodeAccess);
  // The import dialog's "connect" of a free subscription, through connection control.
  container.registerProvider<SubscriptionConnectorProviderKey>([](AppContainer &c) {
    // Looked up once, when this factory runs; the connector then keeps using the same controller.
    CoreConnectionController *controller = &coreConnectionControllerProvider(c);
    return std::make_unique<SubscriptionConnector>(SubscriptionConnector{
        [controller](NodeSubscription subscription) { return controller->connectSubscription(std::move(subscription)); }});
  });
  registerUpdatesProviders(container);
  registerHomeProviders(container);
  registerSettingsProviders(container);
  registerPromotionsProviders(container);
}

std::unique_ptr<AppContainer> createAppContainer(BoxStore &boxes) {
  // The container goes on reading `boxes`, so the store has to outlive it. If a registration
  // throws, the unique_ptr frees the half-filled container.
  auto container = std::make_unique<AppContainer>(boxes);
  registerAppProviders(*container);
  return container;
}

} // namespace zarv
