// The update tab's two checks, started by clicks on their rows, with the
// answers and failures coming from the services' stand-ins: the maker API
// stand-in for the application's check, a scripted rule-data mirror on
// 127.0.0.1 for the GeoIP / GeoSite check and its installation.

#include "update_test_support.h"

#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/updates/services/update_manager.h"
#include "features/updates/widgets/update_dialog.h"
#include "features/updates/widgets/update_tab.h"
#include "mihomo/geo_data_update_service.h"
#include "shared/theme/app_theme.h"
#include "support/event_wait.h"
#include "support/fake_controller.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <map>

using namespace zarv;
using namespace zarv::test;

namespace {

// Only visible windows count, so a dialog that was closed but not yet deleted is treated as gone.
// If several visible windows carry the name, the first in Qt's list is returned.
QWidget *shownWindow(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

// A null root and a missing label both give "(none)", so a comparison fails with readable output
// instead of crashing on a null pointer.
QString labelText(const QWidget *root, const QString &name) {
  const auto *label = root != nullptr ? root->findChild<QLabel *>(name) : nullptr;
  return label != nullptr ? label->text() : QStringLiteral("(none)");
}

// A rule-data file the size a real one at least has.
QByteArray geoContent(char fill) { return QByteArray(GeoDataUpdateService::kMinimumSize + 100, fill); }

// Keeps one mirror, one set of options and one lazily built tab per test. SetUp prepares the
// mirror and the options but builds no tab. A test fills m_files and the local files first, and
// the first call of tab() or clickRow() then creates the service and the tab from what is in
// place.
class UpdateTabChecks : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    // The handler looks the target up in m_files on each request, so a test can change the answers
    // between cases without restarting the mirror. A target with no entry gets a 404, which is how
    // a mirror with nothing to offer is played.
    m_mirror = std::make_unique<FakeController>([this](const FakeRequest &request) {
      const auto it = m_files.find(request.target);
      return it == m_files.end() ? FakeAnswer{404, "not found"} : it->second;
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(m_mirror->port());
    m_geoOptions.sources = GeoDataSources();
    m_geoOptions.sources.geoIp << base + QStringLiteral("geoip.dat");
    m_geoOptions.sources.geoSite << base + QStringLiteral("geosite.dat");
    m_geoOptions.dataDirectory = m_data.path();
    // Names a folder inside the temporary directory that the fixture does not create, so no
    // bundled rule data is found there.
    m_geoOptions.bundledRoots = {m_data.filePath(QStringLiteral("no-package"))};
    // Sets the scale for the delays the tests use: a body held back for 1000 ms still arrives
    // within this limit, while one that is never sent fails after about 1.5 s instead of holding
    // up the test.
    m_geoOptions.limits.download.receive = std::chrono::milliseconds(1500);
  }

  void TearDown() override {
    // Open dialogs are ended before the tab goes away, so none stays visible to be found by name
    // in the next test. topLevelWidgets() returns its own list, so closing a dialog does not
    // disturb the loop.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget); dialog != nullptr && dialog->isVisible()) {
        dialog->done(0);
      }
    }
    m_tab.reset();
    // Deletions requested with deleteLater() wait for an event loop, and none runs here, so they
    // are carried out by hand while the fixture's members still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // `body` at /<remote> with its checksum beside it.
  void serve(const char *remote, const QByteArray &body, int delayMs = 0, bool never = false) {
    const QByteArray path = QByteArray("/") + remote;
    FakeAnswer answer{200, body};
    answer.delayMs = delayMs;
    answer.never = never;
    m_files[path] = answer;
    // The checksum answer takes neither the delay nor the never flag. The check can therefore find
    // a new file at once while the file itself is late or never comes, which separates the check
    // from the download. The body is the hex digest, two spaces and the name, as sha256sum prints
    // it.
    m_files[path + ".sha256sum"] =
        FakeAnswer{200, QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex() + "  " + remote + "\n"};
  }
  void writeLocal(const char *name, const QByteArray &bytes) {
    QFile file(m_data.filePath(QLatin1String(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // A file that cannot be opened reads as empty, which fails a comparison with geoContent().
  QByteArray readLocal(const char *name) {
    QFile file(m_data.filePath(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // The service is created before the tab because the tab is built on it. Later calls return the
  // same tab, including one a test has put into m_tab itself.
  UpdateTab &tab() {
    if (!m_tab) {
      m_geo = std::make_unique<GeoDataUpdateService>(0, m_geoOptions);
      m_tab = std::make_unique<UpdateTab>(m_settings, m_manager, *m_geo);
      m_tab->resize(720, 640);
      m_tab->show();
    }
    return *m_tab;
  }
  // Clicks 40 pixels from the row's left edge at half its height. A failed assertion here leaves
  // only this helper, and the calling test goes on unless it checks for fatal failures.
  void clickRow(const char *name) {
    auto *row = tab().findChild<QWidget *>(QLatin1String(name));
    ASSERT_NE(row, nullptr) << name;
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2));
  }
  // Requires the button to be visible as well as present, because a mouse event sent by QTest does
  // not prove that a user could have reached the button.
  static void press(QWidget *root, const QString &button) {
    auto *found = root->findChild<QPushButton *>(button);
    ASSERT_NE(found, nullptr) << button.toStdString();
    ASSERT_TRUE(found->isVisible()) << button.toStdString();
    QTest::mouseClick(found, Qt::LeftButton);
  }
  // The wait's own result is dropped because the second lookup tells the same: null means the
  // window did not appear in time, and callers have to test for it.
  static QWidget *waitForWindow(const QString &name, int ms = kEventWaitMs) {
    static_cast<void>(QTest::qWaitFor([&] { return shownWindow(name) != nullptr; }, ms));
    return shownWindow(name);
  }

  // The order of these members matters, since they are built from top to bottom and destroyed in
  // reverse. The manager needs the rig's updater, the store needs its directory, the settings need
  // the store, and the mirror's handler reads m_files. The tab comes last so that it is destroyed
  // before the service and the manager it uses.
  UpdateRig m_rig;
  UpdateManager m_manager{*m_rig.updater, {}};
  QTemporaryDir m_boxes;
  BoxStore m_store{m_boxes.path()};
  AppStorage m_settings{m_store.openBox(QStringLiteral("settings"))};
  QTemporaryDir m_data;
  std::map<QByteArray, FakeAnswer> m_files;
  std::unique_ptr<FakeController> m_mirror;
  GeoDataUpdateOptions m_geoOptions;
  std::unique_ptr<GeoDataUpdateService> m_geo;
  std::unique_ptr<UpdateTab> m_tab;
};

} // namespace

// "Check" asks the maker's service: no new version says so under the rows,
// a refusal says why, and an offer opens the update dialog.
TEST_F(UpdateTabChecks, TheManualCheckTellsItsOutcome) {
  const QString path = QStringLiteral("/api/client/check-update");
  struct Case {
    const char *name;
    MakerApiStandin::Reply reply;
    QString message;
    bool dialog;
  };
  // The cases run in this order on one tab, so the last one also shows that the failure message of
  // the case before it is no longer visible.
  const std::vector<Case> cases{
      {"no new version", MakerApiStandin::success(json::parse(QByteArray(R"({"has_update":false})"))),
       QStringLiteral("Zarv is up to date"), false},
      {"the service refuses", MakerApiStandin::envelope(5003, QStringLiteral("Service under maintenance"), nullptr),
       QStringLiteral("Check failed: Service under maintenance"), false},
      {"a new version", MakerApiStandin::success(json::parse(QByteArray(R"({"has_update":true,"latest_version":"1.0.500",
         "download_url":"https://example.invalid/zarv.AppImage","file_size":1024,"sha256":"00"})"))),
       QString(), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_rig.api.reply("GET", path, c.reply);
    clickRow("update-row-check");
    // The second condition ends the wait once an offer's dialog is open, even if the tab still
    // counts as checking at that point.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tab().isCheckingApp() || m_manager.dialogOpen(); }, kEventWaitMs));
    auto *message = tab().findChild<QLabel *>(QStringLiteral("update-message"));
    // A hidden label counts as empty text, whatever string it still holds.
    EXPECT_EQ(message->isVisible() ? message->text() : QString(), c.message);
    QWidget *dialog = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<UpdateDialog *>(widget) != nullptr && widget->isVisible()) {
        dialog = widget;
      }
    }
    EXPECT_EQ(dialog != nullptr, c.dialog);
    if (dialog != nullptr) {
      EXPECT_EQ(labelText(dialog, QStringLiteral("update-title")), QStringLiteral("New version available"));
      press(dialog, QStringLiteral("update-later"));
      // Both the dialog and the check have to be over before the case ends, so nothing is left
      // running when the requests are counted.
      ASSERT_TRUE(QTest::qWaitFor([&] { return !m_manager.dialogOpen() && !tab().isCheckingApp(); }, kEventWaitMs));
    }
  }
  // One request per click: three cases, three requests. A repeated or automatic check would raise
  // the number.
  EXPECT_EQ(m_rig.api.requests(path).size(), cases.size());
}

// "Check for updates" on the rule data: a failed check and an up-to-date
// result are told in a message; files to update are named in a question,
// and "Update" opens the installation, which cannot be closed before it has
// finished and then offers only "Close".
TEST_F(UpdateTabChecks, TheRuleDataCheckAsksAndInstalls) {
  const QByteArray ip = geoContent('i');
  const QByteArray site = geoContent('s');
  // What the mirror offers in a case. silent leaves it without files, so requests get a 404;
  // current serves the same bytes as the local files; the other three offer a different GeoIP file
  // that comes at once, late or not at all, next to an unchanged GeoSite file.
  enum class Mirror { silent, current, newIp, newIpLate, newIpNeverSent };
  struct Case {
    const char *name;
    Mirror mirror;
    QString window; // the first window the check opens
    QString title;
    QString text; // the start of its text
    bool update;  // the answer to the question
    QString progressTitle;
    QString progressText; // the start of it
  };
  // The sizes in the expected text stand between U+2066 and U+2069, Unicode's left-to-right
  // isolate and its end, so the match includes these invisible characters.
  const std::vector<Case> cases{
      {"no source answers", Mirror::silent, QStringLiteral("geo-message"), QStringLiteral("GEO data check failed"),
       QStringLiteral("Unable to check the latest GeoIP.dat: "), false, {}, {}},
      {"both files are current", Mirror::current, QStringLiteral("geo-message"), QStringLiteral("GEO data is up to date"),
       QStringLiteral("GeoIP.dat  \u20661.0 MB\u2069\nGeoSite.dat  \u20661.0 MB\u2069"), false, {}, {}},
      {"an update is declined", Mirror::newIp, QStringLiteral("geo-ask"), QStringLiteral("GEO data update available"),
       QStringLiteral("GeoIP.dat"), false, {}, {}},
      {"an update is installed", Mirror::newIpLate, QStringLiteral("geo-ask"),
       QStringLiteral("GEO data update available"), QStringLiteral("GeoIP.dat"), true,
       QStringLiteral("GEO data update complete"), QStringLiteral("Applies after reconnecting")},
      {"the download stalls", Mirror::newIpNeverSent, QStringLiteral("geo-ask"),
       QStringLiteral("GEO data update available"), QStringLiteral("GeoIP.dat"), true,
       QStringLiteral("GEO data update failed"), QStringLiteral("All download sources failed for GeoIP.dat")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    m_files.clear();
    // Both local files are written anew for each case, because the case that installs leaves the
    // new GeoIP.dat behind and the next one would otherwise find nothing to update.
    ASSERT_NO_FATAL_FAILURE(writeLocal("GeoIP.dat", ip));
    ASSERT_NO_FATAL_FAILURE(writeLocal("GeoSite.dat", site));
    // The fill character is the first letter of the case's name, for example 'a' for "an update is
    // installed". A name used with a new file must not begin with 'i', or the file would equal the
    // local one and no update would be offered.
    const QByteArray newIp = geoContent(c.name[0]);
    switch (c.mirror) {
    case Mirror::silent:
      break;
    case Mirror::current:
      serve("geoip.dat", ip);
      serve("geosite.dat", site);
      break;
    case Mirror::newIp:
      serve("geoip.dat", newIp);
      serve("geosite.dat", site);
      break;
    case Mirror::newIpLate:
      // 1000 ms is long enough to try closing the dialog during the download and short enough to
      // stay within the 1500 ms receive limit.
      serve("geoip.dat", newIp, 1000);
      serve("geosite.dat", site);
      break;
    case Mirror::newIpNeverSent:
      serve("geoip.dat", newIp, 0, true);
      serve("geosite.dat", site);
      break;
    }

    clickRow("update-row-geo");
    // While it checks, the row turns a spinner instead of its chevron and
    // ignores clicks.
    EXPECT_TRUE(tab().isCheckingGeoData());
    EXPECT_TRUE(tab().findChild<QWidget *>(QStringLiteral("update-geo-spinner"))->isVisible());
    EXPECT_FALSE(tab().findChild<QWidget *>(QStringLiteral("update-geo-chevron"))->isVisible());
    QWidget *box = waitForWindow(c.window);
    ASSERT_NE(box, nullptr);
    // The label and button names are built from the window's name: geo-ask has geo-ask-title,
    // geo-ask-text, geo-ask-yes and geo-ask-no. The geo-message window is closed through its -no
    // button too, as its cases have update set to false.
    EXPECT_EQ(labelText(box, c.window + QStringLiteral("-title")), c.title);
    EXPECT_TRUE(labelText(box, c.window + QStringLiteral("-text")).startsWith(c.text))
        << labelText(box, c.window + QStringLiteral("-text")).toStdString();
    EXPECT_FALSE(labelText(box, c.window + QStringLiteral("-text")).contains(QStringLiteral("Bad state")));
    press(box, c.window + (c.update ? QStringLiteral("-yes") : QStringLiteral("-no")));
    // Gives the events that follow the click a moment to run before the window and the row are
    // looked at.
    QTest::qWait(20);
    EXPECT_EQ(shownWindow(c.window), nullptr);
    EXPECT_FALSE(tab().isCheckingGeoData());
    EXPECT_TRUE(tab().findChild<QWidget *>(QStringLiteral("update-geo-chevron"))->isVisible());
    EXPECT_FALSE(tab().findChild<QWidget *>(QStringLiteral("update-geo-spinner"))->isVisible());

    if (!c.update) {
      EXPECT_EQ(shownWindow(QStringLiteral("geo-update-dialog")), nullptr);
      EXPECT_EQ(readLocal("GeoIP.dat"), ip);
      continue;
    }
    // The pointer turns null if the dialog is deleted, so the checks below can tell a deleted
    // dialog from a hidden one without touching freed memory.
    QPointer<QWidget> progress = waitForWindow(QStringLiteral("geo-update-dialog"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(labelText(progress, QStringLiteral("geo-update-title")), QStringLiteral("Updating GEO data"));
    // Escape and the window's close are refused while the files download.
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    QTest::qWait(20);
    // Once the installation has ended the dialog may be closed, and the attempts above would prove
    // nothing. The case therefore stops here if the download was over too soon.
    ASSERT_TRUE(m_geo->status().running) << "the installation ended before the dialog was tried";
    ASSERT_FALSE(progress.isNull());
    EXPECT_TRUE(progress->isVisible());
    EXPECT_FALSE(progress->findChild<QPushButton *>(QStringLiteral("geo-update-close"))->isVisible());

    ASSERT_TRUE(QTest::qWaitFor([&] { return labelText(progress, QStringLiteral("geo-update-title")) == c.progressTitle; },
                                kEventWaitMs))
        << labelText(progress, QStringLiteral("geo-update-title")).toStdString();
    EXPECT_TRUE(labelText(progress, QStringLiteral("geo-update-text")).startsWith(c.progressText))
        << labelText(progress, QStringLiteral("geo-update-text")).toStdString();
    // Only the late but complete download replaces the local file. After the stalled one the old
    // content must still be there in full.
    EXPECT_EQ(readLocal("GeoIP.dat"), c.mirror == Mirror::newIpLate ? newIp : ip);
    press(progress, QStringLiteral("geo-update-close"));
    // Accepts either way of closing: the dialog may be deleted or merely hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return progress.isNull() || !progress->isVisible(); }, kEventWaitMs));
  }
}

// Pictures for a look by eye, written only when ZARV_SHOTS_DIR names a folder:
// the tab while the rule data is checked, the question, and the installation
// under way, in three languages at the tab's widths in three window sizes.
TEST_F(UpdateTabChecks, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  const QByteArray site = geoContent('s');
  // Only the width goes into the file names, so the widths have to differ: 784 - 220 gives
  // update-tab-checking-en-564.png, and the other two give 1060 and 1220.
  const QList<QSize> sizes{{784 - 220, 584}, {1280 - 220, 720}, {1440 - 220, 920}};
  for (const char *language : {"en", "zh", "ar", "ru"}) {
    const QString code = QString::fromLatin1(language);
    AppI18n::setActiveLanguage(code);
    // The old tab has to go before m_geo is replaced below, since it was built on the earlier
    // service. The new tab is then created with the language already set.
    m_tab.reset();
    ASSERT_NO_FATAL_FAILURE(writeLocal("GeoIP.dat", geoContent('i')));
    ASSERT_NO_FATAL_FAILURE(writeLocal("GeoSite.dat", site));
    m_files.clear();
    // With the body never sent, the installation stays under way long enough for its picture and
    // then fails at the receive limit, which gives the last picture.
    serve("geoip.dat", geoContent('n'), 0, true);
    serve("geosite.dat", site);
    // Has to follow serve(), which writes this entry afresh without a delay. The three resizes
    // below wait 30 ms each, so they fit well within the 1500 ms in which the row still shows its
    // spinner.
    m_files["/geoip.dat.sha256sum"].delayMs = 1500; // the check takes its time
    m_geo = std::make_unique<GeoDataUpdateService>(0, m_geoOptions);
    m_tab = std::make_unique<UpdateTab>(m_settings, m_manager, *m_geo);
    m_tab->setLayoutDirection(code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    m_tab->setPalette(AppTheme::dark().palette());
    m_tab->setAutoFillBackground(true);
    m_tab->show();
    clickRow("update-row-geo");
    for (const QSize &size : sizes) {
      m_tab->resize(size);
      QTest::qWait(30);
      m_tab->grab().save(folder + QStringLiteral("/update-tab-checking-%1-%2.png").arg(code).arg(size.width()));
    }
    QWidget *ask = waitForWindow(QStringLiteral("geo-ask"));
    ASSERT_NE(ask, nullptr);
    ask->grab().save(folder + QStringLiteral("/update-geo-ask-%1.png").arg(code));
    press(ask, QStringLiteral("geo-ask-yes"));
    QPointer<QWidget> progress = waitForWindow(QStringLiteral("geo-update-dialog"));
    ASSERT_NE(progress, nullptr);
    QTest::qWait(100);
    progress->grab().save(folder + QStringLiteral("/update-geo-progress-%1.png").arg(code));
    // The close button appears only when the installation has finished, so its visibility marks
    // the moment for the final picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress->findChild<QPushButton *>(QStringLiteral("geo-update-close"))->isVisible(); },
                                kEventWaitMs));
    progress->grab().save(folder + QStringLiteral("/update-geo-failed-%1.png").arg(code));
    press(progress, QStringLiteral("geo-update-close"));
  }
  // The language is set through a static call and not on the fixture, so it would otherwise stay
  // at the loop's last one for tests that do not set it themselves.
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}
