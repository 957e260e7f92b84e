/*
 * Builds the text form of storage errors.
 */
#include "base/storage/storage_exception.h"

namespace zarv {

// Subclasses without their own override print this same prefix.
QString StorageException::toString() const { return QStringLiteral("StorageException: ") + message(); }

} // namespace zarv
