// A held Escape key during the first start: every press after the first
// reaches the dialog it already rejected (hidden, not yet deleted) and the
// window below. The dialogs of the start close once and the application
// goes on.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/settings_reset_notice.h"
#include "base/base_providers.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "support/event_wait.h"
#include "support/fake_free_catalog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

QWidget *shownTopLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
    for (QWidget *child : widget->findChildren<QWidget *>(name)) {
      if (child->isVisible()) {
        return child;
      }
    }
  }
  return nullptr;
}

// Four presses as a held key delivers them, before the event loop turns.
void holdEscape(QWidget *dialog, QWidget *window) {
  QPointer<QWidget> target(dialog);
  for (int press = 0; press < 4 && target; ++press) {
    QTest::keyClick(target, Qt::Key_Escape);
  }
  QTest::keyClick(window, Qt::Key_Escape);
}

class StartupEscape : public ShellViewsTest {
protected:
  FakeFreeCatalog m_free;
};

} // namespace

TEST_F(StartupEscape, HeldEscapeClosesTheFirstUseOfferOnce) {
  // The offer is made only where the free service is available.
  m_container->overrideProvider<FreeSubscriptionsProviderKey>(m_free.make());
  appStorageProvider(*m_container).box()->put(QLatin1String(kFreeOnboardingKey), OrderedJson("pending"));
  app();
  ASSERT_TRUE(QTest::qWaitFor([] { return shownTopLevel(QStringLiteral("free-onboarding-dialog")) != nullptr; }, kEventWaitMs));
  QPointer<QWidget> offer = shownTopLevel(QStringLiteral("free-onboarding-dialog"));
  holdEscape(offer, &app());
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return offer.isNull(); }, kEventWaitMs));
  settle();
  // Dismissed is answered: no import dialog, the offer counts as made, the shell still works.
  EXPECT_EQ(shownTopLevel(QStringLiteral("import-subscription-dialog")), nullptr);
  EXPECT_EQ(appStorageProvider(*m_container).box()->get(QLatin1String(kFreeOnboardingKey)), OrderedJson("complete"));
  app().router().go(QStringLiteral("/nodes"));
  finishPageChange();
  EXPECT_EQ(app().router().path(), QStringLiteral("/nodes"));
}

TEST_F(StartupEscape, HeldEscapeClosesTheSettingsResetNoticeOnce) {
  app();
  QPointer<QWidget> notice =
      showSettingsResetNotice(&app(), {QString(box_names::settings), QString(box_names::nodesCache)});
  ASSERT_NE(notice, nullptr);
  settle();
  ASSERT_TRUE(notice->isVisible());
  holdEscape(notice, &app());
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return notice.isNull(); }, kEventWaitMs));
  app().router().go(QStringLiteral("/settings"));
  finishPageChange();
  EXPECT_EQ(app().router().path(), QStringLiteral("/settings"));
}
