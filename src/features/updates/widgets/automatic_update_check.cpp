#include "features/updates/widgets/automatic_update_check.h"

#include <QVBoxLayout>

namespace zarv {

AutomaticUpdateCheck::AutomaticUpdateCheck(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("automatic-update-check"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (m_child != nullptr) {
    layout->addWidget(m_child);
  }
}

} // namespace zarv
