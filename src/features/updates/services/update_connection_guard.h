#pragma once

// Keeps the connection across an AppImage update: before the package
// replaces the application it records whether the core was connected (the
// relaunched application resumes from that record) and stops the core; when
// the installation fails after that, it withdraws the record and connects
// again if it had been connected.

#include "features/updates/models/update_info.h"
#include "features/updates/services/update_manager.h"
#include "mihomo/mihomo_status.h"

#include <functional>

namespace zarv {

class AppStorage;
class ConnectionResumeStore;

class UpdateConnectionGuard {
public:
  struct Services {
    std::function<MihomoStatus()> status;
    std::function<QCoro::Task<void>()> stopCore;
    std::function<QCoro::Task<void>()> connect;
    ConnectionResumeStore &store;
    AppStorage &storage;
  };

  explicit UpdateConnectionGuard(Services services);

  QCoro::Task<void> beforeInstall(UpdateInfo offer);
  QCoro::Task<void> restoreAfterFailedInstall();
  // The two hooks of the update manager, bound to this guard.
  UpdateManager::Hooks hooks();

private:
  Services m_services;
  bool m_wasConnected = false;
  bool m_prepared = false;
};

} // namespace zarv
