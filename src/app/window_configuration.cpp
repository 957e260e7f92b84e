/*
 * Works out how large the main window should be and where it stands, and brings it up in two ways.
 * The asynchronous path runs a fixed sequence of window-manager calls, each awaited under a time
 * limit before the next begins, with the size taken from the primary display, a fallback or the
 * failure layout. The synchronous path shows the start-up view at once, using the same size
 * calculation, so that both arrive at the same geometry when the display is known.
 */
#include "app/window_configuration.h"

#include "app/adaptive_desktop_window.h"
#include "app/desktop_main_window.h"
#include "app/desktop_platform.h"
#include "app/desktop_window_visibility.h"
#include "app/startup_task.h"
#include "platform/display_list.h"
#include "platform/launch_at_login.h"
#include "platform/window_manager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCoroTask>

#include <algorithm>

namespace zarv {

// The margin is chosen for each axis on its own. A work area of 1920 x 1040 leaves 1856 x 976,
// capped to 1440 x 920; one of 1366 x 728 leaves 1302 x 712, because its height is below 760 and
// takes the small margin. The lower bound of 1 keeps the size positive for an empty area.
QSizeF preferredWindowSize(QSizeF workArea) {
  const double widthMargin = workArea.width() >= 1000 ? 64 : 16;
  const double heightMargin = workArea.height() >= 760 ? 64 : 16;
  const double width = std::clamp(workArea.width() - widthMargin, 1.0, 1440.0);
  const double height = std::clamp(workArea.height() - heightMargin, 1.0, 920.0);
  return QSizeF(width, height);
}

QRectF preferredWindowBounds(const Display &display) {
  const QRectF area = display.workArea();
  const QSizeF size = preferredWindowSize(area.size());
  return QRectF(area.left() + (area.width() - size.width()) / 2, area.top() + (area.height() - size.height()) / 2,
                size.width(), size.height());
}

QPoint centredWindowPosition(const QRect &area, const QSize &size) {
  return QPoint(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

// Compares squared distances, which order the same way as real ones and need no root. The result
// refers to an element of `displays`, so the vector must outlive its use and stay unchanged.
const Display &displayForWindow(const std::vector<Display> &displays, QPointF point) {
  const Display *best = &displays.front();
  double bestDistance = -1;
  for (const Display &display : displays) {
    const QRectF area = display.workArea();
    // Zero while the point lies between the left and right edges, otherwise the gap to the nearer
    // edge; a point inside the area therefore has distance 0.
    const double dx = std::max({area.left() - point.x(), point.x() - (area.left() + area.width()), 0.0});
    const double dy = std::max({area.top() - point.y(), point.y() - (area.top() + area.height()), 0.0});
    const double distance = dx * dx + dy * dy;
    if (bestDistance < 0 || distance < bestDistance) {
      best = &display;
      bestDistance = distance;
    }
  }
  return *best;
}

namespace {

// A call that overruns its limit throws here and so ends initWindow, but the call itself is not
// stopped and may still take effect later.
QCoro::Task<void> windowCall(DesktopPlatform &platform, QCoro::Task<void> call, const char *what) {
  co_await awaitWithin<void>(std::move(call), kWindowCallTimeout, platform.clock,
                             QStringLiteral("Window manager call %1").arg(QLatin1String(what)));
}

} // namespace

QCoro::Task<void> initWindow(DesktopPlatform &platform, InitWindowOptions options) {
  WindowManager &wm = platform.windowManager;
  const QStringList noArguments;
  platform.launchAtLogin.setup(QStringLiteral("Zarv"), QCoreApplication::applicationFilePath(), noArguments);
  co_await windowCall(platform, wm.ensureInitialized(), "ensureInitialized");

  std::optional<Display> primary;
  if (!options.startupFailure) {
    DisplayList &displays = platform.displays;
    std::function<QCoro::Task<Display>()> readPrimary = [&displays]() { return displays.primaryDisplay(); };
    // Unlike the window calls, a failed or late display query does not end the configuration: it
    // leaves `primary` empty and the fallback size is used. The query may still be running after
    // the time-out, so the display list it refers to must outlive it.
    primary = co_await runDesktopStartupTask<Display>(QStringLiteral("primary display"), readPrimary,
                                                      kPrimaryDisplayTimeout, platform.clock);
  }

  WindowOptions window;
  if (options.startupFailure) {
    window.size = kFailureWindowSize;
  } else if (primary) {
    window.size = preferredWindowBounds(*primary).size();
  } else {
    window.size = kFallbackWindowSize;
  }
  window.center = true;
  window.minimumSize = QSizeF(1, 1);
  window.backgroundColor = QColor::fromRgba(kWindowBackground);
  window.skipTaskbar = false;
  window.title = QStringLiteral("Zarv");
  window.titleBarHidden = !options.startupFailure;
  window.fullScreen = false;
  co_await windowCall(platform, wm.waitUntilReadyToShow(window), "waitUntilReadyToShow");

  co_await windowCall(platform, wm.setFullScreen(false), "setFullScreen");
  co_await windowCall(platform, wm.setResizable(false), "setResizable");
  if (!options.startupFailure) {
    platform.adaptiveWindow.start();
  }
  // After a failed start closing must end the application directly.
  co_await windowCall(platform, wm.setPreventClose(!options.startupFailure), "setPreventClose");
  co_await windowCall(platform, wm.requestFrame(), "requestFrame");
  if (options.showOnStart) {
    co_await windowCall(platform, platform.visibility.show(), "show");
  }
}

void showStartupWindow(DesktopMainWindow &window, QWidget *startupView) {
  window.setWindowFlags(window.windowFlags() | Qt::Window | Qt::FramelessWindowHint);
  window.setContent(startupView);
  // Already at the size and place the configuration gives the window after
  // the application's first frame, when the primary display is known now: a
  // change of either there laid the whole shown application out or drew it
  // again, in one turn.
  if (const QScreen *screen = QGuiApplication::primaryScreen()) {
    const QSize size = preferredWindowBounds(displayOfScreen(*screen)).size().toSize();
    window.resize(size);
    // Without a primary screen there is no area to centre in, so the other branch sets only a
    // size.
    window.move(centredWindowPosition(screen->availableGeometry(), size));
  } else {
    window.resize(kFallbackWindowSize.toSize());
  }
  window.show();
}

} // namespace zarv
