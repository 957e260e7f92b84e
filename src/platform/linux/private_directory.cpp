/*
 * Makes sure a directory exists with mode 0700. Missing parents come first, with default
 * permissions; mkdir then makes the last level, and stat looks at whatever is there, new or old,
 * before chmod corrects its mode. A step that fails throws, so a normal return means all of them
 * held.
 */
#include "platform/linux/private_directory.h"

#include "platform/linux/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zarv {

namespace {
FileSystemException privateDirectoryError(const QString &operation, const QString &path, int error) {
  return FileSystemException(operation, path, QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

void ensurePrivateDirectory(const QString &directory) {
  const QString absolute = QFileInfo(directory).absoluteFilePath();
  const QString parent = QFileInfo(absolute).path();
  if (!QDir().mkpath(parent)) {
    throw FileSystemException(QStringLiteral("Creating the directory"), parent, QStringLiteral("mkpath failed"));
  }
  const QByteArray native = QFile::encodeName(absolute);
  // Created as 0700 at once, so the directory is never open to others.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    throw privateDirectoryError(QStringLiteral("Creating the directory"), absolute, errno);
  }
  struct stat info {};
  if (::stat(native.constData(), &info) != 0) {
    throw privateDirectoryError(QStringLiteral("Creating the directory"), absolute, errno);
  }
  // mkdir gives EEXIST for a plain file too, so the type is checked here.
  if (!S_ISDIR(info.st_mode)) {
    throw FileSystemException(QStringLiteral("Creating the directory"), absolute, QStringLiteral("Not a directory"));
  }
  // The mask keeps the setuid, setgid and sticky bits, so 02700 also differs from 0700.
  if ((info.st_mode & 07777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
    throw privateDirectoryError(QStringLiteral("Setting permissions"), absolute, errno);
  }
}

} // namespace zarv
