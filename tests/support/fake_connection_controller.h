#pragma once

// A connection controller that records what pages ask of it and fails on
// request, for page tests that must not start the proxy core.

#include "base/exceptions.h"
#include "features/connect/services/desktop_connection_controller.h"

#include <QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace zarv::test {

class RecordingConnectionController final : public DesktopConnectionController {
public:
  // When set, every operation fails with a StateError of this text.
  QString failWith;
  std::vector<OrderedJson> selectedGroups;
  std::vector<OrderedJson> selectedNodes;
  std::vector<OrderedJson> selectedPolicies;
  int connects = 0;
  int disconnects = 0;
  int reconfigures = 0;

  QCoro::Task<void> connect() override {
    ++connects;
    fail();
    co_return;
  }
  QCoro::Task<void> disconnect() override {
    ++disconnects;
    fail();
    co_return;
  }
  QCoro::Task<void> selectNode(OrderedJson node) override {
    selectedNodes.push_back(std::move(node));
    fail();
    co_return;
  }
  QCoro::Task<void> selectNodeGroup(OrderedJson group) override {
    selectedGroups.push_back(std::move(group));
    fail();
    co_return;
  }
  QCoro::Task<void> selectPolicy(OrderedJson policy) override {
    selectedPolicies.push_back(std::move(policy));
    fail();
    co_return;
  }
  QCoro::Task<void> setSystemProxyEnabled(bool) override {
    fail();
    co_return;
  }
  QCoro::Task<void> reconfigureIfConnected() override {
    ++reconfigures;
    fail();
    co_return;
  }

private:
  void fail() const {
    if (!failWith.isEmpty()) {
      throw StateError(failWith);
    }
  }
};

} // namespace zarv::test
