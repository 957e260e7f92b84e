/*
 * Runs window sizing as a chain of timer ticks: each tick launches a detached check and arms the
 * next without waiting for it. A check compares the window with the preferred bounds and with what
 * the last completed move recorded, then moves it only on a difference.
 */
#include "app/adaptive_desktop_window.h"

#include "app/window_configuration.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/exceptions.h"
#include "platform/window_manager.h"

#include <QCoroTask>
#include <QDebug>

#include <cmath>

namespace zarv {

AdaptiveDesktopWindow::AdaptiveDesktopWindow(WindowManager &windowManager, DisplayList &displays, Clock &clock)
    : m_windowManager(windowManager), m_displays(displays), m_clock(clock) {}

void AdaptiveDesktopWindow::start() {
  if (m_started) {
    return;
  }
  m_started = true;
  scheduleNext();
}

void AdaptiveDesktopWindow::scheduleNext() {
  m_clock.startTimer(kInterval, &m_context, [this] {
    runDetached(refresh(), QStringLiteral("Adaptive window refresh"));
    scheduleNext();
  });
}

QCoro::Task<void> AdaptiveDesktopWindow::refresh() {
  // A check that takes longer than the interval makes the next tick a no-op
  // instead of a second check on top of it.
  if (m_refreshing) {
    co_return;
  }
  m_refreshing = true;
  try {
    co_await refreshOnce();
  } catch (...) {
    // Not an application event: the next check simply tries again.
    qDebug().noquote() << QStringLiteral("Desktop window size refresh failed: ") +
                              describeException(std::current_exception());
  }
  // Reached after a failure too, as the catch swallows it; a flag left set would turn every later
  // check into a no-op.
  m_refreshing = false;
}

QCoro::Task<void> AdaptiveDesktopWindow::refreshOnce() {
  const std::vector<Display> displays = co_await m_displays.displays();
  if (displays.empty()) {
    co_return;
  }
  const QRectF current = co_await m_windowManager.bounds();
  const Display &display = displayForWindow(displays, current.center());
  const QRectF workArea = display.workArea();
  const QRectF preferred = preferredWindowBounds(display);
  // Both remembered values start empty, so the first comparison leads to a move. Against a
  // preferred width of 1200, 1198.5 is left alone and 1198 is corrected.
  if (m_lastDisplay == display.id && m_lastWorkArea == workArea &&
      std::abs(current.width() - preferred.width()) < 2 && std::abs(current.height() - preferred.height()) < 2) {
    co_return;
  }
  const QString id = display.id;
  co_await m_windowManager.setBounds(preferred);
  // Recorded only after the move, so a throwing setBounds leaves the old values and the next check
  // tries again.
  m_lastDisplay = id;
  m_lastWorkArea = workArea;
}

} // namespace zarv
