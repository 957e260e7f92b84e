#pragma once

// Runs system commands and short-lived programs: never through a shell,
// always with a time limit, with the output and exit status captured.
// Services take a ProcessRunner so tests can stand in for the system.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class QProcess;
class QThread;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

struct ProcessOptions {
  // The command is killed when it runs longer than this.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  QString workingDirectory;
  std::optional<QProcessEnvironment> environment;
  // Written to the command's standard input, which is then closed.
  QByteArray standardInput;
};

struct ProcessResult {
  bool started = false;  // false: the program could not be started at all
  bool timedOut = false; // killed at the time limit
  bool crashed = false;  // ended by a signal
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
  QString errorText; // why it failed to start or finish, for logs and messages

  // Started, finished in time and exited with status 0.
  bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// A program that runs for as long as its owners need it. When the last owner
// lets go it is asked to end (SIGTERM) and killed (SIGKILL) once `grace` has
// passed without it ending; the calling thread never waits for it. It is
// reaped and deleted from the event loop when it has ended. One still running
// when the application object goes away is killed and reaped with it.
std::shared_ptr<QProcess> ownedProcess(std::chrono::milliseconds grace = std::chrono::seconds(1));

// Starts `process` (set up, without a parent, living on the calling thread)
// on the program's process thread, so that the fork and exec of a large
// program never hold the calling thread, and hands it back to the calling
// thread once it has started or failed to start. True when it started; a
// program that cannot be started fails at once. Its signals reach the
// calling thread as before; the thread that forked it lives as long as the
// application, so a child tied to its parent thread's death ends with the
// application.
QCoro::Task<bool> startOffThread(QProcess *process);

// The thread on which programs are started; it runs until the application
// object goes away, and any program it still runs then is killed and reaped.
QThread *processStartThread();

// Called on the thread that starts a program, just before it starts it
// (tests check where that is); null for none.
void setProcessStartObserver(void (*observer)());

class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;
  virtual QCoro::Task<ProcessResult> run(const QString &program, const QStringList &arguments,
                                         const ProcessOptions &options = {}) = 0;
};

// Starts every program on the process thread with posix_spawn, which,
// unlike fork, neither copies the application's page tables nor takes its
// allocator's locks, so no other thread stalls while a program starts (Test
// all starts one per node). Its input, output and time limit are looked
// after on a short-lived thread of its own; nothing of it holds the thread
// that awaits it, and the result comes back to that thread. A program name
// without a slash is looked for on PATH. The program gets only its three
// standard descriptors. One still running when the application object goes
// away is killed and reaped with it.
class SystemProcessRunner final : public ProcessRunner {
public:
  QCoro::Task<ProcessResult> run(const QString &program, const QStringList &arguments,
                                 const ProcessOptions &options = {}) override;

  static SystemProcessRunner &instance();
};

} // namespace zarv
