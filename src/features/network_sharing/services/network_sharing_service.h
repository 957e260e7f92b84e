#pragma once

// Shares this computer's network as an exit for the user's servers. Creating
// it loads its settings; shutdown() stops sharing at exit without changing
// the stored setting.

#include <qcoro/qcorofwd.h>

namespace zarv {

class NetworkSharingService {
public:
  NetworkSharingService();
  virtual ~NetworkSharingService() = default;
  virtual QCoro::Task<void> shutdown();
  bool isShutDown() const { return m_shutDown; }

private:
  bool m_shutDown = false;
};

} // namespace zarv
