#pragma once

// Guards TUN mode against traffic that bypasses the device. Only Windows needs
// it; the core bridge calls it on every platform, and on Linux every call
// completes at once and does nothing.

#include <QString>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class WindowsTunGuard {
public:
  // `corePath` may be empty when no core was found; `deviceName` is the TUN
  // device of the configuration ("Zarv" by default).
  QCoro::Task<void> enable(QString corePath, QString deviceName);
  QCoro::Task<bool> isTunReady(QString deviceName);
  // TUN was turned off.
  QCoro::Task<void> disable();
};

} // namespace zarv
