#pragma once

// The region badge: a small flag-shaped tile tinted per country code that
// carries the code. Every view that shows a node's country (tables, cards,
// the group editor) paints it here, so one country has one colour everywhere.

#include <QColor>
#include <QString>

class QPainter;
class QRectF;

namespace zarv {

struct RegionBadgeColors {
  QColor light; // top-left of the tile
  QColor dark;  // bottom-right
};

// The tint of a code, upper- or lower-case alike; a fixed blue without one.
RegionBadgeColors regionBadgeColors(const QString &code);
// Paints the tile filling `tile` with the code (its first two letters, upper-case).
void paintRegionBadge(QPainter &painter, const QRectF &tile, const QString &code);

} // namespace zarv
