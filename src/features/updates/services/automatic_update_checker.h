#pragma once

// The automatic update check behind the shell: on start-up, focus and
// resume it asks the server at most once a minute, optionally downloads in
// the background, and offers each offer once per run while the window is
// visible. Failures are dropped silently; the next trigger tries again.

#include "features/updates/models/update_info.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class AppStorage;
class Clock;
class UpdateManager;

class AutomaticUpdateChecker {
public:
  static constexpr std::int64_t kMinimumIntervalMs = 60000;

  struct Services {
    UpdateManager &manager;
    AppStorage &storage;
    Clock &clock;
    // Whether the view around the shell is still shown.
    std::function<bool()> isShown;
    // Whether the main window is visible; a failure counts as visible.
    std::function<QCoro::Task<bool>()> isWindowVisible;
    // Opens the update dialog and completes once it closed.
    std::function<QCoro::Task<void>(UpdateInfo)> showDialog;
  };

  explicit AutomaticUpdateChecker(Services services);
  // A check still waiting on the server or a dialog ends there, untouched.
  ~AutomaticUpdateChecker();
  AutomaticUpdateChecker(const AutomaticUpdateChecker &) = delete;
  AutomaticUpdateChecker &operator=(const AutomaticUpdateChecker &) = delete;

  // One trigger: the first frame, a focus gain or a resume.
  QCoro::Task<void> check();

  bool checking() const { return m_checking; }
  const std::optional<UpdateInfo> &pendingOffer() const { return m_pendingOffer; }

private:
  QCoro::Task<void> offerIfVisible(UpdateInfo offer);

  Services m_services;
  bool m_checking = false;
  std::optional<std::int64_t> m_lastCheckMs;
  std::optional<UpdateInfo> m_pendingOffer;
  // False once the checker is gone: the view that owns it may close while a
  // check waits, and the waiting check must not come back into it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
