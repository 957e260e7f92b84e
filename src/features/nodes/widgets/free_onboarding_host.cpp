#include "features/nodes/widgets/free_onboarding_host.h"

#include <QVBoxLayout>

namespace zarv {

FreeOnboardingHost::FreeOnboardingHost(AppRouter &router, QWidget *child, QWidget *parent)
    : QWidget(parent), m_router(router), m_child(child) {
  setObjectName(QStringLiteral("free-onboarding-host"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (m_child != nullptr) {
    layout->addWidget(m_child);
  }
}

} // namespace zarv
