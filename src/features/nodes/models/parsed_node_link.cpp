/*
 * Formats a parsed link as one line, leaving out the link itself.
 */
#include "features/nodes/models/parsed_node_link.h"

namespace zarv {

QString ParsedNodeLink::toString() const {
  return QStringLiteral("ParsedNodeLink(%1, %2, %3:%4)").arg(name, key(protocol), server).arg(port);
}

} // namespace zarv
