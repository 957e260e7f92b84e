/*
 * Forwards node and subscription choices to the core connection controller and a plain connect to
 * the desktop one, looking each up in the container on every call. Progress comes back through one
 * notifier, whose change is passed on as this object's own signal.
 */
#include "app/controller_nodes_connection.h"

#include "base/state/value_notifier.h"
#include "features/connect/connect_providers.h"
#include "features/connect/providers/subscription_connection_label.h"
#include "features/connect/services/desktop_connection_controller.h"

#include <QCoroTask>

namespace zarv {

ControllerNodesConnection::ControllerNodesConnection(AppContainer &container) : m_container(container) {
  // Naming this object as the receiver makes Qt drop the link when it is destroyed.
  QObject::connect(&subscriptionConnectionProgressProvider(container), &ValueNotifierBase::changed, this,
                   &NodesPageConnection::changed);
}

QCoro::Task<void> ControllerNodesConnection::selectNode(Node node) {
  co_await coreConnectionControllerProvider(m_container).selectNode(std::move(node));
}

QCoro::Task<void> ControllerNodesConnection::connect() {
  co_await desktopConnectionControllerProvider(m_container).connect();
}

QCoro::Task<void> ControllerNodesConnection::connectSubscription(NodeSubscription subscription) {
  co_await coreConnectionControllerProvider(m_container).connectSubscription(std::move(subscription));
}

std::optional<qint64> ControllerNodesConnection::connectingSubscriptionId() const {
  const SubscriptionConnectionProgress &progress = subscriptionConnectionProgressProvider(m_container).value();
  if (!subscriptionConnectionActive(progress)) {
    return std::nullopt;
  }
  // Active progress without an id gives 0, which keeps it distinct from nullopt, the answer when
  // nothing is active.
  return progress.subscriptionId.value_or(0);
}

} // namespace zarv
