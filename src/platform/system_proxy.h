#pragma once

// Pointing the desktop's proxy settings at the proxy core, and putting back
// what was there before. Start-up recovers settings left behind by a crash;
// shutdown turns the proxy off.

#include <QString>

#include <qcoro/qcorofwd.h>

namespace zarv {

class SystemProxy {
public:
  virtual ~SystemProxy() = default;
  virtual QCoro::Task<void> enable(QString host, int port) = 0;
  virtual QCoro::Task<void> disable() = 0;
  virtual QCoro::Task<void> recoverStaleProxy() = 0;
};

// Used until the desktop integration is present: it never changes the
// desktop's settings, so there is never anything to restore.
class InactiveSystemProxy final : public SystemProxy {
public:
  QCoro::Task<void> enable(QString host, int port) override;
  QCoro::Task<void> disable() override;
  QCoro::Task<void> recoverStaleProxy() override;
};

} // namespace zarv
