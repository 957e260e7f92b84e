#include "base/async/async.h"
#include "platform/linux/process_runner.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <utility>
#include <vector>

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
    ASSERT_TRUE(process->waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return process->canReadLine(); }, 5000));
    const qint64 pid = process->processId();
    const QPointer<QProcess> watch(process.get());

    process.reset();
    EXPECT_FALSE(watch.isNull());
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the release waited for the program to end";

    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 10000)) << "not deleted after it ended";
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
// busy machine.
std::atomic<QThread *> startingThread{nullptr};
std::atomic<int> startsSeen{0};
void slowStart() {
  startingThread.store(QThread::currentThread());
  ++startsSeen;
  QThread::msleep(300);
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
  QObject::connect(&tick, &QTimer::timeout, [&turns] { ++turns; });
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
  EXPECT_GE(turns, 10) << "the caller waited for the start";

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
  EXPECT_GE(startTurns, 10) << "the caller waited for the start";
  EXPECT_EQ(process->thread(), QThread::currentThread());
  process->write("one\n");
  ASSERT_TRUE(process->waitForFinished(5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return output == "got one\n"; }, 2000)) << output.constData();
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
