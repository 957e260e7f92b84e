#pragma once

// Lists placed in the box "nodes_cache" as an earlier run of the program
// left them there (or as another writer puts them, behind the node store's
// back): the nodes with the time of the write and the user order trimmed to
// the ids still present, and the subscriptions when given, in one
// transaction. The running program writes the box through its node store
// alone.

#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <optional>
#include <vector>

namespace zarv::test {

namespace detail {

inline void seedNodeLists(NodesCache &cache, std::vector<OrderedJson> nodes,
                          std::optional<std::vector<OrderedJson>> subscriptions) {
  Box *box = cache.box();
  std::vector<qint64> ids;
  for (const OrderedJson &node : nodes) {
    const auto id = node.find("id");
    if (id != node.end() && id->is_number()) {
      ids.push_back(id->get<qint64>());
    }
  }
  const std::optional<OrderedJson> order = NodesCache::trimmedNodeOrder(box->get(QStringLiteral("node_order")), ids);
  BoxEntries entries;
  entries.emplace_back(NodesCache::nodesKey(), OrderedJson(std::move(nodes)));
  entries.emplace_back(QStringLiteral("last_fetched_at"),
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString());
  if (order) {
    entries.emplace_back(QStringLiteral("node_order"), *order);
  }
  if (subscriptions) {
    entries.emplace_back(NodesCache::subscriptionsKey(), OrderedJson(std::move(*subscriptions)));
  }
  box->putMany(entries);
}

} // namespace detail

// The nodes and the subscriptions.
inline void seedNodeCache(NodesCache &cache, std::vector<OrderedJson> nodes, std::vector<OrderedJson> subscriptions) {
  detail::seedNodeLists(cache, std::move(nodes), std::move(subscriptions));
}

// The nodes alone; stored subscriptions stay.
inline void seedNodeList(NodesCache &cache, std::vector<OrderedJson> nodes) {
  detail::seedNodeLists(cache, std::move(nodes), std::nullopt);
}

} // namespace zarv::test
