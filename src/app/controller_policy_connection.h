#pragma once

// The policies page's view of the connection controller.

#include "features/policy/services/policy_connection.h"

namespace zarv {

class DesktopConnectionController;

class ControllerPolicyConnection : public PolicyConnection {
public:
  explicit ControllerPolicyConnection(DesktopConnectionController &controller) : m_controller(controller) {}
  QCoro::Task<void> selectPolicy(Policy policy) override;
  QCoro::Task<void> reconfigureIfConnected() override;

private:
  DesktopConnectionController &m_controller;
};

} // namespace zarv
