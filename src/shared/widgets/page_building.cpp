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
    m_turns.start(0, this);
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
