// The core process runtime with real processes: the stand-in core started
// through the real zarv-core-guard and directly, readiness from its lines, a
// port that is really taken, an exit on its own, a core that ignores
// SIGTERM, the private configuration file, and the executable lookup.
#include "base/i18n/user_message.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/completion.h"
#include "support/event_wait.h"
#include "support/fake_clock.h"
#include "base/exceptions.h"
#include "platform/linux/file_system_exception.h"
#include "base/json/json.h"
#include "mihomo/core_listeners.h"
#include "mihomo/mihomo_bridge_texts.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/mihomo_exception.h"
#include "mihomo/mihomo_process_runtime.h"
#include "platform/linux/process_runner.h"
#include "support/mihomo_standin_env.h"
#include "support/worker_pool_gate.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace zarv {
namespace {

// One call of the runtime's log callback. makeRuntime fills it by position, so the fields must
// stay in the callback's argument order.
struct LogLine {
  QString level, category, message;
};

// A missing file and an empty one both give an empty array. The process helpers below read that as
// "no such process".
QByteArray readWholeFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type bits: a regular file with st_mode 0100600 gives 0600. A failed stat
// gives -1, which equals no real mode, so a comparison with a missing file fails.
int fileModeOf(const QString &path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Alive and not a zombie.
bool runtimeProcessAlive(qint64 pid) {
  const QByteArray stat = readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.isEmpty()) {
    return false;
  }
  // The second field of the stat line is the process name in parentheses, and the name may itself
  // hold spaces or a ')'. Searching from the end skips those: in "12 (a) b) S 1" the last ')' is
  // followed by a space and then the state, two places further on.
  const qsizetype close = stat.lastIndexOf(')');
  return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// The kernel ends each argument with a NUL, so the split leaves an empty last part that has to be
// dropped. An argument that is really empty would be dropped too. A process that is gone gives an
// empty list.
QStringList commandLineOf(qint64 pid) {
  QStringList parts;
  for (const QByteArray &part : readWholeFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0')) {
    if (!part.isEmpty()) {
      parts << QString::fromLocal8Bit(part);
    }
  }
  return parts;
}

// A fatal assertion needs a function that returns void and leaves just this function. Callers
// therefore wrap the call in ASSERT_NO_FATAL_FAILURE, which also ends the test.
void writeExecutable(const QString &path, const QByteArray &text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
  // Linux refuses to execute a file that is still open for writing, so it has to be closed before
  // a test starts it.
  file.close();
  ::chmod(QFile::encodeName(path).constData(), 0755);
}

class MihomoProcessRuntimeTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_savedPath = qgetenv("QUAB4_MIHOMO_PATH");
    // qgetenv returns an empty array both for an unset variable and for an empty one. The flag
    // keeps them apart so that TearDown can restore the exact state.
    m_hadPath = qEnvironmentVariableIsSet("QUAB4_MIHOMO_PATH");
    qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(test::mihomoStandinPath()));
    m_scenarioPath = m_dir.filePath(QStringLiteral("scenario.json"));
    qputenv(test::kStandinScenarioVariable, QFile::encodeName(m_scenarioPath));
    m_recordPath = m_dir.filePath(QStringLiteral("record.jsonl"));
    // This needs m_scenarioPath and m_recordPath, so it has to come after both are set.
    setScenario(OrderedJson::object());
    QDir().mkpath(m_dir.filePath(QStringLiteral("app")));
    m_controllerPort = test::freeLocalPort();
  }

  void TearDown() override {
    // A test may end early on a fatal assertion with its core still running. Stopping it before
    // the runtime is destroyed keeps the process from outliving the test.
    if (m_runtime) {
      waitForTask(m_runtime->stop());
      m_runtime.reset();
    }
    if (m_hadPath) {
      qputenv("QUAB4_MIHOMO_PATH", m_savedPath);
    } else {
      qunsetenv("QUAB4_MIHOMO_PATH");
    }
    qunsetenv(test::kStandinScenarioVariable);
  }

  // Adds the record file to each scenario, as records() would otherwise stay empty. The parameter
  // is a copy, so the caller's document does not change. Call it before the start whose core
  // should follow it.
  void setScenario(OrderedJson scenario) {
    scenario["recordFile"] = m_recordPath.toStdString();
    test::writeStandinScenario(m_scenarioPath, scenario);
  }

  // The build tree holds the real guard in libexec/; the scratch "app"
  // folder holds none.
  MihomoPaths paths(bool withGuard) const {
    MihomoPaths p;
    p.applicationSupportDirectory = m_dir.filePath(QStringLiteral("support"));
    // The folder decides how the core is started: where libexec/zarv-core-guard lies below it the
    // guard becomes the child process, otherwise the core itself does.
    p.executableDirectory = withGuard ? test::buildPath(QString()) : m_dir.filePath(QStringLiteral("app"));
    p.assetRoot = test::sourcePath(QStringLiteral("resources"));
    return p;
  }

  // A second call replaces the runtime and destroys the earlier one, so a reference from the first
  // call must not be used afterwards. Stop a running core before calling this again.
  MihomoProcessRuntime &makeRuntime(bool withGuard, MihomoProcessRuntime::TunAccess tun = {}, Clock *clock = nullptr) {
    m_runtime = std::make_unique<MihomoProcessRuntime>(
        [this](const QString &level, const QString &category, const QString &message) {
          m_log.push_back({level, category, message});
        },
        paths(withGuard), std::move(tun), clock);
    return *m_runtime;
  }

  // Builds the start document as JSON text, which is also what the runtime parses. The controller
  // port and the secret are the fixture's own, so a test can reach the core it started.
  QString config(int mixedPort = 0, OrderedJson extra = OrderedJson::object()) const {
    OrderedJson doc = {{"mixed-port", mixedPort},
                       {"external-controller", QStringLiteral("127.0.0.1:%1").arg(m_controllerPort).toStdString()},
                       {"secret", kSecret},
                       {"mode", "rule"},
                       {"proxies", OrderedJson::array({{{"name", "node-a"}, {"type", "ss"}, {"server", "127.0.0.1"}, {"port", 1}}})},
                       {"proxy-groups", OrderedJson::array({{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"node-a"}}}})}};
    // Keys in extra replace whole top-level entries: {"mode": "global"} overrides "rule", while a
    // "tun" block is simply added. Nested objects are not merged.
    doc.update(extra);
    return json::toQString(doc, true);
  }

  // Ready means that the output so far holds the listener lines which the start document asks for.
  // qWaitFor runs the event loop between its checks, and without that the core's lines would not
  // reach the runtime.
  bool waitReady(int timeoutMs = test::kEventWaitMs) {
    return QTest::qWaitFor([this] { return coreListenersReady(m_runtime->configText(), m_runtime->listenerOutput()); },
                           timeoutMs);
  }

  std::vector<OrderedJson> records() const {
    std::vector<OrderedJson> lines;
    for (const QByteArray &line : readWholeFile(m_recordPath).split('\n')) {
      if (!line.trimmed().isEmpty()) {
        lines.push_back(json::parse(line));
      }
    }
    return lines;
  }

  // Compares just the start of the message, so a test can leave out a tail that varies. Level and
  // category must match exactly.
  bool logged(const QString &level, const QString &start) const {
    for (const LogLine &line : m_log) {
      if (line.level == level && line.category == QLatin1String("mihomo") && line.message.startsWith(start)) {
        return true;
      }
    }
    return false;
  }

  static constexpr const char *kSecret = "runtime-test-secret-0123456789abcdefghijk=";
  QTemporaryDir m_dir{test::scratchDir() + QStringLiteral("/runtime-XXXXXX")};
  QString m_scenarioPath;
  QString m_recordPath;
  QByteArray m_savedPath;
  bool m_hadPath = false;
  quint16 m_controllerPort = 0;
  std::vector<LogLine> m_log;
  // Declared last and so destroyed first: its log callback writes to m_log, which has to exist for
  // as long as the runtime does.
  std::unique_ptr<MihomoProcessRuntime> m_runtime;
};

TEST_F(MihomoProcessRuntimeTest, StartsTheCoreThroughTheGuardAndStopsBoth) {
  MihomoProcessRuntime &runtime = makeRuntime(true);
  const quint16 mixedPort = test::freeLocalPort();
  waitForTask(runtime.start(config(mixedPort)));
  ASSERT_TRUE(runtime.isRunning());
  ASSERT_TRUE(waitReady()) << runtime.recentLogs().toStdString();
  // One line for the mixed port and one for the controller, each ended by a line feed.
  EXPECT_EQ(runtime.listenerOutput().count(QLatin1Char('\n')), 2);

  // The guard is the child, with the core path as its first argument.
  const QString dataDir = paths(true).dataDirectory();
  // The document is JSON although the file is named .yaml; JSON text can be read as YAML.
  const QString configFile = dataDir + QStringLiteral("/config.yaml");
  const QStringList expected{test::buildPath(QStringLiteral("libexec/zarv-core-guard")), test::mihomoStandinPath(),
                             QStringLiteral("-d"), dataDir, QStringLiteral("-f"), configFile};
  EXPECT_EQ(commandLineOf(runtime.processId()), expected);
  const auto started = records();
  ASSERT_EQ(started.size(), 1u);
  // The core reports the guard as its parent, and the guard is the process the runtime knows. With
  // the guard in use processId() is therefore never the core's own pid, which has to come from the
  // record.
  EXPECT_EQ(started[0]["ppid"].get<qint64>(), runtime.processId());
  EXPECT_EQ(QString::fromStdString(started[0]["cwd"].get<std::string>()), dataDir);
  EXPECT_TRUE(logged(QStringLiteral("INFO"), QStringLiteral("Core started pid=%1").arg(runtime.processId())));
  EXPECT_EQ(runtime.configPath(), configFile);

  // The core answers its controller with the run's secret.
  MihomoControllerApi api(m_controllerPort, QString::fromLatin1(kSecret));
  EXPECT_FALSE(waitForTask(api.getVersion()).isEmpty());

  const qint64 guardPid = runtime.processId();
  const qint64 corePid = started[0]["pid"].get<qint64>();
  waitForTask(runtime.stop());
  EXPECT_FALSE(runtime.isRunning());
  // The core is a grandchild of this process, so its end is looked up by pid. A zombie counts as
  // ended, since it runs no code any more.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !runtimeProcessAlive(corePid) && !runtimeProcessAlive(guardPid); }, test::kEventWaitMs));
  // A stop that was asked for must not be logged as a crash.
  EXPECT_FALSE(logged(QStringLiteral("ERROR"), QStringLiteral("Core exited unexpectedly")));
  // The output of the run stays readable after the stop.
  EXPECT_TRUE(runtime.recentLogs().contains(QStringLiteral("RESTful API listening at:")));
}

TEST_F(MihomoProcessRuntimeTest, StartsTheCoreDirectlyWithoutTheGuard) {
  MihomoProcessRuntime &runtime = makeRuntime(false);
  waitForTask(runtime.start(config()));
  ASSERT_TRUE(waitReady()) << runtime.recentLogs().toStdString();
  const auto started = records();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["pid"].get<qint64>(), runtime.processId());
  // The parent is this test process, whichever of its threads did the fork, because a parent pid
  // names a process and not a thread.
  EXPECT_EQ(started[0]["ppid"].get<qint64>(), static_cast<qint64>(::getpid()));
  EXPECT_EQ(commandLineOf(runtime.processId()).value(0), test::mihomoStandinPath());
}

TEST_F(MihomoProcessRuntimeTest, ConfigurationIsWrittenForTheUserAloneAndTheRuleDataPutInPlace) {
  const QString dataDir = paths(false).dataDirectory();
  // An earlier version may have left both wider open.
  QDir().mkpath(dataDir);
  ::chmod(QFile::encodeName(dataDir).constData(), 0755);
  // The old file is created with mode 0644 in a 0755 folder, so the mode checks below show that
  // existing permissions are tightened and not just that new files get the right ones.
  QFile old(dataDir + QStringLiteral("/config.yaml"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("{}");
  old.close();
  ::chmod(QFile::encodeName(old.fileName()).constData(), 0644);

  MihomoProcessRuntime &runtime = makeRuntime(false);
  // Replacing the document needs a running core. Before the first start it is refused.
  EXPECT_THROW(waitForTask(runtime.replaceConfig(config())), MihomoStartException);
  const QString text = config();
  waitForTask(runtime.start(text));
  const QString configFile = *runtime.configPath();
  EXPECT_EQ(readWholeFile(configFile), text.toUtf8());
  EXPECT_EQ(fileModeOf(configFile), 0600);
  EXPECT_EQ(fileModeOf(dataDir), 0700);
  // The rule data is copied from below the asset root into the data folder, where the core works,
  // and has to match byte for byte.
  for (const char *name : {"GeoIP.dat", "GeoSite.dat", "Country.mmdb"}) {
    EXPECT_EQ(readWholeFile(dataDir + QLatin1Char('/') + QLatin1String(name)),
              readWholeFile(test::sourcePath(QStringLiteral("resources/assets/mihomo/")) + QLatin1String(name)))
        << name;
  }

  const QString changed = config(0, {{"mode", "global"}});
  waitForTask(runtime.replaceConfig(changed));
  EXPECT_EQ(readWholeFile(configFile), changed.toUtf8());
  EXPECT_EQ(fileModeOf(configFile), 0600);
  EXPECT_EQ(runtime.configText(), text); // the start's document stays the reference
  // The new text must leave no temporary sibling behind, as such a copy would hold the controller
  // secret too.
  EXPECT_TRUE(QDir(dataDir).entryList({QStringLiteral("config.yaml.*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(MihomoProcessRuntimeTest, APortThatIsReallyTakenIsReportedWithItsAddress) {
  QTcpServer occupant;
  // Port 0 lets the system choose a free one. The server stays open for both rounds below, so the
  // core really fails to bind.
  ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
  const quint16 port = occupant.serverPort();
  const QString expected = QStringLiteral(
                               "Local proxy port 127.0.0.1:%1 is already in use. Close the previous Zarv instance or "
                               "the program using this port and retry.")
                               .arg(port);
  // A core may give up after a failed listener or carry on without it. The runtime has to find the
  // same error in the output either way, so a process that still runs is no proof of a good start.
  for (const bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "core exits" : "core keeps running");
    OrderedJson scenario = OrderedJson::object();
    scenario["exitOnListenError"] = exits;
    setScenario(scenario);
    MihomoProcessRuntime &runtime = makeRuntime(true);
    waitForTask(runtime.start(config(port)));
    // Waits for the error text and not for the exit, because in the second round the core never
    // exits on its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return coreListenerStartupError(runtime.recentLogs()).has_value(); }, test::kEventWaitMs))
        << runtime.recentLogs().toStdString();
    EXPECT_EQ(userMessage(coreListenerStartupError(runtime.recentLogs()).value_or(QString()), QStringLiteral("en")),
              expected);
    // The mixed port never reported that it listens, so the core must not count as ready even if
    // its controller does.
    EXPECT_FALSE(coreListenersReady(runtime.configText(), runtime.listenerOutput()));
    if (exits) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !runtime.isRunning(); }, test::kEventWaitMs));
    }
    // Valid in both rounds, including the one where the core has already exited. It must come
    // before the next round's makeRuntime replaces this runtime.
    waitForTask(runtime.stop());
  }
}

TEST_F(MihomoProcessRuntimeTest, AnExitOnItsOwnIsDetectedAndReported) {
  setScenario({{"exitAfterMs", 300}, {"exitCode", 3}, {"exitMessage", "level=fatal msg=\"gave up\""}});
  MihomoProcessRuntime &runtime = makeRuntime(true);
  waitForTask(runtime.start(config()));
  // Taken while the core runs, because the log line checked below names the process that has ended
  // by then.
  const qint64 pid = runtime.processId();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime.isRunning(); }, test::kEventWaitMs));
  // The runtime's child is the guard, so a 3 here also shows that the guard passes on the core's
  // own exit code.
  EXPECT_EQ(runtime.exitCode(), 3);
  // The exit note is appended after the core's last output, so whoever reads the log sees the
  // reason first and the code after it.
  EXPECT_TRUE(runtime.recentLogs().endsWith(QStringLiteral("Mihomo exited with code 3")))
      << runtime.recentLogs().toStdString();
  EXPECT_TRUE(logged(QStringLiteral("ERROR"), QStringLiteral("Core exited unexpectedly pid=%1 exitCode=3").arg(pid)));
  EXPECT_TRUE(logged(QStringLiteral("ERROR"), QStringLiteral("level=fatal msg=\"gave up\"")));

  // An exited core may be started again; stopping an exited one sends nothing
  // and clears the status.
  setScenario(OrderedJson::object());
  waitForTask(runtime.start(config()));
  EXPECT_TRUE(runtime.isRunning());
  // A new start clears the output of the previous run. Otherwise the old exit note would be taken
  // for one of the new core.
  EXPECT_FALSE(runtime.recentLogs().contains(QStringLiteral("exited with code")));
  waitForTask(runtime.stop());
  EXPECT_EQ(runtime.exitCode(), std::nullopt);
}

TEST_F(MihomoProcessRuntimeTest, ACoreThatIgnoresSigtermIsKilledAfterFiveSeconds) {
  setScenario({{"ignoreSigterm", true}});
  // Without the guard the runtime itself has to go from SIGTERM to SIGKILL.
  MihomoProcessRuntime &runtime = makeRuntime(false);
  waitForTask(runtime.start(config()));
  ASSERT_TRUE(waitReady());
  const qint64 pid = runtime.processId();
  QElapsedTimer elapsed;
  elapsed.start();
  waitForTask(runtime.stop());
  const qint64 took = elapsed.elapsed();
  // Timers are coarse (a few percent) and the machine may be loaded: only make
  // sure the core got its grace period and was then killed, not sat out.
  EXPECT_GE(took, 4000);
  EXPECT_LT(took, 30000);
  EXPECT_FALSE(runtimeProcessAlive(pid));
  EXPECT_FALSE(runtime.isRunning());
  // The kill belongs to the requested stop and leaves no exit code. A SIGKILL from elsewhere is
  // reported as -9, as the stream limit test shows.
  EXPECT_EQ(runtime.exitCode(), std::nullopt);
  EXPECT_FALSE(logged(QStringLiteral("ERROR"), QStringLiteral("Core exited unexpectedly")));
}

TEST_F(MihomoProcessRuntimeTest, ThroughTheGuardAStubbornCoreIsEndedByTheGuard) {
  setScenario({{"ignoreSigterm", true}});
  MihomoProcessRuntime &runtime = makeRuntime(true);
  waitForTask(runtime.start(config()));
  ASSERT_TRUE(waitReady());
  // processId() would give the guard here, so the core's own pid has to come from its record.
  const qint64 corePid = records().at(0)["pid"].get<qint64>();
  waitForTask(runtime.stop());
  // The core ignores SIGTERM, so its end needs a stronger step from the guard. It may come after
  // stop() has returned, hence the wait.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !runtimeProcessAlive(corePid); }, test::kEventWaitMs));
}

TEST_F(MihomoProcessRuntimeTest, RefusedStartsChangeNothing) {
  MihomoProcessRuntime &runtime = makeRuntime(false);
  // YAML syntax is refused although the file is called config.yaml: the runtime takes JSON. "[1]"
  // is valid JSON but not an object, and is refused with the same type.
  EXPECT_THROW(waitForTask(runtime.start(QStringLiteral("mixed-port: 7890"))), FormatException);
  EXPECT_THROW(waitForTask(runtime.start(QStringLiteral("[1]"))), FormatException);
  // Every run of the core needs a controller secret.
  for (const char *noSecret : {R"({"external-controller":"127.0.0.1:1"})", R"({"secret":""})", R"({"secret":5})"}) {
    EXPECT_THROW(waitForTask(runtime.start(QString::fromUtf8(noSecret))), ArgumentError) << noSecret;
  }
  EXPECT_EQ(runtime.configPath(), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(paths(false).dataDirectory() + QStringLiteral("/config.yaml")));

  waitForTask(runtime.start(config()));
  ASSERT_TRUE(waitReady());
  try {
    waitForTask(runtime.start(config()));
    ADD_FAILURE() << "a second start was accepted";
  } catch (const MihomoStartException &e) {
    EXPECT_EQ(e.toString(), QStringLiteral("MihomoException: Mihomo 已经在运行"));
  }
  // A single record proves that the refused second start launched no core beside the first.
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(MihomoProcessRuntimeTest, NoCoreOrAnUnrunnableCoreIsUnavailable) {
  qunsetenv("QUAB4_MIHOMO_PATH");
  {
    MihomoProcessRuntime &runtime = makeRuntime(false);
    // The lookup also accepts a core installed in the system, which the test cannot hide, so it
    // skips where one is found.
    if (runtime.resolveExecutable()) {
      GTEST_SKIP() << "a system-wide mihomo is installed";
    }
    try {
      waitForTask(runtime.start(config()));
      ADD_FAILURE() << "started without a core";
    } catch (const MihomoUnavailableException &e) {
      EXPECT_EQ(e.toString(), QStringLiteral("MihomoException: 未找到 Mihomo 内核。请重新安装完整桌面包。"));
    }
  }
  // The file exists, so the lookup accepts it, but it has no execute permission and the start
  // itself fails. That is reported as unavailable too, with the path in the message and the
  // original error as its cause.
  const QString notRunnable = m_dir.filePath(QStringLiteral("not-runnable"));
  ASSERT_NO_FATAL_FAILURE(writeExecutable(notRunnable, "plain text\n"));
  ::chmod(QFile::encodeName(notRunnable).constData(), 0644);
  qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(notRunnable));
  MihomoProcessRuntime &runtime = makeRuntime(false);
  try {
    waitForTask(runtime.start(config()));
    ADD_FAILURE() << "started a file that cannot run";
  } catch (const MihomoUnavailableException &e) {
    EXPECT_EQ(e.message(), QStringLiteral("无法启动 Mihomo: ") + notRunnable);
    EXPECT_NE(e.cause(), nullptr);
  }
  EXPECT_FALSE(runtime.isRunning());
}

TEST_F(MihomoProcessRuntimeTest, TunDocumentsStartTheCoreThatTunAccessGives) {
  // A copy under another path, so that the command line shows which of the two was started.
  // QFile::copy keeps the permissions, so the copy can be executed.
  const QString capable = m_dir.filePath(QStringLiteral("capable-core"));
  ASSERT_TRUE(QFile::copy(test::mihomoStandinPath(), capable));
  QStringList asked;
  auto tunAccess = [&asked, capable](QString core) -> QCoro::Task<QString> {
    asked << core;
    co_return capable;
  };
  MihomoProcessRuntime &runtime = makeRuntime(false, tunAccess);
  // A "tun" block alone is not enough to ask for access; it has to be enabled. This start must run
  // the ordinary core and leave the list empty.
  const OrderedJson tunOff = {{"tun", {{"enable", false}}}};
  waitForTask(runtime.start(config(0, tunOff)));
  waitForTask(runtime.stop());
  EXPECT_TRUE(asked.isEmpty());
  const OrderedJson tunOn = {{"tun", {{"enable", true}, {"device", "Zarv"}}}};
  waitForTask(runtime.start(config(0, tunOn)));
  // Asked exactly once, with the core that the lookup found. The answer replaces that path for the
  // start.
  EXPECT_EQ(asked, QStringList{test::mihomoStandinPath()});
  // The process exists once start returns, but it may not have executed the
  // core yet: read its command line only after the core spoke.
  ASSERT_TRUE(waitReady()) << runtime.recentLogs().toStdString();
  EXPECT_EQ(commandLineOf(runtime.processId()).value(0), capable);
  waitForTask(runtime.stop());
  // The capable copy is remembered while it exists.
  EXPECT_EQ(runtime.resolveExecutable(), capable);

  MihomoProcessRuntime &refusing = makeRuntime(false, [](QString) -> QCoro::Task<QString> {
    throw StateError(QStringLiteral("TUN requires system authorization."));
    // Never reached, but the co_return makes this lambda a coroutine. Without it the body would be
    // a plain function with no matching return type.
    co_return QString();
  });
  EXPECT_THROW(waitForTask(refusing.start(config(0, tunOn))), StateError);
  EXPECT_FALSE(refusing.isRunning());
  // No configuration path means that access is settled before the document is written, so a
  // refused authorisation leaves no trace of the start.
  EXPECT_EQ(refusing.configPath(), std::nullopt);
}

TEST_F(MihomoProcessRuntimeTest, ExecutableLookupOrderAndNeverTheWorkingDirectory) {
  // A working directory full of candidates that must never be used.
  const QString cwd = m_dir.filePath(QStringLiteral("cwd"));
  QDir().mkpath(cwd + QStringLiteral("/assets/mihomo"));
  ASSERT_NO_FATAL_FAILURE(writeExecutable(cwd + QStringLiteral("/mihomo"), "#!/bin/sh\n"));
  ASSERT_NO_FATAL_FAILURE(writeExecutable(cwd + QStringLiteral("/assets/mihomo/mihomo"), "#!/bin/sh\n"));
  const QString savedCwd = QDir::currentPath();
  QDir::setCurrent(cwd);
  // Restores the working directory from a destructor because the fatal assertions below return
  // early. Later tests in this process would otherwise run in a folder that has been deleted.
  struct RestoreCwd {
    QString path;
    ~RestoreCwd() { QDir::setCurrent(path); }
  } restore{savedCwd};

  MihomoPaths p = paths(false);
  // The real resources folder is replaced by an empty scratch one, so the test decides when a
  // packaged core appears.
  p.assetRoot = m_dir.filePath(QStringLiteral("package"));
  const QString inAppDir = p.executableDirectory + QStringLiteral("/mihomo");
  const QString inAssets = p.assetRoot + QStringLiteral("/assets/mihomo/mihomo");
  // Uses a new runtime for each question. A runtime remembers the path it found last, which would
  // hide the effect of the next value.
  auto lookup = [&](const QByteArray &variable) {
    qputenv("QUAB4_MIHOMO_PATH", variable);
    MihomoProcessRuntime runtime([](const QString &, const QString &, const QString &) {}, p);
    return runtime.resolveExecutable();
  };
  const bool systemCore = QFileInfo::exists(QStringLiteral("/usr/bin/mihomo")) ||
                          QFileInfo::exists(QStringLiteral("/usr/local/bin/mihomo"));
  if (!systemCore) {
    // A blank value counts as not set. The two relative ones name files that do exist below the
    // current folder, so a lookup that resolved them there would find a core and fail the check.
    for (const QByteArray &ignored : {QByteArray("   "), QByteArray("mihomo"), QByteArray("assets/mihomo/mihomo")}) {
      EXPECT_EQ(lookup(ignored), std::nullopt) << ignored.constData();
    }
  }
  QDir().mkpath(QFileInfo(inAssets).path());
  ASSERT_NO_FATAL_FAILURE(writeExecutable(inAssets, "#!/bin/sh\n"));
  // From here the candidates are added from the weakest to the strongest: first the packaged core,
  // then the one beside the application, then the variable. A variable that names a missing file
  // passes the search on to the next place.
  EXPECT_EQ(lookup(" /no/such/core "), inAssets);
  ASSERT_NO_FATAL_FAILURE(writeExecutable(inAppDir, "#!/bin/sh\n"));
  // Both files exist now, and the one in the application's folder wins over the packaged one.
  EXPECT_EQ(lookup(m_dir.filePath(QStringLiteral("missing")).toUtf8()), inAppDir);
  const QString standin = test::mihomoStandinPath();
  // The variable wins over both, and the spaces and the tab around the path are trimmed away.
  EXPECT_EQ(lookup("  " + QFile::encodeName(standin) + "\t"), standin);

  // The path found last is kept while it exists, whatever the variable says.
  qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(standin));
  MihomoProcessRuntime runtime([](const QString &, const QString &, const QString &) {}, p);
  const QString copy = m_dir.filePath(QStringLiteral("first-core"));
  ASSERT_NO_FATAL_FAILURE(writeExecutable(copy, "#!/bin/sh\n"));
  qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(copy));
  EXPECT_EQ(runtime.resolveExecutable(), copy);
  qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(standin));
  EXPECT_EQ(runtime.resolveExecutable(), copy);
  QFile::remove(copy);
  EXPECT_EQ(runtime.resolveExecutable(), standin);
}

TEST_F(MihomoProcessRuntimeTest, ACandidateThatCannotBeLookedAtFailsTheLookupWithTheFileSystemsError) {
  // A later candidate that exists must not be taken instead: the core the
  // user pointed at is there, only unreachable.
  MihomoPaths p = paths(false);
  ASSERT_NO_FATAL_FAILURE(writeExecutable(p.executableDirectory + QStringLiteral("/mihomo"), "#!/bin/sh\n"));
  const QString loop = m_dir.filePath(QStringLiteral("loop"));
  // The link points to itself, so following it fails with an error other than "not found". The
  // entry is there, yet nothing can be said about its target.
  ASSERT_EQ(::symlink(QFile::encodeName(loop).constData(), QFile::encodeName(loop).constData()), 0);
  struct Case {
    const char *name;
    QString path;
  };
  // Each path makes the file system answer with an error that does not mean "absent". The 300
  // letters exceed the 255 bytes that common Linux file systems allow for one name.
  std::vector<Case> cases = {
      {"symbolic-link loop", loop},
      {"a name longer than the file system allows", m_dir.filePath(QString(300, QLatin1Char('m')))},
      {"below a symbolic-link loop", loop + QStringLiteral("/mihomo")},
  };
  const QString locked = m_dir.filePath(QStringLiteral("locked"));
  QDir().mkpath(locked);
  ASSERT_NO_FATAL_FAILURE(writeExecutable(locked + QStringLiteral("/mihomo"), "#!/bin/sh\n"));
  ::chmod(QFile::encodeName(locked).constData(), 0);
  // Root may search a folder even with mode 0, and the file would then be found normally. The
  // probe adds this case just where the folder is really closed to the user running the test.
  if (::access(QFile::encodeName(locked + QStringLiteral("/mihomo")).constData(), F_OK) != 0) {
    cases.push_back({"a folder that cannot be searched", locked + QStringLiteral("/mihomo")}); // not as root
  }
  for (const Case &testCase : cases) {
    SCOPED_TRACE(testCase.name);
    qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(testCase.path));
    // A new runtime for each case, so that no remembered path or state carries over from the one
    // before.
    MihomoProcessRuntime runtime([](const QString &, const QString &, const QString &) {}, p);
    try {
      runtime.resolveExecutable();
      ADD_FAILURE() << "the lookup passed over the candidate";
    } catch (const FileSystemException &error) {
      // The error names the candidate as it was configured, which tells the user which setting to
      // correct.
      EXPECT_EQ(error.path(), testCase.path);
    }
    EXPECT_THROW(waitForTask(runtime.start(config())), FileSystemException);
    EXPECT_FALSE(runtime.isRunning());
  }
  ::chmod(QFile::encodeName(locked).constData(), 0755);
  EXPECT_TRUE(records().empty());
}

TEST_F(MihomoProcessRuntimeTest, StartingTheProcessLetsTheEventLoopTurn) {
  MihomoProcessRuntime &runtime = makeRuntime(false);
  // Posted before the start: delivered by the first turn of the event loop,
  // which a blocking wait for the process inside the start never gives.
  bool loopTurned = false;
  // A queued call waits in the event queue even though it is posted from the receiver's own
  // thread, so it runs when the loop turns and not right here.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [&loopTurned] { loopTurned = true; }, Qt::QueuedConnection);
  bool turnedBeforeStarted = false;
  auto starting = [&]() -> QCoro::Task<void> {
    co_await runtime.start(config());
    // Read immediately when the start resumes. A check after waitForTask would prove nothing,
    // because waiting for the task turns the loop as well.
    turnedBeforeStarted = loopTurned;
  };
  waitForTask(starting());
  EXPECT_TRUE(turnedBeforeStarted);
  EXPECT_TRUE(runtime.isRunning());
  EXPECT_GT(runtime.processId(), 0);
  ASSERT_TRUE(waitReady());
}

// Written on the thread that forks and read by the test, hence atomic. It is global because the
// observer is a plain function that cannot capture anything.
std::atomic<QThread *> coreForkedOn{nullptr};
void noteCoreFork() { coreForkedOn.store(QThread::currentThread()); }

// The start's disk and process work never holds the interface thread: the
// rule data and the document are written by a worker (nothing is there while
// the workers are held), and the core is forked on the process thread; its
// lines and its end still reach the runtime here.
TEST_F(MihomoProcessRuntimeTest, TheDocumentIsWrittenOnAWorkerAndTheCoreForkedOnTheProcessThread) {
  MihomoProcessRuntime &runtime = makeRuntime(false);
  const QString configFile = paths(false).dataDirectory() + QStringLiteral("/config.yaml");
  coreForkedOn.store(nullptr);
  setProcessStartObserver(&noteCoreFork);
  // Removes the observer even when a fatal assertion leaves the test early, so that later tests do
  // not report into it.
  struct ForgetObserver {
    ~ForgetObserver() { setProcessStartObserver(nullptr); }
  } forget;
  bool done = false;
  {
    // Holds the pool's workers until the end of this block. Work handed to them waits, while work
    // done on this thread would show at once.
    test::WorkerPoolGate gate;
    // The lambda object is gone after this statement while its coroutine goes on, so it captures
    // nothing. The document is copied into the coroutine as a parameter; the runtime and the flag
    // are references and outlive it.
    runDetached(
        [](MihomoProcessRuntime &runtime, QString config, bool &done) -> QCoro::Task<void> {
          co_await runtime.start(config);
          done = true;
        }(runtime, config(), done),
        QStringLiteral("start"));
    // Lets the start get as far as it can without a worker. If this thread did the writing, the
    // file would exist after this call.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(configFile)) << "the document was written on the interface thread";
    EXPECT_FALSE(done);
  }
  // The gate is open again, so the same start now runs to its end.
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, test::kEventWaitMs));
  EXPECT_EQ(fileModeOf(configFile), 0600);
  EXPECT_EQ(coreForkedOn.load(), processStartThread());
  // Compared with this thread as well, because the check above would also pass if the process
  // thread were this one.
  EXPECT_NE(coreForkedOn.load(), QThread::currentThread());
  ASSERT_TRUE(waitReady()) << runtime.recentLogs().toStdString();
  waitForTask(runtime.stop());
}

TEST_F(MihomoProcessRuntimeTest, AStartWaitingForTunAccessIsGivenUpAtOnceAndStartsNothing) {
  // The authorisation dialog stays open until the test answers it.
  auto answered = std::make_shared<Completion>();
  const QString capable = test::mihomoStandinPath();
  auto tunAccess = [answered, capable](QString) -> QCoro::Task<QString> {
    co_await answered->wait();
    co_return capable;
  };
  MihomoProcessRuntime &runtime = makeRuntime(false, tunAccess);
  const OrderedJson tunOn = {{"tun", {{"enable", true}, {"device", "Zarv"}}}};
  auto abandon = std::make_shared<Completion>();
  std::exception_ptr failure;
  bool done = false;
  auto starting = [&]() -> QCoro::Task<void> {
    // The exception is stored, not left to escape, so that the test can check its type and text
    // once the detached task is done.
    try {
      co_await runtime.start(config(0, tunOn), abandon);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  };
  runDetached(starting(), QStringLiteral("start"));
  // Runs the start up to the point where it waits for the authorisation. The next check makes sure
  // that it is really waiting, or giving it up would test nothing.
  QCoreApplication::processEvents();
  ASSERT_FALSE(done);

  // Ends the waiting start although the dialog is still unanswered. It fails with the text for a
  // superseded start.
  abandon->finish();
  ASSERT_TRUE(QTest::qWaitFor([&done] { return done; }, test::kEventWaitMs));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const MihomoStartException &error) {
    EXPECT_EQ(error.message(), bridge_texts::superseded());
  }
  // The dialog's late answer starts nothing either.
  answered->finish();
  // Gives the loop time to deliver the late answer, so that a core started by it would show in the
  // checks below.
  QTest::qWait(50);
  EXPECT_FALSE(runtime.isRunning());
  EXPECT_EQ(runtime.configPath(), std::nullopt);
  EXPECT_TRUE(records().empty());

  // Already given up before it began: nothing is asked at all.
  int asked = 0;
  MihomoProcessRuntime &second = makeRuntime(false, [&asked](QString core) -> QCoro::Task<QString> {
    ++asked;
    co_return core;
  });
  // The same completion is passed again and is already finished, so the start has to notice it
  // before it asks for access.
  EXPECT_THROW(waitForTask(second.start(config(0, tunOn), abandon)), MihomoStartException);
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(second.isRunning());
}

// A core written as a shell script, for exact control over its output.
class ScriptedCoreTest : public MihomoProcessRuntimeTest {
protected:
  void useScript(const QByteArray &body) {
    const QString script = m_dir.filePath(QStringLiteral("scripted-core"));
    ASSERT_NO_FATAL_FAILURE(writeExecutable(script, "#!/bin/sh\n" + body));
    qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(script));
  }
};

TEST_F(ScriptedCoreTest, ACoreThatEndsAtOnceIsHeardWithItsLinesAndItsEnd) {
  // It may end before the runtime has it back from the thread that forked it.
  ASSERT_NO_FATAL_FAILURE(useScript("echo 'level=fatal msg=\"bad config\"'\nexit 5\n"));
  MihomoProcessRuntime &runtime = makeRuntime(false);
  bool exited = false;
  // Connected before the start, because the script may have ended by the time start() returns and
  // the signal would then be missed.
  QObject::connect(&runtime, &MihomoProcessRuntime::exitedUnexpectedly, [&exited] { exited = true; });
  waitForTask(runtime.start(config()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return exited; }, test::kEventWaitMs));
  EXPECT_FALSE(runtime.isRunning());
  EXPECT_EQ(runtime.exitCode(), 5);
  // The whole log is compared: the last output line must be there and must stand before the exit
  // note, however quickly the process ended.
  EXPECT_EQ(runtime.recentLogs(), QStringLiteral("level=fatal msg=\"bad config\"\nMihomo exited with code 5"));
}

TEST_F(ScriptedCoreTest, LinesOfBothStreamsAreSplitClassifiedAndBounded) {
  // Lines of the two streams keep their order within each stream only, so
  // the standard-error lines come first with a pause.
  ASSERT_NO_FATAL_FAILURE(
      useScript("printf 'level=fatal four\\n' >&2\n"
                "printf 'time=x level=info msg=\"RESTful API listening at: 127.0.0.1:1\"\\n' >&2\n"
                "sleep 0.3\n"
                "printf 'level=WARN msg=one\\r\\nLevel=Error msg=two\\rlevel=warning three\\n\\n   \\n'\n"
                "i=1; while [ $i -le 81 ]; do echo \"line $i\"; i=$((i+1)); done\n"
                "printf 'no line feed at the end'\n"
                "exit 7\n"));
  MihomoProcessRuntime &runtime = makeRuntime(false);
  waitForTask(runtime.start(config()));
  // The results are read directly after this wait, so the runtime may report the end only once the
  // remaining output has been taken in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime.isRunning(); }, test::kEventWaitMs));

  auto levelOf = [&](const QString &message) {
    for (const LogLine &line : m_log) {
      if (line.message == message) {
        return line.level;
      }
    }
    return QStringLiteral("missing");
  };
  // The level is found whatever its case: WARN becomes WARNING, Error becomes ERROR, fatal counts
  // as ERROR, and a line without a level is INFO. The first two also show that "\r\n" and a lone
  // "\r" both end a line, for otherwise the messages would not match exactly.
  EXPECT_EQ(levelOf(QStringLiteral("level=WARN msg=one")), QStringLiteral("WARNING"));
  EXPECT_EQ(levelOf(QStringLiteral("Level=Error msg=two")), QStringLiteral("ERROR"));
  EXPECT_EQ(levelOf(QStringLiteral("level=warning three")), QStringLiteral("WARNING"));
  EXPECT_EQ(levelOf(QStringLiteral("level=fatal four")), QStringLiteral("ERROR"));
  EXPECT_EQ(levelOf(QStringLiteral("line 5")), QStringLiteral("INFO"));
  // Of all the output this keeps just the line that announces a listener. Readiness is judged by
  // it, so it must not depend on the bounded log below.
  EXPECT_EQ(runtime.listenerOutput(), QStringLiteral("time=x level=info msg=\"RESTful API listening at: 127.0.0.1:1\"\n"));

  // 80 lines kept: the newest, ending with the unterminated line and the exit.
  const QStringList kept = runtime.recentLogs().split(QLatin1Char('\n'));
  ASSERT_EQ(kept.size(), 80);
  EXPECT_EQ(kept.at(77), QStringLiteral("line 81"));
  EXPECT_EQ(kept.at(78), QStringLiteral("no line feed at the end"));
  EXPECT_EQ(kept.at(79), QStringLiteral("Mihomo exited with code 7"));
  EXPECT_FALSE(kept.contains(QString()));
}

TEST_F(ScriptedCoreTest, StreamLimitReportsCountForThirtySeconds) {
  ASSERT_NO_FATAL_FAILURE(
      useScript("i=1; while [ $i -le 9 ]; do echo 'level=warning msg=\"Too Many Open Streams\"'; i=$((i+1)); done\n"
                "exec sleep 30\n"));
  FakeClock clock;
  MihomoProcessRuntime &runtime = makeRuntime(false, {}, &clock);
  waitForTask(runtime.start(config()));
  // The script replaced itself with sleep through exec and stays alive under the same pid, so the
  // later signal hits the runtime's own child and not a shell around it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return runtime.recentStreamLimitErrors() == 9; }, test::kEventWaitMs));
  clock.advance(std::chrono::seconds(29));
  EXPECT_EQ(runtime.recentStreamLimitErrors(), 9);
  // 29 + 2 seconds makes 31, past the 30 second window, so the nine reports no longer count. The
  // fake clock moves at once and the test does not wait.
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(runtime.recentStreamLimitErrors(), 0);
  // A signal death is reported with the negative signal number.
  ::kill(static_cast<pid_t>(runtime.processId()), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !runtime.isRunning(); }, test::kEventWaitMs));
  EXPECT_EQ(runtime.exitCode(), -SIGKILL);
}

} // namespace
} // namespace zarv
