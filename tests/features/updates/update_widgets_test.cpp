// The update dialog and the update settings tab, driven through their
// object names.

#include "update_test_support.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"

#include "base/async/async.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/updates/services/update_manager.h"
#include "features/updates/widgets/update_dialog.h"
#include "features/updates/widgets/update_tab.h"
#include "mihomo/geo_data_update_service.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using namespace zarv;
using namespace zarv::test;

namespace {

// The base is built before the member, so *updater exists when the manager takes it, and the
// manager is destroyed before the updater.
struct WidgetRig : UpdateRig {
  UpdateManager manager{*updater, {}};
};

QString textOf(QWidget *root, const QString &name) {
  auto *label = root->findChild<QLabel *>(name);
  // A missing label yields a readable mismatch in the test output instead of a null dereference.
  return label ? label->text() : QStringLiteral("(none)");
}

} // namespace

TEST(UpdateDialogView, OfferViewButtonsFollowTheOffer) {
  WidgetRig rig;
  UpdateInfo info = rig.offer(QStringLiteral("/p"), "package");
  // Only the displayed size changes. It no longer matches the served body, which does not matter
  // here because nothing is downloaded.
  info.sizeBytes = 73400320;
  info.forceUpdate = true;
  UpdateDialog forced(rig.manager, info);
  EXPECT_EQ(forced.findChild<QPushButton *>(QStringLiteral("update-later")), nullptr);
  EXPECT_EQ(textOf(&forced, QStringLiteral("update-title")), QStringLiteral("Update required"));
  EXPECT_EQ(textOf(&forced, QStringLiteral("update-size-value")), QStringLiteral("\u206670.0 MB\u2069 · AppImage"));
  forced.show();
  // Leaving out the later button is not enough: reject() must not hide a forced offer either.
  forced.reject(); // escape
  EXPECT_TRUE(forced.isVisible());

  info.forceUpdate = false;
  UpdateDialog optional(rig.manager, info);
  EXPECT_NE(optional.findChild<QPushButton *>(QStringLiteral("update-later")), nullptr);
  EXPECT_EQ(optional.findChild<QPushButton *>(QStringLiteral("update-install"))->text(), QStringLiteral("Update now"));
}

TEST(UpdateDialogView, AFailedUpdateShowsItsTextAndCloseClearsTheTask) {
  WidgetRig rig;
  UpdateInfo info = rig.offer(QStringLiteral("/p"), "package");
  // The hash of other bytes lets the download itself succeed and makes the check after it fail,
  // which leads to a message with a fixed translation.
  info.sha256 = sha256Of("other");
  UpdateDialog dialog(rig.manager, info);
  dialog.show();
  dialog.findChild<QPushButton *>(QStringLiteral("update-install"))->click();
  // click() only starts the update. The wait runs the event loop until the retry button exists,
  // which marks the failed state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QPushButton *>(QStringLiteral("update-retry")) != nullptr; }));
  EXPECT_EQ(textOf(&dialog, QStringLiteral("update-progress-title")), QStringLiteral("Download failed"));
  EXPECT_EQ(textOf(&dialog, QStringLiteral("update-progress-message")),
            QStringLiteral("SHA256 check failed; please download again"));
  dialog.findChild<QPushButton *>(QStringLiteral("update-close"))->click();
  // A close during the installation clears the task when the installation has ended.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.manager.activeInfo().has_value(); }));
  EXPECT_FALSE(dialog.isVisible());
}

TEST(UpdateDialogView, ClosesItselfOnceADebPackageWasHandedOver) {
  WidgetRig rig;
  ProcessResult opened;
  // Started with exit code 0 counts as handed over. The test below scripts exit code 4 instead and
  // ends with a retry button.
  opened.started = true;
  opened.exitCode = 0;
  rig.system.processes.setScript([&](const RecordedCall &call) -> std::optional<ProcessResult> {
    if (call.program == QStringLiteral("xdg-open")) {
      return opened;
    }
    return std::nullopt;
  });
  const UpdateInfo info = rig.offer(QStringLiteral("/zarv.deb"), "deb package", PackageFormat::linuxDeb);
  UpdateDialog dialog(rig.manager, info);
  dialog.show();
  dialog.findChild<QPushButton *>(QStringLiteral("update-install"))->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
  // The manager keeps the finished task after the dialog has closed itself, so its phase can still
  // be read; closing after a failure clears the task instead.
  EXPECT_EQ(rig.manager.progressFor(info)->phase, UpdatePhase::done);
  EXPECT_EQ(rig.system.processes.callsOf(QStringLiteral("xdg-open")).size(), 1u);
}

// The desktop could not open a verified package: the dialog says it was
// downloaded and where it is, in the interface language, within its width.
TEST(UpdateDialogView, APackageThatCouldNotBeOpenedIsShownAsDownloaded) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  const struct {
    const char *language;
    const char *title;
    const char *start;
  } cases[] = {{"en", "Package downloaded", "The package was downloaded but could not be opened"},
               {"zh", "安装包已下载", "安装包已下载，但无法自动打开"},
               {"ar", "تم تنزيل الحزمة", "تم تنزيل الحزمة لكن تعذّر فتحها"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    const QString language = QString::fromLatin1(c.language);
    // A new rig for each language keeps the recorded calls apart, so the count of one xdg-open
    // call below belongs to this round alone.
    WidgetRig rig;
    ProcessResult refused;
    refused.started = true;
    // The program did start, so this is a refusal by the desktop, reached only after the package
    // was downloaded and verified.
    refused.exitCode = 4;
    rig.system.processes.setScript([&](const RecordedCall &call) -> std::optional<ProcessResult> {
      if (call.program == QStringLiteral("xdg-open")) {
        return refused;
      }
      return std::nullopt;
    });
    const UpdateInfo info = rig.offer(QStringLiteral("/zarv.deb"), "deb package", PackageFormat::linuxDeb);
    UpdateDialog dialog(rig.manager, info);
    DesktopLocaleScope::set(&dialog, language);
    // The direction is set by hand, so that the Arabic round also checks the width in a mirrored
    // layout.
    dialog.setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    dialog.show();
    dialog.findChild<QPushButton *>(QStringLiteral("update-install"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.findChild<QPushButton *>(QStringLiteral("update-retry")) != nullptr; },
                                kEventWaitMs));
    const auto opened = rig.system.processes.callsOf(QStringLiteral("xdg-open"));
    // Fatal on a mismatch, because opened[0] is read below.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(textOf(&dialog, QStringLiteral("update-progress-title")), QString::fromUtf8(c.title));
    const QString message = textOf(&dialog, QStringLiteral("update-progress-message"));
    EXPECT_TRUE(message.startsWith(QString::fromUtf8(c.start))) << message.toStdString();
    // The argument given to xdg-open is the path of the package, and the user must find that same
    // path in the message.
    EXPECT_TRUE(message.contains(opened[0].arguments.value(0))) << message.toStdString();
    // Lets pending layout events run, so that the geometry read below belongs to the final text.
    QApplication::processEvents();
    const auto *label = dialog.findChild<QLabel *>(QStringLiteral("update-progress-message"));
    EXPECT_LE(label->geometry().right(), dialog.width()) << "the path runs past the dialog";
    // Pictures are saved only when ZARV_SHOTS_DIR is set. The language in the name keeps the
    // rounds from overwriting each other.
    if (!folder.isEmpty()) {
      dialog.grab().save(folder + QStringLiteral("/update-not-opened-%1.png").arg(language));
    }
  }
}

// At shutdown the manager goes with the application's state while its
// dialog stays open until the window goes: the dialog's end then touches
// nothing of the manager.
TEST(UpdateDialogView, ADialogThatOutlivesItsManagerLeavesItAlone) {
  UpdateRig rig;
  // Held by pointer rather than through WidgetRig, so that the test can destroy the manager while
  // the dialog is still open.
  auto manager = std::make_unique<UpdateManager>(*rig.updater, UpdateManager::Hooks{});
  const UpdateInfo info = rig.offer(QStringLiteral("/p"), "package");
  QWidget window;
  window.show();
  // The launched coroutine waits for the dialog to end, and shown is kept to observe that end.
  auto shown = detail::launch(showUpdateDialog(&window, *manager, info));
  QPointer<UpdateDialog> dialog = window.findChild<UpdateDialog *>();
  ASSERT_FALSE(dialog.isNull());
  ASSERT_TRUE(manager->dialogOpen());
  {
    // Stays in scope across both deletions and the wait, so it covers the whole time in which the
    // dialog outlives its manager.
    test::FreedMemoryPoison poison(0xA5);
    manager.reset();
    // The dialog is deleted without being closed first, and the coroutine waiting for it must
    // still finish.
    delete dialog.data();
    ASSERT_TRUE(QTest::qWaitFor([&shown] { return shown->done.isDone(); }, kEventWaitMs));
  }
  EXPECT_NO_THROW(shown->take());
}

TEST(UpdateTabView, ManualCheckOpensTheDialogOnTheOfferInHand) {
  WidgetRig rig;
  QTemporaryDir boxes;
  BoxStore store(boxes.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  GeoDataUpdateService geo(0);
  const UpdateInfo info = rig.offer(QStringLiteral("/p"), "package");
  // The package is downloaded before the tab exists, so the manager already holds an offer when
  // the check is made.
  waitForTask(rig.manager.download(info));
  UpdateTab tab(storage, rig.manager, geo);
  tab.show();
  for (const char *name : {"update-row-auto-check", "update-row-auto-download", "update-row-geo", "update-row-version",
                           "update-row-check"}) {
    EXPECT_NE(tab.findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
  }
  // Only the prefix is compared, so the test does not depend on the version number.
  EXPECT_EQ(textOf(&tab, QStringLiteral("update-version")).left(1), QStringLiteral("v"));
  tab.checkApp();
  ASSERT_TRUE(QTest::qWaitFor([&] { return rig.manager.dialogOpen(); }));
  // The offer in hand answers the check, so no request goes to the API.
  EXPECT_EQ(rig.api.requests(QStringLiteral("/api/client/check-update")).size(), 0);
  // The dialog may hang below the tab's window or stand alone as a top-level widget, so both
  // places are searched.
  auto *dialog = tab.window()->findChild<UpdateDialog *>();
  if (dialog == nullptr) {
    for (QWidget *top : QApplication::topLevelWidgets()) {
      if (auto *d = qobject_cast<UpdateDialog *>(top)) {
        dialog = d;
      }
    }
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(textOf(dialog, QStringLiteral("update-title")), QStringLiteral("New version downloaded"));
  auto *later = dialog->findChild<QPushButton *>(QStringLiteral("update-later"));
  ASSERT_NE(later, nullptr);
  later->click();
  EXPECT_FALSE(dialog->isVisible());
  // The dialog is hidden at once, but the manager may learn of its end only after more events have
  // run, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !rig.manager.dialogOpen(); }));
}
