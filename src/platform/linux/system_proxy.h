#pragma once

// Points the desktop's own proxy settings at the proxy core and puts back what
// was there before. Start-up, shutdown, the core bridge and the connection
// controller use it through `systemProxyProvider`.

#include <QString>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class SystemProxy {
public:
  virtual ~SystemProxy() = default;

  // Points the desktop proxy at host:port; completes when every setting is
  // written. A bad endpoint fails with ArgumentError "Invalid proxy endpoint".
  virtual QCoro::Task<void> enable(QString host, int port) = 0;
  // Restores what enable replaced, if anything.
  virtual QCoro::Task<void> disable() = 0;
  // Called once at start-up to undo settings left behind by a crash.
  virtual QCoro::Task<void> recoverStaleProxy() = 0;
};

} // namespace zarv
