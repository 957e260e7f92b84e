/*
 * Hands the policies page's two requests to the desktop connection controller, each finishing only
 * once the controller's own task has finished.
 */
#include "app/controller_policy_connection.h"

#include "features/connect/services/desktop_connection_controller.h"

#include <QCoroTask>
#include <nlohmann/json.hpp>

namespace zarv {

QCoro::Task<void> ControllerPolicyConnection::selectPolicy(Policy policy) {
  co_await m_controller.activatePolicy(std::move(policy));
}

QCoro::Task<void> ControllerPolicyConnection::reconfigureIfConnected() {
  co_await m_controller.reconfigureIfConnected();
}

} // namespace zarv
