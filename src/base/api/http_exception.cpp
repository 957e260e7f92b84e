/*
 * Renders the exception as its message behind a fixed prefix.
 */
#include "base/api/http_exception.h"

namespace zarv {

QString HttpException::toString() const { return QStringLiteral("HttpException: ") + message(); }

} // namespace zarv
