/*
 * Overlays a fading strip with a chevron on one edge of a scroll area. The scroll bar's value and
 * range signals drive refresh, which places the strip and shows it only while there is more to
 * scroll that way. A click just moves the scroll bar, whose signal then updates the cue in turn.
 */
#include "app/sidebar_scroll_cue.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/lucide_icon.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace zarv {

namespace {

constexpr int kHeight = 26;

} // namespace

SidebarScrollCue::SidebarScrollCue(QScrollArea *area, Edge edge) : QAbstractButton(area), m_area(area), m_edge(edge) {
  setObjectName(edge == Edge::top ? QStringLiteral("sidebar-scroll-up") : QStringLiteral("sidebar-scroll-down"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_Hover);
  QScrollBar *bar = area->verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, &SidebarScrollCue::refresh);
  connect(bar, &QScrollBar::rangeChanged, this, &SidebarScrollCue::refresh);
  connect(this, &QAbstractButton::clicked, this, [this] {
    QScrollBar *scroll = m_area->verticalScrollBar();
    // A page less both cue strips, so entries hidden under a cue come into view: a page of 300
    // moves 248. On a very short list the single step is the floor, and the scroll bar clamps the
    // target to its range.
    const int step = qMax(scroll->pageStep() - 2 * kHeight, scroll->singleStep());
    scroll->setValue(scroll->value() + (m_edge == Edge::top ? -step : step));
  });
  hide();
}

QSize SidebarScrollCue::sizeHint() const { return QSize(m_area->viewport()->width(), kHeight); }

void SidebarScrollCue::refresh() {
  const QScrollBar *bar = m_area->verticalScrollBar();
  const bool more = m_edge == Edge::top ? bar->value() > bar->minimum() : bar->value() < bar->maximum();
  const QRect viewport = m_area->viewport()->geometry();
  // QRect::bottom() is the last row inside, hence the + 1: a viewport of 300 from 0 puts the lower
  // cue at 274.
  setGeometry(viewport.left(), m_edge == Edge::top ? viewport.top() : viewport.bottom() + 1 - kHeight, viewport.width(),
              kHeight);
  setVisible(more);
  if (more) {
    raise();
  }
}

void SidebarScrollCue::paintEvent(QPaintEvent *) {
  const AppTheme theme = AppTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The sidebar's own fill, so the fade ends in exactly what lies around it.
  const QColor bg = theme.background;
  // Equals white laid over at alpha 5 of 255, in integers: 15 becomes 19.
  const auto lift = [](int channel) { return channel + (255 - channel) * 5 / 255; };
  const QColor base(lift(bg.red()), lift(bg.green()), lift(bg.blue()));
  // Runs from the list's side to the outer edge, so entries fade out towards the edge in both
  // cues.
  QLinearGradient fade(0, m_edge == Edge::top ? height() : 0, 0, m_edge == Edge::top ? 0 : height());
  fade.setColorAt(0, AppTheme::withAlpha(base, 0.0));
  fade.setColorAt(0.55, AppTheme::withAlpha(base, 0.92));
  fade.setColorAt(1, base);
  painter.fillRect(rect(), fade);
  const qreal size = 16;
  const QColor color = underMouse() ? theme.accent : theme.textSecondary;
  LucideIcon::paint(painter, QRectF((width() - size) / 2, (height() - size) / 2 + (m_edge == Edge::top ? -2 : 2), size, size),
                    m_edge == Edge::top ? QStringLiteral("chevron-up") : QStringLiteral("chevron-down"), color);
}

} // namespace zarv
