// The free-subscription views in the real shell, off-screen: the first-use
// dialog on a fresh install, the sidebar prompt, the import dialog's
// free-subscription panel against the stand-in service, and the banner of
// the sidebar import. Screenshots in English, Chinese and Arabic go to the
// build tree's screenshots/free/.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/sidebar.h"
#include "app/sidebar_free_import_item.h"
#include "base/api/api_host.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/free_subscriptions/services/free_subscription_catalog.h"
#include "features/free_subscriptions/widgets/free_subscription_panel.h"
#include "features/free_subscriptions/widgets/sidebar_free_import_banner.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "support/event_wait.h"
#include "support/free_service_fixture.h"
#include "support/keyring_test_support.h"
#include "support/test_environment.h"
#include "base/diagnostics/connection_log.h"
#include "base/storage/secure_storage.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// The directory is made on each call, because saving an image does not create missing directories
// and the save would return false.
QString shotPath(const QString &name) {
  const QString dir = buildPath(QStringLiteral("screenshots/free"));
  QDir().mkpath(dir);
  return QDir(dir).filePath(name);
}

// Looks at each top-level window by its own name first, then among its descendants. Hidden matches
// are skipped, so a dialog that is closed but not yet deleted counts as gone; the tests use this
// to wait both for a dialog to come and for it to go. A visible window with the right name but
// another type ends the search with nullptr.
template <typename T = QWidget> T *topLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return qobject_cast<T *>(widget);
    }
    if (auto *child = widget->findChild<T *>(name); child != nullptr && child->isVisible()) {
      return child;
    }
  }
  return nullptr;
}

// Two local servers back these tests: `service` gives the catalog and takes import events,
// `subscriptions` gives the text behind a catalog entry's URL. Both are members, so their origins
// are known when SetUp writes them into the environment and the catalog.
class FreeSubscriptionsViews : public ShellViewsTest {
protected:
  void SetUp() override {
    // Before the container exists: its web API client reads the host once.
    trustAuthority(service);
    qputenv(ApiHost::kEnvironmentVariable, service.origin().toString().toUtf8());
    ShellViewsTest::SetUp();
    const QString sub = subscriptions.origin().toString();
    // The names cover plain Latin text, mixed scripts and a long name. Each URL points at the
    // second server, but only the one of entry 11 gets a reply below, since that is the only entry
    // a test imports.
    OrderedJson catalog = {{"subscriptions",
                            {{{"id", 11}, {"name", "Free Tokyo"}, {"url", (sub + "/sub/tokyo").toStdString()}},
                             {{"id", 12}, {"name", "免费 Paris 节点"}, {"url", (sub + "/sub/paris").toStdString()}},
                             {{"id", 13}, {"name", "Free Frankfurt · long name that wraps over more than one line"},
                              {"url", (sub + "/sub/fra").toStdString()}}}}};
    service.serveFreeService(testFreeService(testFreeSettings(service.origin()), catalog));
    // Two node lines, which is why the import event must later report a node_count of 2. The
    // addresses are from a range reserved for documentation, so no real host is behind them.
    subscriptions.reply("GET", QStringLiteral("/sub/tokyo"),
                        MakerApiStandin::raw(200, "text/plain",
                                             "trojan://pw@192.0.2.10:443#Tokyo%201\ntrojan://pw@192.0.2.11:443#Tokyo%202\n"));
    // These overrides need the container that the base SetUp has just made, and they must be in
    // place before a test body builds the window with app().
    m_container->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(keyring));
    m_container->overrideProvider<FreeTransportProviderKey>(
        std::make_unique<const ZarvFreeTransport>(testFreeSettings(service.origin())));
  }
  // A test may end with a dialog still open, as GetFreeNodesOpensTheFreeTab does, so every open
  // dialog is ended before the base class tears down. The environment variable belongs to the
  // whole process: left set, it would point later tests at a server that is gone.
  void TearDown() override {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        dialog->done(0);
      }
    }
    ShellViewsTest::TearDown();
    qunsetenv(ApiHost::kEnvironmentVariable);
  }
  Box &settings() { return *appStorageProvider(*m_container).box(); }

  MakerApiStandin service{MakerApiStandin::Transport::tlsTestAuthority};
  MakerApiStandin subscriptions;
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
};

} // namespace

TEST_F(FreeSubscriptionsViews, AFreshInstallShowsTheFirstUseDialogOnceAndStoresComplete) {
  for (const QString language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    // The round before left "complete" in the same container, so each language puts "pending" back
    // before its window is built.
    settings().put(QLatin1String(kFreeOnboardingKey), OrderedJson("pending"));
    setLanguage(language);
    app();
    // An assertion that stops the test, because the dialog is used below without a null check.
    ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("free-onboarding-dialog")) != nullptr; }, kEventWaitMs));
    auto *dialog = topLevel<QDialog>(QStringLiteral("free-onboarding-dialog"));
    // Stored as made while the dialog is open.
    EXPECT_EQ(settings().get(QLatin1String(kFreeOnboardingKey)), OrderedJson("complete"));
    auto *title = dialog->findChild<QLabel *>(QStringLiteral("free-onboarding-title"));
    ASSERT_NE(title, nullptr);
    // The last branch stands for Arabic alone: a language added to the loop needs a branch of its
    // own.
    if (language == QLatin1String("en")) {
      EXPECT_EQ(title->text(), QStringLiteral("Start with free nodes"));
      EXPECT_EQ(dialog->findChild<QPushButton *>(QStringLiteral("free-onboarding-later"))->text(), QStringLiteral("Maybe later"));
    } else if (language == QLatin1String("zh")) {
      EXPECT_EQ(title->text(), QStringLiteral("从免费节点开始"));
    } else {
      EXPECT_EQ(title->text(), QStringLiteral("ابدأ بالعقد المجانية"));
    }
    // The limit holds for all three languages, however long their texts are.
    EXPECT_LE(dialog->width(), 460);
    settle();
    EXPECT_TRUE(dialog->grab().save(shotPath(QStringLiteral("onboarding-%1.png").arg(language))));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("free-onboarding-later")), Qt::LeftButton);
    settle();
    EXPECT_EQ(topLevel(QStringLiteral("free-onboarding-dialog")), nullptr);
    // Not again: not even in a new window of the same run.
    m_app.reset();
    settle();
    app();
    settle();
    // An absence has no condition to wait for, so the event loop runs a little longer to give a
    // late dialog the time to show up and fail the check.
    QTest::qWait(150);
    EXPECT_EQ(topLevel(QStringLiteral("free-onboarding-dialog")), nullptr);
    m_app.reset();
    settle();
  }
}

// Follows the other button of the first-use dialog: the click must bring up the import dialog
// already in its free mode. That dialog is left open for TearDown to end.
TEST_F(FreeSubscriptionsViews, GetFreeNodesOpensTheFreeTab) {
  settings().put(QLatin1String(kFreeOnboardingKey), OrderedJson("pending"));
  app();
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("free-onboarding-dialog")) != nullptr; }, kEventWaitMs));
  QTest::mouseClick(topLevel(QStringLiteral("free-onboarding-dialog"))->findChild<QPushButton *>(QStringLiteral("free-onboarding-free")),
                    Qt::LeftButton);
  // On a timeout the connection log is printed with the failure.
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("import-subscription-dialog")) != nullptr; }, kEventWaitMs))
      << ConnectionLog::instance().text().toStdString();
  EXPECT_EQ(topLevel<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"))->freeMode(), true);
}

// The loop only opens the panel and takes pictures in each language; nothing is imported there.
// The import runs once afterwards, in English, and is followed from the click through the
// service's event to the nodes page and its banner.
TEST_F(FreeSubscriptionsViews, SidebarPromptPanelImportAndBanner) {
  for (const QString language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    setLanguage(language);
    // Starts from empty lists, so the single subscription counted at the end is the imported one.
    storeNodeLists(0, 0);
    app();
    settle();
    auto *sidebar = find<Sidebar>(QStringLiteral("sidebar"));
    // When no widget carries the object name, the sidebar is looked up by its type.
    if (sidebar == nullptr) {
      sidebar = app().findChild<Sidebar *>();
    }
    ASSERT_NE(sidebar, nullptr);
    SidebarFreeImportItem *prompt = sidebar->freeImportItem();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(sidebar->grab().save(shotPath(QStringLiteral("sidebar-prompt-%1.png").arg(language))));

    QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("import-subscription-dialog")) != nullptr; }, kEventWaitMs));
    auto *dialog = topLevel<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
    // The panel shows the catalog fetched through the signed session.
    ASSERT_TRUE(QTest::qWaitFor([dialog] { return dialog->findChild<OverflowTooltipText *>(QStringLiteral("free-entry-name-13")) != nullptr; }, kEventWaitMs));
    // The name comes from the catalog, not from the translations, so it is the same in every
    // language of the loop.
    EXPECT_EQ(dialog->findChild<OverflowTooltipText *>(QStringLiteral("free-entry-name-11"))->text(), QStringLiteral("Free Tokyo"));
    settle();
    EXPECT_TRUE(dialog->grab().save(shotPath(QStringLiteral("panel-%1.png").arg(language))));
    // The dialog is still open here. It has to go with the window, since the next round waits for
    // a dialog of the same name and must not find the old one.
    m_app.reset();
    settle();
  }

  // Import the first entry from the sidebar's dialog (English).
  setLanguage(QStringLiteral("en"));
  app();
  settle();
  SidebarFreeImportItem *prompt = app().findChild<Sidebar *>()->freeImportItem();
  QTest::mouseClick(prompt, Qt::LeftButton, {}, prompt->rect().center());
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("import-subscription-dialog")) != nullptr; }, kEventWaitMs));
  auto *dialog = topLevel<ImportSubscriptionDialog>(QStringLiteral("import-subscription-dialog"));
  ASSERT_TRUE(QTest::qWaitFor([dialog] { return dialog->findChild<QPushButton *>(QStringLiteral("free-entry-button-11")) != nullptr; }, kEventWaitMs));
  QPushButton *importOne = dialog->findChild<QPushButton *>(QStringLiteral("free-entry-button-11"));
  // The label is the English one, which holds only because the language was set back after the
  // loop ended in Arabic.
  EXPECT_EQ(importOne->text(), QStringLiteral("Import"));
  QTest::mouseClick(importOne, Qt::LeftButton);
  // The import event reaches the service and the outbox empties.
  ASSERT_TRUE(service.waitForRequests(QLatin1String(MakerApiStandin::kImportsPath), 1, 10000));
  EXPECT_EQ(service.importEvents()[0]["subscription_id"], 11);
  EXPECT_EQ(service.importEvents()[0]["node_count"], 2);
  // The service sees the request before the client has handled the answer, so the outbox is waited
  // for, not checked at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return freeSubscriptionsProvider(*m_container).outbox().isEmpty(); }, kEventWaitMs));
  // The dialog hands over to the nodes page, whose banner runs the test.
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("import-subscription-dialog")) == nullptr; }, kEventWaitMs));
  EXPECT_EQ(app().router().path(), QStringLiteral("/nodes"));
  auto *banner = app().findChild<SidebarFreeImportBanner *>();
  ASSERT_NE(banner, nullptr);
  // The comparison relies on the order of the enum: `complete` and any phase declared after it
  // count as finished, so the banner's test need not succeed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sidebarFreeImportWorkflowProvider(*m_container).state().phase >= SidebarFreeImportPhase::complete; }, kEventWaitMs));
  // The nodes page comes up after the dialog has gone: wait for it.
  EXPECT_TRUE(QTest::qWaitFor([banner] { return banner->isVisible(); }, kEventWaitMs));
  // Only the presence of a text is checked, not its wording, as the outcome of the run is left
  // open above.
  EXPECT_FALSE(banner->text().isEmpty());
  // One click gives one subscription; merely opening the dialog in the loop must have added none.
  EXPECT_EQ(subscriptionsProvider(*m_container).subscriptions().size(), 1);
}
