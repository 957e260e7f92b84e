#include "features/process_rules/services/mihomo_process_rules_bridge.h"

#include "mihomo/mihomo_bridge.h"

#include <QCoroTask>

namespace zarv {

std::optional<QString> MihomoProcessRulesBridge::activeConfiguration() const { return m_bridge.activeConfig(); }

QCoro::Task<void> MihomoProcessRulesBridge::updateProcessRules(QStringList lines) {
  return m_bridge.updateProcessRules(std::move(lines));
}

} // namespace zarv
