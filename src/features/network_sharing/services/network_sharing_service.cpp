#include "features/network_sharing/services/network_sharing_service.h"

#include <QCoroTask>

namespace zarv {

NetworkSharingService::NetworkSharingService() = default;

QCoro::Task<void> NetworkSharingService::shutdown() {
  // No sharing process is started without the sharing core.
  m_shutDown = true;
  co_return;
}

} // namespace zarv
