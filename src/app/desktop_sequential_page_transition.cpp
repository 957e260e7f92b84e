#include "app/desktop_sequential_page_transition.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>

namespace zarv {

qreal desktopSequentialPageOpacity(qreal animation, qreal coveringAnimation) {
  const qreal entrance = std::clamp((animation - 0.5) / 0.5, 0.0, 1.0);
  const qreal covered = std::clamp(coveringAnimation / 0.5, 0.0, 1.0);
  const qreal in = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(entrance);
  const qreal out = 1.0 - QEasingCurve(QEasingCurve::InCubic).valueForProgress(covered);
  return std::clamp(in * out, 0.0, 1.0);
}

void desktopSequentialPageTransition(qreal animation, qreal coveringAnimation, QWidget *page) {
  if (page == nullptr) {
    return;
  }
  const qreal opacity = desktopSequentialPageOpacity(animation, coveringAnimation);
  if (opacity >= 1.0) {
    page->setGraphicsEffect(nullptr);
    return;
  }
  auto *effect = qobject_cast<QGraphicsOpacityEffect *>(page->graphicsEffect());
  if (effect == nullptr) {
    effect = new QGraphicsOpacityEffect(page);
    page->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

} // namespace zarv
