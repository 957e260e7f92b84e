// What the guard hands to its child unchanged: arguments, environment,
// working directory, descriptors and signal mask.
#include "core_guard_fixture.h"
#include "spawned_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/stat.h>

namespace zarv::test {
namespace {

using CoreGuardPassthroughTest = CoreGuardFixture;

// The child's report: NUL-separated records under the headings "argv",
// "cwd", "env" and "sigblk".
std::map<std::string, std::vector<std::string>> readReport(const std::string &path) {
  std::map<std::string, std::vector<std::string>> sections;
  const std::string text = readWholeFile(path);
  std::vector<std::string> *current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    if (end == std::string::npos) {
      break;
    }
    const std::string field = text.substr(start, end - start);
    start = end + 1;
    if (field == "argv" || field == "cwd" || field == "env" || field == "sigblk") {
      current = &sections[field];
    } else if (current) {
      current->push_back(field);
    }
  }
  return sections;
}

TEST_F(CoreGuardPassthroughTest, ChildInheritsEverythingUnchanged) {
  const std::string dir = freshDirectory();
  const std::string workDir = dir + "/work dir";
  ASSERT_EQ(::mkdir(workDir.c_str(), 0755), 0);
  const std::string reportPath = dir + "/report";
  // Empty values matter: the sharing core is started with the proxy
  // variables set to empty texts.
  const std::vector<std::string> environment = {"ZARV_PROBE=a b=c", "HTTP_PROXY=", "https_proxy=",
                                                "PATH=/usr/bin:/bin", "LC_ALL=C"};
  const std::string config = "mixed-port: 7890\nallow-lan: true\n";
  const std::vector<std::string> childArgs = {childPath(), "report", reportPath, "two words", "", "--flag=-x"};

  std::vector<std::string> args = {guardPath()};
  args.insert(args.end(), childArgs.begin(), childArgs.end());
  SpawnedProcess guard({.args = args,
                        .environment = environment,
                        .workingDirectory = workDir,
                        .standardInput = config,
                        .blockedSignals = {SIGUSR1},
                        .withDescriptor3 = true},
                       freshDirectory());
  ASSERT_TRUE(guard.started());
  ASSERT_EQ(guard.waitForExit(kTimeout), "exit 0");

  auto report = readReport(reportPath);
  EXPECT_EQ(report["argv"], childArgs);
  EXPECT_EQ(report["cwd"], std::vector<std::string>{workDir});
  EXPECT_EQ(report["env"], environment);
  // Bit n-1 stands for signal n.
  EXPECT_EQ(report["sigblk"], std::vector<std::string>{"200"}) << "only SIGUSR1 (10) blocked";
  EXPECT_EQ(guard.standardOutput(), config);
  EXPECT_EQ(guard.standardError(), "child stderr\n");
  EXPECT_EQ(guard.descriptor3(), "child fd3\n");
}

// The program path is used as given, relative to the working directory, and
// is the child's argument 0.
TEST_F(CoreGuardPassthroughTest, RelativeProgramPathIsTheChildsArgumentZero) {
  const std::vector<std::string> programs = {"guard_child", "./guard_child", "../tests/guard_child"};
  for (const auto &program : programs) {
    SCOPED_TRACE(program);
    const std::string dir = freshDirectory();
    const std::string reportPath = dir + "/report";
    SpawnedProcess guard({.args = {guardPath(), program, "report", reportPath},
                          .environment = std::vector<std::string>{"PATH=/usr/bin:/bin"},
                          .workingDirectory = testsDirectory()},
                         dir);
    ASSERT_TRUE(guard.started());
    ASSERT_EQ(guard.waitForExit(kTimeout), "exit 0");
    const std::vector<std::string> expected = {program, "report", reportPath};
    EXPECT_EQ(readReport(reportPath)["argv"], expected);
  }
}

} // namespace
} // namespace zarv::test
