/*
 * Turns the toolkit's screens into plain Display values. Both coroutines go through
 * displayOfScreen(), which fills position and size from the available geometry.
 */
#include "platform/display_list.h"

#include "base/exceptions.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QScreen>

namespace zarv {

QRectF Display::workArea() const {
  // Position and size fall back separately, so a display reporting neither yields its full size at
  // the origin.
  return QRectF(visiblePosition.value_or(QPointF(0, 0)), visibleSize.value_or(size));
}

Display displayOfScreen(const QScreen &screen) {
  Display display;
  display.id = screen.name();
  display.size = screen.geometry().size();
  const QRect available = screen.availableGeometry();
  display.visiblePosition = QPointF(available.topLeft());
  display.visibleSize = QSizeF(available.size());
  return display;
}

QCoro::Task<std::vector<Display>> ScreenDisplayList::displays() {
  std::vector<Display> result;
  for (const QScreen *screen : QGuiApplication::screens()) {
    result.push_back(displayOfScreen(*screen));
  }
  co_return result;
}

QCoro::Task<Display> ScreenDisplayList::primaryDisplay() {
  const QScreen *screen = QGuiApplication::primaryScreen();
  // Thrown inside the coroutine, so the failure surfaces when the task is awaited.
  if (!screen) {
    throw StateError(QStringLiteral("No primary display"));
  }
  co_return displayOfScreen(*screen);
}

} // namespace zarv
