/*
 * Fills the core's data directory from a fixed list of file names and minimum sizes.
 * ensureBundledMihomoData() walks that list, keeps files that are large enough and otherwise
 * copies from the first root that has the name. Copies are written through AtomicFile and
 * committed as the last step, so an error on the way leaves before the commit.
 */
#include "mihomo/bundled_mihomo_data.h"

#include "mihomo/mihomo_paths.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/private_directory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zarv {

namespace {

// Copies `source` over `target` in one rename: an interrupted copy never
// leaves a partial file that a later start would take for a whole one.
void copyAtomically(const QString &source, const QString &target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Copying %1").arg(source), target, in.errorString());
  }
  AtomicFile out(target);
  constexpr qint64 kChunk = 256 * 1024;
  while (!in.atEnd()) {
    const QByteArray chunk = in.read(kChunk);
    // An empty chunk alone does not prove a failure, since read() also returns one at the end of
    // the data; the error state tells the two apart.
    if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
      throw FileSystemException(QStringLiteral("Copying %1").arg(source), target, in.errorString());
    }
    if (out.device().write(chunk) != chunk.size()) {
      throw FileSystemException(QStringLiteral("Copying %1").arg(source), target, out.device().errorString());
    }
  }
  out.commit();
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

void ensureBundledMihomoData(const QString &dataDirectory, const QStringList &roots) {
  ensurePrivateDirectory(dataDirectory);
  const QDir target(dataDirectory);
  for (const BundledMihomoDataFile &file : bundledMihomoDataFiles()) {
    const QString targetPath = target.filePath(file.name);
    const QFileInfo existing(targetPath);
    // 1048576 bytes are enough for GeoIP.dat, 1048575 are not; Country.mmdb is replaced only when
    // missing or empty.
    if (existing.exists() && existing.size() >= file.minimumSize) {
      continue;
    }
    for (const QString &root : roots) {
      const QString source = QDir(root).filePath(file.name);
      if (!QFileInfo(source).isFile()) {
        continue;
      }
      copyAtomically(source, targetPath);
      break;
    }
  }
}

} // namespace zarv
