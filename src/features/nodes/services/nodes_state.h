#pragma once

#include "features/nodes/models/node.h"

#include <nlohmann/json.hpp>

#include <QList>

#include <optional>
#include <vector>

namespace zarv {

// What the box holds, as the writer keeps it between its steps.
struct NodesState {
  // Cleaned, in display order.
  QList<Node> nodes;
  std::vector<OrderedJson> subscriptions;
  // The stored user order; none when there is none.
  std::optional<OrderedJson> order;
  // The box's generation this state is current at.
  quint64 generation = 0;
};

} // namespace zarv
