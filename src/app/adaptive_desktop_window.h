#pragma once

// Keeps the main window sized to the display it is on: every 3 seconds it
// finds the display nearest to the window's centre and, when the display or
// its work area changed or the size is off by 2 or more, moves the window to
// the preferred bounds on that display. Dragging the window within the same
// display is left alone.

#include "platform/display_list.h"

#include <QObject>
#include <QRectF>

#include <qcoro/qcorofwd.h>

#include <chrono>
#include <optional>

namespace zarv {

class Clock;
class WindowManager;

class AdaptiveDesktopWindow {
public:
  static constexpr std::chrono::milliseconds kInterval{3000};

  AdaptiveDesktopWindow(WindowManager &windowManager, DisplayList &displays, Clock &clock);

  // Starts the periodic check; the first check runs one interval later.
  // Calling it again does nothing.
  void start();
  bool isStarted() const { return m_started; }
  // One check. Returns at once while another check runs; never fails.
  QCoro::Task<void> refresh();

private:
  void scheduleNext();
  QCoro::Task<void> refreshOnce();

  WindowManager &m_windowManager;
  DisplayList &m_displays;
  Clock &m_clock;
  QObject m_context;
  bool m_started = false;
  bool m_refreshing = false;
  std::optional<QString> m_lastDisplay;
  std::optional<QRectF> m_lastWorkArea;
};

} // namespace zarv
