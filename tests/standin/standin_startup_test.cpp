// The stand-in core's command line, output lines, start-up switches and
// signals, with real processes and real sockets.
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"

#include <nlohmann/json.hpp>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/resource.h>

using zarv::OrderedJson;
using zarv::test::MihomoStandinEnv;

namespace {

// The pattern the runtime uses to pull the address out of a port conflict.
const QRegularExpression kConflict(QStringLiteral("listen (?:tcp|udp) (.+?): (?:bind:|address already)"));

QString lineWith(const QString &output, const QString &text) {
  // Splitting on runs of CR and LF handles both line endings and leaves no stray CR on the line.
  // Only the first match is returned, and an empty string means that there was none.
  for (const QString &line : output.split(QRegularExpression(QStringLiteral("[\r\n]+")))) {
    if (line.contains(text)) {
      return line;
    }
  }
  return {};
}

} // namespace

TEST(StandinStartup, ReadinessLinesComeOnlyOnceBothSocketsListen) {
  MihomoStandinEnv env;
  // Started without waiting for readiness, because the test follows the readiness lines itself.
  env.start();
  ASSERT_TRUE(env.waitForOutput(QStringLiteral("RESTful API listening at: 127.0.0.1:%1").arg(env.controllerPort())));
  // The moment the controller line is out, the controller must accept.
  QTcpSocket controller;
  controller.connectToHost(QHostAddress::LocalHost, env.controllerPort());
  EXPECT_TRUE(controller.waitForConnected(zarv::test::kEventWaitMs));
  ASSERT_TRUE(env.waitForOutput(QStringLiteral("Mixed(http+socks) proxy listening at: 127.0.0.1:%1").arg(env.mixedPort())));
  QTcpSocket mixed;
  mixed.connectToHost(QHostAddress::LocalHost, env.mixedPort());
  EXPECT_TRUE(mixed.waitForConnected(zarv::test::kEventWaitMs));
  EXPECT_TRUE(lineWith(env.output(), QStringLiteral("RESTful API")).contains(QStringLiteral("level=info")));
  EXPECT_EQ(env.request("GET", "/version").status, 200);
}

TEST(StandinStartup, WithoutMixedPortOnlyTheControllerLineIsPrinted) {
  MihomoStandinEnv env;
  env.config()["mixed-port"] = 0;
  ASSERT_TRUE(env.startAndWaitReady());
  // Waiting for this line first keeps the check below from passing merely because the output was
  // read too early.
  ASSERT_TRUE(env.waitForOutput(QStringLiteral("Initial configuration complete")));
  EXPECT_FALSE(env.output().contains(QStringLiteral("Mixed(http+socks)")));
}

TEST(StandinStartup, OutputSwitchesChangeStreamOrderAndLineEnding) {
  MihomoStandinEnv env;
  env.scenario() = {{"logStream", "stderr"}, {"lineEnding", "\r\n"}, {"mixedLineFirst", true}};
  // With merged channels the error output could not be told from the standard output, and the last
  // check would prove nothing.
  env.process().setProcessChannelMode(QProcess::SeparateChannels);
  env.start();
  QByteArray err;
  QElapsedTimer timer;
  timer.start();
  // The scenario puts the mixed line first, so once the controller line is here the other must
  // have come already.
  while (!err.contains("RESTful API listening at:") && timer.elapsed() < zarv::test::kEventWaitMs) {
    env.process().waitForReadyRead(50);
    err += env.process().readAllStandardError();
  }
  EXPECT_TRUE(err.contains("Mixed(http+socks) proxy listening at:"));
  // indexOf gives -1 for a missing text, which would pass as "earlier"; the check above rules that
  // out.
  EXPECT_LT(err.indexOf("Mixed(http+socks)"), err.indexOf("RESTful API"));
  EXPECT_TRUE(err.contains("\r\n"));
  EXPECT_TRUE(env.process().readAllStandardOutput().isEmpty());
}

TEST(StandinStartup, ReallyTakenPortsGiveTheRealConflictLines) {
  for (const bool mixedTaken : {true, false}) {
    SCOPED_TRACE(mixedTaken ? "mixed port taken" : "controller port taken");
    MihomoStandinEnv env;
    QTcpServer holder;
    // The port is taken before the core starts and held until the end of this pass, so the bind
    // error comes from the system and not from a scenario switch.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, mixedTaken ? env.mixedPort() : env.controllerPort()));
    const QString prefix = mixedTaken ? QStringLiteral("Start Mixed(http+socks) server error:")
                                      : QStringLiteral("External controller listen error:");
    env.start();
    ASSERT_TRUE(env.waitForOutput(prefix));
    const QString line = lineWith(env.output(), prefix);
    EXPECT_TRUE(line.contains(QStringLiteral("level=error")));
    EXPECT_TRUE(line.contains(QStringLiteral("bind: address already in use")));
    const QRegularExpressionMatch match = kConflict.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_EQ(match.captured(1),
              QStringLiteral("127.0.0.1:%1").arg(mixedTaken ? env.mixedPort() : env.controllerPort()));
    // The real core runs on after a listen error; the other listener works.
    if (mixedTaken) {
      // Asked only when the mixed port is the taken one; otherwise the controller's port belongs
      // to the holder, which answers no HTTP.
      EXPECT_TRUE(env.waitForOutput(QStringLiteral("RESTful API listening at:")));
      EXPECT_EQ(env.request("GET", "/version").status, 200);
    }
    EXPECT_FALSE(env.output().contains(mixedTaken ? QStringLiteral("Mixed(http+socks) proxy listening")
                                                  : QStringLiteral("RESTful API listening")));
    // Without exitOnListenError a failed listener does not end the process.
    EXPECT_EQ(env.process().state(), QProcess::Running);
  }
}

TEST(StandinStartup, ListenErrorSwitches) {
  struct Case {
    const char *name;
    OrderedJson scenario;
    QString expectedLine;
    // Whether the line must match kConflict and name a bind failure. The "too many open files"
    // case is a listen error too, but must not be read as a port conflict.
    bool conflict;
  };
  const std::vector<Case> cases{
      {"forced mixed conflict", {{"portConflict", "mixed"}}, QStringLiteral("Start Mixed(http+socks) server error:"), true},
      {"forced controller conflict",
       {{"portConflict", "controller"}},
       QStringLiteral("External controller listen error:"),
       true},
      {"other listen error",
       {{"listenError", "listen tcp 127.0.0.1:1: socket: too many open files"}},
       QStringLiteral("External controller listen error: listen tcp 127.0.0.1:1: socket: too many open files"),
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MihomoStandinEnv env;
    // This assignment replaces the whole scenario, so the exit switches have to be added after it.
    env.scenario() = c.scenario;
    env.scenario()["exitOnListenError"] = true;
    env.scenario()["listenErrorExitCode"] = 3;
    env.start();
    ASSERT_TRUE(env.waitForExit());
    // 3 can only come from the switch above, so it tells this exit from the code 1 of a refused
    // document.
    EXPECT_EQ(env.process().exitCode(), 3);
    const QString line = lineWith(env.output(), c.expectedLine);
    ASSERT_FALSE(line.isEmpty()) << env.output().toStdString();
    EXPECT_EQ(kConflict.match(line).hasMatch(), c.conflict);
    EXPECT_EQ(line.contains(QStringLiteral("bind:")), c.conflict);
    // Holds for the mixed conflict as well: the core ends before either listener is announced.
    EXPECT_FALSE(env.output().contains(QStringLiteral("listening at:")));
  }
}

TEST(StandinStartup, TunErrorLineOnlyWhenTunIsEnabled) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "tun on" : "tun off");
    MihomoStandinEnv env;
    env.config()["tun"] = {{"enable", enabled}, {"device", "Zarv"}, {"auto-route", true}};
    // The error text is set in both passes, so the "enable" value alone decides whether the line
    // appears.
    env.scenario() = {{"tunError", "configure tun interface: operation not permitted"}};
    ASSERT_TRUE(env.startAndWaitReady());
    ASSERT_TRUE(env.waitForOutput(QStringLiteral("Initial configuration complete")));
    const QString line = lineWith(env.output(), QStringLiteral("Start TUN listening error:"));
    // lineWith gives an empty string when the line is missing, which is what the pass with tun off
    // expects.
    EXPECT_EQ(!line.isEmpty(), enabled);
    if (enabled) {
      EXPECT_TRUE(line.contains(QStringLiteral("level=error")));
      EXPECT_TRUE(line.contains(QStringLiteral("operation not permitted")));
    }
  }
}

TEST(StandinStartup, NeverReadyPrintsNoReadinessAndNeverAnswersVersion) {
  MihomoStandinEnv env;
  env.scenario() = {{"neverReady", true}};
  env.start();
  ASSERT_TRUE(env.waitForOutput(QStringLiteral("Initial configuration complete")));
  EXPECT_FALSE(env.output().contains(QStringLiteral("listening at:")));
  // Status 0 means that no HTTP answer came. The 200 for /configs below shows that the silence is
  // limited to /version and that the port is open.
  EXPECT_EQ(env.request("GET", "/version", {}, true, 700).status, 0);
  EXPECT_EQ(env.request("GET", "/configs").status, 200); // the controller itself listens
}

TEST(StandinStartup, ExitSwitches) {
  {
    SCOPED_TRACE("exit at start without output");
    MihomoStandinEnv env;
    env.scenario() = {{"exitAfterMs", 0}, {"exitCode", 7}};
    // Waiting for readiness would fail here, since the process is meant to end before it prints
    // anything.
    env.start();
    ASSERT_TRUE(env.waitForExit());
    EXPECT_EQ(env.process().exitCode(), 7);
    EXPECT_TRUE(env.output().isEmpty());
  }
  {
    SCOPED_TRACE("exit after a delay");
    MihomoStandinEnv env;
    // The delay must leave time for readiness to be seen first; with a much shorter one the core
    // could be gone before startAndWaitReady succeeds.
    env.scenario() = {{"exitAfterMs", 400}, {"exitCode", 9}, {"exitMessage", "level=fatal msg=\"gone\""}};
    ASSERT_TRUE(env.startAndWaitReady());
    ASSERT_TRUE(env.waitForExit());
    // QProcess gives a meaningful exit code only after a normal exit, so the status is checked
    // first.
    EXPECT_EQ(env.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(env.process().exitCode(), 9);
    EXPECT_TRUE(env.output().contains(QStringLiteral("level=fatal msg=\"gone\"")));
  }
  {
    SCOPED_TRACE("exit when a given proxy appears");
    MihomoStandinEnv env;
    env.config()["proxies"] = {{{"name", "ok"}, {"type", "ss"}, {"server", "10.0.0.1"}, {"port", 1}},
                               {{"name", "bad"}, {"type", "ss"}, {"server", "10.0.0.66"}, {"port", 1}}};
    // The switch matches the server address, while the fatal line is expected to give the proxy's
    // name, "bad".
    env.scenario() = {{"exitWhenProxy", OrderedJson::array({"10.0.0.66"})}, {"exitWhenProxyCode", 4}};
    env.start();
    ASSERT_TRUE(env.waitForExit());
    EXPECT_EQ(env.process().exitCode(), 4);
    EXPECT_TRUE(lineWith(env.output(), QStringLiteral("level=fatal")).contains(QStringLiteral("bad")));
    EXPECT_FALSE(env.output().contains(QStringLiteral("listening at:")));
  }
}

TEST(StandinStartup, DocumentTheRealCoreWouldRefuseIsFatal) {
  // The first document is valid YAML but not JSON. The second is well-formed JSON whose group
  // names a member that no proxy defines, so it fails on its content.
  const std::vector<std::pair<const char *, QByteArray>> cases{
      {"not JSON", "mixed-port: 7890\n"},
      {"unknown group member",
       R"({"proxies":[],"proxy-groups":[{"name":"Proxy","type":"select","proxies":["missing"]}]})"},
  };
  for (const auto &[name, document] : cases) {
    SCOPED_TRACE(name);
    MihomoStandinEnv env;
    env.setConfigText(document);
    env.start();
    ASSERT_TRUE(env.waitForExit());
    EXPECT_EQ(env.process().exitCode(), 1);
    EXPECT_TRUE(env.output().contains(QStringLiteral("level=fatal msg=\"Parse config error:")));
  }
}

TEST(StandinStartup, CommandLineWorkingDirectoryAndStdinAreAsTheRuntimeUsesThem) {
  MihomoStandinEnv env;
  const QString record = env.dataDir() + QStringLiteral("/../record.jsonl");
  env.scenario() = {{"recordFile", record.toStdString()}};
  ASSERT_TRUE(env.startAndWaitReady());
  // Standard input stays an open pipe that is never written: the stand-in
  // must not wait on it.
  EXPECT_EQ(env.request("GET", "/version").status, 200);
  QFile file(record);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Only the first record is read; it describes the launch.
  const OrderedJson line = OrderedJson::parse(file.readLine().toStdString());
  // argv[0] is the program, so the directory option and its value are at 1 and 2, and the
  // configuration path is at 4.
  EXPECT_EQ(line["argv"][1], "-d");
  EXPECT_EQ(line["argv"][2], env.dataDir().toStdString());
  EXPECT_EQ(line["argv"][4], env.configPath().toStdString());
  EXPECT_EQ(line["pid"], env.pid());
  EXPECT_EQ(QString::fromStdString(line["cwd"].get<std::string>()), env.dataDir());
}

TEST(StandinStartup, SigtermEndsItPromptly) {
  MihomoStandinEnv env;
  ASSERT_TRUE(env.startAndWaitReady());
  ::kill(static_cast<pid_t>(env.pid()), SIGTERM);
  ASSERT_TRUE(env.process().waitForFinished(zarv::test::kEventWaitMs));
  // An uncaught SIGTERM would be reported as CrashExit. A normal exit with code 0 shows that the
  // core handled the signal and ended by itself.
  EXPECT_EQ(env.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(env.process().exitCode(), 0);
}

TEST(StandinStartup, IgnoreSigtermScenarioNeedsSigkill) {
  MihomoStandinEnv env;
  env.scenario() = {{"ignoreSigterm", true}};
  ASSERT_TRUE(env.startAndWaitReady());
  ::kill(static_cast<pid_t>(env.pid()), SIGTERM);
  // False is the wanted result here, so this always costs the full second when the test passes.
  EXPECT_FALSE(env.process().waitForFinished(1000));
  // Shows that the core still serves requests after the signal and is not just slow to end.
  EXPECT_EQ(env.request("GET", "/version").status, 200);
  ::kill(static_cast<pid_t>(env.pid()), SIGKILL);
  ASSERT_TRUE(env.process().waitForFinished(zarv::test::kEventWaitMs));
  // SIGKILL cannot be caught or ignored, and Qt reports death by a signal as a crash.
  EXPECT_EQ(env.process().exitStatus(), QProcess::CrashExit);
}

TEST(StandinStartup, StreamLimitAndExtraLinesFollowReadiness) {
  MihomoStandinEnv env;
  env.scenario() = {{"lines", {"level=warning msg=\"custom line\""}},
                    {"streamLimitLines", {{"count", 8}, {"intervalMs", 10}}}};
  ASSERT_TRUE(env.startAndWaitReady());
  // The hosts count from 0, so host-7 belongs to the last of the eight lines and the exact count
  // below can be taken at once.
  ASSERT_TRUE(env.waitForOutput(QStringLiteral("host-7.example.com")));
  const QString output = env.output();
  EXPECT_EQ(output.count(QStringLiteral("too many open streams")), 8);
  EXPECT_TRUE(output.contains(QStringLiteral("level=warning msg=\"custom line\"")));
  // indexOf finds the first of each, so even the earliest stream line must come after the
  // controller line.
  EXPECT_GT(output.indexOf(QStringLiteral("too many open streams")), output.indexOf(QStringLiteral("RESTful API")));
}

namespace {

// Set in a copy of this test program that starts a core and then ends as
// the variable says.
constexpr const char *kHolderVariable = "ZARV_STANDIN_HOLDER_ENDS";

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool processEnded(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) {
    return true;
  }
  const QByteArray fields = stat.readAll();
  // The process name stands in parentheses and may itself hold spaces or a ")", so the last one is
  // searched for. In "12 (a b) Z 1" the state letter is two places after it. Without any ")", as
  // when the process vanishes before the read, it counts as ended.
  const qsizetype close = fields.lastIndexOf(')');
  return close < 0 || fields.mid(close + 2, 1) == "Z";
}

} // namespace

// A test program that crashes or is killed while a stand-in core it started
// runs takes the core with it: nothing is left running with parent 1.
TEST(StandinStartup, ACoreEndsWithTheTestProgramThatStartedItHoweverThatEnds) {
  // The test starts its own program again with this variable set. The copy must stay inside this
  // branch, or it would start further copies; abort() and the endless loop see to that.
  const QByteArray ending = qgetenv(kHolderVariable);
  if (!ending.isEmpty()) {
    // The copy: start the core as any test does, say which it is, and end.
    MihomoStandinEnv env;
    ASSERT_TRUE(env.startAndWaitReady(zarv::test::kEventWaitMs));
    std::printf("core %lld\n", static_cast<long long>(env.pid()));
    // Standard output is buffered when it goes to a pipe, and neither abort() nor a kill flushes
    // it, so the parent would never learn the pid.
    std::fflush(stdout);
    if (ending == "crash") {
      // Keeps the intended crash from writing a core file.
      const rlimit noCoreFile{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCoreFile);
      std::abort();
    }
    for (;;) {
      // Waits with the event loop running, so that Qt objects such as the core's QProcess are
      // still served.
      QTest::qWait(1000); // until killed
    }
  }

  struct Case {
    const char *name;
    QByteArray ending;
  };
  for (const Case &c : {Case{"killed", "kill"}, Case{"crashed", "crash"}}) {
    SCOPED_TRACE(c.name);
    QProcess holder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kHolderVariable), QString::fromLatin1(c.ending));
    holder.setProcessEnvironment(environment);
    holder.setProcessChannelMode(QProcess::MergedChannels);
    holder.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=StandinStartup.ACoreEndsWithTheTestProgramThatStartedItHoweverThatEnds")});
    QByteArray output;
    qint64 core = 0;
    // The closing newline is required so that a number cut off between two reads is not taken:
    // "core 12" does not match until the rest of "core 1234" and its line end are there.
    const QRegularExpression coreLine(QStringLiteral("(?:^|\n)core (\\d+)\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          // readAll gives only what is new, so the text is gathered over the polls. A copy that
          // ended without the line also stops the wait, and the check after it then shows its
          // output.
          output += holder.readAll();
          const QRegularExpressionMatch match = coreLine.match(QString::fromLatin1(output));
          core = match.hasMatch() ? match.captured(1).toLongLong() : 0;
          return core > 0 || holder.state() == QProcess::NotRunning;
        },
        zarv::test::kEventWaitMs));
    ASSERT_GT(core, 0) << output.toStdString();
    if (c.ending == "kill") {
      // The copy gets no chance to run destructors, so the core cannot be stopped by the
      // environment's own cleanup.
      holder.kill();
    }
    // A crash can end it before its line is read: waitForFinished answers
    // false for a program that has already ended.
    ASSERT_TRUE(holder.state() == QProcess::NotRunning || holder.waitForFinished(zarv::test::kEventWaitMs));
    // True of both endings, since abort() also ends the program by a signal.
    EXPECT_EQ(holder.exitStatus(), QProcess::CrashExit);
    // The core is not a child of this process and cannot be waited for, so its state is polled
    // until it is gone or a zombie.
    const bool ended = QTest::qWaitFor([core] { return processEnded(core); }, zarv::test::kEventWaitMs);
    // A core that did survive is killed here, so that a failed run leaves none behind.
    if (!ended) {
      ::kill(static_cast<pid_t>(core), SIGKILL);
    }
    EXPECT_TRUE(ended) << "the core " << core << " outlived its test program";
  }
}
