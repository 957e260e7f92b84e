/*
 * Runs initializeFreeOnboarding over a table of stored values and installation freshness, and
 * compares the text it hands to its write callback, if any, with the expected one.
 */
#include "base/async/async.h"
#include "features/free_subscriptions/services/free_onboarding.h"

#include <QCoroTask>

#include <gtest/gtest.h>

using namespace zarv;

TEST(InitializeFreeOnboarding, DecidesThePendingOfferFromTheInstallationsFreshness) {
  struct Case {
    const char *name;
    std::optional<QString> stored;
    bool fresh;
    // Unset means the callback must not run. A stored "complete" is left alone either way, while
    // "pending" is replaced only when the installation is not fresh: "pending" with false gives
    // "complete", with true nothing.
    std::optional<QString> written;
  };
  const std::vector<Case> cases = {
      {"first start of a fresh installation", std::nullopt, true, QStringLiteral("pending")},
      {"first start of an existing installation", std::nullopt, false, QStringLiteral("complete")},
      {"an older installation still pending", QStringLiteral("pending"), false, QStringLiteral("complete")},
      {"fresh installation already pending", QStringLiteral("pending"), true, std::nullopt},
      {"fresh installation already complete", QStringLiteral("complete"), true, std::nullopt},
      {"existing installation complete", QStringLiteral("complete"), false, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QString> written;
    waitForTask(initializeFreeOnboarding(c.stored, c.fresh, [&written](const QString &text) { written = text; }));
    EXPECT_EQ(written, c.written);
  }
}
