#include "features/connect/services/desktop_connection_controller.h"

#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "platform/linux/system_proxy.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

namespace zarv {

namespace {

std::optional<qint64> idOf(const OrderedJson &record) {
  const std::optional<std::int64_t> id = json::optInt(record, "id");
  if (!id) {
    throw ArgumentError(QStringLiteral("The record has no integer id"));
  }
  return *id;
}

} // namespace

OfflineConnectionController::OfflineConnectionController(AppStorage &storage, SystemProxy &systemProxy)
    : m_storage(storage), m_systemProxy(systemProxy) {}

QCoro::Task<void> OfflineConnectionController::connect() {
  throw StateError(QStringLiteral("The proxy core is not available"));
  co_return;
}

QCoro::Task<void> OfflineConnectionController::disconnect() {
  // Nothing is ever connected, so there is nothing to stop.
  co_return;
}

QCoro::Task<void> OfflineConnectionController::selectNode(OrderedJson node) {
  const std::optional<qint64> id = idOf(node);
  // A chosen node replaces a chosen group.
  m_storage.setLastNodeGroupId(std::nullopt);
  m_storage.setLastNodeId(id);
  co_return;
}

QCoro::Task<void> OfflineConnectionController::selectNodeGroup(OrderedJson group) {
  m_storage.setLastNodeGroupId(idOf(group));
  co_return;
}

QCoro::Task<void> OfflineConnectionController::selectPolicy(OrderedJson policy) {
  m_storage.setLastPolicyId(idOf(policy));
  co_return;
}

QCoro::Task<void> OfflineConnectionController::setSystemProxyEnabled(bool enabled) {
  m_storage.setSystemProxyEnabled(enabled);
  // Turning it on takes effect with the next connection; off applies at once.
  if (!enabled) {
    co_await m_systemProxy.disable();
  }
}

// This controller never runs a connection, so there is nothing to re-apply.
QCoro::Task<void> OfflineConnectionController::reconfigureIfConnected() { co_return; }

} // namespace zarv
