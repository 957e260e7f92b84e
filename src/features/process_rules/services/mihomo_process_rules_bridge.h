#pragma once

// Process rules reach the running core through the core bridge.

#include "features/process_rules/services/process_rules_bridge.h"

namespace zarv {

class MihomoBridge;

class MihomoProcessRulesBridge final : public ProcessRulesBridge {
public:
  explicit MihomoProcessRulesBridge(MihomoBridge &bridge) : m_bridge(bridge) {}

  std::optional<QString> activeConfiguration() const override;
  bool isCoreRunning() const override;
  QCoro::Task<void> updateProcessRules(QStringList lines) override;

private:
  MihomoBridge &m_bridge;
};

} // namespace zarv
