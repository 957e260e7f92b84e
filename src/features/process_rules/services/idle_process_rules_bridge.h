#pragma once

// The bridge before a core runtime is attached: there is never an active
// configuration, so a hot update fails and the rules take effect with the
// next configuration that is built.

#include "features/process_rules/services/process_rules_bridge.h"

namespace zarv {

class IdleProcessRulesBridge : public ProcessRulesBridge {
public:
  std::optional<QString> activeConfiguration() const override { return std::nullopt; }
  QCoro::Task<void> updateProcessRules(QStringList lines) override;
};

} // namespace zarv
