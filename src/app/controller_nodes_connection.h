/*
 * Adapts the nodes page's interface to the connection controllers and progress state found through
 * the container.
 */
#pragma once

// The nodes page's view of the connection controller.

#include "features/nodes/providers/nodes_page_connection.h"

namespace zarv {

class AppContainer;
class DesktopConnectionController;

class ControllerNodesConnection : public NodesPageConnection {
  Q_OBJECT
public:
  explicit ControllerNodesConnection(AppContainer &container);
  QCoro::Task<void> selectNode(Node node) override;
  QCoro::Task<void> connect() override;
  QCoro::Task<void> connectSubscription(NodeSubscription subscription) override;
  std::optional<qint64> connectingSubscriptionId() const override;

private:
  // Held by reference and not owned, so the container must outlive this object.
  AppContainer &m_container;
};

} // namespace zarv
