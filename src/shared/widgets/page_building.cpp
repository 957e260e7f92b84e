#include "shared/widgets/page_building.h"

#include <QWidget>

#include <algorithm>

namespace zarv {

void PageBuilding::finish() {
  m_finished = true;
  deleteLater();
}

bool isPageBuilding(const QWidget *page) {
  const QList<PageBuilding *> building = page->findChildren<PageBuilding *>();
  return std::any_of(building.cbegin(), building.cend(), [](const PageBuilding *mark) { return !mark->finished(); });
}

} // namespace zarv
