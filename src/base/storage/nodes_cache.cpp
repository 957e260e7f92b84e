/*
 * Reads nodes, subscriptions and the user's node order out of the box, and builds the texts that a
 * write puts back. Node reads, whether through `m_box` or from a snapshot on a worker, meet in
 * readInOrder, which streams each map to the caller and answers only positions. A list that is not
 * JSON counts as absent. The text builders are static and touch no box; their caller writes what
 * they return. Between threads, subscriptions are handed over by keepPreread, and
 * readSubscriptions accepts them only while the box's write count still equals their generation.
 */
#include "base/storage/nodes_cache.h"

#include "base/async/worker_task.h"
#include "base/storage/box.h"
#include "base/storage/storage_exception.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace zarv {
namespace {

const QString kNodes = QStringLiteral("nodes");
const QString kSubscriptions = QStringLiteral("subscriptions");
const QString kNodeOrder = QStringLiteral("node_order");
const QString kLastFetchedAt = QStringLiteral("last_fetched_at");

// Ids compare as JSON values compare: 3 and 3.0 are the same id, "3" is not.
std::string idKey(const OrderedJson &id) {
  // A whole float is written as an integer, so 3.0 gives the key 3, while 2.5 keeps its own text
  // and the string "3" keeps its quotes. Below 9.0e15 a double still holds every whole number
  // exactly and the cast cannot overflow. NaN fails the first comparison and infinity the range.
  if (id.is_number_float()) {
    const double number = id.get<double>();
    if (number == std::trunc(number) && number >= -9.0e15 && number <= 9.0e15) {
      return json::dumpCompact(OrderedJson(static_cast<qint64>(number)));
    }
  }
  return json::dumpCompact(id);
}

OrderedJson nodeId(const OrderedJson &node) {
  const auto it = node.find("id");
  // A missing id becomes JSON null, so idKey has a value to write for every node.
  return it == node.end() ? OrderedJson() : *it;
}

QString nowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

QByteArray jsonText(const OrderedJson &value) { return QByteArray::fromStdString(json::dumpCompact(value)); }

// Ids of removed nodes leave the user order; new nodes are not added to it.
// None when there is no stored order.
std::optional<OrderedJson> trimmedOrder(const std::optional<OrderedJson> &order,
                                        const std::map<std::string, bool> &present) {
  // None is not the same as an empty list: an order whose ids are all gone comes back as an empty
  // array and is still written, while none makes nodeListTexts leave the key out.
  if (!order || !order->is_array()) {
    return std::nullopt;
  }
  OrderedJson kept = OrderedJson::array();
  // The user's sequence is kept: of the order 5, 3, 9 with only 3 and 9 present, 3, 9 remains.
  for (const OrderedJson &id : *order) {
    if (present.count(idKey(id)) != 0) {
      kept.push_back(id);
    }
  }
  return kept;
}

// A stored list that was not JSON has been set aside by the read (and the
// user told): the program goes on without it, as with no list.
template <typename Read>
void readOrGoOnWithout(Read &&read) {
  // Only the set-aside case is swallowed; any other exception goes on to the caller.
  try {
    read();
  } catch (const SetAsideValueException &) {
  }
}

} // namespace

NodesCache::NodesCache(Box *box) : m_box(box) {}

std::vector<OrderedJson> NodesCache::readNodes() const {
  std::vector<OrderedJson> stored;
  // The callback appends in stored order, so the positions that come back are indexes into
  // `stored`.
  const std::vector<std::size_t> order =
      readNodes([&stored](OrderedJson &&map) { stored.push_back(std::move(map)); });
  std::vector<OrderedJson> result;
  result.reserve(order.size());
  for (const std::size_t at : order) {
    // Moving out is possible because readInOrder names no position twice.
    result.push_back(std::move(stored[at]));
  }
  return result;
}

namespace {

// The display order of the node maps `forEachNode` hands over (see
// readNodes), each map going on to `take`.
std::vector<std::size_t> readInOrder(const std::optional<OrderedJson> &order,
                                     const std::function<void(const std::function<void(OrderedJson &&)> &)> &forEachNode,
                                     const std::function<void(OrderedJson &&map)> &take) {
  const bool ordered = order && order->is_array();
  // Without a user order: every map in stored order. With one: indexed by
  // id in stored order, a later node with the same id replacing the earlier
  // one at the earlier one's place.
  std::vector<std::size_t> indexed;
  std::map<std::string, std::size_t> positions;
  std::size_t count = 0;
  forEachNode([&](OrderedJson &&node) {
    // Counts every map handed over, also one that a later node replaces, because the caller's
    // `take` sees them all and the positions must fit that sequence. Stored ids A, B, A give
    // `indexed` 2, 1; with the order B the result is 1, 2, and position 0 appears nowhere.
    const std::size_t at = count++;
    if (ordered) {
      // The id has to be read before `take` receives the node, which may move its content away.
      const std::string key = idKey(nodeId(node));
      const auto found = positions.find(key);
      if (found != positions.end()) {
        indexed[found->second] = at;
      } else {
        positions.emplace(key, indexed.size());
        indexed.push_back(at);
      }
    } else {
      indexed.push_back(at);
    }
    take(std::move(node));
  });
  if (!ordered) {
    return indexed;
  }
  std::vector<std::size_t> result;
  result.reserve(indexed.size());
  // Runs parallel to `indexed`: a set mark means the node is already in the result, which stops
  // repeats in the order and leaves the loop below with the rest.
  std::vector<char> taken(indexed.size(), 0);
  for (const OrderedJson &id : *order) {
    const auto found = positions.find(idKey(id));
    if (found == positions.end() || taken[found->second] != 0) {
      continue; // unknown id, or already taken by an earlier repeat
    }
    result.push_back(indexed[found->second]);
    taken[found->second] = 1;
  }
  // Nodes the order does not name, such as newly added ones, follow at the end in stored order.
  for (std::size_t i = 0; i < indexed.size(); ++i) {
    if (taken[i] == 0) {
      result.push_back(indexed[i]);
    }
  }
  return result;
}

} // namespace

std::vector<std::size_t> NodesCache::readNodes(const std::function<void(OrderedJson &&map)> &take) const {
  return readInOrder(
      m_box->get(kNodeOrder),
      [this](const std::function<void(OrderedJson &&)> &each) {
        readOrGoOnWithout([&] { m_box->forEachMap(kNodes, each); });
      },
      take);
}

std::vector<std::size_t> NodesCache::readNodes(const BoxLocation &box, const std::function<void(OrderedJson &&map)> &take,
                                               std::optional<OrderedJson> *order,
                                               std::vector<OrderedJson> *subscriptions, quint64 *generation,
                                               std::vector<OrderedJson> *nodesNoMaps) {
  // All three keys come from one snapshot, so that order, nodes, subscriptions and generation
  // describe the same state of the box.
  BoxSnapshot snapshot(box, {kNodeOrder, kNodes, kSubscriptions});
  if (generation != nullptr) {
    *generation = snapshot.generation();
  }
  if (subscriptions != nullptr) {
    // Cleared before the read, so a list that was set aside leaves the caller with an empty one
    // and not with earlier content.
    subscriptions->clear();
    readOrGoOnWithout([&] {
      snapshot.forEachElement(kSubscriptions,
                              [subscriptions](OrderedJson &&map) { subscriptions->push_back(std::move(map)); });
    });
  }
  std::optional<OrderedJson> stored = snapshot.get(kNodeOrder);
  std::vector<std::size_t> result = readInOrder(
      stored,
      [&snapshot, nodesNoMaps](const std::function<void(OrderedJson &&)> &each) {
        readOrGoOnWithout([&] {
          if (nodesNoMaps == nullptr) {
            snapshot.forEachMap(kNodes, each);
            return;
          }
          // Elements that are no map bypass `each`, so they take no position in the display order.
          // They are appended to what `nodesNoMaps` already holds.
          snapshot.forEachElement(kNodes, [&each, nodesNoMaps](OrderedJson &&element) {
            if (element.is_object()) {
              each(std::move(element));
            } else {
              nodesNoMaps->push_back(std::move(element));
            }
          });
        });
      },
      take);
  // Moved out only now, because readInOrder works on `stored` by reference.
  if (order != nullptr) {
    *order = std::move(stored);
  }
  return result;
}

std::vector<OrderedJson> NodesCache::readSubscriptions() const {
  // Taken out before the check, so a preread serves one call at most and an outdated one is
  // dropped as well.
  std::optional<Preread> preread = std::exchange(m_preread, std::nullopt);
  if (preread && preread->generation == m_box->writeCount()) {
    return std::move(preread->subscriptions);
  }
  std::vector<OrderedJson> subscriptions;
  readOrGoOnWithout([&] { subscriptions = m_box->getMapList(kSubscriptions); });
  return subscriptions;
}

quint64 NodesCache::readSubscriptions(const BoxLocation &box, const std::function<void(OrderedJson &&map)> &take) {
  // The generation answered belongs to the same snapshot as the maps; passed to keepPreread with
  // them, it shows later whether the box has changed.
  BoxSnapshot snapshot(box, {kSubscriptions});
  readOrGoOnWithout([&] { snapshot.forEachMap(kSubscriptions, take); });
  return snapshot.generation();
}

void NodesCache::keepPreread(std::vector<OrderedJson> subscriptions, quint64 generation) {
  m_preread = Preread{generation, std::move(subscriptions)};
}

void NodesCache::dropPreread() {
  if (m_preread) {
    // A long parsed list also takes time to free, so it is handed to a worker and not destroyed
    // here.
    releaseOnWorker(std::move(m_preread->subscriptions));
    m_preread.reset();
  }
}

int NodesCache::nodeCount() const { return m_box->mapCount(kNodes); }

int NodesCache::subscriptionCount() const { return m_box->mapCount(kSubscriptions); }

const QString &NodesCache::nodesKey() { return kNodes; }

const QString &NodesCache::subscriptionsKey() { return kSubscriptions; }

std::optional<OrderedJson> NodesCache::trimmedNodeOrder(const std::optional<OrderedJson> &order,
                                                       const std::vector<qint64> &nodeIds) {
  std::map<std::string, bool> present;
  // Without an order there is nothing to trim, and the keys of all node ids need not be built.
  if (order && order->is_array()) {
    for (const qint64 id : nodeIds) {
      present[idKey(OrderedJson(id))] = true;
    }
  }
  return trimmedOrder(order, present);
}

BoxText NodesCache::nodeOrderText(const OrderedJson &order) { return BoxText{kNodeOrder, jsonText(order), 0}; }

BoxText NodesCache::subscriptionsText(const std::vector<OrderedJson> &subscriptions) {
  // Only maps are counted, as the readers skip other elements; the text itself still holds every
  // element.
  int maps = 0;
  for (const OrderedJson &subscription : subscriptions) {
    maps += subscription.is_object() ? 1 : 0;
  }
  return BoxText{kSubscriptions, jsonText(OrderedJson(subscriptions)), maps};
}

std::vector<BoxText> NodesCache::nodeListTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                               const std::optional<OrderedJson> &order) {
  const std::optional<OrderedJson> kept = trimmedNodeOrder(order, nodeIds);
  // The keys in the order a write of the nodes has always written them.
  std::vector<BoxText> texts;
  // The count is taken from `nodeIds`, not from the text, so both must describe the same list.
  texts.push_back(BoxText{kNodes, std::move(nodesJson), static_cast<int>(nodeIds.size())});
  texts.push_back(BoxText{kLastFetchedAt, jsonText(OrderedJson(nowUtc().toStdString())), 0});
  if (kept) {
    texts.push_back(BoxText{kNodeOrder, jsonText(*kept), 0});
  }
  return texts;
}

std::vector<BoxText> NodesCache::nodeSnapshotTexts(QByteArray nodesJson, const std::vector<qint64> &nodeIds,
                                                   const std::optional<OrderedJson> &order,
                                                   const std::vector<OrderedJson> &subscriptions) {
  std::vector<BoxText> texts = nodeListTexts(std::move(nodesJson), nodeIds, order);
  texts.push_back(subscriptionsText(subscriptions));
  return texts;
}

} // namespace zarv
