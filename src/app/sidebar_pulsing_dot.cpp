#include "app/sidebar_pulsing_dot.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

namespace zarv {

SidebarPulsingDot::SidebarPulsingDot(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
  setObjectName(QStringLiteral("sidebar-status-dot"));
  setFixedSize(sizeHint());
  m_ctrl = new QVariantAnimation(this);
  // 0 -> 1 -> 0 over 3600 ms: 1800 ms each way.
  m_ctrl->setDuration(3600);
  m_ctrl->setKeyValueAt(0.0, 0.0);
  m_ctrl->setKeyValueAt(0.5, 1.0);
  m_ctrl->setKeyValueAt(1.0, 0.0);
  m_ctrl->setLoopCount(-1);
  connect(m_ctrl, &QVariantAnimation::valueChanged, this, [this] { update(); });
  m_ctrl->start();
}

void SidebarPulsingDot::setColor(const QColor &color) {
  m_color = color;
  update();
}

qreal SidebarPulsingDot::currentOpacity() const {
  const qreal value = m_ctrl->currentValue().isValid() ? m_ctrl->currentValue().toReal() : 0.0;
  return 1.0 - 0.6 * value;
}

void SidebarPulsingDot::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(currentOpacity());
  const QPointF center = QRectF(rect()).center();
  QRadialGradient glow(center, width() / 2.0);
  QColor inner = m_color;
  inner.setAlphaF(0.45);
  QColor outer = m_color;
  outer.setAlphaF(0.0);
  glow.setColorAt(0.35, inner);
  glow.setColorAt(1.0, outer);
  painter.setPen(Qt::NoPen);
  painter.setBrush(glow);
  painter.drawEllipse(center, width() / 2.0, height() / 2.0);
  painter.setBrush(m_color);
  painter.drawEllipse(center, 3.5, 3.5);
}

} // namespace zarv
