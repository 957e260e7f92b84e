/*
 * Shows the dashboard's figures as four equal tiles and reports how wide the strip would like to
 * be. Stats2x2::refresh() is the single path for new content: the view model's change signal, a
 * language change and a new parent all lead there. It hands texts and colours to the tiles, then
 * measures them again and emits wantedWidthChanged() only when the result differs from the last
 * one. The tiles paint their text over the frame that the strip paints behind them. Measuring and
 * painting use the same fonts, padding and gap, so a change to one has to be made in the other.
 */
#include "features/home/widgets/stats_tiles.h"

#include "base/i18n/desktop_i18n_context.h"
#include "features/connect/connect_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zarv {

StatMetric::StatMetric(QWidget *parent) : QWidget(parent) {}

void StatMetric::setTile(const QString &label, const StatValue &value, std::optional<QColor> valueColor) {
  m_label = label;
  m_value = value;
  m_valueColor = valueColor;
  update();
}

namespace {

// The inset on the left and right of a tile. wantedWidth(), labelCut() and paintEvent() all count
// with it, so they agree on the room the text has.
constexpr int kStatPadding = 10;
QFont statLabelFont() { return AppTheme::uiFont(11); }

} // namespace

// Takes the wider of the label and the value line (value, 4 px gap, unit), rounds it up and adds
// both insets and 2 px to spare. A label of 50.3 and a value line of 61.2 give 62 + 20 + 2 = 84.
int StatMetric::wantedWidth() const {
  const double label = QFontMetricsF(statLabelFont()).horizontalAdvance(m_label);
  const double value = QFontMetricsF(AppTheme::monoFont(18, QFont::Bold)).horizontalAdvance(m_value.value) + 4 +
                       QFontMetricsF(AppTheme::uiFont(10)).horizontalAdvance(m_value.unit);
  return static_cast<int>(std::ceil(std::max(label, value))) + 2 * kStatPadding + 2;
}

bool StatMetric::labelCut() const {
  return QFontMetricsF(statLabelFont()).horizontalAdvance(m_label) > width() - 2 * kStatPadding;
}

bool StatMetric::event(QEvent *event) {
  if (event->type() == QEvent::ToolTip) {
    // The whole label only when it is cut.
    const auto *help = static_cast<QHelpEvent *>(event);
    if (labelCut()) {
      QToolTip::showText(help->globalPos(), m_label, this);
    } else {
      // Takes down a tip that may still be showing. The ignored event tells Qt that there is no
      // tip at this place.
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void StatMetric::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area = QRectF(rect()).adjusted(kStatPadding, 8, -kStatPadding, -8);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  painter.setFont(statLabelFont());
  painter.setPen(theme.textSecondary);
  const QFontMetricsF labelMetrics(painter.font());
  painter.drawText(area, (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop,
                   labelMetrics.elidedText(m_label, Qt::ElideRight, area.width()));
  // Value and unit on one baseline, scaled down together when too wide.
  const QFont valueFont = AppTheme::monoFont(18, QFont::Bold);
  const QFont unitFont = AppTheme::uiFont(10);
  const QFontMetricsF valueMetrics(valueFont);
  const QFontMetricsF unitMetrics(unitFont);
  const double width = valueMetrics.horizontalAdvance(m_value.value) + 4 + unitMetrics.horizontalAdvance(m_value.unit);
  const double scale = width > area.width() ? area.width() / width : 1.0;
  painter.save();
  const double baseline = area.bottom() - valueMetrics.descent() * scale;
  // Moves the origin to the left end of the line in both directions, so the drawing below uses
  // unscaled offsets from 0. Right to left only moves the line to the right edge; the unit still
  // follows the value.
  painter.translate(rtl ? area.right() - width * scale : area.left(), baseline);
  painter.scale(scale, scale);
  painter.setFont(valueFont);
  painter.setPen(m_valueColor.value_or(theme.text));
  painter.drawText(QPointF(0, 0), m_value.value);
  painter.setFont(unitFont);
  painter.setPen(theme.textSecondary);
  painter.drawText(QPointF(valueMetrics.horizontalAdvance(m_value.value) + 4, 0), m_value.unit);
  painter.restore();
}

Stats2x2::Stats2x2(AppContainer &container, QWidget *parent) : QWidget(parent), m_container(container) {
  setObjectName(QStringLiteral("home-stats"));
  setFixedHeight(64);
  auto *row = new QHBoxLayout(this);
  // The margin leaves the frame's line uncovered, and the spacing of 1 leaves a gap between tiles.
  // wantedWidth() counts both.
  row->setContentsMargins(1, 1, 1, 1);
  row->setSpacing(1);
  // The order has to follow the numeric values of StatKind, because refresh() and tile() use the
  // kind as the index into m_tiles.
  const char *names[] = {"home-stat-latency", "home-stat-download", "home-stat-upload", "home-stat-month"};
  for (int i = 0; i < 4; ++i) {
    m_tiles[i] = new StatMetric(this);
    m_tiles[i]->setObjectName(QString::fromLatin1(names[i]));
    row->addWidget(m_tiles[i], 1);
  }
  connect(&dashboardVmProvider(container), &DashboardVmNotifier::changed, this, [this] { refresh(); });
  refresh();
}

// The layout gives the tiles equal shares, so the widest one sets the size of all four: 84 px
// makes 4 * 84, plus 3 for the gaps and 2 for the margins, 341.
int Stats2x2::wantedWidth() const {
  int widest = 0;
  for (const StatMetric *tile : m_tiles) {
    widest = std::max(widest, tile->wantedWidth());
  }
  return 4 * widest + 3 + 2;
}

QColor Stats2x2::toneColor(LatencyTone tone) {
  switch (tone) {
  case LatencyTone::good:
    return QColor(0x22, 0xC5, 0x5E);
  case LatencyTone::fair:
    return QColor(0xF5, 0x9E, 0x0B);
  case LatencyTone::poor:
    return QColor(0xEF, 0x44, 0x44);
  case LatencyTone::muted:
    break;
  }
  return AppTheme::dark().textDim;
}

void Stats2x2::refresh() {
  const QString language = DesktopI18nContext(this).language();
  for (const StatTile &tile : statTiles(dashboardVmProvider(m_container).value(), language)) {
    std::optional<QColor> color;
    // A tile without a tone passes no colour, and StatMetric then paints its value in the theme's
    // text colour.
    if (tile.tone) {
      color = toneColor(*tile.tone);
    }
    m_tiles[static_cast<int>(tile.kind)]->setTile(tile.label, tile.value, color);
  }
  const int wanted = wantedWidth();
  if (wanted != m_wantedWidth) {
    // Stored before the signal goes out. The first call comes from the constructor, before an
    // owner can connect, so the owner has to read wantedWidth() once itself.
    m_wantedWidth = wanted;
    Q_EMIT wantedWidthChanged();
  }
}

void Stats2x2::changeEvent(QEvent *event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange) {
    refresh();
  }
}

void Stats2x2::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The half pixel puts the 1 px line on pixel centres, which keeps it sharp under antialiasing.
  frame.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  painter.fillPath(frame, AppTheme::withAlpha(theme.surface, 0.9));
  painter.setPen(theme.hairline);
  painter.drawPath(frame);
  for (int i = 1; i < 4; ++i) {
    const int x = m_tiles[i]->geometry().left() - 1;
    painter.drawLine(QPointF(x + 0.5, 12), QPointF(x + 0.5, height() - 12));
  }
}

} // namespace zarv
