/*
 * Puts the class name before the message it carries.
 */
#include "features/nodes/services/node_link_parse_exception.h"

namespace zarv {

QString NodeLinkParseException::toString() const { return QStringLiteral("NodeLinkParseException: ") + message(); }

} // namespace zarv
