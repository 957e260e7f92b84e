/*
 * Passes the process rules on to the core bridge, which holds the active configuration and does
 * the update.
 */
#include "features/process_rules/services/mihomo_process_rules_bridge.h"

#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_state.h"

#include <QCoroTask>

namespace zarv {

std::optional<QString> MihomoProcessRulesBridge::activeConfiguration() const { return m_bridge.activeConfig(); }

// A recovering core counts as running too, so pushToMihomo does not take a recovery for a stopped
// core.
bool MihomoProcessRulesBridge::isCoreRunning() const {
  const MihomoStatus status = m_bridge.state().status;
  return status == MihomoStatus::connected || status == MihomoStatus::recovering;
}

QCoro::Task<void> MihomoProcessRulesBridge::updateProcessRules(QStringList lines) {
  return m_bridge.updateProcessRules(std::move(lines));
}

} // namespace zarv
