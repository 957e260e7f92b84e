/*
 * Runs a program as a real process with its input and outputs tied to files in a capture
 * directory, which must exist beforehand. The constructor spawns it, waitForExit polls until it
 * ends and reaps it, and the output readers load the files. The pid and the reaped flag decide
 * whether the process may still be signalled, and the destructor kills and reaps one that was not
 * waited for.
 */
#include "spawned_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zarv::test {

namespace {

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn is
// done. The closing null marks the end of the list.
std::vector<char *> pointersTo(std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  pointers.reserve(strings.size() + 1);
  for (auto &text : strings) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

} // namespace

// A guard whose child died of SIGKILL exits by itself and reads "exit 137"; a process killed
// directly reads "signal 9".
std::string describeWaitStatus(int status) {
  if (WIFEXITED(status)) {
    return "exit " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

// Looks before it checks the deadline, so even a zero timeout polls once. No value means the
// process still runs; a result means it was reaped, or that the wait itself failed.
std::optional<std::string> waitForChild(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      return describeWaitStatus(status);
    }
    if (waited < 0 && errno != EINTR) {
      return "wait failed: " + std::to_string(errno);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A file that does not exist reads as empty text.
std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The closing newline shows that the writer finished its line: "12" may be the start of "1234\n"
// and is not accepted yet.
bool waitForLine(const std::string &path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::string text = readWholeFile(path);
    if (!text.empty() && text.back() == '\n') {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SpawnedProcess::SpawnedProcess(const SpawnOptions &options, const std::string &captureDirectory)
    : m_stdoutPath(captureDirectory + "/stdout"), m_stderrPath(captureDirectory + "/stderr"),
      m_fd3Path(captureDirectory + "/fd3") {
  const std::string stdinPath = captureDirectory + "/stdin";
  {
    // The block closes the stream, so the whole input is on disk before the child opens it.
    std::ofstream in(stdinPath, std::ios::binary | std::ios::trunc);
    in << options.standardInput;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (options.withDescriptor3) {
    posix_spawn_file_actions_addopen(&actions, 3, m_fd3Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!options.workingDirectory.empty()) {
    // Runs after the opens above, so a relative capture path still refers to the test's own
    // directory.
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  // Start from default dispositions and exactly the requested mask, whatever
  // the test runner itself blocks or ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  for (const int signal : options.blockedSignals) {
    sigaddset(&mask, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &mask);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the mask and the default dispositions set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.args;
  std::vector<char *> argv = pointersTo(args);
  std::vector<std::string> environment;
  std::vector<char *> envp;
  // A list that is set but empty gives the child an empty environment; only an unset one passes on
  // the runner's.
  if (options.environment) {
    environment = *options.environment;
    envp = pointersTo(environment);
  }
  // posix_spawn does not search PATH, and it returns its error instead of setting errno.
  const int rc = ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(),
                               options.environment ? envp.data() : environ);
  if (rc != 0) {
    m_pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

SpawnedProcess::~SpawnedProcess() {
  // Once reaped, the pid may belong to another process, so it must not be signalled any more.
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// After a timeout the process runs on and this can be called again, as a loop with short timeouts
// does.
std::optional<std::string> SpawnedProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) {
    return "not started";
  }
  auto result = waitForChild(m_pid, timeout);
  if (result) {
    m_reaped = true;
  }
  return result;
}

void SpawnedProcess::sendSignal(int signal) {
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, signal);
  }
}

// The files are read anew at each call, so before the process ends this gives only what it has
// written so far.
std::string SpawnedProcess::standardOutput() const { return readWholeFile(m_stdoutPath); }
std::string SpawnedProcess::standardError() const { return readWholeFile(m_stderrPath); }
std::string SpawnedProcess::descriptor3() const { return readWholeFile(m_fd3Path); }

} // namespace zarv::test
