#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zarv::test {

// How a process is started: argument vector (args[0] is the executable's
// path, used as it is), and optionally an exact environment, a working
// directory, a signal mask and the contents of standard input.
struct SpawnOptions {
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> environment;
  std::string workingDirectory;
  std::string standardInput;
  std::vector<int> blockedSignals;
  // Also open descriptor 3, captured like standard output.
  bool withDescriptor3 = false;
};

// A real child process of the test, with its output streams captured in
// files. Whatever is still running when the object goes away is killed and
// reaped, so a failing test leaves no process behind.
class SpawnedProcess {
public:
  SpawnedProcess(const SpawnOptions &options, const std::string &captureDirectory);
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess &) = delete;
  SpawnedProcess &operator=(const SpawnedProcess &) = delete;

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }

  // The wait status described as "exit N" or "signal N", or nothing when the
  // process has not ended within the timeout.
  std::optional<std::string> waitForExit(std::chrono::milliseconds timeout);
  void sendSignal(int signal);

  std::string standardOutput() const;
  std::string standardError() const;
  std::string descriptor3() const;

private:
  pid_t m_pid = -1;
  bool m_reaped = false;
  std::string m_stdoutPath;
  std::string m_stderrPath;
  std::string m_fd3Path;
};

// Waits for any child of this process (also one adopted as a subreaper) and
// describes its status as above.
std::optional<std::string> waitForChild(pid_t pid, std::chrono::milliseconds timeout);
std::string describeWaitStatus(int status);

std::string readWholeFile(const std::string &path);
// Waits until the file exists and ends with a line feed.
bool waitForLine(const std::string &path, std::chrono::milliseconds timeout);

} // namespace zarv::test
