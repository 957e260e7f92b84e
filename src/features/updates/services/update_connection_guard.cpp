/*
 * Wraps the package installation in two steps that undo each other. beforeInstall() notes the
 * connection state, has the record written and stops the core. restoreAfterFailedInstall()
 * reverses this, and does nothing unless m_prepared shows that the first step got past its format
 * check.
 */
#include "features/updates/services/update_connection_guard.h"

#include "features/connect/services/connection_resume_store.h"

#include <QCoroTask>

namespace zarv {

UpdateConnectionGuard::UpdateConnectionGuard(Services services) : m_services(std::move(services)) {}

QCoro::Task<void> UpdateConnectionGuard::beforeInstall(UpdateInfo offer) {
  if (offer.format != PackageFormat::linuxAppImage) {
    co_return;
  }
  const MihomoStatus status = m_services.status();
  // Must be read before stopCore() ends the connection; a core that is recovering counts as
  // connected.
  m_wasConnected = status == MihomoStatus::connected || status == MihomoStatus::recovering;
  // Set before the first wait, so a failure in a later step is still undone.
  m_prepared = true;
  co_await m_services.store.prepareUpdate(m_services.storage, m_wasConnected, offer.latestVersion);
  co_await m_services.stopCore();
  // The process may end right after this: the record must be on disk.
  co_await m_services.store.writeQueue();
}

QCoro::Task<void> UpdateConnectionGuard::restoreAfterFailedInstall() {
  if (!m_prepared) {
    co_return;
  }
  m_prepared = false;
  co_await m_services.store.cancelUpdate(m_services.storage);
  const MihomoStatus status = m_services.status();
  // If prepareUpdate() failed, stopCore() never ran, and a connection that is still up is left
  // alone.
  if (m_wasConnected && (status == MihomoStatus::disconnected || status == MihomoStatus::error)) {
    co_await m_services.connect();
  }
}

// Both lambdas hold a plain pointer to the guard, which must therefore outlive the manager that
// keeps them.
UpdateManager::Hooks UpdateConnectionGuard::hooks() {
  return UpdateManager::Hooks{
      [this](const UpdateInfo &offer) { return beforeInstall(offer); },
      [this]() { return restoreAfterFailedInstall(); },
  };
}

} // namespace zarv
