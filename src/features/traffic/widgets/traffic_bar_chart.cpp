/*
 * Draws a timeline of daily traffic as stacked bars over a dashed grid and names a bar's figures
 * in a tooltip. plotRect sets the area left inside the label bands, barRect places a bar in it at
 * full height, and both painting and tooltip lookup build on these two. Growth is kept apart from
 * geometry: m_animated says whether the bars may show at all, m_progress how much of their height.
 * Both are set from showEvent, so a chart painted before that shows its grid without bars.
 */
#include "features/traffic/widgets/traffic_bar_chart.h"

#include "features/traffic/providers/traffic_page_view.h"
#include "platform/linux/reduced_animations.h"
#include "shared/theme/app_theme.h"

#include <QEasingCurve>
#include <QHelpEvent>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>

namespace zarv {

namespace {
// Width kept beside the plot for the axis figures: on the left, or on the right in a right-to-left
// layout.
constexpr int kAxisBand = 32;
constexpr int kBottomBand = 22;
const QColor kDownload(0x60, 0xA5, 0xFA);
const QColor kUpload(0x22, 0xC5, 0x5E);
} // namespace

TrafficBarChart::TrafficBarChart(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("traffic-bar-chart"));
  setMinimumHeight(120);
  m_animation = new QVariantAnimation(this);
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(1.0);
  m_animation->setDuration(700);
  m_animation->setEasingCurve(QEasingCurve::OutCubic);
  // Each step only stores the progress and asks for a repaint; the bar heights are worked out in
  // paintEvent.
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
    m_progress = value.toReal();
    update();
  });
}

// New data does not restart the growth: once that is over, the new bars are drawn at full height
// at once.
void TrafficBarChart::setTimeline(const TrafficTimeline &timeline) {
  m_timeline = timeline;
  update();
}

// Only tooltipFor reads these words, so no repaint is needed.
void TrafficBarChart::setTexts(const QString &download, const QString &upload) {
  m_download = download;
  m_upload = upload;
}

void TrafficBarChart::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The growth runs once in the widget's life; hiding and showing the chart again does not replay
  // it.
  if (m_animated) {
    return;
  }
  if (animationsReduced()) {
    // The desktop asks for no animations: the bars stand at full height at once.
    m_animated = true;
    m_progress = 1;
    update();
    return;
  }
  // Bars stay at zero until the first frame is on screen, then grow.
  QTimer::singleShot(0, this, [this] {
    // Two shows before the timer fires queue two calls; the second one ends here.
    if (m_animated) {
      return;
    }
    m_animated = true;
    m_animation->start();
  });
}

QRectF TrafficBarChart::plotRect() const {
  // A widget of 400 by 120 gives a plot from x 32 to 396 and y 6 to 98, or from x 0 to 364 in a
  // right-to-left layout.
  const QRectF all = QRectF(rect()).adjusted(0, 6, -4, 0);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  return rtl ? all.adjusted(0, 0, -kAxisBand, -kBottomBand) : all.adjusted(kAxisBand, 0, 0, -kBottomBand);
}

QRectF TrafficBarChart::barRect(int point) const {
  const QRectF plot = plotRect();
  const int count = int(m_timeline.points.size());
  // This also turns away an empty timeline, before the division by count below.
  if (point < 0 || point >= count) {
    return {};
  }
  const double axis = trafficChartAxisMax(m_timeline.peakGb());
  const double width = trafficChartBarWidth(plot.width() + kAxisBand, count);
  const double slot = plot.width() / count;
  // Right to left, the first day stands rightmost: of seven points, point 0 takes slot 6.
  const int visual = layoutDirection() == Qt::RightToLeft ? count - 1 - point : point;
  const TrafficTimelinePoint &p = m_timeline.points[point];
  // The share of the axis, held at 1 so that a bar stays inside the plot: 2 GB on an axis of 2.4
  // in a plot 96 high gives 80.
  const double height = plot.height() * std::min(1.0, (p.downloadGb + p.uploadGb) / axis);
  const double x = plot.left() + slot * visual + (slot - width) / 2;
  return QRectF(x, plot.bottom() - height, width, height);
}

// The index must be valid: unlike barRect, this does not check it.
QString TrafficBarChart::tooltipFor(int point) const {
  const TrafficTimelinePoint &p = m_timeline.points[point];
  return p.dayKey + QLatin1Char('\n') + m_download + QLatin1Char(' ') + trafficTrendFigure(p.downloadGb) +
         QLatin1Char('\n') + m_upload + QLatin1Char(' ') + trafficTrendFigure(p.uploadGb);
}

void TrafficBarChart::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF plot = plotRect();
  const double axis = trafficChartAxisMax(m_timeline.peakGb());
  const bool rtl = layoutDirection() == Qt::RightToLeft;

  // Grid and value labels.
  painter.setFont(AppTheme::uiFont(10.5));
  const double step = trafficChartGridStep(axis);
  // Multiplying instead of adding up keeps rounding errors from growing, and the small margin
  // keeps a line that falls on the axis end. The step must be above zero for the loop to end.
  for (int i = 0; i * step <= axis + 1e-9; ++i) {
    const double value = i * step;
    const double y = plot.bottom() - plot.height() * value / axis;
    QPen dashed(theme.hairline, 1, Qt::DashLine);
    painter.setPen(dashed);
    painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    painter.setPen(theme.textDim);
    const QRectF band = rtl ? QRectF(plot.right() + 4, y - 8, kAxisBand - 4, 16) : QRectF(0, y - 8, kAxisBand - 6, 16);
    painter.drawText(band, (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                     trafficChartAxisLabel(value, step));
  }
  // The figures' unit, at the foot of their column in the row of the days:
  // the bars' own figures may be in MB, the axis counts in GB.
  const QRectF foot = rtl ? QRectF(plot.right() + 4, plot.bottom() + 4, kAxisBand - 4, kBottomBand - 4)
                          : QRectF(0, plot.bottom() + 4, kAxisBand - 6, kBottomBand - 4);
  painter.drawText(foot, (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter, trafficChartAxisUnit());

  const int count = int(m_timeline.points.size());
  const int interval = trafficChartLabelInterval(count);
  const qreal grow = m_animated ? m_progress : 0;
  for (int i = 0; i < count; ++i) {
    const TrafficTimelinePoint &p = m_timeline.points[i];
    const QRectF full = barRect(i);
    const double total = p.downloadGb + p.uploadGb;
    const double height = full.height() * grow;
    // Both parts shrink by the same factor: 1.5 GB down and 0.5 GB up at a full height of 80, half
    // grown, give 30 below and 10 above. A day without traffic would divide by zero.
    const double downHeight = total > 0 ? height * p.downloadGb / total : 0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(kDownload);
    painter.drawRoundedRect(QRectF(full.left(), plot.bottom() - downHeight, full.width(), downHeight), 3, 3);
    painter.setBrush(kUpload);
    painter.drawRoundedRect(QRectF(full.left(), plot.bottom() - height, full.width(), height - downHeight), 3, 3);
    // With an interval of 2, seven days get labels at points 0, 2, 4 and 6.
    if (i % interval == 0) {
      painter.setPen(theme.textSecondary);
      const double slot = plot.width() / count;
      const int visual = rtl ? count - 1 - i : i;
      painter.drawText(QRectF(plot.left() + slot * visual, plot.bottom() + 4, slot, kBottomBand - 4), Qt::AlignCenter,
                       trafficChartDayLabel(p.dayKey));
    }
  }
}

bool TrafficBarChart::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(event);
    const QRectF plot = plotRect();
    for (int i = 0; i < m_timeline.points.size(); ++i) {
      const QRectF bar = barRect(i);
      // The whole height of the plot above a bar's width counts as a hit, so a day with little or
      // no traffic can be pointed at too.
      if (QRectF(bar.left(), plot.top(), bar.width(), plot.height()).contains(help->pos())) {
        QToolTip::showText(help->globalPos(), tooltipFor(i), this);
        return true;
      }
    }
    QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

} // namespace zarv
