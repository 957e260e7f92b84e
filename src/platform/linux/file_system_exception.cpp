/*
 * Formats a failed file operation; arg() fills all three places in one pass, so "%3" inside a path
 * stays literal.
 */
#include "platform/linux/file_system_exception.h"

namespace zarv {

FileSystemException::FileSystemException(const QString &operation, const QString &path, const QString &reason)
    : ZarvException(QStringLiteral("%1 failed, path = '%2' (%3)").arg(operation, path, reason)), m_path(path) {}

QString FileSystemException::toString() const { return QStringLiteral("FileSystemException: ") + message(); }

} // namespace zarv
