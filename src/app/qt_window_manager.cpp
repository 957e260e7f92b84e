/*
 * Carries out the window manager's requests on one top-level widget. Each task first fetches the
 * window through a shared check that throws once it is gone; most then act at once and finish
 * without suspending, and only the frame request lets the event loop turn in between. Size changes
 * go through one helper, whose result depends on whether the window is resizable. A close request
 * from the window travels the other way, to the base class's notification.
 */
#include "app/qt_window_manager.h"

#include "app/desktop_main_window.h"
#include "app/window_configuration.h"
#include "base/async/clock.h"
#include "base/exceptions.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>

namespace zarv {

QtWindowManager::QtWindowManager() : m_window(new DesktopMainWindow) {
  // The window is the connection's context, so the connection ends with it, and the destructor
  // deletes the window while `this` still exists.
  QObject::connect(m_window.data(), &DesktopMainWindow::closeRequested, m_window.data(), [this] { notifyClose(); });
}

// After destroy() has taken effect the pointer is null, and deleting null does nothing.
QtWindowManager::~QtWindowManager() { delete m_window.data(); }

DesktopMainWindow &QtWindowManager::requireWindow() const {
  if (!m_window) {
    // Thrown inside a coroutine, this is kept in the task and reaches the code that awaits it.
    throw StateError(QStringLiteral("The main window was destroyed"));
  }
  return *m_window;
}

void QtWindowManager::applySize(const QSize &size) {
  DesktopMainWindow &window = requireWindow();
  if (m_resizable) {
    // An earlier setFixedSize() made both limits equal, and resize() stays within the limits, so
    // they are opened first.
    window.setMinimumSize(1, 1);
    window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window.resize(size);
  } else {
    // A fixed size keeps the user from resizing while the application still can.
    window.setFixedSize(size);
  }
}

QCoro::Task<void> QtWindowManager::ensureInitialized() {
  requireWindow();
  co_return;
}

QCoro::Task<void> QtWindowManager::waitUntilReadyToShow(WindowOptions options) {
  DesktopMainWindow &window = requireWindow();
  // Read before the flags change, so that only a window that was visible is shown again at the
  // end.
  const bool wasVisible = window.isVisible();
  Qt::WindowFlags flags = window.windowFlags() | Qt::Window;
  flags.setFlag(Qt::FramelessWindowHint, options.titleBarHidden);
  if (flags != window.windowFlags()) {
    // Changing the flags hides the window; it is shown again below.
    window.setWindowFlags(flags);
  }
  window.setWindowTitle(options.title);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, options.backgroundColor);
  window.setPalette(palette);
  window.setMinimumSize(options.minimumSize.toSize());
  applySize(options.size.toSize());
  if (options.center) {
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
      window.move(centredWindowPosition(screen->availableGeometry(), options.size.toSize()));
    }
  }
  m_skipTaskbar = options.skipTaskbar;
  // showFullScreen() shows even a window that was hidden; without full screen, a hidden window
  // stays hidden until show().
  if (options.fullScreen) {
    window.showFullScreen();
  } else if (wasVisible && !window.isVisible()) {
    window.show();
  }
  co_return;
}

QCoro::Task<void> QtWindowManager::setFullScreen(bool fullScreen) {
  DesktopMainWindow &window = requireWindow();
  if (fullScreen) {
    // Only the full-screen bit changes, so a maximized or minimized state is kept.
    window.setWindowState(window.windowState() | Qt::WindowFullScreen);
  } else {
    window.setWindowState(window.windowState() & ~Qt::WindowFullScreen);
  }
  co_return;
}

QCoro::Task<void> QtWindowManager::setResizable(bool resizable) {
  m_resizable = resizable;
  // Applies the current size under the new rule: at 1000 by 700, false pins both limits to that
  // size, while true opens them and keeps it.
  applySize(requireWindow().size());
  co_return;
}

QCoro::Task<void> QtWindowManager::setPreventClose(bool prevent) {
  requireWindow().setPreventClose(prevent);
  co_return;
}

QCoro::Task<void> QtWindowManager::requestFrame() {
  DesktopMainWindow &window = requireWindow();
  if (!window.isVisible()) {
    co_return;
  }
  // Drawn in a later turn than the work that asked for it (a new size and
  // its layout), so that no one turn holds the window for both; drawn by the
  // time this completes all the same.
  window.update();
  // The window can be deleted or hidden during the wait, so the reference is not used after it.
  const QPointer<DesktopMainWindow> drawn(&window);
  co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
  if (drawn && drawn->isVisible()) {
    QCoreApplication::sendPostedEvents(drawn.data(), QEvent::UpdateRequest);
  }
}

QCoro::Task<void> QtWindowManager::show() {
  requireWindow().show();
  co_return;
}

QCoro::Task<void> QtWindowManager::hide() {
  requireWindow().hide();
  co_return;
}

QCoro::Task<void> QtWindowManager::focus() {
  DesktopMainWindow &window = requireWindow();
  window.raise();
  window.activateWindow();
  co_return;
}

QCoro::Task<void> QtWindowManager::minimize() {
  DesktopMainWindow &window = requireWindow();
  if (!window.isVisible()) {
    // Setting the state alone would leave a hidden window hidden; showMinimized() also shows it.
    window.showMinimized();
  } else {
    window.setWindowState(window.windowState() | Qt::WindowMinimized);
  }
  co_return;
}

QCoro::Task<void> QtWindowManager::restore() {
  DesktopMainWindow &window = requireWindow();
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  co_return;
}

QCoro::Task<void> QtWindowManager::setSkipTaskbar(bool skip) {
  // The toolkit has no portable task-bar switch; a window hidden to the tray
  // is unmapped and so is not listed anyway. The flag is kept for the state.
  requireWindow();
  m_skipTaskbar = skip;
  co_return;
}

QCoro::Task<bool> QtWindowManager::isMinimized() { co_return requireWindow().isMinimized(); }

QCoro::Task<bool> QtWindowManager::isVisible() { co_return requireWindow().isVisible(); }

QCoro::Task<QRectF> QtWindowManager::bounds() { co_return QRectF(requireWindow().geometry()); }

QCoro::Task<void> QtWindowManager::setBounds(QRectF bounds) {
  DesktopMainWindow &window = requireWindow();
  const QRect rounded = bounds.toRect();
  // Goes through applySize() because a window of fixed size would hold a plain resize() to its old
  // limits.
  applySize(rounded.size());
  window.move(rounded.topLeft());
  co_return;
}

QCoro::Task<void> QtWindowManager::close() {
  // Sends a close event, which the window can refuse, unlike destroy().
  requireWindow().close();
  co_return;
}

QCoro::Task<void> QtWindowManager::destroy() {
  DesktopMainWindow &window = requireWindow();
  // Lifts the close prevention and hides the window now, but leaves the deletion to the event
  // loop, so that window code still on the stack can return. Until then requireWindow() still
  // finds the window; afterwards it throws.
  window.setPreventClose(false);
  window.hide();
  window.deleteLater();
  co_return;
}

} // namespace zarv
