#pragma once

// An HTTP exchange that completed but was not the answer the caller needs
// (a status or a body it does not accept), or failed in transport.

#include "base/exceptions.h"

namespace zarv {

class HttpException : public ZarvException {
public:
  using ZarvException::ZarvException;
  // "HttpException: <message>"
  QString toString() const override;
};

} // namespace zarv
