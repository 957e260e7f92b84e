#pragma once

// Show, hide to the tray and minimise the main window, until shutdown begins;
// from then on those three do nothing. The state is checked again before
// every window-manager call, so a shutdown that begins meanwhile stops the
// sequence.

#include <qcoro/qcorofwd.h>

namespace zarv {

class WindowManager;

class DesktopWindowVisibility {
public:
  explicit DesktopWindowVisibility(WindowManager &windowManager);

  QCoro::Task<void> show();
  QCoro::Task<void> hideToTray();
  QCoro::Task<void> minimize();
  // Permanent: hides the window and takes it off the task bar.
  QCoro::Task<void> beginShutdown();
  bool isShuttingDown() const { return m_shuttingDown; }

private:
  WindowManager &m_windowManager;
  bool m_shuttingDown = false;
};

// The main window's visibility for the whole process, bound by the program
// entry. StateError before it is bound.
void bindMainWindowVisibility(DesktopWindowVisibility *visibility);
DesktopWindowVisibility &mainWindowVisibility();
QCoro::Task<void> showMainWindowFromTray();
QCoro::Task<void> hideMainWindowToTray();
QCoro::Task<void> minimizeMainWindow();

} // namespace zarv
