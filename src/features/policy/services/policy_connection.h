#pragma once

// What the policies page asks of the connection: activate a policy, and have a
// running connection take up a changed active policy. Connection control sits
// above the policies, so the application hands the page this view of it.

#include "features/policy/models/policy.h"

#include <QCoroFwd>

namespace zarv {

class PolicyConnection {
public:
  virtual ~PolicyConnection() = default;
  // Makes the policy, as stored, the one the connection uses.
  virtual QCoro::Task<void> selectPolicy(Policy policy) = 0;
  // Re-applies the configuration when a connection runs; nothing otherwise.
  virtual QCoro::Task<void> reconfigureIfConnected() = 0;
};

} // namespace zarv
