#include "shared/widgets/page_building.h"

#include <QTimerEvent>
#include <QWidget>

#include <algorithm>

namespace zarv {

PageBuilding::PageBuilding(QObject *parent, QList<std::function<void()>> steps)
    : QObject(parent), m_steps(std::move(steps)) {
  if (finished()) {
    deleteLater();
  } else {
    // Not a timer of no interval: the loop fires every timer due as it
    // looks, and one of no interval is due again at once, so two steps
    // could follow each other with nothing between them (a click, a frame).
    // A millisecond later is a later pass.
    m_turns.start(1, Qt::PreciseTimer, this);
  }
}

void PageBuilding::timerEvent(QTimerEvent *event) {
  if (event->timerId() != m_turns.timerId()) {
    QObject::timerEvent(event);
    return;
  }
  m_steps.at(m_next++)();
  if (finished()) {
    m_turns.stop();
    deleteLater();
  }
}

bool isPageBuilding(const QWidget *page) {
  const QList<PageBuilding *> building = page->findChildren<PageBuilding *>();
  return std::any_of(building.cbegin(), building.cend(), [](const PageBuilding *steps) { return !steps->finished(); });
}

} // namespace zarv
