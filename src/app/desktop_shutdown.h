#pragma once

// The ordered end of the application: hide the window, the named steps in
// order, destroy the window. It runs at most once; a failing step is logged
// and the next one runs.

#include "base/async/async.h"
#include "base/container/app_container.h"

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zarv {

class DesktopShutdown {
public:
  using Action = std::function<QCoro::Task<void>()>;
  using Steps = std::vector<std::pair<QString, Action>>;

  DesktopShutdown(Action hideWindow, Steps steps, Action destroyWindow);

  // The first call starts the run; every call completes with it. Never fails.
  QCoro::Task<void> run();
  bool hasStarted() const { return m_run != nullptr; }

  // Stops the provider of `Key` if this run created it. Shutdown never
  // creates a provider just to stop it (a core bridge, its controller client
  // and a fresh secret for a core that never ran).
  template <typename Key>
  static QCoro::Task<void> stopIfCreated(AppContainer &container,
                                         std::function<QCoro::Task<void>(typename Key::Type &)> stop) {
    if (typename Key::Type *object = container.find<Key>()) {
      co_await stop(*object);
    }
  }

private:
  static QCoro::Task<void> runSteps(Steps steps);

  Action m_hideWindow;
  Steps m_steps;
  Action m_destroyWindow;
  std::shared_ptr<detail::Outcome<void>> m_run;
};

} // namespace zarv
