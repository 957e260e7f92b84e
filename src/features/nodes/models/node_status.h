#pragma once

// The stored status of a node. Pages show their own translated texts; the
// label stays available on the value.

#include <QString>

#include <optional>

namespace zarv {

enum class NodeStatus { active, unreachable, expired, disabled, unknown };

QString key(NodeStatus status);
QString label(NodeStatus status);
// Only the exact keys "active", "unreachable", "expired" and "disabled" read as
// themselves; anything else is `unknown`.
NodeStatus nodeStatusFromKey(const std::optional<QString> &key);

} // namespace zarv
