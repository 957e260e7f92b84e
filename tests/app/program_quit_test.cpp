// The program ended from outside while an edit of the node list is being
// written: a quit signal runs the whole shutdown (every queued edit stored,
// the desktop proxy put back, the reason in the log), also when a logout's
// SIGHUP or another SIGTERM follows it; a second Ctrl+C ends a shutdown
// that hangs at once, and an event loop that ends under a running write
// lets the write finish before the process tears down. A worker that still
// reads when the loop has ended is not waited for, and a value set aside as
// the program quits is told at the next start.
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

using namespace zarv;
using namespace zarv::test;

namespace {

QString probeLink(int i) { return QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(i); }

// The probe program (the application's own composition) with a home of
// its own, on the offscreen platform, as a KDE session: its desktop proxy
// is the file kioslaverc.
class ProgramQuit : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const QDir root(m_dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, path] : test::makePrivateHome(m_dir.path())) {
      environment.insert(QString::fromLatin1(variable), path);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_home = root.filePath(QStringLiteral("home"));
    m_probe.setProcessEnvironment(environment);
    // Ended with the test program, should the test's own time limit end it
    // while the probe still runs.
    m_probe.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  }
  void TearDown() override {
    // Never left behind, whatever the test saw.
    if (m_probe.state() != QProcess::NotRunning) {
      m_probe.kill();
      m_probe.waitForFinished(10000);
    }
  }

  void launch(const QStringList &arguments) {
    m_probe.start(buildPath(QStringLiteral("tests/quit_probe")), arguments);
    ASSERT_TRUE(m_probe.waitForStarted(kEventWaitMs)) << m_probe.errorString().toStdString();
  }
  // Launches the probe and waits for the end of its start: its desktop
  // services have started, which it says before anything else. The waits
  // after it are for what the test does, not for the start.
  void start(const QStringList &arguments) {
    ASSERT_NO_FATAL_FAILURE(launch(arguments));
    ASSERT_TRUE(waitForOutput(QStringLiteral("services started"), kProgramStartWaitMs)) << describe();
  }
  // Waits for a line of the probe's output; false when it ended or the time ran out.
  bool waitForOutput(const QString &line, int timeoutMs = kEventWaitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!m_output.contains(line + QLatin1Char('\n')) && clock.elapsed() < timeoutMs) {
      if (m_probe.state() == QProcess::NotRunning) {
        m_output += QString::fromUtf8(m_probe.readAllStandardOutput());
        return m_output.contains(line + QLatin1Char('\n'));
      }
      m_probe.waitForReadyRead(100);
      m_output += QString::fromUtf8(m_probe.readAllStandardOutput());
    }
    return m_output.contains(line + QLatin1Char('\n'));
  }
  bool waitForEnd(int timeoutMs = kEventWaitMs) {
    const bool ended = m_probe.waitForFinished(timeoutMs);
    m_output += QString::fromUtf8(m_probe.readAllStandardOutput());
    return ended;
  }
  void send(int signal) { ASSERT_EQ(::kill(static_cast<pid_t>(m_probe.processId()), signal), 0); }

  QString logText() const {
    QFile file(QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/logs/connection.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  bool waitForLog(const QString &text, int timeoutMs = kEventWaitMs) {
    return QTest::qWaitFor([&] { return logText().contains(text); }, timeoutMs);
  }
  QStringList storedLinks() const {
    BoxStore boxes(QDir(m_home).filePath(QStringLiteral("Documents")));
    NodesCache cache(boxes.openBox(box_names::nodesCache));
    QStringList links;
    for (const OrderedJson &map : cache.readNodes()) {
      links << Node::fromJson(map).link;
    }
    return links;
  }
  QString kdeProxySettings() const {
    QFile file(QDir(m_home).filePath(QStringLiteral(".config/kioslaverc")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  std::string describe() {
    m_output += QString::fromUtf8(m_probe.readAllStandardOutput());
    return (QStringLiteral("output:\n") + m_output + QStringLiteral("\nerrors:\n") +
            QString::fromUtf8(m_probe.readAllStandardError()) + QStringLiteral("\nlog:\n") + logText())
        .toStdString();
  }

  QTemporaryDir m_dir;
  QString m_home;
  QProcess m_probe;
  QString m_output;
};

struct QuitSignalCase {
  int signal;
  const char *name;
};

class ProgramQuitOnSignal : public ProgramQuit, public ::testing::WithParamInterface<QuitSignalCase> {};

void PrintTo(const QuitSignalCase &c, std::ostream *os) { *os << c.name; }

} // namespace

// The signal arrives while the first of three queued edits is being
// written: the program runs its shutdown, which waits for all three, puts
// the desktop proxy back and ends normally.
TEST_P(ProgramQuitOnSignal, RunsTheShutdownAndKeepsEveryEdit) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--write-pause"), QStringLiteral("700"), QStringLiteral("--edits"), QStringLiteral("3"),
         QStringLiteral("--proxy")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("proxy on"))) << describe();
  ASSERT_TRUE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  ASSERT_TRUE(waitForOutput(QStringLiteral("write 1"))) << describe();
  send(GetParam().signal);

  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(m_output.contains(QStringLiteral("edit %1 stored\n").arg(i))) << describe();
  }
  EXPECT_EQ(storedLinks(), (QStringList{probeLink(1), probeLink(2), probeLink(3)}));
  EXPECT_FALSE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] [shutdown] %1 received: shutting down").arg(QLatin1String(GetParam().name))))
      << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("[WARNING] [shutdown]"))) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramQuitOnSignal,
                         ::testing::Values(QuitSignalCase{SIGTERM, "SIGTERM"}, QuitSignalCase{SIGINT, "SIGINT"},
                                           QuitSignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<QuitSignalCase> &info) { return info.param.name; });

namespace {

struct SignalPair {
  int first;
  int second;
  const char *name;
};

class ProgramQuitOnTwoSignals : public ProgramQuit, public ::testing::WithParamInterface<SignalPair> {};

void PrintTo(const SignalPair &c, std::ostream *os) { *os << c.name; }

} // namespace

// A logout sends SIGTERM and, right after it, SIGHUP: both arrive before
// the event loop has read the first. A service manager may send SIGTERM
// again while the shutdown runs (two pending at once would be one). The
// shutdown still runs to its end, with every edit stored and the desktop
// proxy put back.
TEST_P(ProgramQuitOnTwoSignals, TheShutdownGoesOnToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--write-pause"), QStringLiteral("1500"), QStringLiteral("--edits"), QStringLiteral("2"),
         QStringLiteral("--proxy")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("proxy on"))) << describe();
  ASSERT_TRUE(waitForOutput(QStringLiteral("write 1"))) << describe();
  send(GetParam().first);
  if (GetParam().first == GetParam().second) {
    ASSERT_TRUE(waitForLog(QStringLiteral("[INFO] [shutdown] SIGTERM received: shutting down"))) << describe();
  }
  send(GetParam().second);

  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();
  EXPECT_EQ(storedLinks(), (QStringList{probeLink(1), probeLink(2)}));
  EXPECT_FALSE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  EXPECT_FALSE(QFile::exists(QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/linux-system-proxy.json"))));
  const QString log = logText();
  // Pending together, the two may be taken in either order.
  EXPECT_EQ(log.count(QStringLiteral(" received: shutting down")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral(" received while shutting down: the shutdown goes on")), 1) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramQuitOnTwoSignals,
                         ::testing::Values(SignalPair{SIGTERM, SIGHUP, "TermThenHup"},
                                           SignalPair{SIGTERM, SIGTERM, "TermThenTerm"}),
                         [](const ::testing::TestParamInfo<SignalPair> &info) { return info.param.name; });

namespace {
class ProgramQuitOnCtrlC : public ProgramQuit, public ::testing::WithParamInterface<SignalPair> {};
} // namespace

// A shutdown held up by a write that takes ten minutes: a Ctrl+C after the
// first signal ends the process at once, by SIGINT, without waiting for
// the write.
TEST_P(ProgramQuitOnCtrlC, EndsTheShutdownAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--write-pause"), QStringLiteral("600000"), QStringLiteral("--edits"), QStringLiteral("1")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("write 1"))) << describe();
  send(GetParam().first);
  ASSERT_TRUE(waitForLog(QStringLiteral("[INFO] [shutdown] %1 received: shutting down")
                             .arg(GetParam().first == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM"))))
      << describe();
  // The shutdown waits for the write.
  EXPECT_FALSE(m_probe.waitForFinished(500));

  send(GetParam().second);
  // Ended long before the write could have.
  ASSERT_TRUE(waitForEnd()) << "waited for the write? " << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::CrashExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), SIGINT) << describe();
  EXPECT_FALSE(m_output.contains(QStringLiteral("edit 1 stored"))) << describe();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramQuitOnCtrlC,
                         ::testing::Values(SignalPair{SIGINT, SIGINT, "IntThenInt"},
                                           SignalPair{SIGTERM, SIGINT, "TermThenInt"}),
                         [](const ::testing::TestParamInfo<SignalPair> &info) { return info.param.name; });

// The event loop ends while a write waits on its worker, on a fresh
// installation (the program's workers made before the database
// connections' registry): the write still ends, and is stored, before the
// process's static objects go.
TEST_F(ProgramQuit, AWriteOnAWorkerWhenTheEventLoopEndsIsFinishedFirst) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--write-pause"), QStringLiteral("1500"), QStringLiteral("--edits"), QStringLiteral("1"),
         QStringLiteral("--end-loop")}));
  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();
  EXPECT_TRUE(m_output.contains(QStringLiteral("write 1\n"))) << describe();
  EXPECT_EQ(storedLinks(), QStringList{probeLink(1)});
}

// The session manager asks the program to save before a logout while the
// first of three edits is being written, with the desktop proxy on: by the
// time the program answers, every edit is stored and the proxy is put
// back, since the logout may then end the process without a shutdown (the
// probe ends itself on the spot).
TEST_F(ProgramQuit, ASessionEndRequestStoresTheEditsAndRestoresTheProxyBeforeItIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--write-pause"), QStringLiteral("700"), QStringLiteral("--edits"), QStringLiteral("3"),
         QStringLiteral("--proxy"), QStringLiteral("--session-end")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("proxy on"))) << describe();
  ASSERT_TRUE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_TRUE(m_output.contains(QStringLiteral("session end answered\n"))) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();

  EXPECT_EQ(storedLinks(), (QStringList{probeLink(1), probeLink(2), probeLink(3)}));
  EXPECT_FALSE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  EXPECT_FALSE(QFile::exists(QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/linux-system-proxy.json"))));
  EXPECT_TRUE(logText().contains(QStringLiteral("[INFO] [shutdown] The desktop session is ending"))) << describe();
}

// A run killed while the desktop proxy was on leaves it pointing at a port
// nothing listens on. The next start puts it back before it opens the
// stores, so a start that fails there (the documents folder is a file:
// nothing can be made in it, not even by root) still repairs it.
TEST_F(ProgramQuit, AProxyLeftBehindIsRestoredAlsoWhenTheNextStartFails) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--edits"), QStringLiteral("0"), QStringLiteral("--proxy")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("proxy on"))) << describe();
  send(SIGKILL);
  ASSERT_TRUE(waitForEnd()) << describe();
  const QString restoreFile = QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/linux-system-proxy.json"));
  ASSERT_TRUE(QFile::exists(restoreFile));
  ASSERT_TRUE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();

  const QString documents = QDir(m_home).filePath(QStringLiteral("Documents"));
  ASSERT_TRUE(QDir(documents).removeRecursively());
  QFile blocker(documents);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  m_output.clear();
  ASSERT_NO_FATAL_FAILURE(launch({QStringLiteral("--edits"), QStringLiteral("0"), QStringLiteral("--proxy")}));
  ASSERT_TRUE(waitForLog(QStringLiteral("[ERROR] [startup]"), kProgramStartWaitMs)) << describe();
  EXPECT_FALSE(m_output.contains(QStringLiteral("services started"))) << describe();
  EXPECT_FALSE(kdeProxySettings().contains(QStringLiteral("ProxyType=1"))) << kdeProxySettings().toStdString();
  EXPECT_FALSE(QFile::exists(restoreFile));
  send(SIGTERM);
  ASSERT_TRUE(waitForEnd()) << describe();
}

// Connected on GNOME, killed, and the exceptions list then reset by hand
// (the state a restore cut short by an older version left too): the next
// start finds the proxy still pointing at the listener, which counts as the
// program's whatever else changed, and puts every key back.
TEST_F(ProgramQuit, AGnomeProxyStillPointingAtTheListenerIsRestoredByTheNextStart) {
  QProcessEnvironment environment = m_probe.processEnvironment();
  environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
  environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
  m_probe.setProcessEnvironment(environment);
  const auto gsettings = [&environment](const QStringList &arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("gsettings"), arguments);
    EXPECT_TRUE(process.waitForFinished(kEventWaitMs));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  };
  const auto desktop = [&gsettings] {
    QStringList values;
    for (const QString &schema : {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("org.gnome.system.proxy.https"),
                                  QStringLiteral("org.gnome.system.proxy.socks")}) {
      values << gsettings({QStringLiteral("get"), schema, QStringLiteral("host")})
             << gsettings({QStringLiteral("get"), schema, QStringLiteral("port")});
    }
    values << gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts")})
           << gsettings({QStringLiteral("get"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")});
    return values;
  };
  const QString defaultIgnoreHosts = QStringLiteral("['localhost', '127.0.0.0/8', '::1']");
  const QStringList before = desktop();
  ASSERT_EQ(before.value(6), defaultIgnoreHosts);
  ASSERT_EQ(before.value(7), QStringLiteral("'none'"));

  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--edits"), QStringLiteral("0"), QStringLiteral("--proxy")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("proxy on"))) << describe();
  ASSERT_EQ(desktop().value(7), QStringLiteral("'manual'"));
  send(SIGKILL);
  ASSERT_TRUE(waitForEnd()) << describe();
  gsettings({QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"),
             defaultIgnoreHosts});

  m_output.clear();
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--edits"), QStringLiteral("0")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("services started"))) << describe();
  EXPECT_EQ(desktop(), before);
  EXPECT_FALSE(QFile::exists(QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/linux-system-proxy.json"))));
  send(SIGTERM);
  ASSERT_TRUE(waitForEnd()) << describe();
}

namespace {
class ProgramQuitInTeardown : public ProgramQuit, public ::testing::WithParamInterface<SignalPair> {};
} // namespace

// A logout's signals that find the quit past its event loop, in the
// teardown of the stores and the window: the teardown goes on to its end and
// the program ends with its normal status, not by the signal.
TEST_P(ProgramQuitInTeardown, EndsWithItsNormalStatus) {
  ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("--edits"), QStringLiteral("1"), QStringLiteral("--teardown-hold")}));
  ASSERT_TRUE(waitForOutput(QStringLiteral("edit 1 stored"))) << describe();
  send(SIGTERM);
  ASSERT_TRUE(waitForOutput(QStringLiteral("teardown"))) << describe();
  send(GetParam().first);
  send(GetParam().second);
  // Both are pending before the teardown reads its line and goes on.
  ASSERT_EQ(m_probe.write("go\n"), 3);
  m_probe.closeWriteChannel();

  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();
  EXPECT_EQ(storedLinks(), QStringList{probeLink(1)});
  EXPECT_TRUE(logText().contains(QStringLiteral("[INFO] [shutdown] SIGTERM received: shutting down"))) << describe();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramQuitInTeardown,
                         ::testing::Values(SignalPair{SIGTERM, SIGHUP, "TermThenHup"},
                                           SignalPair{SIGHUP, SIGTERM, "HupThenTerm"}),
                         [](const ::testing::TestParamInfo<SignalPair> &info) { return info.param.name; });

// A worker that never ends (a read and parse of a large stored value, which
// cannot be stopped in the middle) runs when a logout's SIGTERM comes: the
// shutdown still runs, every edit is stored, and the process ends by itself
// with its normal status instead of waiting for the worker. The log says
// why.
TEST_F(ProgramQuit, AQuitEndsWithoutWaitingForAWorkerThatStillReads) {
  start({QStringLiteral("--edits"), QStringLiteral("1"), QStringLiteral("--hold-worker")});
  ASSERT_TRUE(waitForOutput(QStringLiteral("worker held"))) << describe();
  ASSERT_TRUE(waitForOutput(QStringLiteral("edit 1 stored"))) << describe();
  send(SIGTERM);

  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_EQ(m_probe.exitStatus(), QProcess::NormalExit) << describe();
  EXPECT_EQ(m_probe.exitCode(), 0) << describe();
  EXPECT_EQ(storedLinks(), QStringList{probeLink(1)});
  const QString log = logText();
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] [shutdown] SIGTERM received: shutting down"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("still reading or computing"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("[WARNING] [shutdown]"))) << log.toStdString();
}

// A setting of the wrong type read as the window closes (close to tray) is
// set aside while the program quits, too late for a notice the user could
// read: the next start tells it. Once the user has closed that notice, it is
// not told again.
TEST_F(ProgramQuit, AValueSetAsideAsTheProgramQuitsIsToldAtTheNextStart) {
  {
    BoxStore boxes(QDir(m_home).filePath(QStringLiteral("Documents")));
    boxes.openBox(box_names::settings)->put(QStringLiteral("close_to_tray"), OrderedJson("true"));
    boxes.closeAll();
  }
  start({QStringLiteral("--edits"), QStringLiteral("0"), QStringLiteral("--close-window")});
  ASSERT_TRUE(waitForOutput(QStringLiteral("window closed"))) << describe();
  // Hidden to a tray where there is one: then it is ended as a logout does.
  if (!m_probe.waitForFinished(3000) && m_probe.state() != QProcess::NotRunning) {
    send(SIGTERM);
    ASSERT_TRUE(waitForEnd()) << describe();
  }
  ASSERT_EQ(m_probe.exitCode(), 0) << describe();

  m_output.clear();
  start({QStringLiteral("--edits"), QStringLiteral("0"), QStringLiteral("--report-notice")});
  ASSERT_TRUE(waitForOutput(QStringLiteral("services started"))) << describe();
  QElapsedTimer clock;
  clock.start();
  while (!m_output.contains(QStringLiteral("notice: ")) && clock.elapsed() < kEventWaitMs &&
         m_probe.state() != QProcess::NotRunning) {
    m_probe.waitForReadyRead(100);
    m_output += QString::fromUtf8(m_probe.readAllStandardOutput());
  }
  const qsizetype at = m_output.indexOf(QStringLiteral("notice: "));
  ASSERT_GE(at, 0) << describe();
  const QString notice = m_output.mid(at, m_output.indexOf(QLatin1Char('\n'), at) - at);
  EXPECT_TRUE(notice.contains(QStringLiteral("The setting “Close to tray”"))) << notice.toStdString();
  EXPECT_TRUE(notice.contains(QStringLiteral("close_to_tray.unreadable-"))) << notice.toStdString();
  send(SIGTERM);
  ASSERT_TRUE(waitForEnd()) << describe();
  EXPECT_FALSE(QFile::exists(QDir(m_home).filePath(QStringLiteral(".local/share/zarv-desktop/set-aside-untold.json"))))
      << "told and closed: not told again";
}
