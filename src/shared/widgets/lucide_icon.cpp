#include "shared/widgets/lucide_icon.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QThread>

#include <memory>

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

// A drawing in one colour, parsed. Parsing costs more than drawing, and the
// same few drawings in the same few colours are drawn over and over (every
// toolbar button, dropdown and table row, in every frame and every picture
// of a page they show in), so each is parsed once. Kept on the window's
// thread only, and only while the application lives; drawings in other
// colours than the handful a theme uses clear it rather than grow it.
constexpr qsizetype kParsedDrawingsKept = 256;

QSvgRenderer *parsedDrawing(const QString &name, const QColor &color, const QByteArray &svg) {
  static QHash<QString, QSvgRenderer *> parsed;
  static QCoreApplication *owner = nullptr;
  QCoreApplication *application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() != application->thread()) {
    return nullptr;
  }
  if (owner != application) {
    owner = application;
    QObject::connect(application, &QObject::destroyed, [] {
      parsed.clear();
      owner = nullptr;
    });
  }
  const QString key = name + QLatin1Char(':') + color.name(QColor::HexRgb);
  if (QSvgRenderer *renderer = parsed.value(key)) {
    return renderer;
  }
  if (parsed.size() >= kParsedDrawingsKept) {
    qDeleteAll(parsed);
    parsed.clear();
  }
  QByteArray coloured = svg;
  coloured.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  // Owned by the application, so gone before it is.
  auto *renderer = new QSvgRenderer(coloured, application);
  parsed.insert(key, renderer);
  return renderer;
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
  std::unique_ptr<QSvgRenderer> own;
  QSvgRenderer *renderer = parsedDrawing(name, color, svg);
  if (renderer == nullptr) {
    QByteArray coloured = svg;
    coloured.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    own = std::make_unique<QSvgRenderer>(coloured);
    renderer = own.get();
  }
  const qreal side = qMin(rect.width(), rect.height());
  const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  painter.save();
  painter.setOpacity(painter.opacity() * color.alphaF());
  renderer->render(&painter, square);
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
