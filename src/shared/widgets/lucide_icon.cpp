#include "shared/widgets/lucide_icon.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace zarv {

namespace {

QString resourcePath(const QString &name) { return QStringLiteral(":/icons/lucide/%1.svg").arg(name); }

// The SVG source of each drawing, read once; "currentColor" is replaced per colour.
const QByteArray &source(const QString &name) {
  static QHash<QString, QByteArray> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    QFile file(resourcePath(name));
    QByteArray data;
    if (file.open(QIODevice::ReadOnly)) {
      data = file.readAll();
    }
    it = cache.insert(name, data);
  }
  return *it;
}

} // namespace

QString LucideIcon::nameOf(char32_t codePoint) {
  return QString::number(static_cast<uint>(codePoint), 16);
}

bool LucideIcon::has(const QString &name) { return !source(name).isEmpty(); }

void LucideIcon::paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color) {
  const QByteArray &svg = source(name);
  if (svg.isEmpty()) {
    return;
  }
  QByteArray coloured = svg;
  coloured.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(coloured);
  const qreal side = qMin(rect.width(), rect.height());
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer.render(&painter, square);
  painter.restore();
}

void LucideIcon::paint(QPainter &painter, const QRectF &rect, char32_t codePoint, const QColor &color) {
  paint(painter, rect, nameOf(codePoint), color);
}

QPixmap LucideIcon::pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio) {
  const QString key = QStringLiteral("lucide:%1:%2:%3:%4").arg(name, color.name(QColor::HexArgb)).arg(size).arg(devicePixelRatio);
  QPixmap cached;
  if (QPixmapCache::find(key, &cached)) {
    return cached;
  }
  QPixmap pixmap(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter, QRectF(0, 0, size, size), name, color);
  painter.end();
  QPixmapCache::insert(key, pixmap);
  return pixmap;
}

} // namespace zarv
