#pragma once

// The box "nodes_cache": nodes, subscriptions and the user's node order.
// Readers never fail on shape: a key holding no list reads as an empty list
// and elements that are not maps are skipped.

#include "base/json/json.h"

#include <QByteArray>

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
  // `subscriptions` every element of the stored subscriptions (maps or not,
  // for the node store, which sets aside what it cannot use), `generation`
  // the box's generation the read was made at and `nodesNoMaps` the stored
  // node elements that are no map (skipped when it is not given), all from
  // the same snapshot.
  static std::vector<std::size_t> readNodes(const BoxLocation &box, const std::function<void(OrderedJson &&map)> &take,
                                            std::optional<OrderedJson> *order = nullptr,
                                            std::vector<OrderedJson> *subscriptions = nullptr,
                                            quint64 *generation = nullptr,
                                            std::vector<OrderedJson> *nodesNoMaps = nullptr);
  // The stored subscription maps; what keepPreread kept when the box has
  // not been written since, once.
  std::vector<OrderedJson> readSubscriptions() const;
  // The same read on a worker thread, from one snapshot of the box at `box`:
  // each stored subscription map goes to `take`. Answers the generation the
  // read was made at.
  static quint64 readSubscriptions(const BoxLocation &box, const std::function<void(OrderedJson &&map)> &take);
  // Start-up reads the subscriptions on a worker before the window first
  // asks for them: a list of a hundred thousand node ids takes a while to
  // parse. Kept for the next readSubscriptions, or until dropPreread.
  void keepPreread(std::vector<OrderedJson> subscriptions, quint64 generation);
  void dropPreread();
  // The number of stored node and subscription maps, without reading the
  // lists (a node stored twice under one id counts twice).
  int nodeCount() const;
  int subscriptionCount() const;
  static const QString &nodesKey();
  static const QString &subscriptionsKey();

  // The box has one writer, the node store's chain of changes, which
  // writes on a worker with writeBoxTexts; these build its texts on any
  // thread. A write of the nodes, from the node list already written as one
  // JSON list of `nodeIds.size()` maps: the list, the time of the write
  // and, when there is one, the user order trimmed to ids that still exist,
  // all in one transaction.
  static std::vector<BoxText> nodeListTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                            const std::optional<OrderedJson> &order);
  // As nodeListTexts, with the subscriptions in the same transaction.
  static std::vector<BoxText> nodeSnapshotTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                                const std::optional<OrderedJson> &order,
                                                const std::vector<OrderedJson> &subscriptions);
  // The stored user order as a write of nodes with `nodeIds` leaves it:
  // ids that are gone leave it; none when there is none.
  static std::optional<OrderedJson> trimmedNodeOrder(const std::optional<OrderedJson> &order,
                                                     const std::vector<qint64> &nodeIds);
  // The texts of the user order alone and of the subscriptions alone.
  static BoxText nodeOrderText(const OrderedJson &order);
  static BoxText subscriptionsText(const std::vector<OrderedJson> &subscriptions);

private:
  struct Preread {
    quint64 generation = 0;
    std::vector<OrderedJson> subscriptions;
  };

  Box *m_box;
  // Taken by the first read that finds it (a read changes nothing stored).
  mutable std::optional<Preread> m_preread;
};

} // namespace zarv
