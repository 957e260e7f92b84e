/*
 * Hashes a file straight from the open device, so a large one is not loaded whole; an empty file
 * still gives a full 64-digit result.
 */
#include "platform/linux/file_hash.h"

#include "platform/linux/file_system_exception.h"

#include <QCryptographicHash>
#include <QFile>

namespace zarv {

QString sha256OfFile(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw FileSystemException(QStringLiteral("Reading"), path, file.errorString());
  }
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // False when reading breaks off, so a partial hash is not returned.
  if (!hash.addData(&file)) {
    throw FileSystemException(QStringLiteral("Reading"), path, file.errorString());
  }
  return QString::fromLatin1(hash.result().toHex());
}

} // namespace zarv
