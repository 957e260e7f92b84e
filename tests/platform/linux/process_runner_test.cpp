#include "base/async/async.h"
#include "platform/linux/process_runner.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace zarv;
using namespace std::chrono_literals;

TEST(SystemProcessRunner, CapturesOutputStatusAndInputWithoutAShell) {
  auto &runner = SystemProcessRunner::instance();
  ProcessOptions withInput;
  withInput.standardInput = "from stdin";
  const auto echo = waitForTask(runner.run(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("cat; echo err >&2; exit 3")}, withInput));
  EXPECT_TRUE(echo.started);
  EXPECT_EQ(echo.exitCode, 3);
  EXPECT_FALSE(echo.succeeded());
  EXPECT_EQ(echo.standardOutput, QByteArray("from stdin"));
  EXPECT_EQ(echo.standardError, QByteArray("err\n"));

  // Arguments reach the program as they are: no shell splits or expands them.
  const auto literal = waitForTask(runner.run(QStringLiteral("/bin/echo"), {QStringLiteral("$HOME; rm -rf x")}));
  EXPECT_TRUE(literal.succeeded());
  EXPECT_EQ(literal.standardOutput, QByteArray("$HOME; rm -rf x\n"));
}

// Far more than a pipe holds (64 KiB), on both outputs at once, and as
// much input: nothing is lost or cut, and the run does not stall on a full
// pipe.
TEST(SystemProcessRunner, KeepsOutputsLargerThanAPipeWhole) {
  QByteArray expected;
  for (int i = 1; i <= 60000; ++i) {
    expected += QByteArray::number(i) + '\n';
  }
  ASSERT_GT(expected.size(), 300 * 1024);
  ProcessOptions options;
  options.standardInput = expected;
  const auto result = waitForTask(SystemProcessRunner::instance().run(
      QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("seq 1 60000 >&2 & cat; wait")}, options));
  EXPECT_TRUE(result.succeeded()) << result.errorText.toStdString();
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.standardOutput.size(), expected.size());
  EXPECT_TRUE(result.standardOutput == expected);
  EXPECT_EQ(result.standardError.size(), expected.size());
  EXPECT_TRUE(result.standardError == expected);
}

TEST(SystemProcessRunner, ReportsMissingProgramsTimeoutsAndSignals) {
  auto &runner = SystemProcessRunner::instance();
  const auto missing = waitForTask(runner.run(QStringLiteral("/nonexistent/zarv-tool"), {}));
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.errorText.isEmpty());

  ProcessOptions quick;
  quick.timeout = 200ms;
  const auto slow = waitForTask(runner.run(QStringLiteral("/bin/sleep"), {QStringLiteral("10")}, quick));
  EXPECT_TRUE(slow.started);
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.succeeded());

  const auto killed = waitForTask(runner.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}));
  EXPECT_TRUE(killed.crashed);
}

// Letting go of a running program never waits for it: it is asked to end,
// killed after the grace period when it does not, and reaped from the event
// loop, so that it leaves no zombie behind.
TEST(OwnedProcess, LettingGoEndsTheProgramWithoutWaitingForIt) {
  const struct {
    const char *what;
    const char *script;
  } cases[] = {
      {"ends when asked", "echo ready; exec sleep 30"},
      {"ignores the request and is killed", "trap '' TERM; echo ready; exec sleep 30"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<QProcess> process = ownedProcess(200ms);
    process->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.script)});
    ASSERT_TRUE(process->waitForStarted(test::kEventWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->canReadLine(); }, test::kEventWaitMs));
    const qint64 pid = process->processId();
    const QPointer<QProcess> watch(process.get());

    process.reset();
    EXPECT_FALSE(watch.isNull());
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the release waited for the program to end";

    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, test::kEventWaitMs)) << "not deleted after it ended";
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid))) << "ended but not reaped";
  }
}

TEST(OwnedProcess, AProgramThatNeverStartedIsDeletedAtOnce) {
  std::shared_ptr<QProcess> process = ownedProcess();
  process->start(QStringLiteral("/nonexistent/zarv-tool"), {});
  process->waitForStarted(5000);
  const QPointer<QProcess> watch(process.get());
  process.reset();
  EXPECT_TRUE(watch.isNull());
}

namespace {

// Where programs are started, and a start slow enough for the thread that
// makes it to miss turns of its event loop: a fork of a large program on a
// busy machine. It is held until the awaiting thread's loop has turned ten
// times since it began, however fast or loaded the machine; were the caller
// waiting for the start in place of its loop, it would never turn, and the
// start goes on after the event limit.
constexpr int kTurnsPerStart = 10;
std::atomic<QThread *> startingThread{nullptr};
std::atomic<int> startsSeen{0};
std::mutex turnLock;
std::condition_variable turned;
int loopTurns = 0;
void noteLoopTurn() {
  {
    const std::lock_guard<std::mutex> held(turnLock);
    ++loopTurns;
  }
  turned.notify_all();
}
void slowStart() {
  startingThread.store(QThread::currentThread());
  ++startsSeen;
  std::unique_lock<std::mutex> held(turnLock);
  const int from = loopTurns;
  turned.wait_for(held, std::chrono::milliseconds(test::kEventWaitMs),
                  [from] { return loopTurns >= from + kTurnsPerStart; });
}

struct SlowStarts {
  SlowStarts() {
    startingThread.store(nullptr);
    startsSeen.store(0);
    setProcessStartObserver(&slowStart);
  }
  ~SlowStarts() { setProcessStartObserver(nullptr); }
};

// Runs `task` and counts the turns of this thread's event loop meanwhile.
template <typename T> std::pair<T, int> awaitCountingTurns(QCoro::Task<T> task) {
  int turns = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&turns] {
    ++turns;
    noteLoopTurn();
  });
  tick.start();
  T value = waitForTask(std::move(task));
  return {std::move(value), turns};
}

} // namespace

// A program's start never holds the thread that awaits it: the runner and a
// program started for its owner are both forked on the process thread, and
// the awaiting thread's loop keeps turning through a slow start.
TEST(ProcessStart, ProgramsStartOnTheProcessThreadWhileTheCallerKeepsTurning) {
  SlowStarts slow;
  ProcessOptions withInput;
  withInput.standardInput = "through";
  const auto [result, turns] = awaitCountingTurns(
      SystemProcessRunner::instance().run(QStringLiteral("/bin/cat"), {}, withInput));
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.standardOutput, QByteArray("through"));
  EXPECT_EQ(startsSeen.load(), 1);
  EXPECT_EQ(startingThread.load(), processStartThread());
  EXPECT_NE(startingThread.load(), QThread::currentThread());
  EXPECT_GE(turns, kTurnsPerStart) << "the caller waited for the start";

  // A program of its owner: started there, handed back to read its output
  // through its signals on the calling thread.
  auto process = std::make_unique<QProcess>();
  process->setProgram(QStringLiteral("/bin/sh"));
  process->setArguments({QStringLiteral("-c"), QStringLiteral("read line; echo \"got $line\"")});
  QByteArray output;
  QThread *readOn = nullptr;
  QObject::connect(process.get(), &QProcess::readyReadStandardOutput, process.get(), [&] {
    readOn = QThread::currentThread();
    output += process->readAllStandardOutput();
  });
  const auto [started, startTurns] = awaitCountingTurns(startOffThread(process.get()));
  EXPECT_TRUE(started);
  EXPECT_EQ(startsSeen.load(), 2);
  EXPECT_EQ(startingThread.load(), processStartThread());
  EXPECT_GE(startTurns, kTurnsPerStart) << "the caller waited for the start";
  EXPECT_EQ(process->thread(), QThread::currentThread());
  process->write("one\n");
  ASSERT_TRUE(process->waitForFinished(test::kEventWaitMs));
  EXPECT_TRUE(QTest::qWaitFor([&] { return output == "got one\n"; }, test::kEventWaitMs)) << output.constData();
  EXPECT_EQ(readOn, QThread::currentThread());
}

// A program that cannot be started fails at once, not at its time limit, on
// either way of starting it.
TEST(ProcessStart, AProgramThatCannotStartFailsAtOnce) {
  ProcessOptions patient;
  patient.timeout = std::chrono::minutes(5);
  QElapsedTimer clock;
  clock.start();
  const auto missing = waitForTask(SystemProcessRunner::instance().run(QStringLiteral("/nonexistent/zarv-tool"), {}, patient));
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.errorText.isEmpty());

  QProcess process;
  process.setProgram(QStringLiteral("/nonexistent/zarv-tool"));
  EXPECT_FALSE(waitForTask(startOffThread(&process)));
  EXPECT_EQ(process.thread(), QThread::currentThread());
  EXPECT_EQ(process.error(), QProcess::FailedToStart);
  EXPECT_LT(clock.elapsed(), 60000) << "waited for the time limit";
}

// Many programs at once, each with its own input and output, as a ping
// batch runs them.
TEST(ProcessStart, ManyRunsAtOnceKeepTheirOwnInputAndOutput) {
  std::vector<QCoro::Task<ProcessResult>> runs;
  for (int i = 0; i < 24; ++i) {
    ProcessOptions options;
    options.standardInput = QByteArray::number(i);
    runs.push_back(SystemProcessRunner::instance().run(QStringLiteral("/bin/cat"), {}, options));
  }
  for (int i = 0; i < 24; ++i) {
    const ProcessResult result = waitForTask(std::move(runs[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.standardOutput, QByteArray::number(i));
  }
}

namespace {

// The pipe descriptors a program's /proc listing ("N -> pipe:[inode]") shows
// at its standard input, output and error.
QStringList standardPipesOf(const QString &listing) {
  QStringList pipes;
  static const QRegularExpression line(QStringLiteral(R"(\s([012]) -> (pipe:\[\d+\]))"));
  for (auto it = line.globalMatch(listing); it.hasNext();) {
    pipes << it.next().captured(2);
  }
  return pipes;
}

// The state letter of a process in /proc, or empty once it is gone (reaped).
QString spawnedProcessState(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) {
    return {};
  }
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 ? QStringLiteral("?") : QString::fromLatin1(text.mid(close + 2, 1));
}

} // namespace

// A program gets its three standard descriptors and nothing else of the
// application's: neither a file a library opened without close-on-exec, nor
// (for a program the application forks meanwhile) the pipes of a program the
// runner is running. A leaked pipe end keeps the other program from ever
// seeing the end of its input.
TEST(SystemProcessRunner, AProgramInheritsNoOtherDescriptorOfTheApplication) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString marker = dir.filePath(QStringLiteral("opened-without-cloexec"));
  const int leaky = ::open(QFile::encodeName(marker).constData(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaky, 0);
  const auto closeLeaky = qScopeGuard([leaky] { ::close(leaky); });

  const auto listed = waitForTask(SystemProcessRunner::instance().run(
      QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")}));
  ASSERT_TRUE(listed.succeeded()) << listed.errorText.toStdString();
  EXPECT_EQ(standardPipesOf(QString::fromUtf8(listed.standardOutput)).size(), 3) << listed.standardOutput.constData();
  EXPECT_FALSE(listed.standardOutput.contains(QFile::encodeName(marker))) << listed.standardOutput.constData();

  // A run still going, and a program forked while it runs. (The pid is
  // written from a subshell: the shell's own descriptors stay its pipes.)
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  ProcessOptions patient;
  patient.timeout = std::chrono::minutes(5);
  struct Held {
    bool ended = false;
    ProcessResult result;
  };
  auto held = std::make_shared<Held>();
  const QStringList script{QStringLiteral("-c"),
                           QStringLiteral("(echo $$ >\"$1.part\" && mv \"$1.part\" \"$1\"); exec sleep 300"),
                           QStringLiteral("sh"), pidFile};
  runDetached(
      [](QString program, QStringList arguments, ProcessOptions options, std::shared_ptr<Held> held) -> QCoro::Task<void> {
        held->result = co_await SystemProcessRunner::instance().run(program, arguments, options);
        held->ended = true;
      }(QStringLiteral("/bin/sh"), script, patient, held),
      QStringLiteral("held run"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(pidFile); }, test::kEventWaitMs));
  QFile pidText(pidFile);
  ASSERT_TRUE(pidText.open(QIODevice::ReadOnly));
  const pid_t heldPid = static_cast<pid_t>(pidText.readAll().trimmed().toLongLong());
  ASSERT_GT(heldPid, 0);
  const auto endHeld = qScopeGuard([&] {
    ::kill(heldPid, SIGKILL);
    (void)QTest::qWaitFor([&] { return held->ended; }, test::kEventWaitMs);
  });
  QStringList heldPipes;
  for (int fd = 0; fd <= 2; ++fd) {
    char target[128] = {};
    const QByteArray link = QByteArrayLiteral("/proc/") + QByteArray::number(heldPid) + "/fd/" + QByteArray::number(fd);
    if (::readlink(link.constData(), target, sizeof target - 1) > 0) {
      heldPipes << QString::fromLatin1(target);
    }
  }
  ASSERT_EQ(heldPipes.filter(QStringLiteral("pipe:[")).size(), 3) << heldPipes.join(QLatin1Char(' ')).toStdString();

  QProcess forked;
  forked.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")});
  ASSERT_TRUE(forked.waitForFinished(test::kEventWaitMs));
  const QString forkedListing = QString::fromUtf8(forked.readAllStandardOutput());
  for (const QString &pipe : heldPipes) {
    EXPECT_FALSE(forkedListing.contains(pipe)) << pipe.toStdString() << " reached a forked program:\n"
                                               << forkedListing.toStdString();
  }
}

// A program that fills both its outputs (each far more than a pipe holds)
// before it reads any of its input, which is as large: the input is written
// as the program takes it while the outputs are read, so neither side waits
// for the other.
TEST(SystemProcessRunner, FeedsItsInputWhileBothOutputsFillFirst) {
  QByteArray lines;
  for (int i = 1; i <= 200000; ++i) {
    lines += QByteArray::number(i) + '\n';
  }
  ASSERT_GT(lines.size(), 1024 * 1024);
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(test::kEventWaitMs);
  options.standardInput = lines;
  const auto result = waitForTask(SystemProcessRunner::instance().run(
      QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("seq 1 200000; seq 1 200000 >&2; cat")}, options));
  EXPECT_TRUE(result.succeeded()) << result.errorText.toStdString();
  EXPECT_TRUE(result.standardOutput == lines + lines) << result.standardOutput.size();
  EXPECT_TRUE(result.standardError == lines) << result.standardError.size();
}

// One killed at its time limit is reaped: no zombie is left of it.
TEST(SystemProcessRunner, AProgramKilledAtItsLimitIsReaped) {
  ProcessResult result;
  // It names itself before it hangs; a machine too busy for that within the
  // limit gets a longer one.
  for (auto limit = 500ms; result.standardOutput.isEmpty() && limit <= 32s; limit *= 2) {
    ProcessOptions options;
    options.timeout = limit;
    result = waitForTask(SystemProcessRunner::instance().run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 300")}, options));
    EXPECT_TRUE(result.timedOut);
  }
  const qint64 pid = result.standardOutput.trimmed().toLongLong();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(QTest::qWaitFor([pid] { return spawnedProcessState(pid).isEmpty(); }, test::kEventWaitMs))
      << "still there in state " << spawnedProcessState(pid).toStdString();
  if (!spawnedProcessState(pid).isEmpty()) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// A program still running when the application object goes away is killed
// and reaped with it (the probe says what it saw once its application
// object was gone).
TEST(SystemProcessRunner, TheApplicationsEndKillsAndReapsAProgramStillRunning) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString pidFile = dir.filePath(QStringLiteral("pid"));
  QProcess probe;
  probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  probe.start(test::buildPath(QStringLiteral("tests/runner_end_probe")), {pidFile});
  ASSERT_TRUE(probe.waitForStarted(test::kEventWaitMs)) << probe.errorString().toStdString();
  const bool finished = probe.waitForFinished(test::kEventWaitMs);
  if (!finished) {
    probe.kill();
    probe.waitForFinished(test::kEventWaitMs);
  }
  const QByteArray said = probe.readAllStandardOutput();
  QFile pidText(pidFile);
  const qint64 pid = pidText.open(QIODevice::ReadOnly) ? pidText.readAll().trimmed().toLongLong() : 0;
  if (pid > 0 && !spawnedProcessState(pid).isEmpty()) {
    ::kill(static_cast<pid_t>(pid), SIGKILL); // never left behind, whatever the test saw
  }
  ASSERT_TRUE(finished);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(said.trimmed(), QByteArray("gone")) << said.constData();
}
