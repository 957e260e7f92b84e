#include "features/nodes/models/parsed_node_link.h"

namespace zarv {

QString ParsedNodeLink::toString() const {
  return QStringLiteral("ParsedNodeLink(%1, %2, %3:%4)").arg(name, key(protocol), server).arg(port);
}

bool ParsedNodeLink::operator==(const ParsedNodeLink &other) const {
  return name == other.name && protocol == other.protocol && server == other.server && port == other.port &&
         tls == other.tls && ipType == other.ipType && riskScore == other.riskScore &&
         ipInfoSource == other.ipInfoSource && hasIpMetadata == other.hasIpMetadata && link == other.link;
}

} // namespace zarv
