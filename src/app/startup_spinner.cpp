/*
 * Draws a 270-degree arc that a 16 ms timer turns by 6 degrees a tick, so a full turn takes 60
 * ticks, about a second. The timer runs only from the show event to the hide event, so a hidden
 * spinner asks for no repaints.
 */
#include "app/startup_spinner.h"

#include <QPainter>
#include <QTimer>

namespace zarv {

StartupSpinner::StartupSpinner(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this)) {
  m_timer->setInterval(16);
  connect(m_timer, &QTimer::timeout, this, [this] {
    m_angle = (m_angle + 6) % 360;
    update();
  });
  setFixedSize(sizeHint());
}

QSize StartupSpinner::sizeHint() const { return QSize(36, 36); }

void StartupSpinner::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(palette().color(QPalette::Highlight), 4, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  // The 4-pixel pen is centred on the arc's path and reaches 2 pixels beyond it, so without the
  // inset the stroke would be clipped at the widget's edge.
  const QRectF area = QRectF(rect()).adjusted(4, 4, -4, -4);
  // Qt angles are in sixteenths of a degree, counter-clockwise.
  painter.drawArc(area, -m_angle * 16, 270 * 16);
}

void StartupSpinner::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  m_timer->start();
}

void StartupSpinner::hideEvent(QHideEvent *event) {
  QWidget::hideEvent(event);
  m_timer->stop();
}

} // namespace zarv
