#pragma once

#include "base/exceptions.h"

namespace zarv {

// A share link the parser refuses; the message is shown to the user as it is.
class NodeLinkParseException : public ZarvException {
public:
  using ZarvException::ZarvException;
  // "NodeLinkParseException: <message>"
  QString toString() const override;
};

} // namespace zarv
