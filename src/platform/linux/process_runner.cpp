#include "platform/linux/process_runner.h"

#include <QCoroProcess>
#include <QCoroTask>
#include <QCoreApplication>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <memory>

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

QCoro::Task<ProcessResult> SystemProcessRunner::run(const QString &program, const QStringList &arguments,
                                                    const ProcessOptions &options) {
  ProcessResult result;
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  if (!options.workingDirectory.isEmpty()) {
    process->setWorkingDirectory(options.workingDirectory);
  }
  if (options.environment) {
    process->setProcessEnvironment(*options.environment);
  }
  const auto timeout = options.timeout;
  // Waiting for "started" asynchronously would sit out the whole time limit
  // when exec fails, so learn the outcome of the fork and exec right here.
  process->start(QIODevice::ReadWrite);
  const bool started = process->waitForStarted(static_cast<int>(std::min<qint64>(timeout.count(), 10000)));
  if (!started) {
    result.errorText = process->errorString();
    co_return result;
  }
  result.started = true;
  if (!options.standardInput.isEmpty()) {
    process->write(options.standardInput);
  }
  process->closeWriteChannel();
  const bool finished = co_await qCoro(process.get()).waitForFinished(timeout);
  if (!finished) {
    result.timedOut = true;
    result.errorText = QStringLiteral("%1 did not finish within %2 ms").arg(program).arg(timeout.count());
    process->kill();
    process->waitForFinished(1000);
  }
  result.standardOutput = process->readAllStandardOutput();
  result.standardError = process->readAllStandardError();
  if (!result.timedOut) {
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process->exitCode();
    if (result.crashed) {
      result.errorText = process->errorString();
    }
  }
  co_return result;
}

SystemProcessRunner &SystemProcessRunner::instance() {
  static SystemProcessRunner runner;
  return runner;
}

} // namespace zarv
