/*
 * Draws two traffic series as smooth filled lines, or as one row of text when compact, and slides
 * the lines from old data to new. m_direct and m_proxied hold the newest data from the moment
 * setData() stores them; a move keeps only its starting frame in m_from. The animation changes no
 * data: its steps ask for a repaint, and paintEvent() gets the values in between from
 * shownFrame(). Header, legend and tooltip come from texts(), which reads the newest data, so they
 * are ahead of the lines while a move runs.
 */
#include "features/home/widgets/traffic_chart.h"

#include "base/i18n/desktop_i18n_context.h"
#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace zarv {

namespace {

// A smooth curve through the points: each segment a cubic whose control
// points follow the neighbours' direction, 0.3 of the way.
QPainterPath smoothPath(const QList<QPointF> &points) {
  // At either end the missing neighbour is replaced by the end point itself. For (0,0), (10,10),
  // (20,0) the first segment has the control points (1.5,1.5) and (7,10): the second is level with
  // the peak, so the curve passes over it without a corner.
  QPainterPath path;
  if (points.isEmpty()) {
    return path;
  }
  path.moveTo(points.first());
  constexpr double smoothness = 0.3;
  for (int i = 1; i < points.size(); ++i) {
    const QPointF p0 = points.at(std::max(0, i - 2));
    const QPointF p1 = points.at(i - 1);
    const QPointF p2 = points.at(i);
    const QPointF p3 = points.at(std::min(static_cast<int>(points.size()) - 1, i + 1));
    const QPointF c1 = p1 + (p2 - p0) * (smoothness / 2);
    const QPointF c2 = p2 - (p3 - p1) * (smoothness / 2);
    path.cubicTo(c1, c2, p2);
  }
  return path;
}

// The frame of the data itself: the top 15 % above the highest value (1
// without traffic), so the lines never touch the header.
TrafficChartFrame targetFrame(const QList<double> &direct, const QList<double> &proxied) {
  // A highest value of 200 gives a top of 230, so the peak reaches about 87 % of the plot's
  // height. The fallback of 1 also keeps paintEvent() from dividing by zero. The span is a double
  // so that a move can pass through fractions of a sample.
  double top = 0;
  for (const QList<double> *series : {&direct, &proxied}) {
    for (double value : *series) {
      top = std::max(top, value);
    }
  }
  return {direct, proxied, top > 0 ? top * 1.15 : 1.0, double(trafficChartSpan(direct, proxied))};
}

// Each value moves from the one at its index before; a value that had none
// there appears at its place at once.
QList<double> lerpSeries(const QList<double> &from, const QList<double> &to, double t) {
  // The result has the length of the new series, so surplus old values vanish at once. From {10,
  // 20} to {20, 40, 50} at t = 0.5 it is {15, 30, 50}.
  QList<double> shown;
  shown.reserve(to.size());
  for (qsizetype i = 0; i < to.size(); ++i) {
    const double start = i < from.size() ? from.at(i) : to.at(i);
    shown.append(start + (to.at(i) - start) * t);
  }
  return shown;
}

constexpr int kChangeMs = 150;

} // namespace

TrafficChart24h::TrafficChart24h(QWidget *parent) : QWidget(parent), m_animation(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("home-traffic-chart"));
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(kChangeMs);
  m_animation->setEasingCurve(QEasingCurve::Linear);
  // A step only schedules a repaint; the progress is read from the animation while painting.
  connect(m_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
  refreshTooltip();
}

QColor TrafficChart24h::directColor() { return QColor(0x3B, 0x82, 0xF6); }
QColor TrafficChart24h::proxyColor() { return QColor(0x22, 0xC5, 0x5E); }

QFont TrafficChart24h::headerFont() { return AppTheme::uiFont(12, QFont::DemiBold); }

QRectF TrafficChart24h::headerRect() const {
  const QRectF area = QRectF(rect()).adjusted(12, 8, -12, -8);
  const QFontMetricsF metrics(headerFont());
  // The height of 1e6 is in effect no limit, so the measured height is that of all wrapped lines.
  // The width is kept at 1 or more for a widget narrower than its insets, and the result below is
  // never lower than one line of text.
  const QRectF needed =
      metrics.boundingRect(QRectF(0, 0, std::max(1.0, area.width()), 1e6), Qt::TextWordWrap, texts().header);
  return QRectF(area.left(), area.top(), area.width(), std::max(metrics.height(), std::ceil(needed.height())));
}

void TrafficChart24h::setData(QList<double> directSeries, QList<double> proxySeries, QString peakText,
                              QString averageText, bool compact) {
  // Compared before the arguments are moved from. When the series are the same and the chart is
  // not compact, neither branch runs, so a call that brings only new texts leaves a running move
  // alone.
  const bool moved = directSeries != m_direct || proxySeries != m_proxied;
  if (moved && m_hasData && !compact && isVisible()) {
    // From what is drawn now, also when a move is still under way.
    m_from = shownFrame();
    // Comes after shownFrame(), which needs the running animation and the old target. With a value
    // halfway from 100 to 200 the next move starts at 150; stopping first would make it jump to
    // 200.
    m_animation->stop();
    m_direct = std::move(directSeries);
    m_proxied = std::move(proxySeries);
    m_animation->start();
  } else if (moved || compact) {
    // The first data, the compact row (it draws no lines) and a chart that
    // is not on screen show the data at once.
    m_animation->stop();
    m_direct = std::move(directSeries);
    m_proxied = std::move(proxySeries);
  }
  m_hasData = true;
  m_peak = std::move(peakText);
  m_average = std::move(averageText);
  m_compact = compact;
  // Needs the fields set above: the tooltip is built from the series, both texts and the compact
  // flag.
  refreshTooltip();
  update();
}

TrafficChartFrame TrafficChart24h::shownFrame() const {
  const TrafficChartFrame to = targetFrame(m_direct, m_proxied);
  // A finished animation is stopped as well, so the chart rests on the exact data and m_from no
  // longer counts.
  if (m_animation->state() == QAbstractAnimation::Stopped) {
    return to;
  }
  const double t = m_animation->currentValue().toDouble();
  // The axis moves together with the values. With a top going from 115 to 230, the scale at t =
  // 0.5 is 172.5, so the lines do not jump when a new peak arrives.
  return {lerpSeries(m_from.direct, to.direct, t), lerpSeries(m_from.proxied, to.proxied, t),
          m_from.top + (to.top - m_from.top) * t, m_from.span + (to.span - m_from.span) * t};
}

TrafficChartTexts TrafficChart24h::texts() const {
  return trafficChartTexts(m_direct, m_proxied, m_peak, m_average, DesktopI18nContext(this).language());
}

void TrafficChart24h::refreshTooltip() {
  const TrafficChartTexts t = texts();
  setToolTip(m_compact ? t.compactTooltip : t.tooltip);
}

void TrafficChart24h::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refreshTooltip();
    update();
  }
}

void TrafficChart24h::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  const TrafficChartTexts t = texts();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(frame, AppTheme::withAlpha(theme.surface, 0.9));
  painter.setPen(theme.hairline);
  painter.drawPath(frame);
  const QRectF area = QRectF(rect()).adjusted(12, 8, -12, -8);
  const Qt::Alignment start = rtl ? Qt::AlignRight : Qt::AlignLeft;
  const Qt::Alignment end = rtl ? Qt::AlignLeft : Qt::AlignRight;

  if (m_compact) {
    painter.setFont(AppTheme::monoFont(11));
    const QFontMetricsF valueMetrics(painter.font());
    // The figures get at most 70 % of the inside width and the title the rest less a gap of 8. In
    // an area of 200 that is up to 140 for the figures and at least 52 for the title, which is
    // elided to fit.
    const double valueWidth = std::min(valueMetrics.horizontalAdvance(t.compactValue), area.width() * 0.7);
    painter.setFont(AppTheme::uiFont(12, QFont::DemiBold));
    painter.setPen(theme.text);
    const QFontMetricsF titleMetrics(painter.font());
    const QRectF titleRect = rtl ? QRectF(area.left() + valueWidth + 8, area.top(), area.width() - valueWidth - 8,
                                          area.height())
                                 : QRectF(area.left(), area.top(), area.width() - valueWidth - 8, area.height());
    painter.drawText(titleRect, start | Qt::AlignVCenter,
                     titleMetrics.elidedText(t.compactTitle, Qt::ElideRight, titleRect.width()));
    // The figures are scaled down rather than cut.
    painter.setFont(AppTheme::monoFont(11));
    painter.setPen(theme.accent);
    const double full = valueMetrics.horizontalAdvance(t.compactValue);
    painter.save();
    // Figures of 175 px in a room of 140 are drawn at 0.8. The baseline below uses the scaled
    // ascent, so the smaller text stays near the middle of the row.
    const double scale = full > valueWidth ? valueWidth / full : 1.0;
    const double x = rtl ? area.left() : area.right() - valueWidth;
    painter.translate(x, area.center().y() + valueMetrics.ascent() * scale / 2 - 1);
    painter.scale(scale, scale);
    painter.drawText(QPointF(0, 0), t.compactValue);
    painter.restore();
    return;
  }

  painter.setFont(headerFont());
  painter.setPen(theme.text);
  const QRectF header = headerRect();
  painter.drawText(header, start | Qt::AlignTop | Qt::TextWordWrap, t.header);

  painter.setFont(AppTheme::uiFont(11));
  const QFontMetricsF legendMetrics(painter.font());
  const QRectF legend(area.left(), area.bottom() - legendMetrics.height(), area.width(), legendMetrics.height());
  double cursor = rtl ? legend.right() : legend.left();
  // One entry is a bar of 14, a gap of 6, the text and a gap of 14, so a text of 40 moves the
  // cursor by 74. Right to left, the cursor starts at the right edge and the same steps are
  // subtracted.
  for (const auto &[color, text] : {std::pair{directColor(), t.directLegend}, std::pair{proxyColor(), t.proxyLegend}}) {
    const double textWidth = legendMetrics.horizontalAdvance(text);
    const double barX = rtl ? cursor - 14 : cursor;
    painter.fillRect(QRectF(barX, legend.center().y() - 1.5, 14, 3), color);
    painter.setPen(theme.textSecondary);
    const double textX = rtl ? barX - 6 - textWidth : barX + 20;
    painter.drawText(QRectF(textX, legend.top(), textWidth + 1, legend.height()), Qt::AlignVCenter, text);
    cursor = rtl ? textX - 14 : textX + textWidth + 14;
  }
  Q_UNUSED(end);

  // What is left between header and legend, with 6 px free on both sides. A header that wraps onto
  // a second line therefore makes the plot lower.
  const QRectF plot(area.left(), header.bottom() + 6, area.width(), legend.top() - 6 - header.bottom() - 6);
  // The height can also be negative in a low widget. Header and legend are already drawn by then
  // and stay.
  if (plot.height() < 4) {
    return;
  }
  const TrafficChartFrame shown = shownFrame();
  // While the axis grows during a move, a new last point lies past its end
  // until the move is over.
  painter.setClipRect(plot.adjusted(-2, -2, 2, 2));
  const double top = shown.top;
  const auto toPoints = [&](const QList<double> &series) {
    QList<QPointF> points;
    for (int i = 0; i < series.size(); ++i) {
      // Needs a span above 1, or the divisor is zero. With a span of 60 and a plot 590 px wide,
      // neighbouring samples are 10 px apart.
      double x = plot.left() + plot.width() * i / (shown.span - 1);
      if (rtl) {
        x = plot.right() - (x - plot.left());
      }
      // Values below zero are drawn on the bottom line.
      points.append(QPointF(x, plot.bottom() - plot.height() * std::max(0.0, series.at(i)) / top));
    }
    return points;
  };
  for (const auto &[series, color, alpha] :
       {std::tuple{&shown.direct, directColor(), 0.4}, std::tuple{&shown.proxied, proxyColor(), 0.3}}) {
    const QList<QPointF> points = toPoints(*series);
    // One sample makes no line, so that series is left out while the other is still drawn.
    if (points.size() < 2) {
      continue;
    }
    const QPainterPath line = smoothPath(points);
    // The fill uses a closed copy that runs down to the bottom of the plot. The line itself stays
    // open, so its stroke has no sides or base, and it is drawn after the fill to lie on top.
    QPainterPath area = line;
    area.lineTo(points.last().x(), plot.bottom());
    area.lineTo(points.first().x(), plot.bottom());
    area.closeSubpath();
    // Spans the whole plot rather than the line's own height, so a low line gets a paler fill than
    // a high one.
    QLinearGradient gradient(0, plot.top(), 0, plot.bottom());
    gradient.setColorAt(0, AppTheme::withAlpha(color, alpha));
    gradient.setColorAt(1, AppTheme::withAlpha(color, 0));
    painter.fillPath(area, gradient);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
  }
}

} // namespace zarv
