/*
 * Derives the core runtime's file locations by joining fixed relative names onto two base
 * directories, without checking that anything exists there.
 */
#include "mihomo/mihomo_paths.h"

#include "base/storage/application_support.h"

#include <QCoreApplication>
#include <QDir>

namespace zarv {

QString MihomoPaths::dataDirectory() const { return QDir(applicationSupportDirectory).filePath(QStringLiteral("mihomo")); }

QString MihomoPaths::guardPath() const {
  return QDir(executableDirectory).filePath(QStringLiteral("libexec/zarv-core-guard"));
}

MihomoPaths MihomoPaths::forExecutableDirectory(const QString &executableDirectory,
                                                const QString &applicationSupportDirectory) {
  MihomoPaths paths;
  paths.applicationSupportDirectory = applicationSupportDirectory;
  paths.executableDirectory = executableDirectory;
  // Stored once, unlike guardPath(), which is computed at each call: changing executableDirectory
  // afterwards leaves assetRoot behind. For "/opt/app" it becomes "/opt/app/data/zarv_assets".
  paths.assetRoot = QDir(executableDirectory).filePath(QStringLiteral("data/zarv_assets"));
  return paths;
}

MihomoPaths MihomoPaths::system() {
  // applicationDirPath() comes from /proc/self/exe, never from the working
  // directory the program was started in.
  return forExecutableDirectory(QCoreApplication::applicationDirPath(), ::zarv::applicationSupportDirectory());
}

} // namespace zarv
