#include "base/async/async.h"
#include "platform/linux/process_runner.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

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
