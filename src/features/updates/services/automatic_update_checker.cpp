/*
 * Turns each trigger into at most one running check, which either brings back an offer already in
 * hand or asks the server for a new one. check() tries a kept offer first, then a finished or
 * failed download of the manager, and only then the server. All three routes end in
 * offerIfVisible(), which opens the dialog or keeps the offer for a later trigger. m_checking
 * shuts out overlapping triggers, and after a wait the shared alive flag is read before any member
 * is touched.
 */
#include "features/updates/services/automatic_update_checker.h"

#include "base/async/clock.h"
#include "base/storage/app_storage.h"
#include "features/updates/services/update_manager.h"

#include <QCoroTask>

namespace zarv {

AutomaticUpdateChecker::AutomaticUpdateChecker(Services services) : m_services(std::move(services)) {}

AutomaticUpdateChecker::~AutomaticUpdateChecker() { *m_alive = false; }

QCoro::Task<void> AutomaticUpdateChecker::check() {
  const std::shared_ptr<bool> alive = m_alive;
  if (!m_services.isShown() || m_checking) {
    co_return;
  }
  if (!m_services.storage.autoCheckUpdate()) {
    co_return;
  }
  UpdateManager &manager = m_services.manager;
  if (m_pendingOffer) {
    m_checking = true;
    co_await offerIfVisible(*m_pendingOffer);
    if (!*alive) {
      co_return;
    }
    m_checking = false;
    co_return;
  }
  // While a finished or failed background download waits, no server check runs.
  if (const std::optional<UpdateInfo> active = manager.activeInfo();
      m_services.storage.autoDownloadUpdate() && active && !manager.isRunning(*active)) {
    const std::optional<UpdateProgress> progress = manager.progressFor(*active);
    if (manager.isPrepared(*active) || (progress && progress->phase == UpdatePhase::failed)) {
      m_checking = true;
      co_await offerIfVisible(*active);
      if (!*alive) {
        co_return;
      }
      m_checking = false;
      co_return;
    }
  }
  const std::int64_t now = m_services.clock.monotonicMs();
  // The first check finds no earlier time and runs at once. With the last one at 100000 ms, a
  // trigger at 130000 ends here, while one at 160000 goes on because 60000 is not below the
  // minimum.
  if (m_lastCheckMs && now - *m_lastCheckMs < kMinimumIntervalMs) {
    co_return;
  }
  // Set before the request, so a failed check uses up the minute as well.
  m_lastCheckMs = now;
  m_checking = true;
  std::optional<UpdateInfo> offer;
  try {
    offer = co_await manager.check();
  } catch (...) {
    // Dropped without a message; the next trigger after a minute tries again.
  }
  if (!*alive) {
    co_return;
  }
  if (!offer || !m_services.isShown() || !offer->hasUpdate || manager.dialogOpen() ||
      manager.offeredIdentities().contains(offer->identity())) {
    m_checking = false;
    co_return;
  }
  if (m_services.storage.autoDownloadUpdate()) {
    try {
      co_await manager.download(*offer);
    } catch (...) {
      // The failure stays with the manager's progress.
    }
    if (!*alive) {
      co_return;
    }
  }
  try {
    co_await offerIfVisible(*offer);
  } catch (...) {
  }
  if (!*alive) {
    co_return;
  }
  m_checking = false;
}

// The offer comes by value because the caller may pass *m_pendingOffer, which is reset before the
// dialog gets its copy.
QCoro::Task<void> AutomaticUpdateChecker::offerIfVisible(UpdateInfo offer) {
  const std::shared_ptr<bool> alive = m_alive;
  UpdateManager &manager = m_services.manager;
  if (!m_services.isShown() || manager.dialogOpen() || manager.offeredIdentities().contains(offer.identity())) {
    co_return;
  }
  bool visible = true;
  try {
    visible = co_await m_services.isWindowVisible();
  } catch (...) {
    visible = true;
  }
  if (!*alive) {
    co_return;
  }
  if (!visible) {
    m_pendingOffer = offer;
    co_return;
  }
  // Asked again, since a dialog may have opened or the view may have gone while the visibility was
  // awaited.
  if (m_services.isShown() && !manager.dialogOpen() && !manager.offeredIdentities().contains(offer.identity())) {
    m_pendingOffer.reset();
    co_await m_services.showDialog(offer);
  }
}

} // namespace zarv
