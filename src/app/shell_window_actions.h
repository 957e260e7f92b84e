#pragma once

// What the shell's window buttons do to the main window. The application's
// lifecycle supplies them (minimising, hiding to the tray, the tray's
// readiness); empty entries fall back to plain window operations.

#include <functional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

struct ShellWindowActions {
  std::function<void()> minimize;
  // Whether the tray menu is installed, so hiding to the tray leaves a way back.
  std::function<bool()> trayMenuReady;
  std::function<QCoro::Task<void>()> hideToTray;
  // Asks the window manager to close the window (start-up intercepts it).
  std::function<void()> closeWindow;
};

} // namespace zarv
