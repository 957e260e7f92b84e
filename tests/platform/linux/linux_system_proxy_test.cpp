// The desktop proxy against the real `gsettings` (keyfile backend in a
// private config directory, no D-Bus needed) and a real "kioslaverc".

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "base/json/json.h"
#include "platform/linux/linux_system_proxy.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/held_process_runner.h"
#include "support/scripted_process_runner.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

using namespace zarv;
using zarv::test::exited;
using zarv::test::ScriptedProcessRunner;

namespace {

const char *const kIgnoreList = "['localhost', '127.0.0.1', '::1', '10.0.0.0/8', '172.16.0.0/12', "
                                "'192.168.0.0/16', '169.254.0.0/16', '<local>']";
const char *const kNoProxyFor = "localhost,127.0.0.1,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,<local>";

// The eight GNOME settings in the order they are written.
const QStringList kGnomeKeys = {
    "org.gnome.system.proxy/ignore-hosts", "org.gnome.system.proxy.http/host",  "org.gnome.system.proxy.http/port",
    "org.gnome.system.proxy.https/host",   "org.gnome.system.proxy.https/port", "org.gnome.system.proxy.socks/host",
    "org.gnome.system.proxy.socks/port",   "org.gnome.system.proxy/mode",
};

// Settings as text a failure prints legibly.
std::map<std::string, std::string> readable(const std::map<QString, QString> &settings) {
  std::map<std::string, std::string> text;
  for (const auto &[key, value] : settings) {
    text[key.toStdString()] = value.toStdString();
  }
  return text;
}

class DesktopProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    QDir().mkpath(configDir());
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert("HOME", m_dir.filePath("home"));
    m_environment.insert("XDG_CONFIG_HOME", configDir());
    m_environment.insert("GSETTINGS_BACKEND", "keyfile");
    useDesktop("GNOME");
  }

  void useDesktop(const QString &desktop) { m_environment.insert("XDG_CURRENT_DESKTOP", desktop); }

  QString configDir() const { return m_dir.filePath("home/.config"); }
  QString supportDir() const { return m_dir.filePath("support"); }
  QString stateFile() const { return QDir(supportDir()).filePath("linux-system-proxy.json"); }
  QString kioslaverc() const { return QDir(configDir()).filePath("kioslaverc"); }

  // What follows the user's change on a path through a connection: the
  // running program's Disconnect, or the next start's recovery (a Connect
  // and a Disconnect when `connectAfter`), with `next` as the desktop.
  void endAfterTheChange(bool disconnect, bool connectAfter, LinuxSystemProxy *running, ProcessRunner &next) {
    if (disconnect) {
      waitForTask(running->disable());
      return;
    }
    LinuxSystemProxy started(
        next, [support = supportDir()] { return support; }, m_environment);
    if (connectAfter) {
      waitForTask(started.enable("127.0.0.1", 7891));
      waitForTask(started.disable());
    } else {
      waitForTask(started.recoverStaleProxy());
    }
  }

  std::unique_ptr<LinuxSystemProxy> makeProxy() {
    const QString support = supportDir();
    return std::make_unique<LinuxSystemProxy>(runner, [support] { return support; }, m_environment);
  }

  // Reads and writes the desktop's settings the way the user's tools would.
  QString gsettings(const QStringList &arguments) {
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start("gsettings", arguments);
    EXPECT_TRUE(process.waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }
  QString gget(const QString &setting) {
    const int slash = setting.lastIndexOf('/');
    return gsettings({"get", setting.left(slash), setting.mid(slash + 1)});
  }
  void gset(const QString &setting, const QString &value) {
    const int slash = setting.lastIndexOf('/');
    gsettings({"set", setting.left(slash), setting.mid(slash + 1), value});
  }
  std::map<QString, QString> gnomeValues() {
    std::map<QString, QString> values;
    for (const QString &key : kGnomeKeys) {
      values[key] = gget(key);
    }
    return values;
  }
  // A user's own proxy settings, distinct from the schema defaults.
  void setUserProxy() {
    gset("org.gnome.system.proxy/mode", "'none'");
    gset("org.gnome.system.proxy.http/host", "'proxy.example'");
    gset("org.gnome.system.proxy.http/port", "3128");
  }

  static QString readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  static void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  OrderedJson record() const { return json::parse(readFile(stateFile())); }
  // Temporary files an atomic write left behind in `folder`.
  static QStringList temporaries(const QString &folder) {
    return QDir(folder).entryList({"*.tmp*"}, QDir::Files | QDir::Hidden);
  }
  static int modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
  }

  std::vector<test::RecordedCall> sets() const {
    std::vector<test::RecordedCall> result;
    for (const auto &call : runner.callsOf("gsettings")) {
      if (call.arguments.value(0) == "set") {
        result.push_back(call);
      }
    }
    return result;
  }

  QTemporaryDir m_dir{test::scratchDir() + "/proxy-XXXXXX"};
  QProcessEnvironment m_environment;
  ScriptedProcessRunner runner;
};

TEST_F(DesktopProxyTest, GnomeEnableWritesEverySettingAndDisablePutsTheUsersValuesBack) {
  setUserProxy();
  const auto before = gnomeValues();
  auto proxy = makeProxy();

  waitForTask(proxy->enable("127.0.0.1", 7890));

  EXPECT_EQ(gget("org.gnome.system.proxy/mode"), "'manual'");
  EXPECT_EQ(gget("org.gnome.system.proxy/ignore-hosts"), kIgnoreList);
  for (const QString scheme : {"http", "https", "socks"}) {
    EXPECT_EQ(gget("org.gnome.system.proxy." + scheme + "/host"), "'127.0.0.1'");
    EXPECT_EQ(gget("org.gnome.system.proxy." + scheme + "/port"), "7890");
  }
  // Written in the table's order, the mode last, each call with a time limit.
  const auto written = sets();
  ASSERT_EQ(written.size(), 8u);
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].arguments.value(1) + "/" + written[i].arguments.value(2), kGnomeKeys[int(i)]);
  }
  for (const auto &call : runner.calls) {
    EXPECT_EQ(call.options.timeout, LinuxSystemProxy::kGsettingsTimeLimit);
  }

  // The record: compact, keys in order, the user's eight values kept.
  const QString text = readFile(stateFile());
  EXPECT_FALSE(text.contains('\n'));
  EXPECT_TRUE(text.startsWith(R"({"desktop":"gnome","previous":{"org.gnome.system.proxy/ignore-hosts":)")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(R"("complete":true})"));
  const OrderedJson saved = record();
  ASSERT_EQ(saved["previous"].size(), 8u);
  EXPECT_EQ(saved["previous"]["org.gnome.system.proxy.http/host"], "'proxy.example'");
  EXPECT_EQ(saved["previous"]["org.gnome.system.proxy.http/port"], "3128");
  EXPECT_EQ(saved["previous"]["org.gnome.system.proxy/mode"], "'none'");
  EXPECT_EQ(saved["applied"]["org.gnome.system.proxy.socks/port"], "7890");
  EXPECT_TRUE(temporaries(supportDir()).isEmpty());

  waitForTask(proxy->disable());
  EXPECT_EQ(gnomeValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));

  // Nothing left to restore: a second disable runs no command.
  runner.calls.clear();
  waitForTask(proxy->disable());
  EXPECT_TRUE(runner.calls.empty());
}

TEST_F(DesktopProxyTest, GnomeValuesFromBeforeTheFirstEnableSurviveAPortChange) {
  setUserProxy();
  const auto before = gnomeValues();
  auto proxy = makeProxy();
  waitForTask(proxy->enable("127.0.0.1", 7890));
  waitForTask(proxy->enable("127.0.0.1", 7891));
  EXPECT_EQ(gget("org.gnome.system.proxy.https/port"), "7891");
  EXPECT_EQ(record()["previous"]["org.gnome.system.proxy/mode"], "'none'");
  waitForTask(proxy->disable());
  EXPECT_EQ(gnomeValues(), before);
}

// The user switches GNOME's proxy off while connected (GNOME's switch sets
// the mode to "none"): the Disconnect puts their own addresses and ignore
// list back and leaves the proxy off, so that switching it on again brings
// their own proxy back, not the program's port.
TEST_F(DesktopProxyTest, GnomeProxySwitchedOffWhileConnectedGetsTheUsersValuesBackAndStaysOff) {
  setUserProxy();
  gset("org.gnome.system.proxy/ignore-hosts", "['localhost', 'intranet.example']");
  gset("org.gnome.system.proxy/mode", "'manual'");
  auto expected = gnomeValues();
  auto proxy = makeProxy();
  waitForTask(proxy->enable("127.0.0.1", 7890));
  gset("org.gnome.system.proxy/mode", "'none'");
  runner.calls.clear();

  waitForTask(proxy->disable());
  expected["org.gnome.system.proxy/mode"] = "'none'";
  EXPECT_EQ(gnomeValues(), expected);
  for (const auto &call : sets()) {
    EXPECT_NE(call.arguments.value(2), "mode") << call.commandLine().toStdString();
  }
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(DesktopProxyTest, GnomeRecoveryAfterACrashRestoresWithAFreshInstance) {
  setUserProxy();
  const auto before = gnomeValues();
  {
    auto crashed = makeProxy();
    waitForTask(crashed->enable("127.0.0.1", 7890));
  } // The process ends without disable.
  ASSERT_TRUE(QFile::exists(stateFile()));

  auto next = makeProxy();
  waitForTask(next->recoverStaleProxy());
  EXPECT_EQ(gnomeValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(DesktopProxyTest, GnomeRecoveryOfAnInterruptedEnableRestoresOnlyKeysStillHoldingOurValues) {
  // A crash while writing, then the user's own HTTP proxy: the mode and the
  // HTTPS scheme hold the applied values, the HTTP host holds the user's.
  gset("org.gnome.system.proxy/mode", "'manual'");
  gset("org.gnome.system.proxy.http/host", "'user.example'");
  gset("org.gnome.system.proxy.https/host", "'127.0.0.1'");
  gset("org.gnome.system.proxy.https/port", "7890");
  OrderedJson previous = OrderedJson::object();
  OrderedJson applied = OrderedJson::object();
  for (const QString &key : kGnomeKeys) {
    previous[key.toStdString()] = key.endsWith("/port") ? "0" : "''";
    applied[key.toStdString()] = key.endsWith("/port") ? "7890" : "'127.0.0.1'";
  }
  previous["org.gnome.system.proxy/ignore-hosts"] = "['localhost']";
  previous["org.gnome.system.proxy/mode"] = "'auto'";
  applied["org.gnome.system.proxy/ignore-hosts"] = kIgnoreList;
  applied["org.gnome.system.proxy/mode"] = "'manual'";
  OrderedJson document = {{"desktop", "gnome"}, {"previous", previous}, {"applied", applied}, {"complete", false}};
  ASSERT_NO_FATAL_FAILURE(writeFile(stateFile(), json::toBytes(document)));
  const auto before = gnomeValues();

  waitForTask(makeProxy()->recoverStaleProxy());

  // The HTTPS scheme goes back; the mode stays on, since the proxy it names
  // is the user's own.
  const auto written = sets();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].arguments, QStringList({"set", "org.gnome.system.proxy.https", "host", "''"}));
  EXPECT_EQ(written[1].arguments, QStringList({"set", "org.gnome.system.proxy.https", "port", "0"}));
  auto expected = before;
  expected["org.gnome.system.proxy.https/host"] = "''";
  expected["org.gnome.system.proxy.https/port"] = "0";
  EXPECT_EQ(gnomeValues(), expected);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

// Records as the machines of users hold them, written by this version or an
// earlier one, each met with the desktop as a cut operation left it. The
// values from before: ignore-hosts ['localhost'], no addresses, mode 'auto'.
TEST_F(DesktopProxyTest, GnomeRecordsOfCutOperationsAreFinishedFromWhatTheDesktopHolds) {
  const QString mode = "org.gnome.system.proxy/mode";
  std::map<QString, QString> previous;
  std::map<QString, QString> applied;
  for (const QString &key : kGnomeKeys) {
    previous[key] = key.endsWith("/port") ? "0" : "''";
    applied[key] = key.endsWith("/port") ? "7890" : "'127.0.0.1'";
  }
  previous["org.gnome.system.proxy/ignore-hosts"] = "['localhost']";
  previous[mode] = "'auto'";
  applied["org.gnome.system.proxy/ignore-hosts"] = kIgnoreList;
  applied[mode] = "'manual'";
  struct Case {
    const char *name;
    // The record's fields besides its values.
    OrderedJson fields;
    // The keys holding their earlier value (the others hold the applied one)
    // and the mode, as the cut left them.
    QStringList back;
    QString modeFound;
    QString modeExpected;
  };
  const QStringList everyAddress = {"org.gnome.system.proxy.http/host",  "org.gnome.system.proxy.http/port",
                                    "org.gnome.system.proxy.https/host", "org.gnome.system.proxy.https/port",
                                    "org.gnome.system.proxy.socks/host", "org.gnome.system.proxy.socks/port"};
  const std::vector<Case> cases = {
      // The mode written, no address yet (none of them the user's): 'auto' comes back.
      {"an enable cut after the mode, before any address",
       {{"complete", false}},
       QStringList{"org.gnome.system.proxy/ignore-hosts"} + everyAddress,
       "'manual'",
       "'auto'"},
      // A version that did not record whether the restore had switched the
      // proxy off: a key already back shows that it had.
      {"an earlier version's restore cut after the switch and one key",
       {{"complete", false}, {"restoring", true}},
       {"org.gnome.system.proxy/ignore-hosts"},
       "'none'",
       "'auto'"},
      // Nothing back: the "none" may be the user's, and stays.
      {"an earlier version's restore cut before any key, the mode 'none'",
       {{"complete", false}, {"restoring", true}},
       {},
       "'none'",
       "'none'"},
      {"a restore cut after the switch",
       {{"complete", false}, {"restoring", true}, {"switchedOff", true}},
       {},
       "'none'",
       "'auto'"},
      // Cut before its first write, then the user switched the dead proxy off.
      {"a restore cut before its first write, then the user's 'none'",
       {{"complete", false}, {"restoring", true}, {"switchedOff", false}},
       {},
       "'none'",
       "'none'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OrderedJson previousJson = OrderedJson::object();
    OrderedJson appliedJson = OrderedJson::object();
    for (const QString &key : kGnomeKeys) {
      previousJson[key.toStdString()] = previous[key].toStdString();
      appliedJson[key.toStdString()] = applied[key].toStdString();
      if (key != mode) {
        gset(key, c.back.contains(key) ? previous[key] : applied[key]);
      }
    }
    gset(mode, c.modeFound);
    OrderedJson document = {{"desktop", "gnome"}, {"previous", previousJson}, {"applied", appliedJson}};
    document.update(c.fields);
    ASSERT_NO_FATAL_FAILURE(writeFile(stateFile(), json::toBytes(document)));

    waitForTask(makeProxy()->recoverStaleProxy());
    auto expected = previous;
    expected[mode] = c.modeExpected;
    EXPECT_EQ(readable(gnomeValues()), readable(expected));
    EXPECT_FALSE(QFile::exists(stateFile()));
  }
}

TEST_F(DesktopProxyTest, GnomeFailedWriteRestoresWhatWasWrittenAndReportsTheFailure) {
  setUserProxy();
  const auto before = gnomeValues();
  runner.setScript([](const test::RecordedCall &call) -> std::optional<ProcessResult> {
    if (call.arguments == QStringList({"set", "org.gnome.system.proxy.socks", "port", "7890"})) {
      return exited(1);
    }
    return std::nullopt;
  });
  auto proxy = makeProxy();
  try {
    waitForTask(proxy->enable("127.0.0.1", 7890));
    FAIL() << "enable succeeded";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "Could not update system proxy settings.");
  }
  EXPECT_EQ(gnomeValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));

  // A settings store that cannot be read fails before anything is written.
  runner.calls.clear();
  runner.setScript([](const test::RecordedCall &) -> std::optional<ProcessResult> { return exited(1); });
  try {
    waitForTask(proxy->enable("127.0.0.1", 7890));
    FAIL() << "enable succeeded";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "System proxy settings are unavailable.");
  }
  EXPECT_TRUE(sets().empty());
  EXPECT_FALSE(QFile::exists(stateFile()));

  // A hung settings daemon ends the operation at its time limit.
  ProcessResult hung = exited(-1);
  hung.timedOut = true;
  runner.setScript([hung](const test::RecordedCall &) -> std::optional<ProcessResult> { return hung; });
  EXPECT_THROW(waitForTask(proxy->enable("127.0.0.1", 7890)), TimeoutException);
  EXPECT_EQ(gnomeValues(), before);
}

// Without `gsettings` on the PATH, Connect fails with what happened and what
// to do, in the interface language: the package to install, or the Home
// page's switch by its label. The system's own words stay in the log.
TEST_F(DesktopProxyTest, GnomeWithoutGsettingsSaysWhatToInstallOrSwitchOff) {
  QTemporaryDir empty(test::scratchDir() + "/no-programs-XXXXXX");
  ASSERT_TRUE(empty.isValid());
  // Programs are looked for on this process's own PATH.
  struct PathSwap {
    QByteArray saved = qgetenv("PATH");
    explicit PathSwap(const QString &path) { qputenv("PATH", QFile::encodeName(path)); }
    ~PathSwap() { qputenv("PATH", saved); }
  };
  QString failure;
  {
    const PathSwap noPrograms(empty.path());
    auto proxy = std::make_unique<LinuxSystemProxy>(
        SystemProcessRunner::instance(), [support = supportDir()] { return support; }, m_environment);
    try {
      waitForTask(proxy->enable("127.0.0.1", 7890));
      ADD_FAILURE() << "enable succeeded";
    } catch (const GsettingsMissingException &error) {
      failure = describeException(error);
    } catch (const std::exception &error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_FALSE(QFile::exists(stateFile()));
  EXPECT_TRUE(failure.contains("gsettings: execvp: ")) << failure.toStdString();
  const QStringList lines = ConnectionLog::instance().entries();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().contains("gsettings cannot be run (execvp: ")) << lines.last().toStdString();

  QSet<QString> texts;
  for (const AppLanguage &language : AppLanguage::all()) {
    SCOPED_TRACE(language.code.toStdString());
    const QString text = userMessage(failure, language.code);
    texts.insert(text);
    EXPECT_TRUE(text.contains("gsettings") && text.contains("libglib2.0-bin")) << text.toStdString();
    EXPECT_TRUE(text.contains(AppI18n::pick("Enable system proxy", language.code, QString::fromUtf8("启用系统代理"))))
        << text.toStdString();
    EXPECT_FALSE(text.contains("execvp") || text.contains("Exception")) << text.toStdString();
  }
  EXPECT_EQ(texts.size(), AppLanguage::all().size());
}

TEST_F(DesktopProxyTest, InvalidEndpointsAreRefusedBeforeAnythingRuns) {
  auto proxy = makeProxy();
  const std::vector<std::pair<QString, int>> cases = {
      {"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -1}, {"a b", 7890},
      {"a/b", 7890},    {"", 7890},           {"127.0.0.1\n", 7890}, {"'evil'", 7890},
  };
  for (const auto &[host, port] : cases) {
    try {
      waitForTask(proxy->enable(host, port));
      ADD_FAILURE() << "accepted " << host.toStdString() << ":" << port;
    } catch (const ArgumentError &error) {
      EXPECT_EQ(error.message(), "Invalid proxy endpoint");
    }
  }
  EXPECT_TRUE(runner.calls.empty());
  EXPECT_FALSE(QFile::exists(stateFile()));
  // The edges of the range are fine, and so is an IPv6 literal.
  waitForTask(proxy->enable("::1", 65535));
  waitForTask(proxy->enable("local_host-1.lan", 1));
  waitForTask(proxy->disable());
}

TEST_F(DesktopProxyTest, AnUnreadableRestoreFileIsSetAsideInsteadOfBlockingTheProxy) {
  const std::vector<QByteArray> corrupt = {
      "not json {",
      "[]",
      R"({"desktop":"xfce","previous":{},"applied":{},"complete":true})",
      R"({"desktop":"gnome","previous":{},"applied":{"org.gnome.system.proxy/mode":null},"complete":true})",
      R"({"desktop":"gnome","previous":{},"applied":{}})",
  };
  for (const QByteArray &bytes : corrupt) {
    SCOPED_TRACE(bytes.constData());
    ASSERT_NO_FATAL_FAILURE(writeFile(stateFile(), bytes));
    runner.calls.clear();
    auto proxy = makeProxy();
    waitForTask(proxy->disable());
    EXPECT_TRUE(runner.calls.empty());
    EXPECT_FALSE(QFile::exists(stateFile()));
    EXPECT_EQ(readFile(stateFile() + ".corrupt").toUtf8(), bytes);
    const QStringList lines = ConnectionLog::instance().entries();
    EXPECT_TRUE(!lines.isEmpty() && lines.last().contains("Unreadable system proxy restore file"));

    // The proxy works again at once.
    waitForTask(proxy->enable("127.0.0.1", 7890));
    EXPECT_EQ(gget("org.gnome.system.proxy/mode"), "'manual'");
    waitForTask(proxy->disable());
  }
}

TEST_F(DesktopProxyTest, OperationsRunOneAfterAnotherInCallOrder) {
  setUserProxy();
  const auto before = gnomeValues();
  auto proxy = makeProxy();
  // Started together: the disable waits for the enable and then undoes it.
  auto enabling = proxy->enable("127.0.0.1", 7890);
  auto disabling = proxy->disable();
  waitForTask(std::move(enabling));
  waitForTask(std::move(disabling));
  EXPECT_EQ(gnomeValues(), before);
  EXPECT_FALSE(QFile::exists(stateFile()));
  // The last write of the enable (the mode) precedes every call of the
  // disable, whose first write switches the proxy off.
  const auto written = sets();
  ASSERT_EQ(written.size(), 16u);
  EXPECT_EQ(written[7].arguments.value(3), "'manual'");
  EXPECT_EQ(written[8].arguments, QStringList({"set", "org.gnome.system.proxy", "mode", "'none'"}));
}

TEST_F(DesktopProxyTest, KdeEnableCreatesTheProxySectionAndDisableEmptiesIt) {
  useDesktop("KDE");
  auto proxy = makeProxy();
  ASSERT_TRUE(proxy->isKde());
  EXPECT_EQ(proxy->kdeFile(), kioslaverc());

  waitForTask(proxy->enable("127.0.0.1", 7890));
  EXPECT_EQ(readFile(kioslaverc()), QString("[Proxy Settings]\n"
                                            "ProxyType=1\n"
                                            "httpProxy=http://127.0.0.1:7890\n"
                                            "httpsProxy=http://127.0.0.1:7890\n"
                                            "socksProxy=socks://127.0.0.1:7890\n"
                                            "NoProxyFor=") +
                                        kNoProxyFor + "\n");
  const OrderedJson saved = record();
  EXPECT_EQ(saved["desktop"], "kde");
  EXPECT_TRUE(saved["previous"]["ProxyType"].is_null());
  EXPECT_EQ(saved["previous"].size(), 5u);
  EXPECT_TRUE(runner.callsOf("gsettings").empty());
  // KIO is told to reread, with a time limit; without a session bus that fails harmlessly.
  const auto notified = runner.callsOf("dbus-send");
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].arguments, QStringList({"--type=signal", "/KIO/Scheduler",
                                                "org.kde.KIO.Scheduler.reparseSlaveConfiguration", "string:"}));
  EXPECT_EQ(notified[0].options.timeout, LinuxSystemProxy::kNotifyTimeLimit);

  waitForTask(proxy->disable());
  EXPECT_EQ(readFile(kioslaverc()), "[Proxy Settings]\n");
  EXPECT_FALSE(QFile::exists(stateFile()));
  EXPECT_TRUE(temporaries(configDir()).isEmpty());
}

// The user's kioslaverc may hold a corporate proxy's password: a rewrite keeps
// its mode whatever the umask, and a file created here is the user's alone.
// The restore record holds the same values, in a folder of the user's own.
TEST_F(DesktopProxyTest, RewritesKeepTheFileModeAndTheRestoreRecordIsPrivate) {
  useDesktop("KDE");
  const mode_t umaskBefore = ::umask(022);
  struct Case {
    int kioslavercMode; // -1: no file yet
    int supportMode;    // -1: no folder yet
    int expectedKioslaverc;
  };
  const Case cases[] = {{0600, -1, 0600}, {0640, 0755, 0640}, {0644, 0700, 0644}, {-1, 0711, 0600}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kioslavercMode);
    QFile::remove(kioslaverc());
    QDir(supportDir()).removeRecursively();
    if (c.kioslavercMode >= 0) {
      ASSERT_NO_FATAL_FAILURE(
          writeFile(kioslaverc(), "[Proxy Settings]\nProxyType=1\nhttpProxy=http://me:secret@corp.example:3128\n"));
      ASSERT_EQ(::chmod(QFile::encodeName(kioslaverc()).constData(), mode_t(c.kioslavercMode)), 0);
    }
    if (c.supportMode >= 0) {
      QDir().mkpath(supportDir());
      ASSERT_EQ(::chmod(QFile::encodeName(supportDir()).constData(), mode_t(c.supportMode)), 0);
    }
    auto proxy = makeProxy();
    waitForTask(proxy->enable("127.0.0.1", 7890));
    EXPECT_EQ(modeOf(kioslaverc()), c.expectedKioslaverc);
    EXPECT_EQ(modeOf(stateFile()), 0600);
    EXPECT_EQ(modeOf(supportDir()), 0700);
    waitForTask(proxy->disable());
    EXPECT_EQ(modeOf(kioslaverc()), c.expectedKioslaverc);
    EXPECT_TRUE(temporaries(configDir()).isEmpty());
  }
  ::umask(umaskBefore);
}

TEST_F(DesktopProxyTest, KdeKeepsOtherSectionsAndCommentsAndRestoresTheFileExactly) {
  useDesktop("ubuntu:KDE");
  const QByteArray original = "[General]\n"
                              "ProxyType=9\n"
                              "\n"
                              "[Proxy Settings]\n"
                              "# ProxyType=2 was the office\n"
                              "ProxyType=0\n"
                              "ReversedException=false\n"
                              "[Cache]\n"
                              "MaxCacheSize=5120\n";
  ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), original));
  auto proxy = makeProxy();

  waitForTask(proxy->enable("127.0.0.1", 7890));
  EXPECT_EQ(readFile(kioslaverc()), QString("[General]\n"
                                            "ProxyType=9\n"
                                            "\n"
                                            "[Proxy Settings]\n"
                                            "# ProxyType=2 was the office\n"
                                            "ProxyType=1\n"
                                            "ReversedException=false\n"
                                            "httpProxy=http://127.0.0.1:7890\n"
                                            "httpsProxy=http://127.0.0.1:7890\n"
                                            "socksProxy=socks://127.0.0.1:7890\n"
                                            "NoProxyFor=") +
                                        kNoProxyFor +
                                        "\n"
                                        "[Cache]\n"
                                        "MaxCacheSize=5120\n");
  EXPECT_EQ(record()["previous"]["ProxyType"], "0");

  // Recovery by the next start puts the file back as it was.
  waitForTask(makeProxy()->recoverStaleProxy());
  EXPECT_EQ(readFile(kioslaverc()).toUtf8(), original);
  EXPECT_FALSE(QFile::exists(stateFile()));
}

TEST_F(DesktopProxyTest, KdeRestoreRespectsTheUsersLaterChanges) {
  useDesktop("KDE");
  auto proxy = makeProxy();

  // The proxy switched off by the user while connected: it stays off, and
  // the keys still holding what was written go back (here: were absent).
  waitForTask(proxy->enable("127.0.0.1", 7890));
  QString changed = readFile(kioslaverc()).replace("ProxyType=1", "ProxyType=0");
  ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), changed.toUtf8()));
  waitForTask(proxy->disable());
  EXPECT_EQ(readFile(kioslaverc()), "[Proxy Settings]\nProxyType=0\n");
  EXPECT_FALSE(QFile::exists(stateFile()));

  // After an interrupted enable, only keys still holding our values go back,
  // and the proxy type only while the proxy it turns on is ours.
  OrderedJson document = {
      {"desktop", "kde"},
      {"previous", {{"ProxyType", "0"}, {"httpProxy", nullptr}, {"httpsProxy", nullptr}}},
      {"applied", {{"ProxyType", "1"}, {"httpProxy", "http://127.0.0.1:7890"}, {"httpsProxy", "http://127.0.0.1:7890"}}},
      {"complete", false}};
  const std::vector<std::pair<QString, QString>> cases = {
      {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://user.example:8080\nhttpsProxy=http://127.0.0.1:7890\n",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://user.example:8080\n"},
      {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1:7890\n", "[Proxy Settings]\nProxyType=0\n"},
  };
  for (const auto &[found, expected] : cases) {
    SCOPED_TRACE(found.toStdString());
    ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), found.toUtf8()));
    ASSERT_NO_FATAL_FAILURE(writeFile(stateFile(), json::toBytes(document)));
    waitForTask(makeProxy()->recoverStaleProxy());
    EXPECT_EQ(readFile(kioslaverc()), expected);
    EXPECT_FALSE(QFile::exists(stateFile()));
  }
}

TEST_F(DesktopProxyTest, KdeFileFallsBackToTheHomeConfigDirectory) {
  m_environment.remove("XDG_CONFIG_HOME");
  useDesktop("KDE");
  EXPECT_EQ(makeProxy()->kdeFile(), m_dir.filePath("home/.config/kioslaverc"));
  useDesktop("");
  EXPECT_FALSE(makeProxy()->isKde());
}

// The proxy goes (its container is disposed) while one of its commands runs.
// When the command ends, neither that operation nor one queued behind it
// touches the proxy or the desktop again, and the next start's recovery puts
// back whatever the interrupted operation left of ours.
TEST_F(DesktopProxyTest, AProxyDestroyedWhileACommandRunsIsNotTouchedAgain) {
  const auto nthGet = [](int n) {
    auto seen = std::make_shared<int>(0);
    return [seen, n](const test::RecordedCall &call) {
      return call.program == "gsettings" && call.arguments.value(0) == "get" && ++*seen == n;
    };
  };
  struct Case {
    const char *name;
    const char *desktop;
    bool enabledBefore; // the held operation is then a disable
    std::function<bool(const test::RecordedCall &)> hold;
  };
  const std::vector<Case> cases = {
      {"enable, reading the first value", "GNOME", false, nthGet(1)},
      {"enable, reading the last value", "GNOME", false, nthGet(8)},
      {"enable, writing the third value", "GNOME", false,
       [](const test::RecordedCall &call) {
         return call.arguments == QStringList({"set", "org.gnome.system.proxy.http", "port", "7891"});
       }},
      {"enable over an earlier one, checking ownership", "GNOME", true, nthGet(9)},
      {"disable, checking ownership", "GNOME", true, nthGet(1)},
      {"disable, restoring the third value", "GNOME", true,
       [](const test::RecordedCall &call) {
         return call.arguments.mid(0, 3) == QStringList({"set", "org.gnome.system.proxy.http", "host"});
       }},
      {"enable on KDE, telling KIO", "KDE", false, [](const test::RecordedCall &call) { return call.program == "dbus-send"; }},
      {"disable on KDE, telling KIO", "KDE", true, [](const test::RecordedCall &call) { return call.program == "dbus-send"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    useDesktop(c.desktop);
    const bool kde = QString::fromLatin1(c.desktop) == "KDE";
    setUserProxy();
    ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), "[Proxy Settings]\nProxyType=0\n"));
    QFile::remove(stateFile());
    const auto desktop = [&]() {
      std::map<std::string, std::string> values;
      const std::map<QString, QString> read =
          kde ? std::map<QString, QString>{{"kioslaverc", readFile(kioslaverc())}} : gnomeValues();
      for (const auto &[key, value] : read) {
        values[key.toStdString()] = value.toStdString();
      }
      return values;
    };
    const auto before = desktop();

    test::HeldProcessRunner held;
    const QString support = supportDir();
    auto proxy = std::make_unique<LinuxSystemProxy>(held, [support] { return support; }, m_environment);
    if (c.enabledBefore) {
      waitForTask(proxy->enable("127.0.0.1", 7890));
    }
    held.calls.clear();
    held.hold = c.hold;
    // The held call of "enable over an earlier one" comes after the eight
    // reads of the current values.
    QCoro::Task<void> operation = c.enabledBefore && QString::fromLatin1(c.name).startsWith("disable")
                                      ? proxy->disable()
                                      : proxy->enable("127.0.0.1", 7891);
    QCoro::Task<void> queued = proxy->disable();
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.held == 1; }, test::kEventWaitMs));
    const std::size_t callsBefore = held.calls.size();
    {
      test::FreedMemoryPoison poison;
      proxy.reset();
      held.release();
      EXPECT_NO_THROW(waitForTask(std::move(operation)));
      EXPECT_NO_THROW(waitForTask(std::move(queued)));
    }
    EXPECT_EQ(held.calls.size(), callsBefore) << held.calls.back().commandLine().toStdString();

    waitForTask(makeProxy()->recoverStaleProxy());
    EXPECT_EQ(desktop(), before);
    EXPECT_FALSE(QFile::exists(stateFile()));
  }
}

// A `gsettings` stand-in over the eight proxy keys, in memory, printing what
// it stored as the real one prints these values; it starts with the schema's
// defaults. After `diesAfter` writes it is gone: every later command ends as
// a killed program does.
struct GsettingsStandin {
  std::map<QString, QString> values;
  int writes = 0;
  std::optional<int> diesAfter;

  GsettingsStandin() {
    for (const QString &key : kGnomeKeys) {
      values[key] = key.endsWith("/port") ? "0" : "''";
    }
    values["org.gnome.system.proxy/ignore-hosts"] = "['localhost', '127.0.0.0/8', '::1']";
    values["org.gnome.system.proxy/mode"] = "'none'";
  }
  std::optional<ProcessResult> operator()(const test::RecordedCall &call) {
    if (diesAfter && writes >= *diesAfter) {
      ProcessResult killed = exited(-1);
      killed.crashed = true;
      return killed;
    }
    const QString key = call.arguments.value(1) + "/" + call.arguments.value(2);
    if (call.arguments.value(0) == "set") {
      values[key] = call.arguments.value(3);
      ++writes;
      return exited(0);
    }
    return exited(0, values.at(key).toUtf8() + "\n");
  }
};

// Connected, then the quit's restore is cut short at every possible write:
// the `gsettings` stand-in dies after k writes (it and every later command
// fail as a killed program does), or the program itself ends while the
// (k+1)th write runs (a second signal, a crash). Whatever k, the next start
// puts every key back as it was before the enable, the proxy mode included,
// and removes the record; the desktop never stays pointed at the port.
TEST_F(DesktopProxyTest, GnomeARestoreCutShortAtAnyWriteIsFinishedByTheNextStart) {
  struct User {
    const char *name;
    std::map<QString, QString> settings;
  };
  const std::vector<User> users = {
      {"no proxy", {{"org.gnome.system.proxy/mode", "'none'"}}},
      {"a proxy of the user's own",
       {{"org.gnome.system.proxy/mode", "'manual'"},
        {"org.gnome.system.proxy.http/host", "'proxy.example'"},
        {"org.gnome.system.proxy.http/port", "3128"}}},
  };
  for (const User &user : users) {
    for (const bool programEnds : {false, true}) {
      // Eight writes of the enable, up to nine of the restore.
      for (int k = 0; k <= 17; ++k) {
        SCOPED_TRACE(testing::Message() << user.name << (programEnds ? ", the program ends" : ", gsettings dies")
                                        << " after " << k << " writes");
        auto desktop = std::make_shared<GsettingsStandin>();
        for (const auto &[key, value] : user.settings) {
          desktop->values[key] = value;
        }
        const auto before = desktop->values;
        QFile::remove(stateFile());

        test::HeldProcessRunner commands;
        commands.answer = [desktop](const test::RecordedCall &call) { return (*desktop)(call); };
        if (programEnds) {
          commands.hold = [desktop, k](const test::RecordedCall &call) {
            return call.arguments.value(0) == "set" && desktop->writes == k;
          };
        } else {
          desktop->diesAfter = k;
        }
        const QString support = supportDir();
        auto proxy = std::make_unique<LinuxSystemProxy>(commands, [support] { return support; }, m_environment);
        auto enabling = proxy->enable("127.0.0.1", 7890);
        auto disabling = proxy->disable();
        if (programEnds) {
          // A restore of fewer than k + 1 writes is not cut at all.
          ASSERT_TRUE(QTest::qWaitFor([&] { return commands.held == 1 || disabling.isReady(); },
                                      test::kEventWaitMs));
          if (commands.held == 1) {
            proxy.reset();
            // The held write never lands: the program is gone.
            desktop->diesAfter = desktop->writes;
          }
        }
        commands.release();
        for (QCoro::Task<void> *task : {&enabling, &disabling}) {
          try {
            waitForTask(std::move(*task));
          } catch (const std::exception &) {
          }
        }

        // The next start, with the stand-in back.
        desktop->diesAfter.reset();
        test::HeldProcessRunner next;
        next.answer = commands.answer;
        waitForTask(LinuxSystemProxy(next, [support] { return support; }, m_environment).recoverStaleProxy());
        EXPECT_EQ(desktop->values, before);
        EXPECT_FALSE(QFile::exists(stateFile()));
      }
    }
  }
}

// What the next start finds after a run that ended while connected: every
// key still holding what the program wrote goes back, and the mode too unless
// a proxy address is the user's own; a key the user changed stays, the mode
// switched off or to automatic included.
TEST_F(DesktopProxyTest, GnomeAStartRestoresWhatIsStillTheProgramsAndLeavesTheUsersOwnProxy) {
  using Settings = std::map<QString, QString>;
  struct Case {
    const char *name;
    // What happened to the desktop after the program was killed.
    Settings afterwards;
    // What stays as found, over the values from before.
    Settings stays;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"ignore-hosts reset",
       {{"org.gnome.system.proxy/ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"}},
       {{"org.gnome.system.proxy/ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"}}},
      // A record of a version that put the keys back in order, mode last,
      // without marking the record: cut short after the first key.
      {"an older version's restore cut short after ignore-hosts",
       {{"org.gnome.system.proxy/ignore-hosts", "['localhost']"}},
       {}},
      {"only the HTTPS scheme still at the listener",
       {{"org.gnome.system.proxy.http/host", "'other.example'"}, {"org.gnome.system.proxy.socks/port", "1080"}},
       {{"org.gnome.system.proxy.http/host", "'other.example'"},
        {"org.gnome.system.proxy.socks/port", "1080"},
        {"org.gnome.system.proxy/mode", "'manual'"}}},
      {"the user's own proxy",
       {{"org.gnome.system.proxy.http/host", "'other.example'"},
        {"org.gnome.system.proxy.https/host", "'other.example'"},
        {"org.gnome.system.proxy.socks/host", "'other.example'"}},
       {{"org.gnome.system.proxy.http/host", "'other.example'"},
        {"org.gnome.system.proxy.https/host", "'other.example'"},
        {"org.gnome.system.proxy.socks/host", "'other.example'"},
        {"org.gnome.system.proxy/mode", "'manual'"}}},
      {"the user's own port",
       {{"org.gnome.system.proxy.http/port", "8080"},
        {"org.gnome.system.proxy.https/port", "8080"},
        {"org.gnome.system.proxy.socks/port", "8080"}},
       {{"org.gnome.system.proxy.http/port", "8080"},
        {"org.gnome.system.proxy.https/port", "8080"},
        {"org.gnome.system.proxy.socks/port", "8080"},
        {"org.gnome.system.proxy/mode", "'manual'"}}},
      {"switched off by the user",
       {{"org.gnome.system.proxy/mode", "'none'"}},
       {{"org.gnome.system.proxy/mode", "'none'"}}},
      {"automatic configuration",
       {{"org.gnome.system.proxy/mode", "'auto'"}},
       {{"org.gnome.system.proxy/mode", "'auto'"}}},
  };
  for (const Case &c : cases) {
    // The next run either starts (its recovery) or, the record still being
    // there, enables at once: that enable keeps the values from before the
    // first one as the ones to put back, never the stale ones.
    for (const bool enableFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (enableFirst ? ", enable first" : ", start"));
      auto desktop = std::make_shared<GsettingsStandin>();
      desktop->values["org.gnome.system.proxy/ignore-hosts"] = "['localhost']";
      desktop->values["org.gnome.system.proxy.http/host"] = "'proxy.example'";
      const Settings before = desktop->values;
      QFile::remove(stateFile());
      runner.setScript([desktop](const test::RecordedCall &call) { return (*desktop)(call); });
      waitForTask(makeProxy()->enable("127.0.0.1", 7890)); // and killed
      // As an older version left it too: "complete" true, no mark.
      ASSERT_FALSE(record().contains("restoring"));
      for (const auto &[key, value] : c.afterwards) {
        desktop->values[key] = value;
      }
      runner.calls.clear();

      auto next = makeProxy();
      if (enableFirst) {
        waitForTask(next->enable("127.0.0.1", 7891));
        waitForTask(next->disable());
      } else {
        waitForTask(next->recoverStaleProxy());
      }
      Settings expected = before;
      for (const auto &[key, value] : c.stays) {
        expected[key] = value;
      }
      EXPECT_EQ(readable(desktop->values), readable(expected));
      EXPECT_FALSE(QFile::exists(stateFile()));
    }
  }
}

// A file changed by another tool while the program was connected: every key
// still holding what the program wrote goes back, the proxy type too unless a
// proxy it turns on is the user's own; a changed key stays, the proxy type
// switched off included.
TEST_F(DesktopProxyTest, KdeAStartRestoresWhatIsStillTheProgramsAndLeavesTheUsersOwnProxy) {
  useDesktop("KDE");
  const QByteArray original = "[Proxy Settings]\nProxyType=0\nNoProxyFor=localhost\n";
  struct Case {
    const char *name;
    // Text replaced in the file, each in turn.
    std::vector<std::pair<QString, QString>> changes;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"the exceptions changed",
       {{QString("NoProxyFor=") + kNoProxyFor, "NoProxyFor=localhost,::1"}},
       "[Proxy Settings]\nProxyType=0\nNoProxyFor=localhost,::1\n"},
      {"the SOCKS proxy changed",
       {{"socksProxy=socks://127.0.0.1:7890", "socksProxy=socks://other.example:1080"}},
       "[Proxy Settings]\nProxyType=1\nNoProxyFor=localhost\nsocksProxy=socks://other.example:1080\n"},
      // Every scheme: both HTTP entries share the text.
      {"the user's own proxy",
       {{"http://127.0.0.1:7890", "http://other.example:8080"},
        {"socks://127.0.0.1:7890", "socks://other.example:8080"}},
       "[Proxy Settings]\nProxyType=1\nNoProxyFor=localhost\nhttpProxy=http://other.example:8080\n"
       "httpsProxy=http://other.example:8080\nsocksProxy=socks://other.example:8080\n"},
      {"switched off by the user", {{"ProxyType=1", "ProxyType=0"}}, QString::fromUtf8(original)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), original));
    waitForTask(makeProxy()->enable("127.0.0.1", 7890));
    QString text = readFile(kioslaverc());
    for (const auto &[from, to] : c.changes) {
      ASSERT_TRUE(text.contains(from));
      text.replace(from, to);
    }
    ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), text.toUtf8()));

    waitForTask(makeProxy()->recoverStaleProxy());
    EXPECT_EQ(readFile(kioslaverc()), c.expected);
    EXPECT_FALSE(QFile::exists(stateFile()));
  }
}

// What the user set between a restore cut short and the next start. A
// change of a proxy address makes that proxy the user's own: the mode stays
// as the user found it then, on or off.
struct UserChange {
  const char *name;
  std::map<QString, QString> settings;
};

// Connected, the quit's restore cut short after each of its writes, then the
// user changes one key, or the mode, before the next start: that start puts
// back every key still holding what the program wrote and leaves what the
// user set; the mode goes back only while no proxy address is the user's.
TEST_F(DesktopProxyTest, GnomeAfterACutRestoreTheUsersChangesStay) {
  const std::vector<UserChange> changes = {
      {"ignore-hosts", {{"org.gnome.system.proxy/ignore-hosts", "['user.example']"}}},
      {"the HTTP host", {{"org.gnome.system.proxy.http/host", "'user.example'"}}},
      {"the HTTP port", {{"org.gnome.system.proxy.http/port", "8080"}}},
      {"the HTTPS host", {{"org.gnome.system.proxy.https/host", "'user.example'"}}},
      {"the HTTPS port", {{"org.gnome.system.proxy.https/port", "8080"}}},
      {"the SOCKS host", {{"org.gnome.system.proxy.socks/host", "'user.example'"}}},
      {"the SOCKS port", {{"org.gnome.system.proxy.socks/port", "8080"}}},
      {"the mode", {{"org.gnome.system.proxy/mode", "'auto'"}}},
      {"a manual proxy of the user's own",
       {{"org.gnome.system.proxy/mode", "'manual'"},
        {"org.gnome.system.proxy.http/host", "'user.example'"},
        {"org.gnome.system.proxy.http/port", "8080"}}},
  };
  const std::vector<UserChange> users = {
      {"no proxy before", {{"org.gnome.system.proxy/mode", "'none'"}}},
      {"a proxy before",
       {{"org.gnome.system.proxy/mode", "'manual'"},
        {"org.gnome.system.proxy.http/host", "'proxy.example'"},
        {"org.gnome.system.proxy.http/port", "3128"}}},
  };
  for (const UserChange &user : users) {
    for (const UserChange &change : changes) {
      // The enable's eight writes, then the restore's nine: the mode off,
      // seven keys, the mode back. The restore is cut before its write k - 8.
      for (int k = 8; k <= 16; ++k) {
        SCOPED_TRACE(testing::Message() << user.name << ", " << change.name << " changed after a restore cut after "
                                        << k - 8 << " writes");
        auto desktop = std::make_shared<GsettingsStandin>();
        for (const auto &[key, value] : user.settings) {
          desktop->values[key] = value;
        }
        const auto before = desktop->values;
        QFile::remove(stateFile());
        test::HeldProcessRunner commands;
        commands.answer = [desktop](const test::RecordedCall &call) { return (*desktop)(call); };
        const QString support = supportDir();
        auto proxy = std::make_unique<LinuxSystemProxy>(commands, [support] { return support; }, m_environment);
        waitForTask(proxy->enable("127.0.0.1", 7890));
        // The program ends while the restore's write runs: that write never lands.
        commands.hold = [desktop, k](const test::RecordedCall &call) {
          return call.arguments.value(0) == "set" && desktop->writes == k;
        };
        auto disabling = proxy->disable();
        ASSERT_TRUE(QTest::qWaitFor([&] { return commands.held == 1 || disabling.isReady(); }, test::kEventWaitMs));
        if (commands.held == 0) {
          // Nothing left to cut: without a proxy before, the mode is not written back.
          waitForTask(std::move(disabling));
          ASSERT_EQ(desktop->values, before);
          continue;
        }
        proxy.reset();
        desktop->diesAfter = desktop->writes;
        commands.release();
        try {
          waitForTask(std::move(disabling));
        } catch (const std::exception &) {
        }
        desktop->diesAfter.reset();
        ASSERT_TRUE(QFile::exists(stateFile()));

        const QString modeAtCut = desktop->values["org.gnome.system.proxy/mode"];
        bool address = false;
        for (const auto &[key, value] : change.settings) {
          desktop->values[key] = value;
          address = address || key.endsWith("/host") || key.endsWith("/port");
        }
        test::HeldProcessRunner next;
        next.answer = commands.answer;
        waitForTask(LinuxSystemProxy(next, [support] { return support; }, m_environment).recoverStaleProxy());

        auto expected = before;
        for (const auto &[key, value] : change.settings) {
          expected[key] = value;
        }
        // An address of the user's own keeps the mode as they found it.
        if (address && !change.settings.count("org.gnome.system.proxy/mode")) {
          expected["org.gnome.system.proxy/mode"] = modeAtCut;
        }
        EXPECT_EQ(readable(desktop->values), readable(expected));
        EXPECT_FALSE(QFile::exists(stateFile()));
      }
    }
  }
}

// The same on KDE, whose restore writes the file at once: cut before that
// write (the record marked, the file still the program's) or after it (the
// file back, the record not yet removed).
TEST_F(DesktopProxyTest, KdeAfterACutRestoreTheUsersChangesStay) {
  useDesktop("KDE");
  const QByteArray original = "[Proxy Settings]\nProxyType=0\nNoProxyFor=localhost\nhttpProxy=http://proxy.example:3128\n";
  const std::vector<UserChange> changes = {
      {"the exceptions", {{"NoProxyFor", "user.example"}}},
      {"the HTTP proxy", {{"httpProxy", "http://user.example:8080"}}},
      {"the HTTPS proxy", {{"httpsProxy", "http://user.example:8080"}}},
      {"the SOCKS proxy", {{"socksProxy", "socks://user.example:1080"}}},
      {"the proxy type", {{"ProxyType", "4"}}},
      {"a manual proxy of the user's own", {{"ProxyType", "1"}, {"httpProxy", "http://user.example:8080"}}},
  };
  // The section's keys, as the desktop reads them.
  const auto section = [this] {
    std::map<QString, QString> values;
    for (const QString &line : readFile(kioslaverc()).split('\n')) {
      if (line.contains('=')) {
        values[line.section('=', 0, 0)] = line.section('=', 1);
      }
    }
    return values;
  };
  for (const UserChange &change : changes) {
    for (const bool fileWritten : {false, true}) {
      SCOPED_TRACE(testing::Message() << change.name << " changed after a restore cut "
                                      << (fileWritten ? "after" : "before") << " its write");
      ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), original));
      QFile::remove(stateFile());
      const auto before = section();
      waitForTask(makeProxy()->enable("127.0.0.1", 7890));
      OrderedJson cut = record();
      cut["complete"] = false;
      cut["restoring"] = true;
      if (fileWritten) {
        waitForTask(makeProxy()->disable());
      }
      ASSERT_NO_FATAL_FAILURE(writeFile(stateFile(), json::toBytes(cut)));

      const bool proxyOn = section()["ProxyType"] == "1";
      bool address = false;
      QString text = readFile(kioslaverc());
      for (const auto &[key, value] : change.settings) {
        const QRegularExpression line("^" + key + "=.*$", QRegularExpression::MultilineOption);
        text = text.contains(line) ? text.replace(line, key + "=" + value) : text + key + "=" + value + "\n";
        address = address || key.endsWith("Proxy");
      }
      ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), text.toUtf8()));
      waitForTask(makeProxy()->recoverStaleProxy());

      auto expected = before;
      for (const auto &[key, value] : change.settings) {
        expected[key] = value;
      }
      if (address && proxyOn) {
        expected["ProxyType"] = "1";
      }
      EXPECT_EQ(readable(section()), readable(expected));
      EXPECT_FALSE(QFile::exists(stateFile()));
    }
  }
}

// What the user changed between the program's last run and its next one.
struct EndChange {
  const char *name;
  std::map<QString, QString> settings;
};

// The desktop the next run must leave: each key the user changed as they set
// it; every other key as it was before the program's first enable; the
// switch, while an address is one the user set, as the user found it, since
// their own proxy needs it. A key set to the value the desktop already held
// is no change: it cannot be told from the program's own.
std::map<QString, QString> soundOutcome(const std::map<QString, QString> &before,
                                        const std::map<QString, QString> &found,
                                        const std::map<QString, QString> &change, const QString &switchKey,
                                        const std::function<bool(const QString &)> &isAddress) {
  std::map<QString, QString> expected = before;
  bool userAddress = false;
  bool switchChanged = false;
  for (const auto &[key, value] : change) {
    const auto at = found.find(key);
    if (at != found.end() && at->second == value) {
      continue;
    }
    expected[key] = value;
    userAddress = userAddress || isAddress(key);
    switchChanged = switchChanged || key == switchKey;
  }
  if (userAddress && !switchChanged) {
    if (const auto at = found.find(switchKey); at != found.end()) {
      expected[switchKey] = at->second;
    } else {
      expected.erase(switchKey);
    }
  }
  return expected;
}

// Every way a run that pointed the desktop at the listener can end: a
// Disconnect (a normal quit does the same), the program killed while
// connected (the next start recovers, or connects again at once), the
// quit's restore cut before each of its writes, the enable cut before each
// of its writes, and a change of port cut the same way. Each meets each
// change the user can make before the next run. Whatever the path, the
// next run puts back every key still holding what the program wrote, keeps
// what the user set, and removes the record.
TEST_F(DesktopProxyTest, GnomeEveryWayARunEndsKeepsWhatTheUserChangedAndPutsBackTheRest) {
  const QString mode = "org.gnome.system.proxy/mode";
  const std::map<QString, QString> ownProxy = {
      {"org.gnome.system.proxy/ignore-hosts", "['localhost', 'intranet.example']"},
      {"org.gnome.system.proxy.http/host", "'proxy.example'"},
      {"org.gnome.system.proxy.http/port", "3128"},
      {"org.gnome.system.proxy.https/host", "'proxy.example'"},
      {"org.gnome.system.proxy.https/port", "3129"},
      {"org.gnome.system.proxy.socks/host", "'socks.example'"},
      {"org.gnome.system.proxy.socks/port", "1080"},
  };
  const std::vector<std::pair<const char *, QString>> users = {
      {"their own proxy on", "'manual'"},
      {"their own proxy switched off", "'none'"},
      {"automatic configuration", "'auto'"},
  };
  const std::vector<EndChange> changes = {
      {"nothing", {}},
      {"the switch off", {{mode, "'none'"}}},
      {"one address", {{"org.gnome.system.proxy.http/host", "'user.example'"}}},
      {"their own proxy",
       {{mode, "'manual'"},
        {"org.gnome.system.proxy.http/host", "'user.example'"},
        {"org.gnome.system.proxy.http/port", "8080"}}},
      {"the ignore list", {{"org.gnome.system.proxy/ignore-hosts", "['user.example']"}}},
  };
  enum class End { disconnect, killed, killedThenConnect, restoreCut, enableCut, portChangeCut };
  struct Path {
    End end;
    int cut; // the writes of the cut operation that land
  };
  std::vector<Path> paths = {{End::disconnect, 0}, {End::killed, 0}, {End::killedThenConnect, 0}};
  // Up to nine writes of a restore, eight of an enable.
  for (int k = 0; k < 9; ++k) {
    paths.push_back({End::restoreCut, k});
  }
  for (int k = 0; k < 8; ++k) {
    paths.push_back({End::enableCut, k});
    paths.push_back({End::portChangeCut, k});
  }
  const auto pathName = [](const Path &path) -> std::string {
    const char *names[] = {"a Disconnect",    "killed while connected", "killed, then a Connect",
                           "the restore cut", "the enable cut",         "a change of port cut"};
    std::string name = names[int(path.end)];
    return path.end >= End::restoreCut ? name + " after " + std::to_string(path.cut) + " writes" : name;
  };
  const auto isAddress = [](const QString &key) { return key.endsWith("/host") || key.endsWith("/port"); };
  const QString support = supportDir();

  for (const auto &[userName, userMode] : users) {
    for (const Path &path : paths) {
      for (const EndChange &change : changes) {
        SCOPED_TRACE(testing::Message() << userName << ", " << pathName(path) << ", the user changed " << change.name);
        auto desktop = std::make_shared<GsettingsStandin>();
        for (const auto &[key, value] : ownProxy) {
          desktop->values[key] = value;
        }
        desktop->values[mode] = userMode;
        const auto before = desktop->values;
        QFile::remove(stateFile());
        test::HeldProcessRunner commands;
        commands.answer = [desktop](const test::RecordedCall &call) { return (*desktop)(call); };
        auto proxy = std::make_unique<LinuxSystemProxy>(
            commands, [support] { return support; }, m_environment);

        // The program ends while the write after `landed` writes runs: that
        // write never lands. False when the operation has no such write.
        const auto endDuring = [&](const std::function<QCoro::Task<void>()> &operation, int landed) {
          commands.hold = [desktop, landed](const test::RecordedCall &call) {
            return call.arguments.value(0) == "set" && desktop->writes == landed;
          };
          QCoro::Task<void> task = operation();
          EXPECT_TRUE(QTest::qWaitFor([&] { return commands.held == 1 || task.isReady(); }, test::kEventWaitMs));
          const bool cut = commands.held == 1;
          if (cut) {
            proxy.reset();
            desktop->diesAfter = desktop->writes;
          }
          commands.release();
          try {
            waitForTask(std::move(task));
          } catch (const std::exception &) {
          }
          desktop->diesAfter.reset();
          return cut;
        };
        if (path.end == End::enableCut) {
          if (!endDuring([&] { return proxy->enable("127.0.0.1", 7890); }, path.cut)) {
            continue;
          }
        } else {
          waitForTask(proxy->enable("127.0.0.1", 7890));
          if (path.end == End::restoreCut && !endDuring([&] { return proxy->disable(); }, desktop->writes + path.cut)) {
            continue;
          }
          if (path.end == End::portChangeCut &&
              !endDuring([&] { return proxy->enable("127.0.0.1", 7891); }, desktop->writes + path.cut)) {
            continue;
          }
          if (path.end == End::killed || path.end == End::killedThenConnect) {
            proxy.reset();
          }
        }
        ASSERT_TRUE(QFile::exists(stateFile()));

        const auto found = desktop->values;
        for (const auto &[key, value] : change.settings) {
          desktop->values[key] = value;
        }
        ScriptedProcessRunner next([desktop](const test::RecordedCall &call) { return (*desktop)(call); });
        endAfterTheChange(path.end == End::disconnect, path.end == End::killedThenConnect, proxy.get(), next);
        EXPECT_EQ(readable(desktop->values), readable(soundOutcome(before, found, change.settings, mode, isAddress)));
        EXPECT_FALSE(QFile::exists(stateFile()));
      }
    }
  }
}

// The same on KDE, whose enable and restore each replace the file at once:
// an operation is cut before that write (the record saved, the file as it
// was) or after it (the file written, the record not yet updated).
TEST_F(DesktopProxyTest, KdeEveryWayARunEndsKeepsWhatTheUserChangedAndPutsBackTheRest) {
  useDesktop("KDE");
  const QString ownProxy = "httpProxy=http://proxy.example:3128\nhttpsProxy=http://proxy.example:3129\n"
                           "socksProxy=socks://socks.example:1080\nNoProxyFor=localhost,intranet.example\n";
  const std::vector<std::pair<const char *, QString>> users = {
      {"their own proxy on", "[Proxy Settings]\nProxyType=1\n" + ownProxy},
      {"their own proxy switched off", "[Proxy Settings]\nProxyType=0\n" + ownProxy},
      {"automatic configuration",
       "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.example/p.pac\n" + ownProxy},
      {"nothing set", "[Proxy Settings]\n"},
  };
  const std::vector<EndChange> changes = {
      {"nothing", {}},
      {"the switch off", {{"ProxyType", "0"}}},
      {"one address", {{"httpProxy", "http://user.example:8080"}}},
      {"their own proxy", {{"ProxyType", "1"}, {"httpProxy", "http://user.example:8080"}}},
      {"the ignore list", {{"NoProxyFor", "user.example"}}},
  };
  enum class End { disconnect, killed, killedThenConnect, restoreCut, enableCut, portChangeCut };
  struct Path {
    const char *name;
    End end;
    bool written; // of a cut operation: whether its write landed
  };
  const std::vector<Path> paths = {
      {"a Disconnect", End::disconnect, false},
      {"killed while connected", End::killed, false},
      {"killed, then a Connect", End::killedThenConnect, false},
      {"the restore cut before its write", End::restoreCut, false},
      {"the restore cut after its write", End::restoreCut, true},
      {"the enable cut before its write", End::enableCut, false},
      {"the enable cut after its write", End::enableCut, true},
      {"a change of port cut before its write", End::portChangeCut, false},
      {"a change of port cut after its write", End::portChangeCut, true},
  };
  // The section's keys, as the desktop reads them.
  const auto section = [this] {
    std::map<QString, QString> values;
    for (const QString &line : readFile(kioslaverc()).split('\n')) {
      if (line.contains('=')) {
        values[line.section('=', 0, 0)] = line.section('=', 1);
      }
    }
    return values;
  };
  const auto isAddress = [](const QString &key) { return key.endsWith("Proxy"); };
  const auto kioTold = [](const test::RecordedCall &call) -> std::optional<ProcessResult> {
    return call.program == "dbus-send" ? std::optional<ProcessResult>(exited(0)) : std::nullopt;
  };
  const QString support = supportDir();

  for (const auto &[userName, file] : users) {
    for (const Path &path : paths) {
      for (const EndChange &change : changes) {
        SCOPED_TRACE(testing::Message() << userName << ", " << path.name << ", the user changed " << change.name);
        ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), file.toUtf8()));
        QFile::remove(stateFile());
        const auto before = section();
        test::HeldProcessRunner commands;
        commands.answer = kioTold;
        auto proxy = std::make_unique<LinuxSystemProxy>(
            commands, [support] { return support; }, m_environment);

        // The program ends while KIO is told of the file just written; cut
        // before that write, the file is put back as it was.
        const auto endDuring = [&](const std::function<QCoro::Task<void>()> &operation, bool written) {
          const QByteArray unwritten = readFile(kioslaverc()).toUtf8();
          commands.hold = [](const test::RecordedCall &call) { return call.program == "dbus-send"; };
          QCoro::Task<void> task = operation();
          ASSERT_TRUE(QTest::qWaitFor([&] { return commands.held == 1; }, test::kEventWaitMs));
          proxy.reset();
          commands.release();
          waitForTask(std::move(task));
          if (!written) {
            writeFile(kioslaverc(), unwritten);
          }
        };
        if (path.end == End::enableCut) {
          ASSERT_NO_FATAL_FAILURE(endDuring([&] { return proxy->enable("127.0.0.1", 7890); }, path.written));
        } else {
          waitForTask(proxy->enable("127.0.0.1", 7890));
          if (path.end == End::restoreCut) {
            ASSERT_NO_FATAL_FAILURE(endDuring([&] { return proxy->disable(); }, path.written));
          } else if (path.end == End::portChangeCut) {
            ASSERT_NO_FATAL_FAILURE(endDuring([&] { return proxy->enable("127.0.0.1", 7891); }, path.written));
          } else if (path.end != End::disconnect) {
            proxy.reset();
          }
        }
        ASSERT_TRUE(QFile::exists(stateFile()));

        const auto found = section();
        QString text = readFile(kioslaverc());
        for (const auto &[key, value] : change.settings) {
          const QRegularExpression line("^" + key + "=.*$", QRegularExpression::MultilineOption);
          text = text.contains(line) ? text.replace(line, key + "=" + value) : text + key + "=" + value + "\n";
        }
        ASSERT_NO_FATAL_FAILURE(writeFile(kioslaverc(), text.toUtf8()));
        ScriptedProcessRunner next(kioTold);
        endAfterTheChange(path.end == End::disconnect, path.end == End::killedThenConnect, proxy.get(), next);
        EXPECT_EQ(readable(section()), readable(soundOutcome(before, found, change.settings, "ProxyType", isAddress)));
        EXPECT_FALSE(QFile::exists(stateFile()));
      }
    }
  }
}

} // namespace
