#pragma once

#include "base/exceptions.h"

namespace zarv {

// A file operation of the platform failed (no permission, disk full, a missing
// directory). The message names the operation and the path:
// "FileSystemException: <message>".
class FileSystemException : public ZarvException {
public:
  FileSystemException(const QString &operation, const QString &path, const QString &reason);
  const QString &path() const { return m_path; }
  QString toString() const override;

private:
  QString m_path;
};

} // namespace zarv
