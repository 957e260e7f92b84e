#include "platform/linux/process_runner.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QCoreApplication>
#include <QMutex>
#include <QPromise>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <utility>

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

void stopProcessStartThread() {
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

// What a run on the process thread hands back. It is written there before
// the promise finishes and read by the awaiting thread after.
struct ProcessRun {
  QPromise<void> promise;
  ProcessResult result;
  bool settled = false;
};

// On the process thread: starts the program and settles `run` when it has
// failed to start, ended, or been killed at its time limit.
void runOnProcessThread(QObject *home, const QString &program, const QStringList &arguments,
                        const ProcessOptions &options, const std::shared_ptr<ProcessRun> &run) {
  auto *process = new QProcess(home);
  process->setProgram(program);
  process->setArguments(arguments);
  if (!options.workingDirectory.isEmpty()) {
    process->setWorkingDirectory(options.workingDirectory);
  }
  if (options.environment) {
    process->setProcessEnvironment(*options.environment);
  }
  auto *limit = new QTimer(process);
  limit->setSingleShot(true);
  const auto settle = [process, run] {
    if (run->settled) {
      return;
    }
    run->settled = true;
    // One killed at its limit that has not ended yet is reaped when it is
    // deleted, here on the process thread.
    process->deleteLater();
    run->promise.finish();
  };
  const auto takeOutput = [process, run] {
    run->result.standardOutput += process->readAllStandardOutput();
    run->result.standardError += process->readAllStandardError();
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [process, run, settle](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart || run->settled) {
      return;
    }
    run->result.errorText = process->errorString();
    // (It may come from within start(): the process is let go on the next turn.)
    QTimer::singleShot(0, process, settle);
  });
  const QByteArray input = options.standardInput;
  const auto timeout = options.timeout;
  QObject::connect(process, &QProcess::started, process, [process, run, input, timeout, limit] {
    run->result.started = true;
    if (!input.isEmpty()) {
      process->write(input);
    }
    process->closeWriteChannel();
    limit->start(timeout);
  });
  QObject::connect(process, &QProcess::finished, process,
                   [process, run, settle, takeOutput, limit](int exitCode, QProcess::ExitStatus status) {
                     if (run->settled) {
                       return;
                     }
                     limit->stop();
                     takeOutput();
                     if (!run->result.timedOut) {
                       run->result.crashed = status == QProcess::CrashExit;
                       run->result.exitCode = run->result.crashed ? -1 : exitCode;
                       if (run->result.crashed) {
                         run->result.errorText = process->errorString();
                       }
                     }
                     settle();
                   });
  QObject::connect(limit, &QTimer::timeout, process, [process, run, program, timeout, settle, takeOutput] {
    run->result.timedOut = true;
    run->result.errorText = QStringLiteral("%1 did not finish within %2 ms").arg(program).arg(timeout.count());
    process->kill();
    // It is reported once it has ended, or after a second at the latest.
    QTimer::singleShot(1000, process, [run, settle, takeOutput] {
      if (!run->settled) {
        takeOutput();
        settle();
      }
    });
  });
  noteProcessStart();
  process->start(QIODevice::ReadWrite);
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
      home, [home, program, arguments, options, run] { runOnProcessThread(home, program, arguments, options, run); },
      Qt::QueuedConnection);
  co_await settled;
  co_return run->result;
}

SystemProcessRunner &SystemProcessRunner::instance() {
  static SystemProcessRunner runner;
  return runner;
}

} // namespace zarv
