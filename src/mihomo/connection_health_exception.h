#pragma once

// Failures of the running core's health check. The text form is the message
// itself. An exit-check failure is its own kind: it does not restart the core
// but lets connection control fail over to another node.

#include "base/exceptions.h"

namespace zarv {

class ConnectionHealthException : public ZarvException {
public:
  using ZarvException::ZarvException;
};

class ConnectionEgressException : public ConnectionHealthException {
public:
  using ConnectionHealthException::ConnectionHealthException;
};

} // namespace zarv
