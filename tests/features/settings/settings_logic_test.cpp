// The settings page's logic without widgets: language choices, the port
// rule, the maker's links, the log lines and their export, and the
// launch-at-login registration in a temporary XDG folder.

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "features/settings/models/settings_view_model.h"
#include "features/settings/providers/startup_registration_model.h"
#include "features/settings/services/startup_registration_service.h"
#include "platform/launch_at_login.h"
#include "base/async/async.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zarv;
using namespace zarv::settingsView;

namespace {

// Calls the settings helpers directly with fixed input and compares exact results. What outlives a
// test is put back or kept apart: the language guard empties the shared list of unavailable
// languages at both ends, and files are written to temporary folders. The startup tests join a
// scripted system registration to a model and a fresh settings store; control runs from the model
// to the script, and the outcome is read back from the model and the store. The model has to read
// the system once before its switch can be changed.
struct LanguageGuard {
  // Clearing at both ends keeps the tests independent: a failed ASSERT leaves the test early, but
  // the destructor still runs, so a language withdrawn here is offered again in the next test.
  LanguageGuard() { AppI18n::setUnavailableLanguages({}); }
  ~LanguageGuard() { AppI18n::setUnavailableLanguages({}); }
};

} // namespace

TEST(SettingsLanguageOptions, LabelsFollowTheInterfaceLanguage) {
  LanguageGuard guard;
  const QList<LanguageOption> english = languageOptions(QStringLiteral("en"));
  // The count includes the leading "system" choice. It is an ASSERT so that a short list ends the
  // test before the fixed indexes below read past its end.
  ASSERT_EQ(english.size(), 17);
  EXPECT_EQ(english[0], (LanguageOption{QStringLiteral("system"), QStringLiteral("System default")}));
  EXPECT_EQ(english[1].value, QStringLiteral("zh"));
  EXPECT_TRUE(english[1].label.endsWith(QStringLiteral(" / Chinese"))) << english[1].label.toStdString();
  EXPECT_EQ(english[2].label, QStringLiteral("English"));
  // A name that is the same in English is not repeated ("English / English").
  const QList<LanguageOption> arabic = languageOptions(QStringLiteral("ar"));
  EXPECT_EQ(arabic[2].label, QStringLiteral("English"));
  // The second name is the English one even when the interface is Arabic, so it does not follow
  // the interface language.
  EXPECT_EQ(arabic[11].label, QStringLiteral("Deutsch / German"));
  const QList<LanguageOption> chinese = languageOptions(QStringLiteral("zh"));
  EXPECT_EQ(chinese[0].label, QStringLiteral("跟随系统"));
  // The "system" entry is skipped because it is not a language name. In a Chinese interface the
  // others carry a single name, without the " / " part.
  for (const LanguageOption &option : chinese.mid(1)) {
    EXPECT_FALSE(option.label.contains(QStringLiteral(" / "))) << option.label.toStdString();
  }
  // A language whose script cannot be drawn is not offered.
  AppI18n::setUnavailableLanguages({QStringLiteral("th")});
  for (const LanguageOption &option : languageOptions(QStringLiteral("en"))) {
    EXPECT_NE(option.value, QStringLiteral("th"));
  }
}

TEST(SettingsLanguageOptions, StoredLocaleMapsToTheSelectedValue) {
  LanguageGuard guard;
  EXPECT_EQ(selectedLanguage(QStringLiteral("system")), QStringLiteral("system"));
  EXPECT_EQ(selectedLanguage(QStringLiteral("de")), QStringLiteral("de"));
  // A code that is not on offer falls back to English, not to "system".
  EXPECT_EQ(selectedLanguage(QStringLiteral("xx")), QStringLiteral("en"));
}

TEST(SettingsPortRule, OnlyPortsFromOneTo65535) {
  // The whole text has to be a number: "12a" is refused, not read as 12. Spaces around it are
  // dropped, so " 7890 " gives 7890. "70000" has five digits like the largest port but is above
  // 65535.
  const struct {
    const char *text;
    // An empty optional means the text was refused, which keeps a refusal apart from any number.
    std::optional<int> port;
  } cases[] = {{"8080", 8080}, {"1", 1}, {"65535", 65535}, {"0", std::nullopt}, {"70000", std::nullopt},
               {"", std::nullopt}, {"12a", std::nullopt}, {"-1", std::nullopt}, {"123456", std::nullopt},
               {" 7890 ", 7890}};
  for (const auto &c : cases) {
    EXPECT_EQ(parsePort(QString::fromLatin1(c.text)), c.port) << c.text;
  }
}

TEST(SettingsLinks, OnlyWebPagesAndTheContactAddressOpen) {
  EXPECT_TRUE(isOpenableLink(QUrl(QStringLiteral("https://example.org/x"))));
  EXPECT_TRUE(isOpenableLink(QUrl(QStringLiteral("http://example.org"))));
  EXPECT_FALSE(isOpenableLink(QUrl(QStringLiteral("file:///etc/passwd"))));
  EXPECT_FALSE(isOpenableLink(QUrl(QStringLiteral("javascript:alert(1)"))));
  EXPECT_FALSE(isOpenableLink(QUrl(QStringLiteral("zarv://run"))));
  EXPECT_FALSE(isOpenableLink(QUrl()));
  // The same address is refused by default and opens only when the caller passes true as the
  // second argument.
  EXPECT_FALSE(isOpenableLink(QUrl(QStringLiteral("mailto:a@example.org"))));
  EXPECT_TRUE(isOpenableLink(QUrl(QStringLiteral("mailto:a@example.org")), true));
}

TEST(SettingsLinks, SitePagesGoOverHttpsWithTheLanguage) {
  // The base address set here is plain http on the local machine, yet the first link has to come
  // out as https. The variable must be set before the links are built.
  qputenv("ZARV_API_BASE_URL", "http://127.0.0.1:9");
  const QList<AboutLink> links = aboutLinks(QStringLiteral("de"));
  // Unset before the first ASSERT, because a failing one returns at once and would leave the
  // variable set for later tests.
  qunsetenv("ZARV_API_BASE_URL");
  ASSERT_EQ(links.size(), 6);
  EXPECT_EQ(links[0].url.scheme(), QStringLiteral("https"));
  EXPECT_EQ(links[0].url.path(), QStringLiteral("/"));
  EXPECT_EQ(links[1].url.path(), QStringLiteral("/privacy/"));
  EXPECT_EQ(links[2].url.path(), QStringLiteral("/terms/"));
  EXPECT_EQ(QUrlQuery(links[2].url).queryItemValue(QStringLiteral("lang")), QStringLiteral("de"));
}

TEST(SettingsLogLines, NewestFirstAndTheFilterKeepsProblems) {
  // The entries are given oldest first, so the expected lists run backwards. The filter keeps both
  // WARNING and ERROR lines, in that same reversed order.
  const QStringList entries{QStringLiteral("1 [INFO] a"), QStringLiteral("2 [ERROR] b"), QStringLiteral("3 [INFO] c"),
                            QStringLiteral("4 [WARNING] d")};
  EXPECT_EQ(visibleLogLines(entries, false),
            (QStringList{QStringLiteral("4 [WARNING] d"), QStringLiteral("3 [INFO] c"), QStringLiteral("2 [ERROR] b"),
                         QStringLiteral("1 [INFO] a")}));
  EXPECT_EQ(visibleLogLines(entries, true), (QStringList{QStringLiteral("4 [WARNING] d"), QStringLiteral("2 [ERROR] b")}));
  EXPECT_TRUE(visibleLogLines({QStringLiteral("[INFO] only")}, true).isEmpty());
}

TEST(SettingsLogExport, FileNameCarriesTheUtcTime) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{year{2026} / 3 / 5} + hours{14} + minutes{7} + seconds{9};
  // The fraction has six digits when there are microseconds left over, and three when the time is
  // a whole number of milliseconds: 123456 µs gives ".123456", 120 ms gives ".120" and none gives
  // ".000". Hyphens stand in for the colons of the time.
  EXPECT_EQ(logExportFileName(base + microseconds{123456}), QStringLiteral("Zarv-connection-2026-03-05T14-07-09.123456Z.log"));
  EXPECT_EQ(logExportFileName(base + milliseconds{120}), QStringLiteral("Zarv-connection-2026-03-05T14-07-09.120Z.log"));
  EXPECT_EQ(logExportFileName(base), QStringLiteral("Zarv-connection-2026-03-05T14-07-09.000Z.log"));
}

TEST(SettingsLogExport, TheExportIsTheUsersAloneAndReplacesAnOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("zarv.log"));
  {
    // The inner block closes the old file, so its content is on disk before the export replaces
    // it.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Being longer than the new text, the old content would leave a tail behind if the file were
    // overwritten without being cut.
    old.write("old content that is longer than the new one");
    // Others may read the old file, so the mode check below fails if the export keeps the
    // permissions it finds.
    old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
  }
  writeLogExport(path, QStringLiteral("line 1\nline 2 ü"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(file.readAll()), QStringLiteral("line 1\nline 2 ü"));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(XdgAutostart, ExecArgumentsAreQuotedForTheDesktopEntry) {
  // A plain path stays bare; a space is enough to put it in double quotes. Inside them escaping
  // happens twice, once for the quoted argument and once for the entry's string value: $ becomes
  // \$ and then \\$, a backslash ends up as four, and % is doubled.
  EXPECT_EQ(XdgAutostartRegistration::quoteExecArgument(QStringLiteral("/opt/zarv/zarv")), QStringLiteral("/opt/zarv/zarv"));
  EXPECT_EQ(XdgAutostartRegistration::quoteExecArgument(QStringLiteral("/home/a b/zarv")),
            QStringLiteral("\"/home/a b/zarv\""));
  // Quotes, dollars and backslashes cannot end the argument or expand; a
  // field code cannot be smuggled in.
  EXPECT_EQ(XdgAutostartRegistration::quoteExecArgument(QStringLiteral("/x/$HOME\"`a`\\%f")),
            QStringLiteral("\"/x/\\\\$HOME\\\\\"\\\\`a\\\\`\\\\\\\\%%f\""));
  // A line break would start a new key in the entry, here a second Exec line, so such a path is
  // rejected with an exception instead of being escaped.
  EXPECT_THROW(XdgAutostartRegistration::entryText(QStringLiteral("Zarv"), QStringLiteral("/x\nExec=evil"), {}),
               ArgumentError);
}

TEST(XdgAutostart, EnableWritesAndDisableRemovesTheEntry) {
  QTemporaryDir config;
  LaunchAtLogin registration;
  XdgAutostartRegistration autostart(registration, config.path());
  // Not set up yet: nothing to register.
  EXPECT_FALSE(autostart.enable());
  // The autostart object was built before this call and still sees the new values, so it has to
  // consult the registration when used, not copy it at construction. The space in the path makes
  // the Exec line need quotes.
  registration.setup(QStringLiteral("Zarv"), QStringLiteral("/opt/Zarv Desktop/zarv-desktop"), {});
  EXPECT_EQ(autostart.entryPath(), config.path() + QStringLiteral("/autostart/Zarv.desktop"));
  EXPECT_FALSE(autostart.isEnabled());
  // The temporary folder starts out empty, so enabling also has to create the autostart folder.
  EXPECT_TRUE(autostart.enable());
  EXPECT_TRUE(autostart.isEnabled());
  QFile entry(autostart.entryPath());
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(entry.readAll());
  EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\nName=Zarv\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/Zarv Desktop/zarv-desktop\"\n")));
  entry.close();
  EXPECT_TRUE(autostart.disable());
  EXPECT_FALSE(QFileInfo::exists(autostart.entryPath()));
  EXPECT_FALSE(autostart.isEnabled());
  // An entry the user switched off in the desktop's settings counts as off.
  QFile hidden(autostart.entryPath());
  // Opening for writing does not create folders, so this relies on disable having removed the
  // entry alone and left its folder in place.
  ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
  hidden.write("[Desktop Entry]\nType=Application\nName=Zarv\nExec=zarv\nHidden=true\n");
  hidden.close();
  EXPECT_FALSE(autostart.isEnabled());
}

TEST(XdgAutostart, TheXdgConfigFolderIsUsedWhenNoneIsGiven) {
  QTemporaryDir config;
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  // Set before the registration below is built without a folder, so that the entry lands in the
  // temporary folder and not in the real user's configuration.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
  LaunchAtLogin registration;
  registration.setup(QStringLiteral("Zarv"), QStringLiteral("/usr/bin/zarv-desktop"), {});
  XdgAutostartRegistration autostart(registration);
  EXPECT_TRUE(autostart.enable());
  EXPECT_TRUE(QFileInfo::exists(config.path() + QStringLiteral("/autostart/Zarv.desktop")));
  qputenv("XDG_CONFIG_HOME", saved);
}

namespace {

// A registration that can be told to refuse or to fail.
struct ScriptedRegistration : StartupRegistrationService {
  bool enabled = false;
  bool refuse = false;     // enable/disable answer false
  bool ignore = false;     // answer true but change nothing
  bool readFails = false;  // isEnabled throws
  bool isEnabled() override {
    if (readFails) {
      throw StateError(QStringLiteral("unreadable"));
    }
    return enabled;
  }
  bool enable() override { return change(true); }
  bool disable() override { return change(false); }
  // A refusal is decided first and wins over ignore. In both cases enabled keeps its old value;
  // only the answer differs.
  bool change(bool on) {
    if (refuse) {
      return false;
    }
    if (!ignore) {
      enabled = on;
    }
    return true;
  }
};

// The order of the members matters: the store needs the folder's path and the storage needs the
// store. They are destroyed in reverse, so the folder goes last.
struct StorageRig {
  QTemporaryDir dir;
  BoxStore store{dir.path()};
  AppStorage storage{store.openBox(QStringLiteral("settings"))};
};

} // namespace

TEST(StartupRegistration, ReadingMirrorsTheSystemIntoTheSetting) {
  StorageRig rig;
  ScriptedRegistration system;
  system.enabled = true;
  StartupRegistrationModel model(system, rig.storage);
  // Until the first read the model does not know the system's state, so the switch is locked and
  // shows the stored setting, still off, although the system is on.
  EXPECT_FALSE(model.canChange());
  EXPECT_FALSE(model.displayedValue());
  model.read();
  EXPECT_TRUE(model.canChange());
  EXPECT_TRUE(model.displayedValue());
  EXPECT_TRUE(rig.storage.launchAtStartup());
}

TEST(StartupRegistration, AFailedReadLeavesTheSwitchUnusableUntilARetrySucceeds) {
  StorageRig rig;
  // Stored as on while the script says off, so the checks can tell which of the two the model is
  // showing.
  rig.storage.setLaunchAtStartup(true);
  ScriptedRegistration system;
  system.readFails = true;
  StartupRegistrationModel model(system, rig.storage);
  // The exception thrown inside isEnabled must not leave read; it becomes the readFailed state.
  model.read();
  EXPECT_TRUE(model.readFailed());
  EXPECT_FALSE(model.canChange());
  EXPECT_TRUE(model.displayedValue()); // the stored mirror
  system.readFails = false;
  model.read();
  EXPECT_FALSE(model.readFailed());
  // The retry finds the system off, and that answer replaces the stored true in both the switch
  // and the setting.
  EXPECT_FALSE(model.displayedValue());
  EXPECT_FALSE(rig.storage.launchAtStartup());
}

TEST(StartupRegistration, AChangeTheSystemDidNotTakeFailsWithThePartsText) {
  // The first round answers false. The second answers true but changes nothing, which the model
  // can only notice by checking the system again after the call. Both must end in the same error.
  for (const bool refuse : {true, false}) {
    StorageRig rig;
    ScriptedRegistration system;
    system.refuse = refuse;
    system.ignore = !refuse;
    StartupRegistrationModel model(system, rig.storage);
    model.read();
    try {
      waitForTask(model.change(true));
      // Reached only when the change did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const StateError &error) {
      EXPECT_EQ(describeException(error), QStringLiteral("Bad state: Unable to update the system startup entry"));
    }
    EXPECT_FALSE(rig.storage.launchAtStartup());
    // The optional holds false, which means known to be off; an empty one would not compare equal.
    EXPECT_EQ(model.state(), std::optional<bool>(false));
  }
  // With neither flag set the same change goes through, and the system, the setting and the model
  // all agree on true.
  StorageRig rig;
  ScriptedRegistration system;
  StartupRegistrationModel model(system, rig.storage);
  model.read();
  waitForTask(model.change(true));
  EXPECT_TRUE(system.enabled);
  EXPECT_TRUE(rig.storage.launchAtStartup());
  EXPECT_EQ(model.state(), std::optional<bool>(true));
}
