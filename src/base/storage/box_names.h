#pragma once

// The named boxes of the store. Start-up opens "settings", "nodes_cache" and
// "subscriptions" in this order and "process_rules" last.

#include <QLatin1String>

namespace zarv::box_names {

inline constexpr QLatin1String settings("settings");
inline constexpr QLatin1String nodesCache("nodes_cache");
// Holds nothing; its existence alone tells an earlier installation apart.
inline constexpr QLatin1String subscriptions("subscriptions");
inline constexpr QLatin1String processRules("process_rules");

} // namespace zarv::box_names
