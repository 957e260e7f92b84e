#include "shared/widgets/country_flag_painter.h"

#include "features/nodes/models/node_badges.h"
#include "mihomo/mihomo_paths.h"

#include <QDir>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

namespace zarv {

namespace {

constexpr qreal kMarkerPen = 1.4;
constexpr qreal kFlagCornerRadius = 2;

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

// The pictures read so far, by code (null: the code has no picture), and
// where they came from. Painting happens on the interface thread only.
struct FlagPictures {
  std::optional<QString> root;
  QHash<QString, QImage> byCode;
};

FlagPictures &flagPictures() {
  static FlagPictures pictures;
  return pictures;
}

} // namespace

QSizeF countryFlagSize(qreal size) { return {size, size * 0.75}; }

void setCountryFlagAssetRoot(const QString &assetRoot) {
  FlagPictures &pictures = flagPictures();
  pictures.root = assetRoot;
  pictures.byCode.clear();
}

QString countryFlagAssetRoot() {
  FlagPictures &pictures = flagPictures();
  if (!pictures.root) {
    pictures.root = MihomoPaths::system().assetRoot;
  }
  return *pictures.root;
}

QImage countryFlagPicture(const QString &flagCode) {
  if (flagCode.isEmpty()) {
    return {};
  }
  const QString root = countryFlagAssetRoot();
  FlagPictures &pictures = flagPictures();
  const auto found = pictures.byCode.constFind(flagCode);
  if (found != pictures.byCode.cend()) {
    return *found;
  }
  // flagAssetCode lets only two letters a to z through: the name stays in the folder.
  QImage picture(QDir(root).filePath(QStringLiteral("assets/flags/png/") + flagCode + QStringLiteral(".png")));
  if (!picture.isNull()) {
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  pictures.byCode.insert(flagCode, picture);
  return picture;
}

void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QImage picture = countryFlagPicture(flagAssetCode(country));
  if (picture.isNull()) {
    // As wide as a flag, but never taller than the rect leaves room for.
    const qreal s = std::min(rect.width(), std::max<qreal>(0, rect.height() - kMarkerPen) / 0.72);
    paintPlaceMarker(painter, rect.center(), s);
    painter.restore();
    return;
  }
  const QSizeF size = countryFlagSize(rect.width());
  const QRectF box(rect.left(), rect.center().y() - size.height() / 2, size.width(), size.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath corners;
  corners.addRoundedRect(box, kFlagCornerRadius, kFlagCornerRadius);
  painter.setClipPath(corners, Qt::IntersectClip);
  painter.drawImage(box, picture);
  painter.restore();
}

} // namespace zarv
