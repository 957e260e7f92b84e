/*
 * Answers each hot update with a StateError, as no core is attached to take it.
 */
#include "features/process_rules/services/idle_process_rules_bridge.h"

#include "core/exceptions.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<void> IdleProcessRulesBridge::updateProcessRules(QStringList lines) {
  Q_UNUSED(lines);
  throw StateError(QStringLiteral("Mihomo 未运行，规则将在下次连接时生效"));
  // Makes this a coroutine: the error is kept in the task and surfaces where that is awaited.
  co_return;
}

} // namespace zarv
