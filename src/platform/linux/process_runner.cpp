#include "platform/linux/process_runner.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPromise>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
// glibc 2.36's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

namespace zarv {

std::shared_ptr<QProcess> ownedProcess(std::chrono::milliseconds grace) {
  return std::shared_ptr<QProcess>(new QProcess, [grace](QProcess *process) {
    if (process->state() == QProcess::NotRunning) {
      delete process;
      return;
    }
    // Its former owners hear nothing more of it; it deletes itself once it
    // has ended and been reaped. The application holds it meanwhile, so
    // that one still running at shutdown is ended with it.
    process->disconnect();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    if (QCoreApplication *application = QCoreApplication::instance();
        application && !process->parent() && process->thread() == application->thread()) {
      process->setParent(application);
    }
    process->terminate();
    QTimer::singleShot(grace, process, [process] { process->kill(); });
  });
}

namespace {

// The thread programs are started on. Forking copies the page tables of the
// whole program and exec waits for the child, which takes longer the larger
// the program and the busier the machine: the interface thread never does it.
class ProcessStartThread final : public QThread {
public:
  ProcessStartThread() : m_home(new QObject) {
    setObjectName(QStringLiteral("zarv-process-start"));
    m_home->moveToThread(this);
  }
  // Lives on this thread; the programs it runs are its children.
  QObject *home() const { return m_home; }

protected:
  void run() override {
    exec();
    // A program still running is killed and reaped here, on its own thread.
    delete m_home;
    m_home = nullptr;
  }

private:
  QObject *m_home;
};

QMutex processStartMutex;
ProcessStartThread *processStart = nullptr;
std::atomic<void (*)()> processStartObserver{nullptr};

void endRunningPrograms();
void allowProgramsAgain();

void stopProcessStartThread() {
  // The runner's programs first: one still starting is either refused or
  // seen and killed.
  endRunningPrograms();
  ProcessStartThread *thread = nullptr;
  {
    QMutexLocker lock(&processStartMutex);
    thread = std::exchange(processStart, nullptr);
  }
  if (thread != nullptr) {
    thread->quit();
    thread->wait();
    delete thread;
  }
  // A later application object (tests make several) starts programs again.
  allowProgramsAgain();
}

QObject *processHome() {
  QMutexLocker lock(&processStartMutex);
  if (processStart == nullptr) {
    processStart = new ProcessStartThread;
    processStart->start();
    qAddPostRoutine(stopProcessStartThread);
  }
  return processStart->home();
}

void noteProcessStart() {
  if (void (*observer)() = processStartObserver.load()) {
    observer();
  }
}

// Programs the runner has started and not yet reaped, so that the
// application's end can kill them and wait until they are reaped. Never
// destroyed: a supervising thread may still be ending while the program
// exits.
struct RunningPrograms {
  std::mutex mutex;
  std::condition_variable allReaped;
  std::unordered_map<pid_t, int> pidfds; // started and not yet reaped
  int supervisors = 0;                   // threads that have not yet let go of their program
  bool ending = false;                   // the application is going away: nothing more starts
};

RunningPrograms &runningPrograms() {
  static auto *programs = new RunningPrograms;
  return *programs;
}

// At the application's end: every program still running is killed, and its
// thread reaps it before the application goes on ending.
void endRunningPrograms() {
  RunningPrograms &programs = runningPrograms();
  std::unique_lock lock(programs.mutex);
  programs.ending = true;
  for (const auto &[pid, pidfd] : programs.pidfds) {
    ::pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
  }
  // SIGKILL cannot be refused; the bound only guards against a program stuck
  // in the kernel.
  programs.allReaped.wait_for(lock, std::chrono::seconds(30), [&programs] { return programs.supervisors == 0; });
}

void allowProgramsAgain() {
  RunningPrograms &programs = runningPrograms();
  std::lock_guard lock(programs.mutex);
  programs.ending = false;
}

// What a run hands back. It is written by the thread that runs it before
// the promise finishes and read by the awaiting thread after.
struct ProcessRun {
  QPromise<void> promise;
  ProcessResult result;
};

QString errnoText(int error) { return qt_error_string(error); }

void closeIfOpen(int &fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pipe with both ends closed on exec, each above the standard three (an
// application started with one of them closed would otherwise get it back
// as a pipe end, which the child's dup2 onto 0, 1, 2 could overwrite).
bool openPipe(int (&ends)[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return false;
  }
  for (int &end : ends) {
    if (end <= STDERR_FILENO) {
      const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      ::close(end);
      end = moved;
    }
  }
  if (ends[0] < 0 || ends[1] < 0) {
    for (int &end : ends) {
      closeIfOpen(end);
    }
    return false;
  }
  return true;
}

// A program started by the runner, as its supervising thread holds it.
struct SpawnedProgram {
  pid_t pid = -1;
  int pidfd = -1;
  int input = -1; // our ends of its standard input, output and error
  int output = -1;
  int error = -1;
};

// Reads what `fd` holds now into `into`; closes it at its end.
void readAvailable(int &fd, QByteArray &into) {
  char buffer[64 * 1024];
  while (fd >= 0) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      into.append(buffer, count);
    } else if (count == 0) {
      closeIfOpen(fd);
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EAGAIN) {
        closeIfOpen(fd);
      }
      return;
    }
  }
}

struct Supervision {
  SpawnedProgram program;
  QByteArray input;
  std::chrono::milliseconds timeout;
  QString name;
  std::shared_ptr<ProcessRun> run;
};

// On a thread of its own: writes the program's input, reads its outputs
// (all at once, so that neither side waits on a full pipe), kills it at its
// time limit, reaps it and settles the run.
void superviseProgram(Supervision &job) {
  // A program that closes its input early must not end us with SIGPIPE:
  // the write fails with EPIPE instead.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

  SpawnedProgram &program = job.program;
  ProcessResult &result = job.run->result;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + job.timeout;
  Clock::time_point reportBy;
  qsizetype written = 0;
  if (job.input.isEmpty()) {
    closeIfOpen(program.input);
  }
  bool ended = false;
  while (!ended) {
    pollfd fds[4];
    nfds_t count = 0;
    fds[count++] = {program.pidfd, POLLIN, 0};
    const auto watch = [&fds, &count](int fd, short events) -> pollfd * {
      if (fd < 0) {
        return nullptr;
      }
      fds[count] = {fd, events, 0};
      return &fds[count++];
    };
    pollfd *input = watch(program.input, POLLOUT);
    pollfd *output = watch(program.output, POLLIN);
    pollfd *error = watch(program.error, POLLIN);
    const Clock::time_point until = result.timedOut ? reportBy : deadline;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = ::poll(fds, count, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Cannot happen with valid descriptors: it is ended rather than
      // left unwatched.
      result.errorText = QStringLiteral("poll: ") + errnoText(errno);
      ::pidfd_send_signal(program.pidfd, SIGKILL, nullptr, 0);
      break;
    }
    if (ready == 0) {
      if (result.timedOut) {
        break; // killed a second ago and still not ended: reported now, reaped later
      }
      result.timedOut = true;
      result.errorText = QStringLiteral("%1 did not finish within %2 ms").arg(job.name).arg(job.timeout.count());
      ::pidfd_send_signal(program.pidfd, SIGKILL, nullptr, 0);
      reportBy = Clock::now() + std::chrono::seconds(1);
      continue;
    }
    if (input != nullptr && input->revents != 0) {
      const qsizetype chunk = std::min<qsizetype>(job.input.size() - written, 64 * 1024);
      const ssize_t sent = ::write(program.input, job.input.constData() + written, static_cast<size_t>(chunk));
      if (sent > 0) {
        written += sent;
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        closeIfOpen(program.input); // it closed its input: the rest is not wanted
      }
      if (written == job.input.size()) {
        closeIfOpen(program.input);
      }
    }
    if (output != nullptr && output->revents != 0) {
      readAvailable(program.output, result.standardOutput);
    }
    if (error != nullptr && error->revents != 0) {
      readAvailable(program.error, result.standardError);
    }
    ended = fds[0].revents != 0; // its descriptor is readable once it has ended
  }
  // What it wrote before it ended is in the pipes now; a program it left
  // running that still holds them is not waited for.
  readAvailable(program.output, result.standardOutput);
  readAvailable(program.error, result.standardError);
  closeIfOpen(program.input);
  closeIfOpen(program.output);
  closeIfOpen(program.error);

  const auto reap = [&program]() -> int {
    int status = 0;
    while (::waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  };
  if (ended) {
    const int status = reap();
    if (!result.timedOut) {
      result.crashed = WIFSIGNALED(status);
      result.exitCode = result.crashed ? -1 : WEXITSTATUS(status);
      if (result.crashed) {
        result.errorText = QStringLiteral("Process crashed");
      }
    }
    job.run->promise.finish();
  } else {
    // Killed and not yet ended: the caller hears of it now, and it is
    // reaped once it has ended.
    job.run->promise.finish();
    pollfd dead{program.pidfd, POLLIN, 0};
    while (::poll(&dead, 1, -1) < 0 && errno == EINTR) {
    }
    reap();
  }
  job.run.reset();

  RunningPrograms &programs = runningPrograms();
  std::lock_guard lock(programs.mutex);
  programs.pidfds.erase(program.pid);
  closeIfOpen(program.pidfd);
  --programs.supervisors;
  programs.allReaped.notify_all();
}

void *superviseThread(void *argument) {
  std::unique_ptr<Supervision> job(static_cast<Supervision *>(argument));
  superviseProgram(*job);
  return nullptr;
}

// On the process thread: starts the program with posix_spawn, which (unlike
// fork) neither copies the application's page tables nor takes its
// allocator's locks, so no other thread waits while a program starts. Its
// input, output and time limit are then looked after on a thread of its own.
void runOnProcessThread(const QString &program, const QStringList &arguments, const ProcessOptions &options,
                        const std::shared_ptr<ProcessRun> &run) {
  const auto fail = [&run](const QString &why) {
    run->result.errorText = why;
    run->promise.finish();
  };
  noteProcessStart();
  // A name without a slash is looked for on this program's PATH.
  const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
  if (path.isEmpty()) {
    fail(QStringLiteral("execvp: ") + errnoText(ENOENT));
    return;
  }
  std::vector<QByteArray> argumentBytes;
  argumentBytes.reserve(static_cast<std::size_t>(arguments.size()) + 1);
  argumentBytes.push_back(QFile::encodeName(path));
  for (const QString &argument : arguments) {
    argumentBytes.push_back(argument.toLocal8Bit());
  }
  std::vector<char *> argv;
  for (QByteArray &argument : argumentBytes) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  std::vector<QByteArray> environmentBytes;
  std::vector<char *> envp;
  if (options.environment) {
    for (const QString &entry : options.environment->toStringList()) {
      environmentBytes.push_back(entry.toLocal8Bit());
    }
    for (QByteArray &entry : environmentBytes) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
  }
  const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);

  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  int error[2] = {-1, -1};
  if (!openPipe(input) || !openPipe(output) || !openPipe(error)) {
    const int why = errno;
    for (int *ends : {input, output, error}) {
      closeIfOpen(ends[0]);
      closeIfOpen(ends[1]);
    }
    fail(QStringLiteral("Resource error: ") + errnoText(why));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  // Nothing else of the application's reaches the program, not even a
  // descriptor a library opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!workingDirectory.isEmpty()) {
    posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // Whatever the application does with SIGPIPE (Qt ignores it), the program
  // gets it as usual, and no signal blocked on this thread.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  SpawnedProgram spawned;
  int spawnError = 0;
  QString failure;
  RunningPrograms &programs = runningPrograms();
  {
    // Started and entered under one lock, so that the application's end
    // either sees it or refuses it.
    std::lock_guard lock(programs.mutex);
    if (programs.ending) {
      failure = QStringLiteral("The application is ending");
    } else {
      spawnError = ::posix_spawn(&spawned.pid, argv[0], &actions, &attributes, argv.data(),
                                 options.environment ? envp.data() : environ);
      if (spawnError != 0) {
        // The start fails before the program runs: at the working folder or
        // at the program itself.
        const bool atFolder = !workingDirectory.isEmpty() && !QFileInfo(options.workingDirectory).isDir();
        failure = (atFolder ? QStringLiteral("chdir: ") : QStringLiteral("execvp: ")) + errnoText(spawnError);
      } else if ((spawned.pidfd = ::pidfd_open(spawned.pid, 0)) < 0) {
        failure = QStringLiteral("Resource error: ") + errnoText(errno);
        ::kill(spawned.pid, SIGKILL);
        while (::waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      } else {
        programs.pidfds.emplace(spawned.pid, spawned.pidfd);
        ++programs.supervisors;
      }
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  closeIfOpen(input[0]);
  closeIfOpen(output[1]);
  closeIfOpen(error[1]);
  spawned.input = input[1];
  spawned.output = output[0];
  spawned.error = error[0];
  if (!failure.isEmpty()) {
    closeIfOpen(spawned.input);
    closeIfOpen(spawned.output);
    closeIfOpen(spawned.error);
    fail(failure);
    return;
  }
  for (int fd : {spawned.input, spawned.output, spawned.error}) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  run->result.started = true;

  auto job = std::make_unique<Supervision>(Supervision{spawned, options.standardInput, options.timeout, program, run});
  // A small stack: the thread only copies between pipes, and small stacks
  // are kept for the next thread instead of being mapped anew.
  pthread_attr_t threadAttributes;
  pthread_attr_init(&threadAttributes);
  pthread_attr_setstacksize(&threadAttributes, 256 * 1024);
  pthread_attr_setdetachstate(&threadAttributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int threadError = ::pthread_create(&thread, &threadAttributes, &superviseThread, job.get());
  pthread_attr_destroy(&threadAttributes);
  if (threadError == 0) {
    job.release();
    return;
  }
  // No thread to look after it: it is ended here.
  ::pidfd_send_signal(spawned.pidfd, SIGKILL, nullptr, 0);
  while (::waitpid(spawned.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  closeIfOpen(job->program.input);
  closeIfOpen(job->program.output);
  closeIfOpen(job->program.error);
  {
    std::lock_guard lock(programs.mutex);
    programs.pidfds.erase(spawned.pid);
    ::close(spawned.pidfd);
    --programs.supervisors;
    programs.allReaped.notify_all();
  }
  run->result.started = false;
  fail(QStringLiteral("Resource error: ") + errnoText(threadError));
}

} // namespace

QThread *processStartThread() { return processHome()->thread(); }

void setProcessStartObserver(void (*observer)()) { processStartObserver.store(observer); }

QCoro::Task<bool> startOffThread(QProcess *process) {
  QObject *home = processHome();
  QThread *caller = QThread::currentThread();
  struct Outcome {
    QPromise<void> promise;
    bool started = false;
  };
  auto outcome = std::make_shared<Outcome>();
  outcome->promise.start();
  QFuture<void> settled = outcome->promise.future();
  process->moveToThread(home->thread());
  QMetaObject::invokeMethod(
      home,
      [home, process, caller, outcome] {
        auto *watch = new QObject(home);
        auto done = std::make_shared<bool>(false);
        // Handed back on the next turn: the outcome may be known within start().
        const auto handBack = [process, caller, outcome, watch, done](bool started) {
          if (*done) {
            return;
          }
          *done = true;
          QTimer::singleShot(0, watch, [process, caller, outcome, watch, started] {
            watch->deleteLater();
            outcome->started = started;
            process->moveToThread(caller);
            outcome->promise.finish();
          });
        };
        QObject::connect(process, &QProcess::started, watch, [handBack] { handBack(true); });
        QObject::connect(process, &QProcess::errorOccurred, watch, [handBack](QProcess::ProcessError error) {
          if (error == QProcess::FailedToStart) {
            handBack(false);
          }
        });
        noteProcessStart();
        process->start(QIODevice::ReadWrite);
      },
      Qt::QueuedConnection);
  co_await settled;
  co_return outcome->started;
}

QCoro::Task<ProcessResult> SystemProcessRunner::run(const QString &program, const QStringList &arguments,
                                                    const ProcessOptions &options) {
  QObject *home = processHome();
  auto run = std::make_shared<ProcessRun>();
  run->promise.start();
  QFuture<void> settled = run->promise.future();
  QMetaObject::invokeMethod(
      home, [program, arguments, options, run] { runOnProcessThread(program, arguments, options, run); },
      Qt::QueuedConnection);
  co_await settled;
  co_return run->result;
}

SystemProcessRunner &SystemProcessRunner::instance() {
  static SystemProcessRunner runner;
  return runner;
}

} // namespace zarv
