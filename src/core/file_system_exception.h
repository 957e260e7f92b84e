#pragma once

#include "core/exceptions.h"

namespace zarv {

// A file or directory could not be created, written, copied or removed.
// "FileSystemException: <message>, path = '<path>' (OS Error: <text>)".
class FileSystemException : public ZarvException {
public:
  FileSystemException(QString message, QString path, QString osError = QString());
  const QString &path() const { return m_path; }
  const QString &osError() const { return m_osError; }
  QString toString() const override;

  // The exception for a failed call that left its reason in errno.
  static FileSystemException fromErrno(const QString &message, const QString &path, int error);

private:
  QString m_path;
  QString m_osError;
};

} // namespace zarv
