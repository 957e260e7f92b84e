// The settings page, the logs dialog, the promotions page and the tray menu
// in the running application, found through their object names.

#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/api/api_client.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/promotions/promotions_providers.h"
#include "features/promotions/screens/promotion_screen.h"
#include "features/promotions/services/promotion_repository.h"
#include "features/settings/services/startup_registration_service.h"
#include "features/settings/settings_providers.h"
#include "features/settings/widgets/connection_logs_dialog.h"
#include "features/settings/widgets/settings_tabs.h"
#include "features/tray/services/tray_auto_refresh.h"
#include "features/tray/services/tray_service.h"
#include "features/tray/tray_providers.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "platform/launch_at_login.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/desktop_integration.h"
#include "shared/widgets/desktop_toolbar.h"
#include "shared/widgets/setting_rows.h"
#include "shared/widgets/transient_message.h"
#include "support/desktop_fakes.h"
#include "support/maker_api_standin.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QTest>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace zarv::test {
namespace {

// A registration that can be told to refuse changes or fail to read.
struct ScriptedStartup : StartupRegistrationService {
  bool enabled = false;
  bool refuse = false;
  bool readFails = false;
  // Counts calls to isEnabled, including those that throw, since it goes up before the failure
  // check.
  int reads = 0;
  bool isEnabled() override {
    ++reads;
    // The throw stands for a state that cannot be read, which is a different answer from a plain
    // false meaning not registered.
    if (readFails) {
      throw StateError(QStringLiteral("unreadable"));
    }
    return enabled;
  }
  // With refuse set, the && stops before the assignment, so enabled keeps its old value and the
  // call returns false. Otherwise the assignment runs and its own value, true, is the result.
  bool enable() override { return !refuse && (enabled = true); }
  // The assignment yields false, so it is negated to report success. A refusal returns false and
  // leaves enabled as it was.
  bool disable() override { return !refuse && !(enabled = false); }
};

class SettingsViews : public ShellViewsTest {
protected:
  // The row of the open dropdown's list that stands for `value`, if any.
  QWidget *openedOption(DesktopDropdown *dropdown, const QString &value) {
    // The position in options() is also the number in the list item's object name, so a value at
    // position 2 is looked up as desktop-dropdown-item-2. The search covers the whole window, not
    // the dropdown's own children. The result is null when the value is not offered or no such
    // item exists, so callers check it before clicking.
    for (int i = 0; i < dropdown->options().size(); ++i) {
      if (dropdown->options()[i].value.toString() == value) {
        return app().findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(i));
      }
    }
    return nullptr;
  }

  void SetUp() override {
    // The base goes first: the overrides below need the container to exist.
    ShellViewsTest::SetUp();
    m_registration.setup(QStringLiteral("Zarv"), QStringLiteral("/opt/zarv/zarv-desktop"), {});
    ApiClient::Config config;
    config.baseUrl = m_api.apiBase();
    m_client = std::make_unique<ApiClient>(config, [] { return std::optional<QString>(); }, [] {});
    // The repository keeps using the client and the storage, so both are passed from objects that
    // the fixture or its container holds. The last argument is called when the shipped list is
    // wanted, so a test may set m_shipped after the page is already open.
    m_container->overrideProvider<PromotionRepositoryProviderKey>(std::make_unique<PromotionRepository>(
        *m_client, appStorageProvider(*m_container), [this]() -> QByteArray {
          // No bytes means that there is no shipped list at all. A list without entries is the two
          // bytes [] instead, which pass this check and are returned.
          if (m_shipped.isEmpty()) {
            throw StateError(QStringLiteral("no shipped list"));
          }
          return m_shipped;
        }));
    // The hooks are shared by the whole process, so the whole set is copied before any of them is
    // replaced and TearDown can put it back.
    m_savedDesktop = DesktopIntegration::current();
    DesktopIntegration::current().openUrl = [this](const QUrl &url) {
      m_opened << url.toString();
      return true;
    };
    DesktopIntegration::current().copyText = [this](const QString &text) { m_copied = text; };
    // Answers at once instead of asking the user. The filter and the suggested name are kept for
    // the test, and m_savePath is the answer, with an empty one standing for cancel.
    DesktopIntegration::current().saveLocation = [this](QWidget *, const QString &, const QString &filter,
                                                        const QString &suggested) {
      m_saveFilter = filter;
      m_suggested = suggested;
      return m_savePath;
    };
  }
  void TearDown() override {
    // The base is torn down while the recording hooks are still in place, so anything it sets off
    // cannot reach the real desktop. The saved hooks come back last, because the recorders capture
    // this fixture and must not outlive it.
    ShellViewsTest::TearDown();
    DesktopIntegration::current() = m_savedDesktop;
  }

  void open(const QString &location) {
    // Only the first open without a registration chosen by the test installs the default one.
    // useStartup sets the flag, so a ScriptedStartup is not replaced here and a second open keeps
    // the same service.
    if (!m_startupSet) {
      useStartup(std::make_unique<XdgAutostartRegistration>(m_registration, m_config.path()));
    }
    app().router().go(location);
    // Waits for the page change to end before settling, so that callers can look up widgets on the
    // new page straight away.
    finishPageChange();
    settle();
  }
  void clickSwitch(const QString &name) {
    // The named widget is the setting's wrapper. The mouse event has to go to the inner control,
    // at its centre, to act as a user's click does.
    auto *control = find<SettingSwitch>(name)->control();
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    settle();
  }
  // Call this before the settings page is opened, so that the page reads the given service. The
  // container takes ownership, so a test that wants to change the service later must keep a raw
  // pointer first.
  void useStartup(std::unique_ptr<StartupRegistrationService> service) {
    m_startupSet = true;
    m_container->overrideProvider<StartupRegistrationServiceProviderKey>(std::move(service));
  }
  AppStorage &storage() { return appStorageProvider(*m_container); }

  // Stands for the user's configuration folder; the autostart entry is written below it and goes
  // away with the fixture.
  QTemporaryDir m_config;
  bool m_startupSet = false;
  LaunchAtLogin m_registration;
  MakerApiStandin m_api;
  std::unique_ptr<ApiClient> m_client;
  // Bytes of the shipped promotions list; while empty, reading the list throws.
  QByteArray m_shipped;
  DesktopIntegration m_savedDesktop;
  QStringList m_opened;
  QString m_copied;
  // The path the save hook returns; empty means that the user cancelled.
  QString m_savePath;
  QString m_saveFilter;
  QString m_suggested;
};

// The turn that opens the page makes its first sections; the later ones
// come a turn each, in order. A language change before they are all there
// builds the page again, each section once.
TEST_F(SettingsViews, TheLaterSectionsComeATurnEachAndALanguageChangeMeanwhileKeepsEachOnce) {
  // This test goes through the router itself instead of open(), so it has to install the
  // registration on its own.
  useStartup(std::make_unique<XdgAutostartRegistration>(m_registration, m_config.path()));
  const QStringList first = {QStringLiteral("settings-account")};
  const QStringList later = {QStringLiteral("settings-network"), QStringLiteral("settings-logs"),
                             QStringLiteral("settings-startup"), QStringLiteral("update-tab"),
                             QStringLiteral("settings-about")};
  // Lists a name once for each widget that carries it, so a section built twice shows up as a
  // repeated name and a missing one leaves a gap. The result follows the order of the names passed
  // in, not the order on the page.
  const auto made = [this](const QStringList &names) {
    QStringList found;
    for (const QString &name : names) {
      if (QWidget *page = app().shell()->currentPage(); page != nullptr) {
        found << QStringList(page->findChildren<QWidget *>(name).size(), name);
      }
    }
    return found;
  };
  app().router().go(QStringLiteral("/settings"));
  // No events have been processed since the router call, so whatever is found here was made within
  // that call.
  EXPECT_EQ(made(first), first);
  EXPECT_TRUE(made(later).isEmpty());
  qsizetype before = 0;
  // A section a pass at most; a pass may come before the next is due.
  QElapsedTimer waited;
  waited.start();
  // Ends when every later section is there or when the time is up, so a page that stops building
  // fails the check after the loop instead of hanging the test.
  for (int pass = 0; waited.elapsed() < kEventWaitMs && made(later).size() < later.size(); ++pass) {
    QCoreApplication::processEvents();
    const QStringList now = made(later);
    EXPECT_LE(now.size() - before, 1) << "pass " << pass;
    // The sections so far must be a prefix of the full list. If startup came before logs, the
    // names found would be network and startup while the prefix of two is network and logs, and
    // the comparison would fail.
    EXPECT_EQ(now, later.mid(0, now.size()));
    before = now.size();
  }
  EXPECT_EQ(made(later), later);
  finishPageChange();

  // Again, with the language changed after the first later section.
  app().router().go(QStringLiteral("/policy"));
  // Leaving for another page first makes the next visit build the settings page anew, with its
  // later sections still to come.
  finishPageChange();
  app().router().go(QStringLiteral("/settings"));
  waited.restart();
  while (waited.elapsed() < kEventWaitMs && made(later).isEmpty()) {
    QCoreApplication::processEvents();
  }
  // Exactly one later section must exist here. With all of them present, the language change would
  // no longer fall in the middle of the build and the test would prove nothing.
  ASSERT_EQ(made(later).size(), 1);
  // Sent straight to the page and handled before sendEvent returns, so no further section can slip
  // in between the check above and the rebuild.
  QEvent change(QEvent::LanguageChange);
  QCoreApplication::sendEvent(app().shell()->currentPage(), &change);
  finishPageChange();
  settle();
  // Sections still due from the interrupted build must not be added on top of the rebuilt ones; a
  // doubled section would appear twice in the list and break the equality.
  EXPECT_EQ(made(first + later), first + later);
}

TEST_F(SettingsViews, EverySectionRendersAndEachRowChangesItsSetting) {
  open(QStringLiteral("/settings"));
  for (const char *name : {"settings-screen", "settings-account", "settings-network", "network-sharing-settings",
                           "settings-ports", "settings-logs", "settings-startup", "update-tab", "settings-about"}) {
    EXPECT_NE(find(QString::fromLatin1(name)), nullptr) << name;
  }
  // Sections in the page's order.
  const QWidget *column = find(QStringLiteral("settings-column"));
  QStringList order;
  // children() also returns objects that are not widgets, such as the layout; the cast drops them
  // and leaves the sections in the order they were added.
  for (QObject *child : column->children()) {
    if (auto *w = qobject_cast<QWidget *>(child)) {
      order << w->objectName();
    }
  }
  EXPECT_EQ(order, (QStringList{QStringLiteral("settings-account"), QStringLiteral("settings-network"),
                                QStringLiteral("settings-logs"), QStringLiteral("settings-startup"),
                                QStringLiteral("update-tab"), QStringLiteral("settings-about")}));

  // Checks the starting value first, because a click only flips the switch: close to tray starts
  // on and ends off, while the two below start off and end on.
  EXPECT_TRUE(storage().closeToTray());
  clickSwitch(QStringLiteral("settings-close-to-tray"));
  EXPECT_FALSE(storage().closeToTray());
  clickSwitch(QStringLiteral("settings-auto-connect"));
  EXPECT_TRUE(storage().autoConnectOnStart());
  clickSwitch(QStringLiteral("settings-start-minimized"));
  EXPECT_TRUE(storage().startMinimized());
  // The sharing card shows the sharing service's master switch, off.
  ASSERT_NE(find<CompactSwitch>(QStringLiteral("network-sharing-settings-switch")), nullptr);
  EXPECT_FALSE(find<CompactSwitch>(QStringLiteral("network-sharing-settings-switch"))->value());

  auto *port = find<QLineEdit>(QStringLiteral("settings-mixed-port"));
  EXPECT_EQ(port->text(), QStringLiteral("7890"));
  // The rows run in order and build on each other. 0 and 70000 are outside the port range, so the
  // store keeps 7890 while the field still shows what was typed. 8080 is stored. The empty entry
  // then leaves 8080 in the store, not the initial 7890.
  const struct {
    const char *typed;
    const char *shown;
    int stored;
  } ports[] = {{"0", "0", 7890}, {"70000", "70000", 7890}, {"8080", "8080", 8080}, {"", "", 8080}};
  for (const auto &c : ports) {
    port->clear();
    QTest::keyClicks(port, QString::fromLatin1(c.typed));
    // Return commits the entry; the typed text alone is not what is being checked.
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(port->text(), QString::fromLatin1(c.shown)) << c.typed;
    EXPECT_EQ(storage().mihomoMixedPort(), c.stored) << c.typed;
  }

  auto *language = find<DesktopDropdown>(QStringLiteral("settings-language"));
  EXPECT_EQ(language->value().toString(), QStringLiteral("en"));
  EXPECT_EQ(language->width(), 180);
  // The list's items can only be found once the dropdown is open, so it is clicked and settled
  // before the option is looked up.
  QTest::mouseClick(language, Qt::LeftButton, {}, language->rect().center());
  settle();
  QWidget *german = openedOption(language, QStringLiteral("de"));
  ASSERT_NE(german, nullptr);
  QTest::mouseClick(german, Qt::LeftButton, {}, german->rect().center());
  settle();
  settle();
  EXPECT_EQ(storage().locale(), QStringLiteral("de"));
  // The page follows in the new language.
  EXPECT_EQ(find<DesktopToolbar>(QStringLiteral("settings-toolbar"))->title(), QStringLiteral("Einstellungen"));
}

TEST_F(SettingsViews, AnUnsupportedStoredLanguageShowsEnglishSelected) {
  // Stored before the page opens, so the dropdown meets a code it has no option for when it is
  // built and has to fall back.
  storage().setLocale(QStringLiteral("xx"));
  open(QStringLiteral("/settings"));
  EXPECT_EQ(find<DesktopDropdown>(QStringLiteral("settings-language"))->value().toString(), QStringLiteral("en"));
}

TEST_F(SettingsViews, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
  // The entry's file name comes from the name given to m_registration in SetUp, and its folder
  // from m_config.
  const QString entry = m_config.path() + QStringLiteral("/autostart/Zarv.desktop");
  open(QStringLiteral("/settings"));
  auto *launch = find<SettingSwitch>(QStringLiteral("settings-launch-at-startup"));
  EXPECT_FALSE(launch->displayedValue());
  EXPECT_TRUE(launch->control()->isEnabled());
  // Each click has to move three things together: the file on disk, the switch on the page and the
  // stored flag.
  clickSwitch(QStringLiteral("settings-launch-at-startup"));
  EXPECT_TRUE(QFileInfo::exists(entry));
  EXPECT_TRUE(launch->displayedValue());
  EXPECT_TRUE(storage().launchAtStartup());
  clickSwitch(QStringLiteral("settings-launch-at-startup"));
  EXPECT_FALSE(QFileInfo::exists(entry));
  EXPECT_FALSE(launch->displayedValue());
  EXPECT_FALSE(storage().launchAtStartup());
}

TEST_F(SettingsViews, ARefusedLoginItemGoesBackWithTheFailureText) {
  auto service = std::make_unique<ScriptedStartup>();
  // enable() will return false, which is a refusal without an exception; reading the state still
  // works and says off.
  service->refuse = true;
  useStartup(std::move(service));
  open(QStringLiteral("/settings"));
  clickSwitch(QStringLiteral("settings-launch-at-startup"));
  EXPECT_FALSE(find<SettingSwitch>(QStringLiteral("settings-launch-at-startup"))->displayedValue());
  EXPECT_EQ(TransientMessage::current(&app()), QStringLiteral("Unable to update the system startup entry"));
  // The stored flag must not run ahead of the system: when the entry was not made, nothing is
  // saved either.
  EXPECT_FALSE(storage().launchAtStartup());
}

// A settings file that cannot be written: every row says what was not saved
// and why, and shows the stored value again.
TEST_F(SettingsViews, ASettingTheStoreRefusesIsSaidAndShownAsStored) {
  open(QStringLiteral("/settings"));
  // The path of the store's database file, used below to pick out its connection and to build the
  // expected message.
  const QString file = storage().box()->path();
  // The file is read-only, and the store's connection refuses writes as
  // SQLite does for a file it opened read-only.
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0444), 0);
  bool refused = false;
  for (const QString &name : QSqlDatabase::connectionNames()) {
    // The false keeps the lookup from opening a connection that is closed; only the name of its
    // database is wanted here.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.databaseName() == file) {
      // The statement stands before the || so that it runs for each matching connection. The other
      // way round, the first success would skip the rest and leave them writable.
      refused = QSqlQuery(db).exec(QStringLiteral("PRAGMA query_only=1")) || refused;
    }
  }
  // Without at least one connection switched over, the clicks below would be saved normally, so
  // the test stops here.
  ASSERT_TRUE(refused);
  const QString said = "Not saved (settings): the file " + file + " is read-only. Allow writing to it and retry.";

  clickSwitch(QStringLiteral("settings-close-to-tray"));
  // On is the stored value, so the switch has gone back after the click.
  EXPECT_TRUE(find<SettingSwitch>(QStringLiteral("settings-close-to-tray"))->displayedValue());
  EXPECT_EQ(TransientMessage::current(&app()), said);

  // An empty text clears the message, so the next check sees what the port row says and not the
  // text left by the switch.
  TransientMessage::show(&app(), QString());
  auto *port = find<QLineEdit>(QStringLiteral("settings-mixed-port"));
  port->clear();
  QTest::keyClicks(port, QStringLiteral("8080"));
  QTest::keyClick(port, Qt::Key_Return);
  settle();
  // Here the field returns to the stored 7890. That differs from an out-of-range entry, where the
  // typed text stays: this value was acceptable but could not be saved.
  EXPECT_EQ(port->text(), QStringLiteral("7890"));
  EXPECT_EQ(TransientMessage::current(&app()), said);

  TransientMessage::show(&app(), QString());
  auto *language = find<DesktopDropdown>(QStringLiteral("settings-language"));
  QTest::mouseClick(language, Qt::LeftButton, {}, language->rect().center());
  settle();
  QWidget *german = openedOption(language, QStringLiteral("de"));
  ASSERT_NE(german, nullptr);
  QTest::mouseClick(german, Qt::LeftButton, {}, german->rect().center());
  settle();
  // Found again instead of using the earlier pointer, which would not survive a rebuild of the
  // page.
  language = find<DesktopDropdown>(QStringLiteral("settings-language"));
  EXPECT_EQ(language->value().toString(), QStringLiteral("en"));
  EXPECT_EQ(TransientMessage::current(&app()), said);

  // Lets the store write again before the fixture is torn down.
  for (const QString &name : QSqlDatabase::connectionNames()) {
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (db.databaseName() == file) {
      QSqlQuery(db).exec(QStringLiteral("PRAGMA query_only=0"));
    }
  }
  ::chmod(QFile::encodeName(file).constData(), 0600);
}

// How the refusal reads on the page, in each window size (run with ZARV_SHOTS_DIR).
TEST_F(SettingsViews, StoreRefusalScreenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  const QString file = storage().box()->path();
  // Switches the store's connection between refusing and accepting writes, leaving the file's own
  // permissions alone.
  const auto refuse = [&file](bool on) {
    for (const QString &name : QSqlDatabase::connectionNames()) {
      QSqlDatabase db = QSqlDatabase::database(name, false);
      if (db.databaseName() == file) {
        QSqlQuery(db).exec(QStringLiteral("PRAGMA query_only=%1").arg(on ? 1 : 0));
      }
    }
  };
  for (const char *language : {"en", "zh", "ar", "ru"}) {
    // Writes are allowed while the language is switched and refused again before the click, so
    // that the refusal in the picture belongs to the setting.
    refuse(false);
    setLanguage(QString::fromLatin1(language));
    refuse(true);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      app().resize(size);
      open(QStringLiteral("/settings"));
      // The refused click is what brings up the message; the picture is taken right after it. At
      // 784 wide in English the file is settings-refused-en-784.png.
      clickSwitch(QStringLiteral("settings-close-to-tray"));
      app().grab().save(folder + QStringLiteral("/settings-refused-%1-%2.png").arg(language).arg(size.width()));
    }
  }
  refuse(false);
}

TEST_F(SettingsViews, AFailedReadDisablesTheSwitchAndAClickOnTheRowRetries) {
  auto service = std::make_unique<ScriptedStartup>();
  service->readFails = true;
  // On from the start but hidden by the failing read, so a successful retry has a value to show
  // that differs from an unset switch.
  service->enabled = true;
  // Taken before the move, because the container owns the service afterwards and the test still
  // has to end the failure.
  ScriptedStartup *startup = service.get();
  useStartup(std::move(service));
  open(QStringLiteral("/settings"));
  auto *row = find<SettingRow>(QStringLiteral("settings-launch-at-startup-row"));
  EXPECT_EQ(row->subtitleLabel()->text(), QStringLiteral("Could not read the system startup entry. Click to retry."));
  EXPECT_FALSE(find<SettingSwitch>(QStringLiteral("settings-launch-at-startup"))->control()->isEnabled());
  startup->readFails = false;
  // Near the row's corner, away from the disabled switch, so it is the row that takes the click.
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, 10));
  settle();
  EXPECT_EQ(row->subtitleLabel()->text(), QStringLiteral("Start Zarv automatically after signing in"));
  EXPECT_TRUE(find<SettingSwitch>(QStringLiteral("settings-launch-at-startup"))->control()->isEnabled());
  EXPECT_TRUE(find<SettingSwitch>(QStringLiteral("settings-launch-at-startup"))->displayedValue());
  // Once the state has been read, the row gives up its retry action and only the switch reacts.
  EXPECT_FALSE(row->hasTapAction());
}

TEST_F(SettingsViews, AboutLinksGoToTheDesktopAndAFailureSaysSo) {
  open(QStringLiteral("/settings"));
  EXPECT_EQ(find<SettingRow>(QStringLiteral("settings-about-version"))->subtitleLabel()->text(), QStringLiteral("1.0.461"));
  // Must be set before the rebuild that the language change below causes, because the rows keep
  // the address they read then.
  qputenv("ZARV_API_BASE_URL", m_api.origin().toString().toUtf8());
  // The rows read the address when the page is built: build it again.
  setLanguage(QStringLiteral("zh"));
  settle();
  // The rows have their address by now, so the variable is removed at once and cannot reach later
  // tests in the same process.
  qunsetenv("ZARV_API_BASE_URL");
  auto *privacy = find<SettingRow>(QStringLiteral("settings-about-privacy"));
  QTest::mouseClick(privacy, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(m_opened.size(), 1);
  EXPECT_TRUE(m_opened[0].startsWith(QStringLiteral("https://127.0.0.1:"))) << m_opened[0].toStdString();
  EXPECT_TRUE(m_opened[0].endsWith(QStringLiteral("/privacy/?lang=zh"))) << m_opened[0].toStdString();
  // Replaces the recorder with one that reports failure. TearDown restores the whole set, so
  // nothing has to be undone here.
  DesktopIntegration::current().openUrl = [](const QUrl &) { return false; };
  QTest::mouseClick(privacy, Qt::LeftButton, {}, QPoint(10, 10));
  // In Chinese, because the language was switched above to rebuild the page.
  EXPECT_EQ(TransientMessage::current(&app()), QStringLiteral("无法打开链接"));
}

TEST_F(SettingsViews, TheLogsRowOpensTheLogsDialog) {
  open(QStringLiteral("/settings"));
  find<QPushButton>(QStringLiteral("open-connection-logs"))->click();
  settle();
  // Held by a guard: the dialog deletes itself once closed.
  QPointer<ConnectionLogsDialog> dialog;
  // The dialog is a window of its own, so it is searched among the application's top-level
  // widgets; the visibility check passes over one that is closed but not yet deleted.
  for (QWidget *top : QApplication::topLevelWidgets()) {
    if (auto *d = qobject_cast<ConnectionLogsDialog *>(top); d && d->isVisible()) {
      dialog = d;
    }
  }
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->width(), 860);
  dialog->findChild<QPushButton *>(QStringLiteral("connection-logs-close"))->click();
  settle();
  EXPECT_TRUE(dialog.isNull() || !dialog->isVisible());
}

// Adds a real log in a temporary folder, holding three known lines, and a dialog opened directly
// on it. The dialog refers to the log, so the log has to live longer.
class LogsDialogTest : public SettingsViews {
protected:
  void SetUp() override {
    SettingsViews::SetUp();
    m_log = std::make_unique<ConnectionLog>([this] { return m_logs.path(); });
    // Loading is finished before the first record, so the three lines are the log's whole content
    // in a known order.
    waitForTask(m_log->initialize());
    m_log->record(QStringLiteral("INFO"), QStringLiteral("connection"), QStringLiteral("first"));
    // Carries a share link on purpose, so that the list and the export can be checked for its
    // absence.
    m_log->record(QStringLiteral("ERROR"), QStringLiteral("connection"),
                  QStringLiteral("failed for trojan://secret@192.0.2.1:443"));
    m_log->record(QStringLiteral("INFO"), QStringLiteral("connection"), QStringLiteral("third"));
    settle();
    m_dialog = std::make_unique<ConnectionLogsDialog>(*m_log);
    m_dialog->show();
    settle();
  }
  void TearDown() override {
    // The dialog goes first because it uses the log. Pending writes are then waited for while the
    // log and its folder still exist, and only after that is the log destroyed.
    m_dialog.reset();
    waitForTask(m_log->flush());
    m_log.reset();
    SettingsViews::TearDown();
  }
  QPushButton *button(const char *name) { return m_dialog->findChild<QPushButton *>(QString::fromLatin1(name)); }

  QTemporaryDir m_logs;
  std::unique_ptr<ConnectionLog> m_log;
  std::unique_ptr<ConnectionLogsDialog> m_dialog;
};

TEST_F(LogsDialogTest, ShowsNewestFirstFiltersAndFollowsNewLines) {
  QStringList shown = m_dialog->shownLines();
  ASSERT_EQ(shown.size(), 3);
  EXPECT_TRUE(shown[0].endsWith(QStringLiteral("third")));
  EXPECT_TRUE(shown[2].endsWith(QStringLiteral("first")));
  // The log keeps no share link, so neither does the list.
  EXPECT_FALSE(shown[1].contains(QStringLiteral("secret")));
  // Of the three lines only the ERROR one passes the filter, so one row is left.
  button("connection-logs-errors-only")->click();
  EXPECT_EQ(m_dialog->shownLines().size(), 1);
  EXPECT_TRUE(m_dialog->shownLines()[0].contains(QStringLiteral("[ERROR]")));
  // Recorded with the filter still on: a WARNING counts as a problem too, and it takes the top
  // place without the dialog being reopened.
  m_log->record(QStringLiteral("WARNING"), QStringLiteral("tray"), QStringLiteral("late"));
  settle();
  EXPECT_TRUE(m_dialog->shownLines()[0].endsWith(QStringLiteral("late")));

  // Copy takes every line in memory, oldest first, whatever the filter shows.
  button("copy-connection-logs")->click();
  settle();
  EXPECT_EQ(m_copied, m_log->text());
  EXPECT_TRUE(m_copied.startsWith(m_log->entries().first()));
  // The message belongs to the dialog, not to the main window, so it is asked for with the dialog
  // as its host.
  EXPECT_EQ(TransientMessage::current(m_dialog.get()), QStringLiteral("Copied"));
}

TEST_F(LogsDialogTest, ClearEmptiesTheListAndTheStoredFile) {
  // Makes sure that the lines have reached the file, so that clearing has something stored to
  // remove.
  waitForTask(m_log->flush());
  button("clear-connection-logs")->click();
  // The list being empty is not enough, since the work behind the button may still be running;
  // isBusy turning false marks its end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->shownLines().isEmpty() && !m_dialog->isBusy(); }));
  EXPECT_TRUE(m_dialog->findChild<QWidget *>(QStringLiteral("connection-log-empty"))->isVisible());
  EXPECT_FALSE(m_dialog->findChild<QListView *>(QStringLiteral("connection-log-list"))->isVisible());
  waitForTask(m_log->flush());
  // A fresh log over the same folder finds nothing to reload.
  ConnectionLog reread([this] { return m_logs.path(); });
  waitForTask(reread.initialize());
  EXPECT_TRUE(reread.entries().isEmpty());
}

TEST_F(LogsDialogTest, TheFilterWithoutProblemsShowsNoLogsYet) {
  // Starts from an empty log, because the fixture's ERROR line would pass the filter. The one INFO
  // line that follows is in the log but hidden, and the empty view has to appear all the same.
  waitForTask(m_log->clear());
  m_log->record(QStringLiteral("INFO"), QStringLiteral("connection"), QStringLiteral("calm"));
  settle();
  m_dialog->setErrorsOnly(true);
  EXPECT_TRUE(m_dialog->shownLines().isEmpty());
  EXPECT_TRUE(m_dialog->findChild<QWidget *>(QStringLiteral("connection-log-empty"))->isVisible());
}

TEST_F(LogsDialogTest, ExportWritesTheLogForTheUserAloneAndCancelWritesNothing) {
  QTemporaryDir out;
  // The cancel case: the hook returns an empty path, so no file is written and no message is
  // shown, although the name and filter were already offered.
  m_savePath = QString();
  button("export-connection-logs")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dialog->isBusy(); }));
  EXPECT_TRUE(m_suggested.startsWith(QStringLiteral("Zarv-connection-")));
  EXPECT_TRUE(m_suggested.endsWith(QStringLiteral("Z.log")));
  EXPECT_TRUE(m_saveFilter.contains(QStringLiteral("*.log")) && m_saveFilter.contains(QStringLiteral("*.txt")));
  EXPECT_TRUE(QDir(out.path()).isEmpty());
  EXPECT_EQ(TransientMessage::current(m_dialog.get()), QString());

  m_savePath = out.filePath(QStringLiteral("export.log"));
  button("export-connection-logs")->click();
  // Waits for the file as well as for the end of the work, since isBusy alone would also be false
  // before the export had started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dialog->isBusy() && QFileInfo::exists(m_savePath); }));
  QFile file(m_savePath);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  EXPECT_EQ(text, m_log->text());
  EXPECT_FALSE(text.contains(QStringLiteral("secret")));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(m_savePath).constData(), &info), 0);
  // The mask keeps the permission bits and drops the file type: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder that cannot be written: the failure is shown, redacted, and the dialog stays usable.
  m_savePath = out.filePath(QStringLiteral("missing/trojan://pw@192.0.2.9:443/x.log"));
  button("export-connection-logs")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TransientMessage::current(m_dialog.get()).isEmpty(); }));
  EXPECT_FALSE(TransientMessage::current(m_dialog.get()).contains(QStringLiteral("pw@")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return button("export-connection-logs")->isEnabled(); }));
}

TEST_F(SettingsViews, PromotionsComeFromTheApiAndOnlyWebLinksOpen) {
  // Four entries for the link check: one web address and three other schemes. The first also has a
  // title for each language, while the others give a plain string and no description.
  m_api.reply("GET", QStringLiteral("/api/client/promotions"),
              MakerApiStandin::success(OrderedJson{
                  {"promotions",
                   OrderedJson::array({OrderedJson{{"title", {{"en", "Fast plan"}, {"zh", "快速套餐"}}},
                                                   {"description", "Half price"},
                                                   {"url", "https://example.org/plan"}},
                                       OrderedJson{{"title", "Script"}, {"url", "javascript:alert(1)"}},
                                       OrderedJson{{"title", "File"}, {"url", "file:///etc/passwd"}},
                                       OrderedJson{{"title", "Custom"}, {"url", "zarv-custom://run"}}})}}));
  // Starts before the page opens, so that the lines about refused links are caught.
  LogCapture log;
  open(QStringLiteral("/promotion"));
  // All four become cards; a link that may not be opened is refused at the click, not by hiding
  // its card.
  ASSERT_TRUE(QTest::qWaitFor([&] { return app().findChildren<QWidget *>(QStringLiteral("promotion-card")).size() == 4; }));
  const QList<QWidget *> cards = app().findChildren<QWidget *>(QStringLiteral("promotion-card"));
  EXPECT_EQ(cards[0]->findChild<QLabel *>(QStringLiteral("promotion-name"))->text(), QStringLiteral("Fast plan"));
  EXPECT_EQ(cards[0]->findChild<QLabel *>(QStringLiteral("promotion-description"))->text(), QStringLiteral("Half price"));
  EXPECT_EQ(cards[1]->findChild<QLabel *>(QStringLiteral("promotion-description")), nullptr);
  QTest::mouseClick(cards[0], Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(m_opened, QStringList{QStringLiteral("https://example.org/plan")});
  for (int i = 1; i < 4; ++i) {
    QTest::mouseClick(cards[i], Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(TransientMessage::current(&app()), QStringLiteral("Unable to open link"));
  }
  // Still only the web link from the first card: none of the three refused ones reached the
  // desktop hook.
  EXPECT_EQ(m_opened.size(), 1);
  // One line for each refused click, in click order, each naming the scheme that was turned down.
  const QStringList refused = log.lines(QStringLiteral("promotion"));
  ASSERT_EQ(refused.size(), 3);
  EXPECT_TRUE(refused[0].contains(QStringLiteral("\"javascript\"")));
  EXPECT_TRUE(refused[1].contains(QStringLiteral("\"file\"")));
  EXPECT_TRUE(refused[2].contains(QStringLiteral("\"zarv-custom\"")));
}

TEST_F(SettingsViews, PromotionsFallBackAndShowReloadOnlyWhenNothingIsLeft) {
  // The API answers with an error and m_shipped is still empty, so both sources fail and only the
  // reload button is left to show.
  m_api.reply("GET", QStringLiteral("/api/client/promotions"), MakerApiStandin::json(500, OrderedJson{{"code", 500}}));
  open(QStringLiteral("/promotion"));
  auto *reload = find<QPushButton>(QStringLiteral("promotion-reload"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reload->isVisible(); }));
  EXPECT_TRUE(reload->text().endsWith(QStringLiteral("Reload")));
  // The shipped list appears; an empty one says so.
  m_shipped = "[]";
  reload->click();
  auto *empty = find<QLabel>(QStringLiteral("promotion-empty"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return empty->isVisible(); }));
  EXPECT_EQ(empty->text(), QStringLiteral("No promotions yet"));
}

TEST_F(SettingsViews, TheTrayMenuFollowsTheProvidersInCoalescedRebuilds) {
  storeNodeLists(3, 0);
  for (int id : {1, 2, 3}) {
    NodesNotifier &nodes = nodesProvider(*m_container);
    // Gives the three nodes results of 41, 42 and 43, waiting for each so that they are in place
    // before the tray is built.
    waitForTask(nodes.recordConnectionTestResults({{id, 40 + id}}));
  }
  settle();
  auto backend = std::make_unique<FakeTrayBackend>(true);
  // The service takes ownership of the backend, so the raw pointer is kept for looking at the menu
  // and sending clicks.
  FakeTrayBackend *tray = backend.get();
  AppContainer &c = *m_container;
  // The second argument is a function, not a snapshot: the inputs are read from the container
  // again whenever it is called, which is how a rebuild sees the current state.
  m_container->overrideProvider<TrayServiceProviderKey>(std::make_unique<TrayService>(
      std::move(backend), [&c] { return readTrayMenuInputs(c, QString()); }));
  TrayService &service = trayServiceProvider(c);
  QStringList clicks;
  service.setMenuClickHandler([&clicks](const QString &key) { clicks << key; });
  waitForTask(service.init());
  // Called for its effect: it creates the object that rebuilds the menu on changes. Without it the
  // state changes below would not reach the tray.
  trayAutoRefreshProvider(c);
  settle();
  ASSERT_TRUE(service.isMenuReady());
  const TrayMenuItem *nodesEntry = tray->find(QStringLiteral("open_nodes"));
  ASSERT_NE(nodesEntry, nullptr);
  EXPECT_TRUE(nodesEntry->enabled);
  for (int id : {1, 2, 3}) {
    EXPECT_NE(tray->find(QStringLiteral("select_node:%1").arg(id)), nullptr) << id;
  }
  // Built-in policies are offered.
  EXPECT_TRUE(tray->find(QStringLiteral("open_policy"))->enabled);
  EXPECT_FALSE(tray->find(QStringLiteral("open_policy"))->children.isEmpty());

  // Many changes in one turn cost one rebuild.
  const int before = service.rebuilds();
  MihomoState state;
  // Ten changes without processing events in between. The last, i = 9, is odd and so leaves the
  // state at connected, which is what the single rebuild has to show.
  for (int i = 0; i < 10; ++i) {
    state.status = i % 2 == 0 ? MihomoStatus::connecting : MihomoStatus::connected;
    state.connectedSince = QDateTime::currentDateTimeUtc();
    mihomoStateProvider(c).setValue(state);
  }
  settle();
  EXPECT_EQ(service.rebuilds(), before + 1);
  ASSERT_FALSE(tray->menu.isEmpty());
  // The text is cut before the last digit of the seconds, so the check holds for anything from
  // 00:00:00 to 00:00:09.
  EXPECT_TRUE(tray->menu[0].label.startsWith(QStringLiteral("Zarv — Connected · 00:00:0")));
  EXPECT_NE(tray->find(QStringLiteral("disconnect")), nullptr);
  // The language switches the menu's texts.
  setLanguage(QStringLiteral("zh"));
  settle();
  EXPECT_TRUE(tray->menu[0].label.startsWith(QStringLiteral("Zarv — 已连接")));

  tray->click(QStringLiteral("select_node:2"));
  tray->click(QStringLiteral("open_policy"));
  settle();
  // The handler receives the keys themselves, in click order, with the node's id still part of the
  // key.
  EXPECT_EQ(clicks, (QStringList{QStringLiteral("select_node:2"), QStringLiteral("open_policy")}));
  // The service stays in the container when the test returns, but its click handler refers to the
  // local list above, so it is shut down while that list still exists.
  waitForTask(service.dispose());
}

// Pictures for a look by eye, written only when ZARV_SHOTS_DIR names a folder.
TEST_F(SettingsViews, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  m_api.reply("GET", QStringLiteral("/api/client/promotions"),
              MakerApiStandin::success(OrderedJson{
                  {"promotions",
                   OrderedJson::array({OrderedJson{{"title", {{"en", "Premium plan"}, {"zh", "高级套餐"}}},
                                                   {"description", {{"en", "Faster nodes in 30 countries, half price this month."}, {"zh", "30 个国家的高速节点，本月半价。"}}},
                                                   {"url", "https://example.org/plan"}},
                                       OrderedJson{{"title", {{"en", "Invite friends"}, {"zh", "邀请好友"}}},
                                                   {"url", "https://example.org/invite"}}})}}));
  storeNodeLists(3, 1);
  waitForTask(nodesProvider(*m_container).recordConnectionTestResults({{1, 85}, {2, 142}, {3, 260}}));
  settle();
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    setLanguage(code);
    open(QStringLiteral("/settings"));
    settle();
    auto *scroll = find<QScrollArea>(QStringLiteral("settings-scroll"));
    QWidget *column = find(QStringLiteral("settings-column"));
    for (const char *section : {"settings-account", "settings-network", "settings-logs", "settings-startup",
                                "update-tab", "settings-about"}) {
      QWidget *w = find(QString::fromLatin1(section));
      // Only the visible part of the page is in a picture of the window, so each section is
      // scrolled into view and settled first.
      scroll->ensureWidgetVisible(w, 0, 0);
      settle();
      app().grab().save(folder + QStringLiteral("/settings-") + QString::fromLatin1(section) + QLatin1Char('-') + code +
                        QStringLiteral(".png"));
    }
    Q_UNUSED(column);
    open(QStringLiteral("/promotion"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app().findChildren<QWidget *>(QStringLiteral("promotion-card")).isEmpty(); }));
    settle();
    app().grab().save(folder + QStringLiteral("/promotion-") + code + QStringLiteral(".png"));

    // Starts from the real inputs, so nodes and policies are the stored ones, then sets the
    // connection fields by hand to show a connected menu without a running connection.
    TrayMenuInputs inputs = readTrayMenuInputs(*m_container, QString());
    inputs.language = code;
    inputs.status = MihomoStatus::connected;
    inputs.now = QDateTime::currentDateTimeUtc();
    inputs.connectedSince = inputs.now.addSecs(3723);
    // 3723 seconds are 3600 + 120 + 3, so the connection has lasted one hour, two minutes and
    // three seconds.
    inputs.connectedSince = inputs.now.addSecs(-3723);
    inputs.exitName = QStringLiteral("🇯🇵 Tokyo 01");
    // Builds the menu widget directly, without a tray icon; clicks are ignored because only its
    // look matters.
    std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(inputs), [](const QString &) {});
    menu->setLayoutDirection(code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    menu->setPalette(AppTheme::dark().palette());
    // The menu is never shown on screen, so its size has to be worked out here before it can be
    // drawn into a picture.
    menu->adjustSize();
    menu->grab().save(folder + QStringLiteral("/tray-menu-") + code + QStringLiteral(".png"));
    // The nodes submenu is a menu of its own and does not appear in the picture of its parent, so
    // it gets the same direction, its own size and a separate file.
    if (QMenu *nodes = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"))) {
      nodes->setLayoutDirection(menu->layoutDirection());
      nodes->adjustSize();
      nodes->grab().save(folder + QStringLiteral("/tray-nodes-") + code + QStringLiteral(".png"));
    }
  }
}

} // namespace
} // namespace zarv::test
