#pragma once

// The keyring could not do what was asked: it is locked, refused access or
// is not there at all. The message is the keyring's own error text; the
// user sees it after a line saying that secure storage is unavailable, so
// the cause stays visible.

#include "base/exceptions.h"

namespace zarv {

class KeyringException : public ZarvException {
public:
  using ZarvException::ZarvException;
  QString toString() const override;
};

} // namespace zarv
