/*
 * Turns the kind of a node's exit address into its stored key and its short display text, and
 * reads a key back into the kind.
 */
#include "features/nodes/models/node_ip_type.h"

namespace zarv {

QString key(NodeIpType type) {
  switch (type) {
  case NodeIpType::home:
    return QStringLiteral("home");
  case NodeIpType::idc:
    return QStringLiteral("idc");
  case NodeIpType::iplc:
    return QStringLiteral("iplc");
  case NodeIpType::unknown:
    break;
  }
  return QStringLiteral("unknown");
}

// For display only: nodeIpTypeFromKey() does not read the home text or "?" back.
QString label(NodeIpType type) {
  switch (type) {
  case NodeIpType::home:
    return QStringLiteral("家庭");
  case NodeIpType::idc:
    return QStringLiteral("IDC");
  case NodeIpType::iplc:
    return QStringLiteral("IPLC");
  case NodeIpType::unknown:
    break;
  }
  return QStringLiteral("?");
}

NodeIpType nodeIpTypeFromKey(const std::optional<QString> &key) {
  if (!key) {
    return NodeIpType::unknown;
  }
  // Matching is exact, so "Home" or "home " ends as unknown, like an absent key.
  if (*key == QLatin1String("home") || *key == QStringLiteral("家庭宽带IP")) {
    return NodeIpType::home;
  }
  if (*key == QLatin1String("idc") || *key == QStringLiteral("IDC机房IP")) {
    return NodeIpType::idc;
  }
  if (*key == QLatin1String("iplc")) {
    return NodeIpType::iplc;
  }
  return NodeIpType::unknown;
}

} // namespace zarv
