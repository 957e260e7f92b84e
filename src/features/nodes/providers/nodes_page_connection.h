#pragma once

// What the nodes page asks of connection control. Connection control builds
// on the nodes feature, so the composition root hands the page this view of
// it instead of the page reaching up.

#include "features/nodes/models/node.h"
#include "features/nodes/models/node_subscription.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace zarv {

class NodesPageConnection : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~NodesPageConnection() override = default;

  // Makes the node the outbound (a running core restarts with it).
  virtual QCoro::Task<void> selectNode(Node node) = 0;
  virtual QCoro::Task<void> connect() = 0;
  // Connects through the subscription; completes when connected.
  virtual QCoro::Task<void> connectSubscription(NodeSubscription subscription) = 0;
  // The subscription whose connect flow runs now (a phase other than idle and failed).
  virtual std::optional<qint64> connectingSubscriptionId() const = 0;

Q_SIGNALS:
  // The running subscription connect flow changed.
  void changed();
};

} // namespace zarv
