#pragma once

#include "base/exceptions.h"

namespace zarv {

// The box store could not open, read or write one of its files (disk full,
// a file that is not a database, no permission). "StorageException: <message>".
class StorageException : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

} // namespace zarv
