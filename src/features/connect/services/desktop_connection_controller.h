#pragma once

// The one entry for connecting: connect, disconnect and the choice of node,
// node group, policy and system proxy. Each operation fails with an error
// when it does not succeed. Nodes, groups and policies are passed as their
// stored JSON maps.

#include "base/json/json.h"

#include <qcoro/qcorofwd.h>

namespace zarv {

class AppStorage;
class SystemProxy;

class DesktopConnectionController {
public:
  virtual ~DesktopConnectionController() = default;
  virtual QCoro::Task<void> connect() = 0;
  virtual QCoro::Task<void> disconnect() = 0;
  virtual QCoro::Task<void> selectNode(OrderedJson node) = 0;
  virtual QCoro::Task<void> selectNodeGroup(OrderedJson group) = 0;
  virtual QCoro::Task<void> selectPolicy(OrderedJson policy) = 0;
  // Stores "system_proxy_enabled" and switches the desktop proxy accordingly.
  virtual QCoro::Task<void> setSystemProxyEnabled(bool enabled) = 0;
  // Re-applies the whole configuration when a connection runs (a changed
  // active policy or process rules); nothing otherwise.
  virtual QCoro::Task<void> reconfigureIfConnected() = 0;
};

// The controller while the proxy core cannot be run yet: choices are stored,
// the system proxy can be switched off, and connecting fails.
class OfflineConnectionController final : public DesktopConnectionController {
public:
  OfflineConnectionController(AppStorage &storage, SystemProxy &systemProxy);
  QCoro::Task<void> connect() override;
  QCoro::Task<void> disconnect() override;
  QCoro::Task<void> selectNode(OrderedJson node) override;
  QCoro::Task<void> selectNodeGroup(OrderedJson group) override;
  QCoro::Task<void> selectPolicy(OrderedJson policy) override;
  QCoro::Task<void> setSystemProxyEnabled(bool enabled) override;
  QCoro::Task<void> reconfigureIfConnected() override;

private:
  AppStorage &m_storage;
  SystemProxy &m_systemProxy;
};

} // namespace zarv
