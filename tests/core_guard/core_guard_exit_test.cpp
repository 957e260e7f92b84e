// Exit statuses of the guard, run as a real process.
#include "core_guard_fixture.h"
#include "spawned_process.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace zarv::test {
namespace {

using CoreGuardExitTest = CoreGuardFixture;

bool exists(const std::string &path) { return QFileInfo::exists(QString::fromStdString(path)); }

TEST_F(CoreGuardExitTest, NoProgramExits64WithoutOutput) {
  SpawnedProcess guard({.args = {guardPath()}}, freshDirectory());
  ASSERT_TRUE(guard.started());
  EXPECT_EQ(guard.waitForExit(kTimeout), "exit 64");
  EXPECT_EQ(guard.standardOutput(), "");
  EXPECT_EQ(guard.standardError(), "");
}

// The guard reports how its child ended and adds no output of its own.
TEST_F(CoreGuardExitTest, ReportsHowTheChildEnded) {
  const std::string coreDir = freshDirectory();
  struct Case {
    std::vector<std::string> child;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{childPath(), "exit", "0"}, "exit 0"},
      {{childPath(), "exit", "3"}, "exit 3"},
      {{childPath(), "exit", "255"}, "exit 255"},
      {{childPath(), "segv"}, "exit 139"},
      // May dump core: the core-dump flag must not change the number.
      {{childPath(), "segv-core", coreDir}, "exit 139"},
      {{"/bin/sh", "-c", "kill -TERM $$"}, "exit 143"},
      {{"/bin/sh", "-c", "kill -KILL $$"}, "exit 137"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.child.back());
    std::vector<std::string> args = {guardPath()};
    args.insert(args.end(), c.child.begin(), c.child.end());
    SpawnedProcess guard({.args = args}, freshDirectory());
    ASSERT_TRUE(guard.started());
    EXPECT_EQ(guard.waitForExit(kTimeout), c.expected);
    EXPECT_EQ(guard.standardOutput(), "");
    EXPECT_EQ(guard.standardError(), "");
  }
}

TEST_F(CoreGuardExitTest, ProgramThatCannotBeExecutedExits127WithMessage) {
  const std::string dir = freshDirectory();
  // A bare name is a path relative to the working directory, never looked up
  // in PATH, even where PATH would find it.
  const std::vector<std::string> programs = {dir + "/no-such-core", "guard_child"};
  for (const auto &program : programs) {
    SCOPED_TRACE(program);
    SpawnedProcess guard({.args = {guardPath(), program, "-d", dir},
                          .environment = std::vector<std::string>{"PATH=" + testsDirectory() + ":/usr/bin:/bin"},
                          .workingDirectory = dir},
                         freshDirectory());
    ASSERT_TRUE(guard.started());
    EXPECT_EQ(guard.waitForExit(kTimeout), "exit 127");
    EXPECT_EQ(guard.standardError(), "Cannot start Zarv core: No such file or directory\n");
    EXPECT_EQ(guard.standardOutput(), "");
  }
}

// Conditions a test cannot create directly are set up by the launcher
// stand-in, which passes the guard's status on as its own. The guard's child
// would leave a marker file.
class CoreGuardLaunchedExitTest : public CoreGuardFixture {
protected:
  struct Outcome {
    std::optional<std::string> status;
    bool childRan = false;
    std::string output;
    std::string unsupportedReason;
  };

  Outcome launch(const std::string &launcherOption) {
    const std::string dir = freshDirectory();
    ::chmod(dir.c_str(), 0777); // the child may run as nobody
    const std::string marker = dir + "/child-ran";
    SpawnedProcess launcher({.args = {launcherPath(), launcherOption, "--", guardPath(), "/bin/sh", "-c",
                                      "echo ran > \"$0\"", marker}},
                            freshDirectory());
    Outcome outcome;
    if (!launcher.started()) {
      return outcome;
    }
    outcome.status = launcher.waitForExit(kTimeout);
    outcome.childRan = exists(marker);
    outcome.output = launcher.standardOutput() + launcher.standardError();
    if (outcome.status == "exit 125") {
      outcome.unsupportedReason = outcome.output;
    }
    return outcome;
  }
};

TEST_F(CoreGuardLaunchedExitTest, NoParentAtStartExits70) {
  // Parent id 0: PID 1 of a new PID namespace, whose parent lies outside it.
  // Parent id 1: a child of that namespace's init.
  for (const std::string option : {"--new-pid-namespace", "--under-namespace-init"}) {
    SCOPED_TRACE(option);
    const Outcome outcome = launch(option);
    if (!outcome.unsupportedReason.empty()) {
      GTEST_SKIP() << outcome.unsupportedReason;
    }
    EXPECT_EQ(outcome.status, "exit 70");
    EXPECT_FALSE(outcome.childRan);
    EXPECT_EQ(outcome.output, "");
  }
}

TEST_F(CoreGuardLaunchedExitTest, ForkFailureExits71) {
  // With a process limit of 0 the guard cannot fork. Run as root, the
  // launcher starts it as nobody (whom the limit binds), through a file it
  // opened before: the build may lie in root's home, closed to nobody.
  const Outcome outcome = launch("--nproc-zero");
  if (!outcome.unsupportedReason.empty()) {
    GTEST_SKIP() << outcome.unsupportedReason;
  }
  EXPECT_EQ(outcome.status, "exit 71");
  EXPECT_FALSE(outcome.childRan);
  EXPECT_EQ(outcome.output, "");
}

TEST_F(CoreGuardLaunchedExitTest, WaitFailureExits71) {
  // With SIGCHLD ignored the kernel reaps the ended child itself, so the
  // guard's next wait fails with ECHILD.
  const Outcome outcome = launch("--ignore-sigchld");
  EXPECT_EQ(outcome.status, "exit 71");
  EXPECT_TRUE(outcome.childRan);
  EXPECT_EQ(outcome.output, "");
}

} // namespace
} // namespace zarv::test
