#include "shared/widgets/country_flag_painter.h"

#include "features/nodes/models/node_badges.h"
#include "shared/theme/app_theme.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace zarv {

namespace {

constexpr qreal kMarkerPen = 1.4;

// The place-marker of a node whose country is unknown: a pin `s` wide whose
// outline spans 0.72 × s from top to bottom, centred on `centre`.
void paintPlaceMarker(QPainter &painter, const QPointF &centre, qreal s) {
  const QColor grey = QColor::fromRgba(0xFF718096);
  // The circle's centre sits 0.06 s above the middle so the pin's tip and
  // top are equally far from it.
  const QPointF c(centre.x(), centre.y() - s * 0.06);
  QPainterPath pin;
  pin.moveTo(c.x(), c.y() + s * 0.42);
  pin.arcTo(QRectF(c.x() - s * 0.28, c.y() - s * 0.3, s * 0.56, s * 0.56), 215, -250);
  pin.closeSubpath();
  painter.setPen(QPen(grey, kMarkerPen));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(pin);
  painter.drawEllipse(QPointF(c.x(), c.y() - s * 0.02), s * 0.09, s * 0.09);
}

} // namespace

RegionBadgeColors regionBadgeColors(const QString &code) {
  const QString upper = code.trimmed().toUpper();
  // A stable hue per code, so different countries are told apart at a glance.
  const int hue = upper.isEmpty() ? 215 : (upper.at(0).unicode() * 37 + upper.back().unicode() * 11) % 360;
  return {QColor::fromHsl(hue, 120, 92), QColor::fromHsl(hue, 110, 62)};
}

QSizeF countryFlagSize(qreal size) { return {size, size * 0.75}; }

void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QString code = flagAssetCode(country);
  if (code.isEmpty()) {
    // As wide as a flag, but never taller than the rect leaves room for.
    const qreal s = std::min(rect.width(), std::max<qreal>(0, rect.height() - kMarkerPen) / 0.72);
    paintPlaceMarker(painter, rect.center(), s);
    painter.restore();
    return;
  }
  const QSizeF size = countryFlagSize(rect.width());
  // Inset by half the outline, so the outline is not clipped at the edges.
  const QRectF tile =
      QRectF(rect.left(), rect.center().y() - size.height() / 2, size.width(), size.height()).adjusted(0.4, 0.4, -0.4, -0.4);
  const RegionBadgeColors colors = regionBadgeColors(code);
  QLinearGradient fill(tile.topLeft(), tile.bottomRight());
  fill.setColorAt(0, colors.light);
  fill.setColorAt(1, colors.dark);
  painter.setPen(QPen(QColor::fromRgba(0x33FFFFFF), 0.8));
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, 2, 2);
  painter.setFont(AppTheme::uiFont(std::max(6.0, tile.height() * 0.58), QFont::Bold));
  painter.setPen(Qt::white);
  painter.drawText(tile, Qt::AlignCenter, code.toUpper());
  painter.restore();
}

} // namespace zarv
