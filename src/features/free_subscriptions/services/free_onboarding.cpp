/*
 * Settles the first-use offer's state once and looks up its texts. The state coroutine calls
 * `persist` only when the stored value has to change, so a fresh installation that already holds
 * "pending" keeps it.
 */
#include "features/free_subscriptions/services/free_onboarding.h"

#include "base/i18n/chinese_text_table.h"
#include "base/i18n/translation_tables.h"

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

std::optional<QString> onboardingTranslation(const QString &zh, const QString &language) {
  // Source texts are compared exactly, as UTF-8 bytes; the first matching row answers.
  const QByteArray key = zh.toUtf8();
  for (const ChineseRow &row : onboardingRows()) {
    if (key == row.zh) {
      return ChineseTextTable::text(row, language);
    }
  }
  return std::nullopt;
}

} // namespace zarv
