#pragma once

// The kind of a node's exit address, stored by key.

#include <QString>

#include <optional>

namespace zarv {

enum class NodeIpType { home, idc, iplc, unknown };

QString key(NodeIpType type);
QString label(NodeIpType type);
// Also reads the Chinese texts some subscription servers send.
NodeIpType nodeIpTypeFromKey(const std::optional<QString> &key);

} // namespace zarv
