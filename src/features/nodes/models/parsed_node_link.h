#pragma once

// What a new node takes from its share link, plus the IP metadata that only
// the JSON subscription form carries.

#include "features/nodes/models/node_ip_type.h"
#include "features/nodes/models/node_protocol.h"

#include <QString>

#include <optional>

namespace zarv {

struct ParsedNodeLink {
  QString name;
  NodeProtocol protocol = NodeProtocol::unknown;
  QString server; // IPv6 without brackets
  int port = 0;
  bool tls = false;
  NodeIpType ipType = NodeIpType::unknown;
  std::optional<int> riskScore;
  QString ipInfoSource;
  // True only for entries of the JSON subscription form: the nodes service
  // then overwrites a reused node's IP type, risk score and source.
  bool hasIpMetadata = false;
  QString link; // trimmed, as a new node stores it

  // "ParsedNodeLink(<name>, <protocol key>, <server>:<port>)"
  QString toString() const;

  bool operator==(const ParsedNodeLink &other) const = default;
};

} // namespace zarv
