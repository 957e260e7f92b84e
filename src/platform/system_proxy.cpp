/*
 * Stands in for proxy control: enabling fails, while disabling and recovering complete at once.
 */
#include "platform/system_proxy.h"

#include "core/exceptions.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<void> InactiveSystemProxy::enable(QString host, int port) {
  throw StateError(QStringLiteral("The desktop proxy cannot be set to %1:%2 on this desktop").arg(host).arg(port));
  // Makes this a coroutine, so the error reaches whoever awaits the task instead of being thrown
  // at the call.
  co_return;
}

QCoro::Task<void> InactiveSystemProxy::disable() { co_return; }

QCoro::Task<void> InactiveSystemProxy::recoverStaleProxy() { co_return; }

} // namespace zarv
