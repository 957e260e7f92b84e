/*
 * Turns a node status into its stored key or display label, and a stored key back into a status.
 * The reverse lookup compares against key() itself, so the spellings live in one place.
 */
#include "features/nodes/models/node_status.h"

namespace zarv {

QString key(NodeStatus status) {
  switch (status) {
  case NodeStatus::active:
    return QStringLiteral("active");
  case NodeStatus::unreachable:
    return QStringLiteral("unreachable");
  case NodeStatus::expired:
    return QStringLiteral("expired");
  case NodeStatus::disabled:
    return QStringLiteral("disabled");
  // Leaves the switch for the shared fallback return, which also serves a value outside the enum.
  case NodeStatus::unknown:
    break;
  }
  return QStringLiteral("unknown");
}

QString label(NodeStatus status) {
  switch (status) {
  case NodeStatus::active:
    return QStringLiteral("在线");
  case NodeStatus::unreachable:
    return QStringLiteral("不可达");
  case NodeStatus::expired:
    return QStringLiteral("已过期");
  case NodeStatus::disabled:
    return QStringLiteral("已禁用");
  case NodeStatus::unknown:
    break;
  }
  return QStringLiteral("未检测");
}

NodeStatus nodeStatusFromKey(const std::optional<QString> &key) {
  if (!key) {
    return NodeStatus::unknown;
  }
  for (NodeStatus status : {NodeStatus::active, NodeStatus::unreachable, NodeStatus::expired, NodeStatus::disabled}) {
    // The qualifier is needed because the parameter `key` hides the function of that name.
    if (*key == zarv::key(status)) {
      return status;
    }
  }
  return NodeStatus::unknown;
}

} // namespace zarv
