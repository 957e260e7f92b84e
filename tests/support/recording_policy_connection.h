#pragma once

// Records what the policies page asks of the connection; a scripted failure
// makes the next call of that kind throw.

#include "base/exceptions.h"
#include "features/policy/services/policy_connection.h"

#include <QCoroTask>
#include <QStringList>

namespace zarv::test {

class RecordingPolicyConnection : public PolicyConnection {
public:
  QCoro::Task<void> selectPolicy(Policy policy) override {
    calls << QStringLiteral("selectPolicy %1").arg(policy.id ? QString::number(*policy.id) : QStringLiteral("new"));
    if (!failSelect.isEmpty()) {
      throw StateError(failSelect);
    }
    co_return;
  }
  QCoro::Task<void> reconfigureIfConnected() override {
    calls << QStringLiteral("reconfigureIfConnected");
    if (!failReconfigure.isEmpty()) {
      throw StateError(failReconfigure);
    }
    co_return;
  }

  QStringList calls;
  QString failSelect;
  QString failReconfigure;
};

} // namespace zarv::test
