#include "app/desktop_sequential_page_transition.h"

#include "shared/theme/app_theme.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace zarv {

qreal desktopSequentialPageOpacity(qreal animation, qreal coveringAnimation) {
  const qreal entrance = std::clamp((animation - 0.5) / 0.5, 0.0, 1.0);
  const qreal covered = std::clamp(coveringAnimation / 0.5, 0.0, 1.0);
  const qreal in = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(entrance);
  const qreal out = 1.0 - QEasingCurve(QEasingCurve::InCubic).valueForProgress(covered);
  return std::clamp(in * out, 0.0, 1.0);
}

PageFadeCover::PageFadeCover(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-shell-page-fade"));
  // Every pixel is painted: the widgets beneath are left alone.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Clicks during the change reach the page beneath, as without a fade.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

QPixmap PageFadeCover::pictureOf(QWidget *page) { return page != nullptr ? page->grab() : QPixmap(); }

void PageFadeCover::setPicture(const QWidget *page, QPixmap picture) {
  m_page = page;
  m_picture = std::move(picture);
  update();
}

void PageFadeCover::clearPicture() {
  m_page = nullptr;
  m_picture = QPixmap();
}

void PageFadeCover::setOpacity(qreal opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == m_opacity) {
    return;
  }
  m_opacity = opacity;
  update();
}

void PageFadeCover::paintEvent(QPaintEvent *event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), AppTheme::dark().background);
  if (!m_picture.isNull() && m_opacity > 0.0) {
    painter.setOpacity(m_opacity);
    painter.drawPixmap(QPoint(0, 0), m_picture);
  }
}

} // namespace zarv
