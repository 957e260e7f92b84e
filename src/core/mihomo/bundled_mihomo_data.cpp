/*
 * Puts the bundled data files into a data directory that only its owner can enter.
 * ensureBundledMihomoData first secures the directory through makePrivateDirectory, then checks
 * each listed file against its minimum size and copies a missing or too small one from the first
 * root that has it. Failures are thrown as FileSystemException, but a file found in no root is
 * left as it is without an error.
 */
#include "core/mihomo/bundled_mihomo_data.h"

#include "platform/linux/file_system_exception.h"

#include "core/mihomo/mihomo_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

#include <cstring>

namespace zarv {

namespace {
// The platform's file error for a call that left its reason in errno.
FileSystemException fileSystemError(const QString &what, const QString &path, int error) {
  return FileSystemException(what, path, QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

const std::vector<BundledMihomoDataFile> &bundledMihomoDataFiles() {
  static const std::vector<BundledMihomoDataFile> files{
      {QStringLiteral("GeoIP.dat"), 1048576},
      {QStringLiteral("GeoSite.dat"), 1048576},
      {QStringLiteral("Country.mmdb"), 1},
  };
  return files;
}

QStringList bundledMihomoDataRoots(const MihomoPaths &paths) {
  return {QDir(paths.assetRoot).filePath(QStringLiteral("assets/mihomo"))};
}

void makePrivateDirectory(const QString &directory) {
  const QString absolute = QFileInfo(directory).absoluteFilePath();
  const QString parent = QFileInfo(absolute).path();
  // Missing parents are created with default permissions; the 0700 below applies to the last
  // directory alone.
  if (!QDir().mkpath(parent)) {
    throw FileSystemException(QStringLiteral("Creation failed"), parent, QString());
  }
  const QByteArray native = QFile::encodeName(absolute);
  // Created as 0700 at once, so the directory is never open to others, and
  // tightened when an earlier version left it wider.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    throw fileSystemError(QStringLiteral("Creation failed"), absolute, errno);
  }
  // mkdir reports EEXIST for an ordinary file of that name too, so the type has to be checked
  // before the chmod.
  if (!QFileInfo(absolute).isDir()) {
    throw FileSystemException(QStringLiteral("Not a directory"), absolute, QString());
  }
  if (::chmod(native.constData(), 0700) != 0) {
    throw fileSystemError(QStringLiteral("Cannot set permissions"), absolute, errno);
  }
}

void ensureBundledMihomoData(const QString &dataDirectory, const QStringList &roots) {
  makePrivateDirectory(dataDirectory);
  const QDir target(dataDirectory);
  for (const BundledMihomoDataFile &file : bundledMihomoDataFiles()) {
    const QString targetPath = target.filePath(file.name);
    const QFileInfo existing(targetPath);
    // A GeoIP.dat of exactly 1048576 bytes is kept and one of 1048575 is replaced; with a minimum
    // of 1, Country.mmdb is replaced only when it is empty or missing.
    if (existing.exists() && existing.size() >= file.minimumSize) {
      continue;
    }
    for (const QString &root : roots) {
      const QString source = QDir(root).filePath(file.name);
      if (!QFileInfo(source).isFile()) {
        continue;
      }
      // QFile::copy does not overwrite, so the old file must go first. This happens only once a
      // source is found, so an undersized file is not lost for nothing.
      if (QFileInfo::exists(targetPath) && !QFile::remove(targetPath)) {
        throw FileSystemException(QStringLiteral("Cannot delete file"), targetPath, QString());
      }
      // An object instead of the static copy, because errorString is needed for the exception.
      QFile in(source);
      if (!in.copy(targetPath)) {
        throw FileSystemException(QStringLiteral("Copy to '%1'").arg(targetPath), source, in.errorString());
      }
      break;
    }
  }
}

} // namespace zarv
