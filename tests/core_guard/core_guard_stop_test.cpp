// Stopping the child: stop signals sent to the guard, the one-second grace
// before SIGKILL, and the death of the process that started the guard.
#include "core_guard_fixture.h"
#include "spawned_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace zarv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A stopped child must have had at least the grace period; sleeps only ever
// run long, so this lower bound holds on a loaded machine too.
constexpr auto kGraceLowerBound = 900ms;

// Kills whatever a failed case left running, children first. As a
// subreaper the test also has to reap what it adopted.
struct LeftoverKiller {
  pid_t child = -1;
  pid_t guard = -1;
  bool reapAdopted = false;
  bool guardReaped = false;

  ~LeftoverKiller() {
    if (guardReaped) {
      return; // the guard reaped the child before it ended
    }
    for (const pid_t pid : {child, guard}) {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
      }
    }
    if (reapAdopted) {
      for (const pid_t pid : {guard, child}) {
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
};

class CoreGuardStopTest : public CoreGuardFixture {
protected:
  struct Serving {
    std::string readyPath;
    std::string logPath;
    std::vector<std::string> guardArgs;
  };

  // Arguments for a guard whose child waits to be stopped; `onTerm` is the
  // child's reaction to SIGTERM: "exit" (0), "keep" (runs on) or "default".
  Serving serving(const std::string &onTerm) {
    const std::string dir = freshDirectory();
    Serving s{dir + "/ready", dir + "/term-log", {}};
    s.guardArgs = {guardPath(), childPath(), "serve", s.readyPath, s.logPath, onTerm};
    return s;
  }

  // The child's pid and its parent's (the guard's), once it is ready for signals.
  static std::pair<pid_t, pid_t> waitUntilReady(const Serving &s) {
    if (!waitForLine(s.readyPath, kTimeout)) {
      return {-1, -1};
    }
    std::istringstream in(readWholeFile(s.readyPath));
    long child = -1, parent = -1;
    in >> child >> parent;
    return {static_cast<pid_t>(child), static_cast<pid_t>(parent)};
  }
};

TEST_F(CoreGuardStopTest, StopSignalsAreForwardedAsSigterm) {
  struct Case {
    int signal;
    std::string onTerm;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {SIGTERM, "exit", "exit 0"}, {SIGINT, "exit", "exit 0"}, {SIGHUP, "exit", "exit 0"},
      {SIGTERM, "default", "exit 143"}, {SIGINT, "default", "exit 143"}, {SIGHUP, "default", "exit 143"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " / " + c.onTerm);
    const Serving s = serving(c.onTerm);
    SpawnedProcess guard({.args = s.guardArgs}, freshDirectory());
    ASSERT_TRUE(guard.started());
    LeftoverKiller leftovers;
    const auto [child, parent] = waitUntilReady(s);
    leftovers.child = child;
    ASSERT_GT(child, 0);
    EXPECT_EQ(parent, guard.pid());

    guard.sendSignal(c.signal);
    const auto status = guard.waitForExit(kTimeout);
    leftovers.guardReaped = status.has_value();
    EXPECT_EQ(status, c.expected);
    if (c.onTerm == "exit") {
      EXPECT_EQ(readWholeFile(s.logPath), "TERM\n");
    }
    EXPECT_EQ(guard.standardOutput() + guard.standardError(), "");
  }
}

TEST_F(CoreGuardStopTest, ChildIgnoringSigtermIsKilledAfterTheGracePeriod) {
  // Once with a single stop signal; once with a stop signal every 100 ms,
  // which must not push the kill out (the guard would then never end).
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat ? "repeated SIGTERM" : "single SIGTERM");
    const Serving s = serving("keep");
    SpawnedProcess guard({.args = s.guardArgs}, freshDirectory());
    ASSERT_TRUE(guard.started());
    LeftoverKiller leftovers;
    leftovers.child = waitUntilReady(s).first;
    ASSERT_GT(leftovers.child, 0);

    const auto stoppedAt = Clock::now();
    guard.sendSignal(SIGTERM);
    std::optional<std::string> status;
    while (!status && Clock::now() - stoppedAt < kTimeout) {
      status = guard.waitForExit(100ms);
      if (!status && repeat) {
        guard.sendSignal(SIGTERM);
      }
    }
    leftovers.guardReaped = status.has_value();
    EXPECT_EQ(status, "exit 137");
    EXPECT_GE(Clock::now() - stoppedAt, kGraceLowerBound);
    EXPECT_EQ(readWholeFile(s.logPath).substr(0, 5), "TERM\n");
  }
}

// The guard is started by a launcher that the test kills, as a crash of the
// desktop would. The test makes itself a subreaper so that the orphaned
// guard becomes its child and its exit status can be read.
TEST_F(CoreGuardStopTest, ParentDeathStopsTheChild) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    std::string onTerm;
    std::string expected;
  };
  const std::vector<Case> cases = {{"default", "exit 143"}, {"exit", "exit 0"}, {"keep", "exit 137"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.onTerm);
    const Serving s = serving(c.onTerm);
    const std::string pidFile = freshDirectory() + "/guard-pid";
    std::vector<std::string> args = {launcherPath(), "--pid-file", pidFile, "--"};
    args.insert(args.end(), s.guardArgs.begin(), s.guardArgs.end());

    LeftoverKiller leftovers;
    leftovers.reapAdopted = true;
    Clock::time_point killedAt;
    {
      SpawnedProcess launcher({.args = args}, freshDirectory());
      ASSERT_TRUE(launcher.started());
      ASSERT_TRUE(waitForLine(pidFile, kTimeout));
      leftovers.guard = std::stoi(readWholeFile(pidFile));
      const auto [child, parent] = waitUntilReady(s);
      leftovers.child = child;
      ASSERT_GT(child, 0);
      EXPECT_EQ(parent, leftovers.guard);

      killedAt = Clock::now();
      launcher.sendSignal(SIGKILL);
      ASSERT_EQ(launcher.waitForExit(kTimeout), "signal 9");
    }

    const auto status = waitForChild(leftovers.guard, kTimeout);
    leftovers.guardReaped = status.has_value();
    EXPECT_EQ(status, c.expected);
    if (c.onTerm != "default") {
      EXPECT_EQ(readWholeFile(s.logPath).substr(0, 5), "TERM\n");
    }
    if (c.onTerm == "keep") {
      EXPECT_GE(Clock::now() - killedAt, kGraceLowerBound);
    }
  }
}

} // namespace
} // namespace zarv::test
