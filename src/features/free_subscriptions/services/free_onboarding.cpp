#include "features/free_subscriptions/services/free_onboarding.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<void> initializeFreeOnboarding(std::optional<QString> stored, bool freshInstall,
                                           std::function<void(const QString &)> persist) {
  const QString pending = QStringLiteral("pending");
  if (!stored) {
    persist(freshInstall ? pending : QStringLiteral("complete"));
  } else if (!freshInstall && *stored == pending) {
    // An offer still pending from an earlier installation is not made later.
    persist(QStringLiteral("complete"));
  }
  co_return;
}

} // namespace zarv
