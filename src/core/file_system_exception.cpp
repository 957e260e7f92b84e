/*
 * Builds the text of a file error from its message, path and system reason, leaving out the path
 * or the reason when it is empty.
 */
#include "core/file_system_exception.h"

#include <cstring>

namespace zarv {

FileSystemException::FileSystemException(QString message, QString path, QString osError)
    : ZarvException(std::move(message)), m_path(std::move(path)), m_osError(std::move(osError)) {}

QString FileSystemException::toString() const {
  QString text = QStringLiteral("FileSystemException: ") + message();
  if (!m_path.isEmpty()) {
    text += QStringLiteral(", path = '%1'").arg(m_path);
  }
  if (!m_osError.isEmpty()) {
    text += QStringLiteral(" (OS Error: %1)").arg(m_osError);
  }
  return text;
}

FileSystemException FileSystemException::fromErrno(const QString &message, const QString &path, int error) {
  // strerror returns text in the locale's encoding, hence fromLocal8Bit. The caller passes the
  // errno value it read right after the failed call.
  return FileSystemException(message, path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace zarv
