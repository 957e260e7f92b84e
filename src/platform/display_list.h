#pragma once

// The displays of the desktop, as the window-size logic needs them. Real
// displays come from the toolkit's screens; tests give a fixed list.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorofwd.h>

class QScreen;

#include <optional>
#include <vector>

namespace zarv {

struct Display {
  QString id;
  QSizeF size;
  // The area left free by panels and docks, when the display reports it.
  std::optional<QPointF> visiblePosition;
  std::optional<QSizeF> visibleSize;

  // The visible area; the origin and the full size fill in what is missing.
  QRectF workArea() const;
};

class DisplayList {
public:
  virtual ~DisplayList() = default;
  virtual QCoro::Task<std::vector<Display>> displays() = 0;
  // Fails when there is no primary display.
  virtual QCoro::Task<Display> primaryDisplay() = 0;
};

// A toolkit's screen as a display; its work area is its available geometry.
Display displayOfScreen(const QScreen &screen);

// The toolkit's screens.
class ScreenDisplayList final : public DisplayList {
public:
  QCoro::Task<std::vector<Display>> displays() override;
  QCoro::Task<Display> primaryDisplay() override;
};

} // namespace zarv
