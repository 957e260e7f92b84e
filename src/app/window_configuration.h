#pragma once

// The main window's configuration at start-up and the size it should have on
// a display: the display's work area minus a margin, capped at 1440 x 920,
// centred in that work area.

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <qcoro/qcorofwd.h>

#include <chrono>
#include <vector>

class QWidget;

namespace zarv {

class DesktopMainWindow;
struct Display;
struct DesktopPlatform;

inline constexpr std::chrono::milliseconds kWindowCallTimeout{3000};
inline constexpr std::chrono::milliseconds kPrimaryDisplayTimeout{2000};
inline constexpr QSizeF kFallbackWindowSize{1280, 720};
inline constexpr QSizeF kFailureWindowSize{440, 260};
inline constexpr unsigned kWindowBackground = 0xFF05070D;

QSizeF preferredWindowSize(QSizeF workArea);
QRectF preferredWindowBounds(const Display &display);
// Where a window of `size` stands centred in `area`.
QPoint centredWindowPosition(const QRect &area, const QSize &size);
// The display whose work area is nearest to the point; the first of equally
// near ones. `displays` must not be empty.
const Display &displayForWindow(const std::vector<Display> &displays, QPointF point);

struct InitWindowOptions {
  bool showOnStart = true;
  // The small window with the system's title bar shown after a failed start.
  bool startupFailure = false;
};

// Configures the main window. Each window-manager call may take at most 3
// seconds; a failure or time-out fails the whole configuration there.
QCoro::Task<void> initWindow(DesktopPlatform &platform, InitWindowOptions options = {});

// Puts the start-up view into the main window and shows it. The window is
// frameless from its first show, as the normal configuration wants it:
// changing the flags of a shown window unmaps and maps it again.
void showStartupWindow(DesktopMainWindow &window, QWidget *startupView);

} // namespace zarv
