/*
 * Runs short sequences of awaited window-manager calls that show, hide or minimise the window,
 * with one flag that shutdown sets and nothing clears. Each wait can let beginShutdown() run,
 * which is why the flag is read again after it. The free functions at the end forward to one bound
 * instance.
 */
#include "app/desktop_window_visibility.h"

#include "base/exceptions.h"
#include "platform/window_manager.h"

#include <QCoroTask>

namespace zarv {

DesktopWindowVisibility::DesktopWindowVisibility(WindowManager &windowManager) : m_windowManager(windowManager) {}

QCoro::Task<void> DesktopWindowVisibility::show() {
  if (m_shuttingDown) {
    co_return;
  }
  co_await m_windowManager.setSkipTaskbar(false);
  if (m_shuttingDown) {
    co_return;
  }
  const bool minimized = co_await m_windowManager.isMinimized();
  if (m_shuttingDown) {
    co_return;
  }
  // A minimised window is restored first, and visibility is asked only afterwards, so show() is
  // called just when restoring was not enough.
  if (minimized) {
    co_await m_windowManager.restore();
    if (m_shuttingDown) {
      co_return;
    }
  }
  const bool visible = co_await m_windowManager.isVisible();
  if (m_shuttingDown) {
    co_return;
  }
  if (!visible) {
    co_await m_windowManager.show();
    if (m_shuttingDown) {
      co_return;
    }
  }
  co_await m_windowManager.focus();
}

QCoro::Task<void> DesktopWindowVisibility::hideToTray() {
  if (m_shuttingDown) {
    co_return;
  }
  co_await m_windowManager.setSkipTaskbar(true);
  if (m_shuttingDown) {
    co_return;
  }
  co_await m_windowManager.hide();
}

QCoro::Task<void> DesktopWindowVisibility::minimize() {
  if (m_shuttingDown) {
    co_return;
  }
  co_await m_windowManager.setSkipTaskbar(false);
  if (m_shuttingDown) {
    co_return;
  }
  co_await m_windowManager.minimize();
}

QCoro::Task<void> DesktopWindowVisibility::beginShutdown() {
  // Set before the first wait, so sequences already suspended see it when they resume.
  m_shuttingDown = true;
  std::exception_ptr hideFailure;
  try {
    co_await m_windowManager.hide();
  } catch (...) {
    // Kept rather than thrown at once, so the window still leaves the task bar when hiding fails;
    // the caller gets the failure afterwards.
    hideFailure = std::current_exception();
  }
  co_await m_windowManager.setSkipTaskbar(true);
  if (hideFailure) {
    std::rethrow_exception(hideFailure);
  }
}

namespace {
// Not owned; binding nullptr makes later lookups throw again.
DesktopWindowVisibility *g_main = nullptr;
}

void bindMainWindowVisibility(DesktopWindowVisibility *visibility) { g_main = visibility; }

DesktopWindowVisibility &mainWindowVisibility() {
  if (!g_main) {
    throw StateError(QStringLiteral("The main window does not exist yet"));
  }
  return *g_main;
}

// Not a coroutine, so an unbound window throws at the call itself, before there is a task to
// await.
QCoro::Task<void> showMainWindowFromTray() { return mainWindowVisibility().show(); }

QCoro::Task<void> hideMainWindowToTray() { return mainWindowVisibility().hideToTray(); }

QCoro::Task<void> minimizeMainWindow() { return mainWindowVisibility().minimize(); }

} // namespace zarv
