/*
 * Supplies the default status: ready with no detail, without contacting any service.
 */
#include "base/storage/keyring.h"

#include <QCoroTask>

namespace zarv {

QCoro::Task<KeyringStatus> Keyring::status() { co_return KeyringStatus{}; }

} // namespace zarv
