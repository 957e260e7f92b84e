#include "base/storage/keyring_exception.h"

namespace zarv {

QString KeyringException::toString() const {
  const QString head = QStringLiteral("Secure storage is unavailable");
  return message().isEmpty() ? head : head + QStringLiteral(": ") + message();
}

} // namespace zarv
