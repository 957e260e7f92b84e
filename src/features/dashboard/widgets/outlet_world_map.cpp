/*
 * Paints a card with a world map, the route of the connection over it and a one-line legend above.
 * The model holds the state and signals changes and animation ticks; each signal asks for a
 * repaint, and a paint plans the route afresh from the model's input and the map's current size.
 * The land beneath comes from a store shared by the application's maps, which renders the SVG on a
 * worker and asks the waiting widgets to repaint when the picture is ready. Texts are translated
 * while painting, so a change of language needs a repaint and nothing else.
 */
#include "features/dashboard/widgets/outlet_world_map.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/i18n/desktop_i18n_context.h"
#include "features/dashboard/providers/outlet_world_map_model.h"
#include "features/dashboard/services/route_map_plan.h"
#include "shared/theme/app_theme.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QEvent>
#include <QHash>
#include <QImage>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPointer>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

const QColor kCardFill = QColor::fromRgba(0xFF0B1222);
// White at alpha 0x14, 20 of 255, or about 8 percent.
const QColor kCardBorder = QColor::fromRgba(0x14FFFFFF);
const QColor kGrey = QColor::fromRgba(0xFF8A94A8);
constexpr double kPadding = 12;
constexpr double kLegendHeight = 18;

QPointF lerp(const QPointF &a, const QPointF &b, double t) { return a + (b - a) * t; }

// Point on the quadratic curve with ends p0 and p2 and control p1, by three interpolations. With
// (0,0), (10,20), (20,0) and t = 0.5 the inner two give (5,10) and (15,10), and the result is
// (10,10).
QPointF curvePoint(const QPointF &p0, const QPointF &p1, const QPointF &p2, double t) {
  return lerp(lerp(p0, p1, t), lerp(p1, p2, t), t);
}

// Derivative of the same curve at t. The caller takes only its direction, so its length does not
// matter.
QPointF curveTangent(const QPointF &p0, const QPointF &p1, const QPointF &p2, double t) {
  return 2 * (1 - t) * (p1 - p0) + 2 * t * (p2 - p1);
}

QFont labelFont() {
  QFont font = AppTheme::uiFont(10, QFont::DemiBold);
  return font;
}

void paintArrow(QPainter &painter, const QPointF &p0, const QPointF &p1, const QPointF &p2,
                const RouteMapArrow &arrow) {
  const QPointF at = curvePoint(p0, p1, p2, arrow.position);
  const QPointF direction = curveTangent(p0, p1, p2, arrow.position);
  // Both atan2 here and the painter's rotation work with y pointing down, so the angle needs no
  // change of sign.
  const double angle = std::atan2(direction.y(), direction.x());
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(AppTheme::withAlpha(route_colours::exit, 0.18 * arrow.opacity));
  painter.drawEllipse(at, 9, 9);
  painter.translate(at);
  painter.rotate(qRadiansToDegrees(angle));
  // The head is drawn pointing along positive x around the origin; the translation and rotation
  // above put it on the curve.
  QPolygonF head;
  head << QPointF(7, 0) << QPointF(-5, -4) << QPointF(-2, 0) << QPointF(-5, 4);
  painter.setBrush(AppTheme::withAlpha(route_colours::exit, arrow.opacity));
  painter.drawPolygon(head);
  painter.restore();
}

// The land is one picture per size wherever it is drawn: drawn from the SVG
// on a worker and kept, never its paths at every frame of the route's
// animation, at every visit to Home (which builds a new card) nor on the
// window's thread. Until a size's picture is there, the last one drawn
// stands in, scaled.
class LandPictures : public QObject {
public:
  static LandPictures &instance() {
    // The application object owns the store. The QPointer turns null when that object deletes it,
    // so no dangling pointer is handed out.
    static QPointer<LandPictures> made;
    if (!made) {
      made = new LandPictures(QCoreApplication::instance());
    }
    return *made;
  }

  // The picture of that size, or a null one while it is drawn; `waiting` is
  // asked to paint again once it is there.
  QPixmap find(const QSize &pixels, qreal devicePixelRatio, QWidget *waiting) {
    if (pixels.isEmpty() || m_unreadable) {
      return {};
    }
    // The ratio belongs in the key: 800x400 pixels cover 400x200 units at ratio 2 but 800x400 at
    // ratio 1, and the picture carries its ratio with it.
    const QString key =
        QStringLiteral("world-land:%1x%2@%3").arg(pixels.width()).arg(pixels.height()).arg(devicePixelRatio);
    QPixmap picture;
    // The cache may drop a picture at any time to make room. That is a plain miss here, and the
    // picture is drawn again.
    if (QPixmapCache::find(key, &picture)) {
      return picture;
    }
    // Must be asked before the operator[] below, which creates the entry. An entry for a key means
    // that its picture is being drawn.
    const bool drawing = m_waiting.contains(key);
    QList<QPointer<QWidget>> &widgets = m_waiting[key];
    // A widget may paint many times during one drawing, for instance at animation ticks; it is
    // listed once.
    if (!widgets.contains(waiting)) {
      widgets.append(waiting);
    }
    // Only the first request for a key starts a drawing; later ones just join the list and are
    // served by the same result.
    if (!drawing) {
      runDetached(draw(QPointer<LandPictures>(this), key, pixels, devicePixelRatio), QStringLiteral("World map land"));
    }
    return {};
  }

  // The last finished picture, perhaps of another size or ratio. Null until a first one is
  // finished.
  const QPixmap &standIn() const { return m_last; }

private:
  using QObject::QObject;

  // A static coroutine that takes its arguments by value, since it outlives the call that starts
  // it. The owner may be gone when the worker is done, hence the QPointer.
  static QCoro::Task<void> draw(QPointer<LandPictures> owner, QString key, QSize pixels, qreal devicePixelRatio) {
    QImage image;
    try {
      // Renders into a QImage, which may be painted on outside the GUI thread; the pixmap is made
      // later, in finish().
      image = co_await onWorker([pixels] {
        QSvgRenderer land(QStringLiteral(":/assets/images/world_land.svg"));
        if (!land.isValid()) {
          return QImage();
        }
        QImage drawn(pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined contents, and the sea must stay transparent for the card's
        // fill to show through.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        land.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
        // The painter has to let go of the image before it is returned, as it is declared later
        // and would otherwise still be active on it.
        painter.end();
        return drawn;
      });
    } catch (...) {
    }
    // After an exception the image is still null and finish() is called all the same, so the key
    // does not stay marked as being drawn.
    if (owner) {
      owner->finish(key, std::move(image), devicePixelRatio);
    }
  }

  void finish(const QString &key, QImage image, qreal devicePixelRatio) {
    // Taking the entry out ends the drawing state, so that a later cache miss for this key can
    // start a new one.
    const QList<QPointer<QWidget>> widgets = m_waiting.take(key);
    if (image.isNull()) {
      // Not to be drawn again at every paint: the map goes without its land.
      m_unreadable = true;
      return;
    }
    QPixmap picture = QPixmap::fromImage(std::move(image));
    // Makes 992x496 pixels at ratio 2 count as 496x248 units, the size at which paintEvent()
    // places the picture without scaling.
    picture.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, picture);
    m_last = picture;
    // Widgets destroyed in the meantime have become null. The others repaint and then find the
    // picture in the cache.
    for (const QPointer<QWidget> &widget : widgets) {
      if (widget) {
        widget->update();
      }
    }
  }

  // By cache key, the widgets to repaint once the picture being drawn is there.
  QHash<QString, QList<QPointer<QWidget>>> m_waiting;
  QPixmap m_last;
  // Once set it stays set, and find() returns null for every size without starting another
  // drawing.
  bool m_unreadable = false;
};

} // namespace

OutletWorldMap::OutletWorldMap(AppContainer &container, QWidget *parent)
    : QWidget(parent), m_model(new OutletWorldMapModel(container, this)) {
  setObjectName(QStringLiteral("outlet-world-map"));
  // The card's corners are rounded, so the widget does not cover all its pixels and what lies
  // behind must be painted first.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  connect(m_model, &OutletWorldMapModel::changed, this, [this] { update(); });
  connect(m_model, &OutletWorldMapModel::animationTick, this, [this] { update(); });
}

OutletWorldMap::~OutletWorldMap() = default;

QSize OutletWorldMap::sizeHint() const { return {520, 300}; }
QSize OutletWorldMap::minimumSizeHint() const { return {240, 150}; }

void OutletWorldMap::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  m_model->setShown(true);
}

void OutletWorldMap::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  m_model->setShown(false);
}

void OutletWorldMap::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LayoutDirectionChange) {
    update();
  }
}

RouteMapLabels OutletWorldMap::labels() const {
  const DesktopI18nContext i18n(this);
  return RouteMapLabels{i18n.tr(QStringLiteral("Source"), QStringLiteral("源")),
                        i18n.tr(QStringLiteral("Front"), QStringLiteral("前置")),
                        i18n.tr(QStringLiteral("Relay"), QStringLiteral("中转")),
                        i18n.tr(QStringLiteral("Node"), QStringLiteral("节点")),
                        i18n.tr(QStringLiteral("Recent node"), QStringLiteral("最近节点")),
                        i18n.tr(QStringLiteral("Exit"), QStringLiteral("落地"))};
}

namespace {

struct LegendRun {
  QString text;
  QColor colour;
  bool strong;
};

// Builds the legend as runs of text in reading order, with a grey arrow between entries, as in
// "Node: Tokyo  →  Exit: Paris". The result is never empty: without entries it holds one grey
// placeholder.
QList<LegendRun> legendRuns(const OutletWorldMapModel &model, const RouteMapLabels &labels,
                            const DesktopI18nContext &i18n, bool rightToLeft) {
  QList<LegendRun> runs;
  const QList<OutletLegendEntry> entries = model.legend();
  for (const OutletLegendEntry &entry : entries) {
    QString label;
    switch (entry.label) {
    case OutletMapLabel::source:
      label = labels.source;
      break;
    case OutletMapLabel::front:
      label = labels.front;
      break;
    case OutletMapLabel::relay:
      label = labels.relay;
      break;
    case OutletMapLabel::node:
      label = labels.node;
      break;
    case OutletMapLabel::recentNode:
      label = labels.recentNode;
      break;
    case OutletMapLabel::exit:
      label = labels.exit;
      break;
    case OutletMapLabel::recentExit:
      label = i18n.tr(QStringLiteral("Recent exit"), QStringLiteral("最近落地"));
      break;
    }
    if (!runs.isEmpty()) {
      // The route reads in the direction of the text.
      runs.append({rightToLeft ? QStringLiteral("  \u2190  ") : QStringLiteral("  \u2192  "), kGrey, false});
    }
    runs.append({label + QStringLiteral(": ") + entry.city, entry.colour, true});
  }
  if (runs.isEmpty()) {
    QString text;
    switch (model.placeholder()) {
    case OutletMapPlaceholder::unavailable:
      text = i18n.tr(QStringLiteral("Node IP city unavailable"), QStringLiteral("节点 IP 城市位置暂不可用"));
      break;
    case OutletMapPlaceholder::locating:
      text = i18n.tr(QStringLiteral("Locating exit node"), QStringLiteral("正在定位出口节点"));
      break;
    case OutletMapPlaceholder::disconnected:
    case OutletMapPlaceholder::none:
      text = i18n.tr(QStringLiteral("Connect to show node cities"), QStringLiteral("连接后显示节点城市"));
      break;
    }
    runs.append({text, kGrey, false});
  }
  return runs;
}

} // namespace

// The legend as plain text, with the arrows pointing right whatever the widget's layout direction.
QString OutletWorldMap::legendText() const {
  QString text;
  for (const LegendRun &run : legendRuns(*m_model, labels(), DesktopI18nContext(this), false)) {
    text += run.text;
  }
  return text;
}

// The largest 2:1 rectangle centred below the legend. A 520x300 widget leaves 496x252 inside, so
// the width decides: 496x248 at (12, 38). At 240x150 there is 216x102, where a height of 108 would
// not fit, so the height decides: 204x102.
QRectF OutletWorldMap::mapArea() const {
  const QRectF inner = QRectF(rect()).adjusted(kPadding, kPadding + kLegendHeight + 6, -kPadding, -kPadding);
  double width = inner.width();
  double height = width / 2.0;
  if (height > inner.height()) {
    height = inner.height();
    width = height * 2.0;
  }
  return {inner.center().x() - width / 2.0, inner.center().y() - height / 2.0, width, height};
}

void OutletWorldMap::paintLegend(QPainter &painter, const QRectF &area) const {
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QList<LegendRun> runs = legendRuns(*m_model, labels(), DesktopI18nContext(this), rtl);
  painter.setLayoutDirection(layoutDirection());
  // The edge where the next run starts: it moves rightwards, or leftwards in a right-to-left
  // layout. The variable `left` is the width still free, not a side.
  double x = rtl ? area.right() : area.left();
  double left = area.width();
  for (const LegendRun &run : runs) {
    const QFont font = AppTheme::uiFont(12, run.strong ? QFont::DemiBold : QFont::Normal);
    const QFontMetricsF metrics(font);
    QString text = run.text;
    double width = metrics.horizontalAdvance(text);
    bool last = false;
    // The first run that does not fit is elided and ends the legend. With 496 free and runs of
    // 200, 30 and 300, the third gets the remaining 266. The width is measured again because the
    // elided text may be narrower.
    if (width > left) {
      text = metrics.elidedText(text, Qt::ElideRight, left);
      width = metrics.horizontalAdvance(text);
      last = true;
    }
    painter.setFont(font);
    painter.setPen(run.colour);
    const QRectF box(rtl ? x - width : x, area.top(), width, area.height());
    painter.drawText(box, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, text);
    x += rtl ? -width : width;
    left -= width;
    if (last || left <= 0) {
      break;
    }
  }
}

void OutletWorldMap::paintRoute(QPainter &painter, const QRectF &area) const {
  RouteMapInput input = m_model->routeInput();
  input.labels = labels();
  // Planned for the area's size alone, so the plan's positions count from the map's top left
  // corner; the translation below moves them into place.
  const RouteMapPlan plan = planRouteMap(input, area.size());
  painter.save();
  // Labels read in the language's direction; the map itself is never mirrored.
  painter.setLayoutDirection(layoutDirection());
  painter.translate(area.topLeft());
  painter.setClipRect(QRectF(QPointF(0, 0), area.size()).adjusted(-2, -2, 2, 2));

  for (const RouteMapSegment &segment : plan.segments) {
    const QPointF p0 = segment.from;
    const QPointF p1 = routeArcControl(segment.from, segment.to);
    const QPointF p2 = segment.to;
    // The drawn share of the curve, split at its share (de Casteljau).
    const double t = std::clamp(segment.share, 0.0, 1.0);
    // The control point comes from the full segment, so a growing line follows its final curve.
    // For (0,0), (50,-40), (100,0) and a share of 0.5, the drawn half has its control at (25,-20)
    // and ends at (50,-20).
    const QPointF c = lerp(p0, p1, t);
    const QPointF end = curvePoint(p0, p1, p2, t);
    QPainterPath path(p0);
    path.quadTo(c, end);
    QPen pen(AppTheme::withAlpha(route_colours::exit, segment.muted ? 0.32 : 0.65), 1.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    for (const RouteMapArrow &arrow : segment.arrows) {
      // An arrow's position is measured along the whole curve, not along the share drawn so far.
      paintArrow(painter, p0, p1, p2, arrow);
    }
  }

  const QFont font = labelFont();
  const QFontMetricsF metrics(font);
  const double lineHeight = std::ceil(metrics.height());
  // Starts empty at each paint and is handed to every label placement of this pass.
  QList<QRectF> placed;
  // All discs first, so that no disc covers another marker's label.
  painter.setPen(Qt::NoPen);
  for (const RouteMapMarker &marker : plan.markers) {
    painter.setBrush(AppTheme::withAlpha(marker.colour, 0.22 * marker.opacity));
    painter.drawEllipse(marker.position, 8, 8);
    painter.setBrush(AppTheme::withAlpha(marker.colour, marker.opacity));
    painter.drawEllipse(marker.position, 4, 4);
    painter.setBrush(AppTheme::withAlpha(Qt::white, marker.opacity));
    painter.drawEllipse(marker.position, 2, 2);
  }
  for (const RouteMapMarker &marker : plan.markers) {
    // The previous label left its text colour in the pen, which would outline this label's
    // backing.
    painter.setPen(Qt::NoPen);

    const int maxLines = routeLabelMaxLines(marker.maxLines, area.height());
    const double maxWidth = routeLabelMaxWidth(marker.maxLines, area.width());
    QStringList lines = marker.text.split(QLatin1Char('\n'));
    // Text with more lines than allowed shows the cut by an ellipsis on its last kept line: three
    // lines with a limit of two end in "…" on the second.
    const bool cut = lines.size() > maxLines;
    lines = lines.mid(0, maxLines);
    double width = 0;
    for (int i = 0; i < lines.size(); ++i) {
      QString line = lines[i];
      if (cut && i == lines.size() - 1) {
        line += QStringLiteral("\u2026");
      }
      lines[i] = metrics.elidedText(line, Qt::ElideRight, maxWidth);
      // Measured after eliding, so the box fits the widest line as it is really drawn.
      width = std::max(width, metrics.horizontalAdvance(lines[i]));
    }
    const QSizeF textSize(std::ceil(width), lineHeight * lines.size());
    const QRectF box = placeRouteLabel(marker.position, textSize, area.size(), marker.labelLeft, placed);
    painter.setBrush(AppTheme::withAlpha(QColor::fromRgba(0xFF05070D), 0.88));
    painter.drawRoundedRect(box.adjusted(-4, -2, 4, 2), 4, 4);
    painter.setFont(font);
    painter.setPen(AppTheme::withAlpha(marker.colour, marker.opacity));
    for (int i = 0; i < lines.size(); ++i) {
      const QRectF lineBox(box.left(), box.top() + i * lineHeight, box.width(), lineHeight);
      // Addresses and place names read left to right in every language.
      painter.drawText(lineBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, lines[i]);
    }
  }
  // Also drops the translation and the clip, without which the legend, painted next in widget
  // coordinates, would be shifted and cut off.
  painter.restore();
}

void OutletWorldMap::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a unit so that the one-unit border lies wholly inside the widget instead of
  // being halved at its edge.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(kCardBorder, 1));
  painter.setBrush(kCardFill);
  painter.drawRoundedRect(card, 12, 12);

  // Whole pixels: the kept picture is drawn as it is, never scaled.
  const QRectF area = mapArea().toRect();
  LandPictures &pictures = LandPictures::instance();
  // Asked for in device pixels: an area of 496x248 at ratio 1.5 needs a picture of 744x372. A miss
  // also registers this widget for a repaint.
  const QPixmap land = pictures.find((area.size() * devicePixelRatioF()).toSize(), devicePixelRatioF(), this);
  m_landDrawn = !land.isNull();
  if (m_landDrawn) {
    painter.drawPixmap(area.topLeft(), land);
  } else if (!pictures.standIn().isNull()) {
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(area, pictures.standIn(), QRectF(pictures.standIn().rect()));
    painter.restore();
  }
  paintRoute(painter, area);
  // Cards laid over the legend's line hide it; a glimpse of it between them
  // would read as a fault.
  if (!property("legendCovered").toBool()) {
    paintLegend(painter, QRectF(kPadding, kPadding, width() - 2 * kPadding, kLegendHeight));
  }
}

} // namespace zarv
