#include "mihomo/bundled_mihomo_data.h"

#include "platform/linux/file_system_exception.h"
#include "mihomo/mihomo_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zarv {

namespace {
// The platform's exception for a failed call that left its reason in errno.
FileSystemException fileError(const QString &operation, const QString &path, int error) {
  return FileSystemException(operation, path, QString::fromLocal8Bit(std::strerror(error)));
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
  if (!QDir().mkpath(parent)) {
    throw FileSystemException(QStringLiteral("Creating the directory"), parent, QStringLiteral("mkpath failed"));
  }
  const QByteArray native = QFile::encodeName(absolute);
  // Created as 0700 at once, so the directory is never open to others, and
  // tightened when an earlier version left it wider.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
    throw fileError(QStringLiteral("Creating the directory"), absolute, errno);
  }
  if (!QFileInfo(absolute).isDir()) {
    throw FileSystemException(QStringLiteral("Creating the directory"), absolute, QStringLiteral("Not a directory"));
  }
  if (::chmod(native.constData(), 0700) != 0) {
    throw fileError(QStringLiteral("Setting permissions"), absolute, errno);
  }
}

void ensureBundledMihomoData(const QString &dataDirectory, const QStringList &roots) {
  makePrivateDirectory(dataDirectory);
  const QDir target(dataDirectory);
  for (const BundledMihomoDataFile &file : bundledMihomoDataFiles()) {
    const QString targetPath = target.filePath(file.name);
    const QFileInfo existing(targetPath);
    if (existing.exists() && existing.size() >= file.minimumSize) {
      continue;
    }
    for (const QString &root : roots) {
      const QString source = QDir(root).filePath(file.name);
      if (!QFileInfo(source).isFile()) {
        continue;
      }
      if (QFileInfo::exists(targetPath) && !QFile::remove(targetPath)) {
        throw FileSystemException(QStringLiteral("Deleting the file"), targetPath, QStringLiteral("remove failed"));
      }
      QFile in(source);
      if (!in.copy(targetPath)) {
        throw FileSystemException(QStringLiteral("Copying %1").arg(source), targetPath, in.errorString());
      }
      break;
    }
  }
}

} // namespace zarv
