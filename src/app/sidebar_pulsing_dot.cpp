/*
 * Paints a dot with a soft glow from a cached image, and lets only the painter's opacity follow
 * the pulse. Each pulse step requests a repaint, which reuses the image until the colour, size or
 * pixel ratio changes.
 */
#include "app/sidebar_pulsing_dot.h"

#include "app/sidebar_pulse.h"

#include <QPainter>
#include <QRadialGradient>

namespace zarv {

SidebarPulsingDot::SidebarPulsingDot(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color) {
  setObjectName(QStringLiteral("sidebar-status-dot"));
  setFixedSize(sizeHint());
  m_pulse = new SidebarPulse(this);
}

void SidebarPulsingDot::setColor(const QColor &color) {
  if (color == m_color) {
    return;
  }
  m_color = color;
  // face() compares only size and scale, so the old colour would stay unless the image is dropped
  // here.
  m_face = QImage();
  update();
}

QVariantAnimation *SidebarPulsingDot::animation() const { return m_pulse->animation(); }

// Pulse values 0, 0.5 and 1 give opacities 1.0, 0.7 and 0.4.
qreal SidebarPulsingDot::currentOpacity() const { return 1.0 - 0.6 * m_pulse->value(); }

const QImage &SidebarPulsingDot::face() {
  const qreal scale = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * scale).toSize();
  if (m_face.size() == pixels && qFuzzyCompare(m_face.devicePixelRatio(), scale)) {
    return m_face;
  }
  m_face = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  // Set before painting, so the drawing below uses widget coordinates: 14 units fill 21 pixels at
  // scale 1.5.
  m_face.setDevicePixelRatio(scale);
  m_face.fill(Qt::transparent);
  QPainter painter(&m_face);
  painter.setRenderHint(QPainter::Antialiasing);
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
  return m_face;
}

void SidebarPulsingDot::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setOpacity(currentOpacity());
  painter.drawImage(QPointF(0, 0), face());
}

} // namespace zarv
