#include "base/async/async.h"
#include "platform/linux/process_runner.h"

#include <gtest/gtest.h>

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
