#pragma once

// The box "nodes_cache": nodes, subscriptions and the user's node order.
// Readers never fail on shape: a key holding no list reads as an empty list
// and elements that are not maps are skipped.

#include "base/json/json.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace zarv {

class Box;
struct BoxLocation;
struct BoxText;

class NodesCache {
public:
  explicit NodesCache(Box *box);

  Box *box() const { return m_box; }

  // Node maps in display order: first those named by "node_order", in its
  // order, then the rest in stored order.
  std::vector<OrderedJson> readNodes() const;
  // The same read without holding the list as JSON: each stored node map
  // goes to `take` as it is read, in stored order, and the result is the
  // display order as positions in that sequence. (Parsed at once, 10,000
  // stored nodes take tens of megabytes, and the heap they leave behind
  // stays fragmented.)
  std::vector<std::size_t> readNodes(const std::function<void(OrderedJson &&map)> &take) const;
  // The same read on a worker thread, from one snapshot of the box at `box`
  // (BoxSnapshot); `order`, when given, receives the stored user order,
  // `subscriptions` the stored subscriptions and `generation` the box's
  // generation the read was made at, all from the same snapshot.
  static std::vector<std::size_t> readNodes(const BoxLocation &box, const std::function<void(OrderedJson &&map)> &take,
                                            std::optional<OrderedJson> *order = nullptr,
                                            std::vector<OrderedJson> *subscriptions = nullptr,
                                            quint64 *generation = nullptr);
  std::vector<OrderedJson> readSubscriptions() const;
  // The number of stored node and subscription maps, without reading the
  // lists (a node stored twice under one id counts twice).
  int nodeCount() const;
  int subscriptionCount() const;
  static const QString &nodesKey();
  static const QString &subscriptionsKey();

  // Writes the nodes with the time of the write, and trims a stored
  // "node_order" to ids that still exist, all in one transaction.
  // (Taken by value: a caller that hands over its list saves a deep copy of
  // every node map.)
  void writeNodes(std::vector<OrderedJson> nodes);
  // As writeNodes, with the subscriptions in the same transaction.
  void writeNodeSnapshot(std::vector<OrderedJson> nodes, std::vector<OrderedJson> subscriptions);
  void writeNodeOrder(const QList<qint64> &ids);

  // A snapshot prepared off the box's thread (a list of a hundred thousand
  // nodes): the stored user order, read here, and the texts writeNodeSnapshot
  // would write, built on any thread from the node list already written as
  // one JSON list of `nodeIds.size()` maps. Written with writeBoxTexts.
  std::optional<OrderedJson> readNodeOrder() const;
  // As nodeSnapshotTexts, for writeNodes: the nodes without the subscriptions.
  static std::vector<BoxText> nodeListTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                            const std::optional<OrderedJson> &order);
  static std::vector<BoxText> nodeSnapshotTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                                const std::optional<OrderedJson> &order,
                                                const std::vector<OrderedJson> &subscriptions);
  // The stored user order as a write of nodes with `nodeIds` leaves it:
  // ids that are gone leave it; none when there is none.
  static std::optional<OrderedJson> trimmedNodeOrder(const std::optional<OrderedJson> &order,
                                                     const std::vector<qint64> &nodeIds);
  // The texts of writeNodeOrder and of the subscriptions alone.
  static BoxText nodeOrderText(const OrderedJson &order);
  static BoxText subscriptionsText(const std::vector<OrderedJson> &subscriptions);

private:
  Box *m_box;
};

} // namespace zarv
