/*
 * Reports the TUN device as ready without looking, so a caller checking readiness can go on.
 */
#include "platform/linux/windows_tun_guard.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<void> WindowsTunGuard::enable(QString, QString) { co_return; }

QCoro::Task<bool> WindowsTunGuard::isTunReady(QString) { co_return true; }

QCoro::Task<void> WindowsTunGuard::disable() { co_return; }

} // namespace zarv
