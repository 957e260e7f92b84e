/*
 * Swaps a new AppImage in for the installed one: it checks both files, copies the package to a
 * sibling with a name of its own, syncs that copy, sets its mode through the process runner and
 * renames it over the installed path. Each step throws when it fails, so the rename is reached
 * only with a complete, executable copy. The runner is held by reference across the awaits and
 * must outlive the task.
 */
#include "platform/linux/replace_linux_app_image.h"

#include "base/exceptions.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/process_exception.h"
#include "platform/linux/process_runner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

namespace zarv {

namespace {

// Copies the package and makes the copy durable and executable.
QCoro::Task<void> prepareCopy(QString package, QString temporary, ProcessRunner &runner) {
  // QFile::copy does not overwrite, so it fails if the temporary name is already taken.
  QFile source(package);
  if (!source.copy(temporary)) {
    throw FileSystemException(QStringLiteral("Copy"), temporary, source.errorString());
  }
  QFile copy(temporary);
  // Append opens the copy for writing without truncating it, just to get a descriptor for fsync.
  // The data must be on disk before the rename, or a power cut could leave the installed name
  // pointing at incomplete contents.
  if (!copy.open(QIODevice::Append) || !copy.flush() || ::fsync(copy.handle()) != 0) {
    throw FileSystemException(QStringLiteral("Flushing"), temporary, copy.errorString());
  }
  copy.close();

  QStringList arguments;
  arguments << QStringLiteral("0755") << temporary;
  ProcessOptions options;
  options.timeout = kAppImageChmodTimeLimit;
  const QString chmod = QStringLiteral("chmod");
  const ProcessResult result = co_await runner.run(chmod, arguments, options);
  ProcessException::throwIfNotStarted(chmod, result);
  // A timeout or a signal counts as failure here just as a non-zero status does.
  if (!result.succeeded()) {
    throw StateError(QStringLiteral("Could not prepare the application update."));
  }
}

} // namespace

QCoro::Task<QString> replaceLinuxAppImage(QString package, std::optional<QString> installedPath,
                                          ProcessRunner &runner) {
  if (!installedPath || installedPath->trimmed().isEmpty()) {
    throw StateError(QStringLiteral("Cannot determine the installed AppImage path."));
  }
  const QString installed = *installedPath;
  // The size of a file that does not exist is 0, so this one test covers both a missing and an
  // empty package.
  if (!QFileInfo(installed).isFile() || QFileInfo(package).size() == 0) {
    throw StateError(QStringLiteral("The installed application or update package is missing."));
  }
  // Beside the installed file, so the final rename stays on one file system.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Process 42 updating /a/Z.AppImage writes /a/Z.AppImage.zarv-update-42-<microseconds>, so two
  // updates do not share a copy.
  const QString temporary =
      installed + QStringLiteral(".zarv-update-%1-%2").arg(QCoreApplication::applicationPid()).arg(micros);

  std::exception_ptr failure;
  // The exception is kept instead of leaving at once, so that the removal below runs on both
  // paths.
  try {
    co_await prepareCopy(package, temporary, runner);
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(installed).constData()) != 0) {
      throw FileSystemException(QStringLiteral("Rename"), temporary, QString::fromLocal8Bit(std::strerror(errno)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // After a successful rename this name no longer exists and nothing is removed; after a failure
  // it clears away the partial copy.
  QFile::remove(temporary);
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return installed;
}

} // namespace zarv
