#pragma once

// The first-use offer of free subscriptions is made once, on a fresh
// installation. Its state is the settings key "free_onboarding_v1":
// "pending" until the offer was made, declined or is no longer needed,
// "complete" afterwards.

#include <QString>

#include <qcoro/qcorofwd.h>

#include <functional>
#include <optional>

namespace zarv {

inline constexpr const char *kFreeOnboardingKey = "free_onboarding_v1";

// Decides the state at start-up from the stored value and whether the
// installation is fresh, and stores it through `persist` when it changes.
QCoro::Task<void> initializeFreeOnboarding(std::optional<QString> stored, bool freshInstall,
                                           std::function<void(const QString &)> persist);

// The onboarding table's text of a Chinese source text in one of its
// fourteen languages; none for another language or a text it does not hold.
std::optional<QString> onboardingTranslation(const QString &zh, const QString &language);

} // namespace zarv
