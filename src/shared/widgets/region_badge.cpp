/*
 * Turns a country code into two tints of one hue and paints a rounded gradient tile with them,
 * under the code's first two letters.
 */
#include "shared/widgets/region_badge.h"

#include "shared/theme/app_theme.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace zarv {

// The first and last characters of the trimmed, upper-cased code set the hue: "de" gives (68 * 37
// + 69 * 11) % 360 = 35.
RegionBadgeColors regionBadgeColors(const QString &code) {
  const QString upper = code.trimmed().toUpper();
  // A stable hue per code, so different countries are told apart at a glance.
  const int hue = upper.isEmpty() ? 215 : (upper.at(0).unicode() * 37 + upper.back().unicode() * 11) % 360;
  return {QColor::fromHsl(hue, 120, 92), QColor::fromHsl(hue, 110, 62)};
}

void paintRegionBadge(QPainter &painter, const QRectF &tile, const QString &code) {
  const RegionBadgeColors colors = regionBadgeColors(code);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0, colors.light);
  fill.setColorAt(1, colors.dark);
  painter.setPen(QPen(QColor::fromRgba(0x33FFFFFF), 0.8));
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, 2, 2);
  // A tile 10 high would get a size of 5.8, so the floor of 6 applies.
  painter.setFont(AppTheme::uiFont(std::max(6.0, tile.height() * 0.58), QFont::Bold));
  painter.setPen(Qt::white);
  painter.drawText(tile, Qt::AlignCenter, code.trimmed().toUpper().left(2));
  painter.restore();
}

} // namespace zarv
