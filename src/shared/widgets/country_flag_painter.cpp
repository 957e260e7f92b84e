#include "shared/widgets/country_flag_painter.h"

#include "base/async/worker_task.h"
#include "features/nodes/models/node_badges.h"
#include "mihomo/mihomo_paths.h"

#include <QCache>
#include <QDir>
#include <QFutureWatcher>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QSvgRenderer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <optional>

namespace zarv {

namespace {

constexpr qreal kMarkerPen = 1.4;
constexpr qreal kFlagCornerRadius = 2;
// Drawn pictures kept: about two thousand flags of 28 × 21 at pixel ratio 2.
constexpr qsizetype kFlagImagesBytes = 16 * 1024 * 1024;
// A flag is never drawn larger than this many device pixels a side.
constexpr int kMaxFlagPixels = 1024;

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

// One drawn picture: a code at a size in device pixels, with corners rounded
// for its pixel ratio (in 64ths).
struct FlagImageKey {
  QString code;
  QSize pixels;
  int ratio64 = 64;
  bool operator==(const FlagImageKey &) const = default;
};

size_t qHash(const FlagImageKey &key, size_t seed = 0) {
  return qHashMulti(seed, key.code, key.pixels.width(), key.pixels.height(), key.ratio64);
}

// The pictures known so far, for one asset folder. Interface thread only.
struct FlagStore {
  std::optional<QString> root;
  // Bumped by a change of folder: pictures drawn for the old one are dropped.
  quint64 generation = 0;
  // The vector text of each code read so far, and the codes found without a
  // (readable) picture.
  QHash<QString, QByteArray> texts;
  QSet<QString> missing;
  QCache<FlagImageKey, QImage> images{kFlagImagesBytes};
  // Pictures being drawn, with the widgets to repaint when they are ready.
  QHash<FlagImageKey, QList<QPointer<QWidget>>> drawing;
};

FlagStore &flagStore() {
  static FlagStore store;
  return store;
}

struct DrawnFlag {
  bool found = false;
  QByteArray text;
  QImage image;
};

// On a worker: reads the picture's file unless its text is known, and draws
// it to fill `pixels` with corners of `radius` device pixels. Not found when
// the file is missing or no image Qt Svg can read.
DrawnFlag drawFlagPicture(const QString &path, QByteArray text, QSize pixels, qreal radius) {
  DrawnFlag drawn;
  if (text.isNull()) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      return drawn;
    }
    text = file.readAll();
  }
  QSvgRenderer renderer(text);
  if (!renderer.isValid()) {
    return drawn;
  }
  // The flags fill their whole 4:3 box, whatever their own view box says.
  QImage full(pixels, QImage::Format_ARGB32_Premultiplied);
  full.fill(Qt::transparent);
  {
    QPainter painter(&full);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  drawn.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  drawn.image.fill(Qt::transparent);
  {
    QPainter painter(&drawn.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(full));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(pixels)), radius, radius);
  }
  drawn.found = true;
  drawn.text = std::move(text);
  return drawn;
}

// Takes a drawn picture (or its absence) on the interface thread: kept for
// later paints, and the views that waited for it repainted. A picture drawn
// for an asset folder that was replaced meanwhile is dropped.
void takeDrawnFlag(const FlagImageKey &key, quint64 generation, DrawnFlag drawn) {
  FlagStore &store = flagStore();
  if (store.generation != generation) {
    return;
  }
  const QList<QPointer<QWidget>> waiting = store.drawing.take(key);
  if (drawn.found) {
    store.texts.insert(key.code, drawn.text);
    drawn.image.setDevicePixelRatio(key.ratio64 / 64.0);
    const qsizetype bytes = drawn.image.sizeInBytes();
    store.images.insert(key, new QImage(std::move(drawn.image)), bytes);
  } else {
    store.missing.insert(key.code);
  }
  for (const QPointer<QWidget> &widget : waiting) {
    if (widget) {
      widget->update();
    }
  }
  Q_EMIT CountryFlagPictures::instance().ready();
}

// Starts drawing the picture unless it is being drawn; the widget painted on
// is repainted when it is ready.
void askForFlagPicture(const FlagImageKey &key, QPaintDevice *device) {
  FlagStore &store = flagStore();
  QWidget *widget = dynamic_cast<QWidget *>(device);
  auto found = store.drawing.find(key);
  if (found != store.drawing.end()) {
    if (widget && !found->contains(widget)) {
      found->append(widget);
    }
    return;
  }
  QList<QPointer<QWidget>> waiting;
  if (widget) {
    waiting.append(widget);
  }
  store.drawing.insert(key, waiting);
  // flagAssetCode lets only two letters a to z through: the name stays in the folder.
  const QString path = QDir(countryFlagAssetRoot()).filePath(QStringLiteral("assets/flags/svg/") + key.code +
                                                             QStringLiteral(".svg"));
  const qreal radius = kFlagCornerRadius * key.ratio64 / 64.0;
  auto *watcher = new QFutureWatcher<DrawnFlag>(&CountryFlagPictures::instance());
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                   [watcher, key, generation = store.generation] {
                     DrawnFlag drawn;
                     try {
                       drawn = watcher->result();
                     } catch (...) {
                       // A picture that cannot be drawn is the place-marker, as one that is missing.
                     }
                     watcher->deleteLater();
                     takeDrawnFlag(key, generation, std::move(drawn));
                   });
  watcher->setFuture(QtConcurrent::run(&workerPool(), [path, text = store.texts.value(key.code), pixels = key.pixels,
                                                       radius] { return drawFlagPicture(path, text, pixels, radius); }));
}

} // namespace

QSizeF countryFlagSize(qreal size) { return {size, size * 0.75}; }

void setCountryFlagAssetRoot(const QString &assetRoot) {
  FlagStore &store = flagStore();
  store.root = assetRoot;
  ++store.generation;
  store.texts.clear();
  store.missing.clear();
  store.images.clear();
  store.drawing.clear();
}

QString countryFlagAssetRoot() {
  FlagStore &store = flagStore();
  if (!store.root) {
    store.root = MihomoPaths::system().assetRoot;
  }
  return *store.root;
}

CountryFlagPictures &CountryFlagPictures::instance() {
  static CountryFlagPictures pictures;
  return pictures;
}

bool CountryFlagPictures::pending() const { return !flagStore().drawing.isEmpty(); }

void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country) {
  const QString code = flagAssetCode(country);
  FlagStore &store = flagStore();
  if (code.isEmpty() || store.missing.contains(code)) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // As wide as a flag, but never taller than the rect leaves room for.
    const qreal s = std::min(rect.width(), std::max<qreal>(0, rect.height() - kMarkerPen) / 0.72);
    paintPlaceMarker(painter, rect.center(), s);
    painter.restore();
    return;
  }
  const QSizeF size = countryFlagSize(rect.width());
  const QRectF box(rect.left(), rect.center().y() - size.height() / 2, size.width(), size.height());
  // The picture is drawn for the device pixels the box covers (the pixel
  // ratio of the screen or image included) and placed on whole pixels, so
  // that it is copied one to one. Views only move and scale their painters;
  // a turned one gets the picture at its pixel ratio, transformed.
  const QTransform toDevice = painter.deviceTransform();
  const bool upright = toDevice.type() <= QTransform::TxScale;
  const qreal ratio = upright ? std::min(std::abs(toDevice.m11()), std::abs(toDevice.m22()))
                              : painter.device()->devicePixelRatio();
  QRectF target = box;
  QSize pixels;
  if (upright) {
    const QRectF onDevice = toDevice.mapRect(box);
    const QRect whole(qRound(onDevice.left()), qRound(onDevice.top()), qRound(onDevice.width()),
                      qRound(onDevice.height()));
    pixels = whole.size();
    target = toDevice.inverted().mapRect(QRectF(whole));
  } else {
    pixels = (box.size() * ratio).toSize();
  }
  if (pixels.isEmpty()) {
    return;
  }
  pixels = pixels.boundedTo(QSize(kMaxFlagPixels, kMaxFlagPixels));
  const FlagImageKey key{code, pixels, std::max(1, qRound(ratio * 64))};
  const QImage *picture = store.images.object(key);
  if (!picture) {
    // Nothing until the picture is drawn: the place is left empty for a moment.
    askForFlagPicture(key, painter.device());
    return;
  }
  if (upright && std::abs(toDevice.m11() - ratio) < 1e-9 && std::abs(toDevice.m22() - ratio) < 1e-9 &&
      std::abs(picture->devicePixelRatio() - ratio) < 1e-9) {
    // A picture of the painter's own pixel ratio placed on whole pixels: a
    // plain copy, the cheapest a paint can be.
    painter.drawImage(target.topLeft(), *picture);
    return;
  }
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, !upright);
  painter.drawImage(target, *picture);
  painter.restore();
}

} // namespace zarv
