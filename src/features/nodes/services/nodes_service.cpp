#include "features/nodes/services/nodes_service.h"

#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/async/worker_task.h"
#include "base/i18n/app_i18n.h"
#include "base/memory/release_memory.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node_name.h"
#include "features/nodes/models/parsed_node_link.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/node_link_parse_exception.h"
#include "features/nodes/services/node_link_parser.h"
#include "features/nodes/services/node_ping_tester.h"
#include "features/nodes/services/subscription_payload.h"
#include "mihomo/default_probe_url.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <nlohmann/json.hpp>
#include <QHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

namespace zarv {

namespace {

const QString kLinkExists = QStringLiteral("该节点链接已存在 / Node link already exists");
const QString kNodeGone = QStringLiteral("节点不存在 / Node no longer exists");

QString nowText() { return nodeDateTimeText(QDateTime::currentDateTimeUtc()); }

qint64 nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<OrderedJson> toMaps(const QList<Node> &nodes) {
  // A stored list of thousands of nodes is converted on the worker pool.
  std::vector<OrderedJson> maps(static_cast<std::size_t>(nodes.size()));
  const auto convert = [&nodes, &maps](OrderedJson &map) { map = nodes[&map - maps.data()].toJson(); };
  constexpr qsizetype kParallelFrom = 1024;
  if (nodes.size() < kParallelFrom) {
    std::for_each(maps.begin(), maps.end(), convert);
  } else {
    QtConcurrent::blockingMap(maps, convert);
  }
  return maps;
}

QList<qint64> idsOf(const OrderedJson &subscription) {
  QList<qint64> ids;
  const auto it = subscription.find("node_ids");
  if (it == subscription.end() || !it->is_array()) {
    return ids;
  }
  for (const OrderedJson &value : *it) {
    if (const std::optional<qint64> id = NodesService::toInt(value)) {
      ids.append(*id);
    }
  }
  return ids;
}

std::optional<qint64> idOf(const OrderedJson &subscription) {
  const auto it = subscription.find("id");
  return it == subscription.end() ? std::nullopt : NodesService::toInt(*it);
}

// The members a subscription only refers to: nodes the user added, which
// stay the user's when the subscription goes. Older stores have no such list
// (every member then belongs to the subscription).
constexpr const char *kUserNodeIdsKey = "user_node_ids";

QSet<qint64> userIdsOf(const OrderedJson &subscription) {
  QSet<qint64> ids;
  const auto it = subscription.find(kUserNodeIdsKey);
  if (it == subscription.end() || !it->is_array()) {
    return ids;
  }
  for (const OrderedJson &value : *it) {
    if (const std::optional<qint64> id = NodesService::toInt(value)) {
      ids.insert(*id);
    }
  }
  return ids;
}

// The ids some subscription brought in itself (not the user's).
QSet<qint64> subscriptionOwnedIds(const std::vector<OrderedJson> &subscriptions, std::optional<std::size_t> except = {}) {
  QSet<qint64> owned;
  for (std::size_t i = 0; i < subscriptions.size(); ++i) {
    if (except && *except == i) {
      continue;
    }
    const QSet<qint64> users = userIdsOf(subscriptions[i]);
    for (const qint64 id : idsOf(subscriptions[i])) {
      if (!users.contains(id)) {
        owned.insert(id);
      }
    }
  }
  return owned;
}

OrderedJson idList(const QList<qint64> &ids);

// Keeps the user's part of the members a subset of the members, in member
// order; no key at all when no member is the user's.
void setUserIds(OrderedJson &subscription, const QSet<qint64> &userIds) {
  QList<qint64> kept;
  for (const qint64 id : idsOf(subscription)) {
    if (userIds.contains(id) && !kept.contains(id)) {
      kept.append(id);
    }
  }
  if (kept.isEmpty()) {
    subscription.erase(kUserNodeIdsKey);
  } else {
    subscription[kUserNodeIdsKey] = idList(kept);
  }
}

OrderedJson idList(const QList<qint64> &ids) {
  OrderedJson list = OrderedJson::array();
  for (const qint64 id : ids) {
    list.push_back(id);
  }
  return list;
}

QCoro::Task<ManagedSubscriptionResponse> sendManagedRequest(QPointer<QNetworkAccessManager> client, QByteArray method,
                                                           QUrl url, QList<QPair<QByteArray, QByteArray>> headers,
                                                           QByteArray body, HttpGetLimits limits) {
  if (!client) {
    throw HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled"));
  }
  limits.followRedirects = false;
  const HttpAnswer answer = co_await httpRequest(*client, method, url, headers, body, limits);
  co_return ManagedSubscriptionResponse{answer.status, QString::fromUtf8(answer.body)};
}

Node withPayloadMetadata(Node node, const ParsedNodeLink &link) {
  if (!link.hasIpMetadata) {
    return node;
  }
  node.ipType = link.ipType;
  node.riskScore = link.riskScore;
  node.ipInfoSource = link.ipInfoSource;
  return node;
}

} // namespace

SubscriptionDownloadException::SubscriptionDownloadException(bool viaProxy, const HttpClientException &cause,
                                                             bool tooSlow)
    : ZarvException(cause.message().isEmpty() ? cause.kindName() : cause.message()), m_viaProxy(viaProxy),
      m_tooSlow(tooSlow), m_cause(cause) {}

struct NodesService::Clients {
  QNetworkAccessManager direct;
  QNetworkAccessManager proxied;
  bool disposed = false;
};

Node nodeFromParsedLink(qint64 id, const ParsedNodeLink &link, const QString &name, const QString &country) {
  Node node;
  node.id = id;
  node.name = name;
  node.country = country;
  node.protocol = link.protocol;
  node.ipType = link.ipType;
  node.riskScore = link.riskScore;
  node.ipInfoSource = link.ipInfoSource;
  node.server = link.server;
  node.port = link.port;
  node.link = link.link;
  return node;
}

namespace {

// The parsed links of a downloaded body, or the failure of its parse.
struct ParsedPayload {
  QList<ParsedNodeLink> links;
  std::exception_ptr error;
};

// Decodes and parses a body on a worker: the worker owns the bytes, and the
// text it decodes them to, and hands back only the links.
QCoro::Task<QList<ParsedNodeLink>> parsePayloadOnWorker(QByteArray body) {
  // (Futures are kept in variables: GCC 12 may destroy a temporary of an
  // awaiting full-expression twice.)
  QFuture<ParsedPayload> parsing = QtConcurrent::run([bytes = std::move(body)]() mutable {
    ParsedPayload result;
    try {
      QString text = QString::fromUtf8(bytes);
      bytes = QByteArray();
      result.links = parseSubscriptionPayload(std::move(text));
      // The worker pool's heaps keep what the parse let go.
      releaseFreedMemory();
    } catch (...) {
      result.error = std::current_exception();
    }
    return result;
  });
  ParsedPayload parsed = co_await parsing;
  if (parsed.error) {
    std::rethrow_exception(parsed.error);
  }
  co_return std::move(parsed.links);
}

} // namespace

// A node list as the one JSON list text the box stores, node by node: the
// list never exists as JSON maps (a map takes several times its text), and
// each node is let go once it is written. The ids of the nodes are collected
// on the way.
QByteArray nodesJson(QList<Node> nodes, std::vector<qint64> &ids) {
  QByteArray text;
  text.reserve(nodes.size() * 512 + 2);
  text.append('[');
  ids.reserve(static_cast<std::size_t>(nodes.size()));
  for (Node &node : nodes) {
    if (text.size() > 1) {
      text.append(',');
    }
    const std::string map = json::dumpCompact(node.toJson());
    text.append(map.data(), static_cast<qsizetype>(map.size()));
    ids.push_back(node.id);
    node = Node();
  }
  text.append(']');
  return text;
}

namespace {

// Everything the build of a new subscription needs, copied for the worker.
struct AddSubscriptionJob {
  QList<ParsedNodeLink> links;
  QList<Node> stored; // the cleaned list, as listNodes reads it
  std::vector<OrderedJson> subscriptions;
  OrderedJson subscription; // the new map, its members still to fill in
  std::optional<OrderedJson> order;
  BoxLocation box;
  quint64 seenWrites = 0;
};

// The service was closed while a worker prepared its write: as a download
// cancelled by the closing.
SubscriptionDownloadException serviceClosed() {
  return SubscriptionDownloadException(
      false, HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled")));
}

// What a worker that wrote the box hands back to the box's thread.
struct WorkerWrite {
  int members = 0;
  // False: the box was written after it was read; nothing was written.
  bool written = false;
  QStringList keys;
  std::exception_ptr error;
  // Handed back when nothing was written, for the next try.
  QList<ParsedNodeLink> links;
};

WorkerWrite writeSnapshotOnWorker(QList<Node> nodes, const std::vector<OrderedJson> &subscriptions,
                                  const std::optional<OrderedJson> &order, const BoxLocation &box,
                                  quint64 seenWrites) {
  WorkerWrite result;
  std::vector<qint64> ids;
  QList<Node> filled = NodesService::fillMissingNodeIPMetadata(nodes);
  nodes = QList<Node>(); // the filled list is the only one left
  QByteArray text = nodesJson(std::move(filled), ids);
  releaseFreedMemory();
  const std::vector<BoxText> texts = NodesCache::nodeSnapshotTexts(std::move(text), ids, order, subscriptions);
  result.written = writeBoxTexts(box, seenWrites, texts);
  for (const BoxText &written : texts) {
    result.keys.append(written.key);
  }
  return result;
}

WorkerWrite addSubscriptionOnWorker(AddSubscriptionJob job) {
  WorkerWrite result;
  try {
    const QList<Node> &stored = job.stored;
    // A listed node that no subscription brought in is the user's: it becomes
    // a member by reference and outlives this subscription.
    const QSet<qint64> ownedElsewhere = subscriptionOwnedIds(job.subscriptions);
    QSet<qint64> userIds;
    QHash<QString, qsizetype> byLink;
    byLink.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
      byLink.insert(stored[i].link, i);
    }
    QHash<qsizetype, Node> updated; // stored position -> member form
    QList<Node> created;
    created.reserve(job.links.size());
    QList<qint64> memberIds;
    QSet<QString> seen;
    seen.reserve(job.links.size());
    qint64 id = NodesService::nextId(stored);
    for (const ParsedNodeLink &link : std::as_const(job.links)) {
      if (seen.contains(link.link)) {
        continue;
      }
      seen.insert(link.link);
      const auto existing = byLink.constFind(link.link);
      if (existing != byLink.constEnd()) {
        const Node member = withPayloadMetadata(updated.value(*existing, stored[*existing]), link);
        updated.insert(*existing, member);
        memberIds.append(member.id);
        if (!ownedElsewhere.contains(member.id)) {
          userIds.insert(member.id);
        }
      } else {
        created.append(
            nodeFromParsedLink(id, link, link.name, NodeCountryResolver::inferCountry(link.name, link.server)));
        memberIds.append(id++);
      }
    }
    seen = QSet<QString>();
    job.subscription["node_ids"] = idList(memberIds);
    setUserIds(job.subscription, userIds);
    job.subscriptions.push_back(std::move(job.subscription));
    QList<Node> nodes;
    nodes.reserve(stored.size() + created.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
      nodes.append(updated.value(i, stored[i]));
    }
    nodes.append(std::move(created));
    job.stored = QList<Node>();
    result = writeSnapshotOnWorker(std::move(nodes), job.subscriptions, job.order, job.box, job.seenWrites);
    result.members = static_cast<int>(memberIds.size());
    if (!result.written) {
      // Another try needs them; otherwise they go with the worker.
      result.links = std::move(job.links);
    }
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

// Everything the refresh of a subscription needs, copied for the worker.
struct RefreshSubscriptionJob {
  QList<ParsedNodeLink> links;
  QList<Node> stored; // the cleaned list, as listNodes reads it
  std::vector<OrderedJson> subscriptions;
  qsizetype at = 0; // the refreshed one
  QString updatedAt;
  std::optional<OrderedJson> order;
  BoxLocation box;
  quint64 seenWrites = 0;
};

WorkerWrite refreshSubscriptionOnWorker(RefreshSubscriptionJob job) {
  WorkerWrite result;
  try {
    std::vector<OrderedJson> &subscriptions = job.subscriptions;
    const qsizetype at = job.at;
    OrderedJson &subscription = subscriptions[static_cast<std::size_t>(at)];
    const QList<qint64> memberList = idsOf(subscription);
    const QSet<qint64> members(memberList.begin(), memberList.end());

    const QList<Node> &stored = job.stored;

    QHash<QString, Node> oldByKey;
    QList<Node> oldMembers;
    for (const Node &node : stored) {
      if (members.contains(node.id)) {
        oldByKey.insert(nodeConnectionKey(node), node);
        oldMembers.append(node);
      }
    }
    const QSet<QString> unusable = NodesService::rememberUnusableNodes(subscription, oldMembers);

    QSet<qint64> claimedElsewhere;
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
      if (static_cast<qsizetype>(i) != at) {
        for (const qint64 other : idsOf(subscriptions[i])) {
          claimedElsewhere.insert(other);
        }
      }
    }
    // Members the user added stay whatever the payload says now; a node that
    // no other subscription brought in is the user's when the payload lists it.
    const QSet<qint64> userMembers = userIdsOf(subscription);
    const QSet<qint64> ownedElsewhere = subscriptionOwnedIds(subscriptions, static_cast<std::size_t>(at));
    QSet<qint64> userIds;
    QList<Node> kept;
    QHash<QString, qint64> keptByLink;
    QSet<qint64> keptIds;
    for (const Node &node : stored) {
      if (!members.contains(node.id) || claimedElsewhere.contains(node.id) || userMembers.contains(node.id)) {
        kept.append(node);
        keptIds.insert(node.id);
        if (!keptByLink.contains(node.link)) {
          keptByLink.insert(node.link, node.id);
        }
      }
    }
    QHash<qint64, Node> keptById;
    for (const Node &node : kept) {
      if (!keptById.contains(node.id)) {
        keptById.insert(node.id, node);
      }
    }

    qint64 next = NodesService::nextId(stored);
    QSet<QString> seenKeys;
    QList<Node> newMembers;
    QHash<qint64, Node> replacedKept;
    for (const ParsedNodeLink &link : std::as_const(job.links)) {
      Node candidate = nodeFromParsedLink(next, link, link.name, NodeCountryResolver::inferCountry(link.name, link.server));
      const QString key = nodeConnectionKey(candidate);
      if (seenKeys.contains(key)) {
        continue;
      }
      seenKeys.insert(key);
      if (unusable.contains(key)) {
        continue;
      }
      std::optional<Node> existing;
      if (const auto old = oldByKey.constFind(key); old != oldByKey.constEnd()) {
        existing = *old;
      } else if (const auto sameLink = keptByLink.constFind(link.link); sameLink != keptByLink.constEnd()) {
        existing = keptById.value(*sameLink);
      }
      if (!existing) {
        newMembers.append(candidate);
        ++next;
        continue;
      }
      Node member = *existing;
      const bool usersNode = members.contains(member.id) ? userMembers.contains(member.id)
                                                          : !ownedElsewhere.contains(member.id);
      if (usersNode) {
        // The user's own name and link stand.
        userIds.insert(member.id);
      } else {
        member.name = link.name;
        member.link = link.link;
      }
      member = withPayloadMetadata(member, link);
      if (keptIds.contains(member.id)) {
        replacedKept.insert(member.id, member);
      }
      newMembers.append(member);
    }

    QList<Node> nodes;
    QList<qint64> memberIds;
    for (const Node &member : newMembers) {
      memberIds.append(member.id);
    }
    for (const Node &node : kept) {
      nodes.append(replacedKept.value(node.id, node));
    }
    for (const Node &member : newMembers) {
      if (!keptIds.contains(member.id)) {
        nodes.append(member);
      }
    }
    subscription["node_ids"] = idList(memberIds);
    setUserIds(subscription, userIds);
    subscription["updated_at"] = job.updatedAt.toStdString();
    job.stored = QList<Node>();
    result = writeSnapshotOnWorker(std::move(nodes), subscriptions, job.order, job.box, job.seenWrites);
    if (!result.written) {
      result.links = std::move(job.links);
    }
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

} // namespace

NodesService::NodesService(NodesCache &cache, NodeCountryResolver *resolver, Options options)
    : m_cache(cache), m_resolver(resolver), m_options(std::move(options)), m_clients(std::make_shared<Clients>()) {
  // Downloads never follow a proxy of the environment: direct means direct.
  m_clients->direct.setProxy(QNetworkProxy::NoProxy);
  if (m_options.mixedPort > 0) {
    m_clients->proxied.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                              static_cast<quint16>(m_options.mixedPort)));
  } else {
    m_clients->proxied.setProxy(QNetworkProxy::NoProxy);
  }
}

NodesService::~NodesService() { dispose(); }

void NodesService::dispose() {
  if (m_clients->disposed) {
    return;
  }
  m_clients->disposed = true;
  for (QNetworkAccessManager *client : {&m_clients->direct, &m_clients->proxied}) {
    for (QNetworkReply *reply : client->findChildren<QNetworkReply *>()) {
      reply->abort();
    }
  }
}

// Not a coroutine itself: the edit is handed straight to the chain.
template <typename T> QCoro::Task<T> NodesService::serial(std::function<T()> edit) {
  return m_edits.enqueue<T>([edit = std::move(edit)]() -> QCoro::Task<T> { co_return edit(); });
}

template <> QCoro::Task<void> NodesService::serial<void>(std::function<void()> edit) {
  return m_edits.enqueue<void>([edit = std::move(edit)]() -> QCoro::Task<void> {
    edit();
    co_return;
  });
}

std::optional<qint64> NodesService::toInt(const OrderedJson &value) {
  if (value.is_number_integer()) {
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) {
      return std::nullopt;
    }
    return static_cast<qint64>(number);
  }
  if (value.is_null()) {
    return std::nullopt;
  }
  const QString text = value.is_string() ? QString::fromStdString(value.get<std::string>())
                                         : QString::fromStdString(value.dump());
  bool ok = false;
  const qint64 parsed = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

qint64 NodesService::nextId(const QList<Node> &nodes) {
  qint64 largest = 0;
  for (const Node &node : nodes) {
    largest = std::max(largest, node.id);
  }
  return largest + 1;
}

QList<Node> NodesService::fillMissingNodeIPMetadata(const QList<Node> &nodes, bool *changed) {
  if (changed != nullptr) {
    *changed = false;
  }
  struct Donor {
    const Node *node = nullptr;
    bool conflicting = false;
  };
  QHash<QString, Donor> donors;
  QList<QString> addresses(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    QHostAddress address;
    if (address.setAddress(nodes[i].server.trimmed())) {
      addresses[i] = address.toString();
    }
  }
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    const Node &node = nodes[i];
    if (addresses[i].isEmpty() || node.ipType == NodeIpType::unknown || !node.riskScore) {
      continue;
    }
    Donor &donor = donors[addresses[i]];
    if (donor.conflicting) {
      continue;
    }
    if (donor.node == nullptr || (donor.node->ipType == node.ipType && donor.node->riskScore == node.riskScore)) {
      donor.node = &node;
    } else {
      donor.node = nullptr;
      donor.conflicting = true;
    }
  }
  if (donors.isEmpty()) {
    return nodes;
  }
  QList<Node> result;
  bool any = false;
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    const Node &node = nodes[i];
    const auto found = addresses[i].isEmpty() ? donors.constEnd() : donors.constFind(addresses[i]);
    const Node *donor = found == donors.constEnd() ? nullptr : found->node;
    const bool known = node.ipType != NodeIpType::unknown;
    if (donor == nullptr || (known && node.riskScore) || (known && node.ipType != donor->ipType) ||
        (node.riskScore && node.riskScore != donor->riskScore)) {
      continue;
    }
    if (!any) {
      result = nodes;
      any = true;
    }
    Node &filled = result[i];
    filled.ipType = donor->ipType;
    filled.riskScore = donor->riskScore;
    if (filled.ipInfoSource.isEmpty()) {
      filled.ipInfoSource = donor->ipInfoSource;
    }
  }
  if (changed != nullptr) {
    *changed = any;
  }
  return any ? result : nodes;
}

namespace {

// The stored node list, cleaned as listNodes cleans it.
struct CleanedList {
  QList<Node> nodes;
  // Something was dropped or filled in: the store is to hold `nodes`.
  bool rewrite = false;
  // Whether each link of the list parses.
  QHash<QByteArray, bool> linkUsable;
};

using NodeMapReader = std::function<std::vector<std::size_t>(const std::function<void(OrderedJson &&map)> &take)>;

// Reads the list through `readNodes` (NodesCache::readNodes) on any thread;
// `known`: verdicts of links met before.
CleanedList readCleanedList(const NodeMapReader &readNodes, const QHash<QByteArray, bool> &known) {
  CleanedList result;
  std::size_t storedCount = 0;
  QList<Node> kept;
  {
    // Each map becomes a node as it is read: the list never exists as JSON.
    // Country, test URL and IP source repeat across a list of thousands:
    // every node shares one copy of each distinct text.
    std::vector<std::optional<Node>> read;
    // (Inserting a text already in the set keeps the stored copy.)
    QSet<QString> sharedTexts;
    const std::vector<std::size_t> order = readNodes([&read, &sharedTexts](OrderedJson &&map) {
      try {
        Node node = Node::fromJson(map);
        for (QString *text : {&node.country, &node.connectionTestUrl, &node.ipInfoSource}) {
          *text = *sharedTexts.insert(*text);
        }
        read.emplace_back(std::move(node));
      } catch (const FormatException &) {
        read.emplace_back(std::nullopt);
      }
    });
    storedCount = order.size();
    QList<Node> candidates;
    candidates.reserve(static_cast<qsizetype>(order.size()));
    QSet<qint64> seenIds;
    for (const std::size_t at : order) {
      if (!read[at]) {
        continue;
      }
      Node node = std::move(*read[at]);
      if (node.id < 1 || seenIds.contains(node.id)) {
        continue;
      }
      seenIds.insert(node.id);
      candidates.append(std::move(node));
    }
    // Every link new since the last read is read in full (thousands of them
    // in a large list): on the worker pool, each parse reading only its own
    // link.
    std::vector<char> usable(static_cast<std::size_t>(candidates.size()), 0);
    std::vector<qsizetype> unknown;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      const auto verdict = known.constFind(candidates[i].link.utf8());
      if (verdict != known.constEnd()) {
        usable[static_cast<std::size_t>(i)] = *verdict;
      } else {
        unknown.push_back(i);
      }
    }
    const auto check = [&candidates, &usable](qsizetype i) {
      usable[static_cast<std::size_t>(i)] = NodeLinkParser::tryParse(candidates[i].link.trimmed()).has_value();
    };
    constexpr std::size_t kParallelFrom = 256;
    if (unknown.size() < kParallelFrom) {
      std::for_each(unknown.cbegin(), unknown.cend(), check);
    } else {
      QtConcurrent::blockingMap(unknown, check);
    }
    QHash<QByteArray, bool> verdicts;
    verdicts.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      verdicts.insert(candidates[i].link.utf8(), usable[static_cast<std::size_t>(i)] != 0);
    }
    result.linkUsable = std::move(verdicts);
    kept.reserve(candidates.size());
    QSet<QByteArray> seenLinks;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      const QByteArray link = candidates[i].link.trimmedUtf8();
      if (!usable[static_cast<std::size_t>(i)] || seenLinks.contains(link)) {
        continue;
      }
      seenLinks.insert(link);
      kept.append(std::move(candidates[i]));
    }
  }
  bool changed = false;
  result.nodes = NodesService::fillMissingNodeIPMetadata(kept, &changed);
  result.rewrite = changed || static_cast<std::size_t>(result.nodes.size()) < storedCount;
  return result;
}

// A read of the list on a worker, and the write of its cleaned form.
struct WorkerList {
  CleanedList list;
  // The cleaned list was written back.
  bool written = false;
  QStringList keys;
  std::exception_ptr error;
};

WorkerList readListOnWorker(const BoxLocation &box, quint64 seenWrites, const QHash<QByteArray, bool> &known) {
  WorkerList result;
  try {
    std::optional<OrderedJson> order;
    result.list = readCleanedList(
        [&box, &order](const std::function<void(OrderedJson &&)> &take) { return NodesCache::readNodes(box, take, &order); },
        known);
    if (result.list.rewrite) {
      // As write() stores it, unless the box was written since it was read.
      std::vector<qint64> ids;
      QByteArray text = nodesJson(NodesService::fillMissingNodeIPMetadata(result.list.nodes), ids);
      const std::vector<BoxText> texts = NodesCache::nodeListTexts(std::move(text), ids, order);
      result.written = writeBoxTexts(box, seenWrites, texts);
      for (const BoxText &written : texts) {
        result.keys.append(written.key);
      }
    }
    // The worker pool's heaps keep what the parse let go.
    releaseFreedMemory();
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

} // namespace

QList<Node> NodesService::listNodesNow() {
  CleanedList read = readCleanedList(
      [this](const std::function<void(OrderedJson &&)> &take) { return m_cache.readNodes(take); }, m_linkUsable);
  m_linkUsable = std::move(read.linkUsable);
  if (read.rewrite) {
    write(read.nodes);
  }
  return std::move(read.nodes);
}

void NodesService::write(const QList<Node> &nodes) { m_cache.writeNodes(toMaps(fillMissingNodeIPMetadata(nodes))); }

void NodesService::writeSnapshot(const QList<Node> &nodes, const std::vector<OrderedJson> &subscriptions) {
  m_cache.writeNodeSnapshot(toMaps(fillMissingNodeIPMetadata(nodes)), subscriptions);
}

QSet<QString> NodesService::rememberUnusableNodes(OrderedJson &subscription, const QList<Node> &members) {
  QList<QString> keys;
  const auto stored = subscription.find("unusable_node_keys");
  if (stored != subscription.end() && stored->is_array()) {
    for (const OrderedJson &value : *stored) {
      if (value.is_string()) {
        const QString key = QString::fromStdString(value.get<std::string>());
        if (!keys.contains(key)) {
          keys.append(key);
        }
      }
    }
  }
  for (const Node &member : members) {
    if (member.latencyMs == 0) {
      const QString key = nodeConnectionKey(member);
      if (!keys.contains(key)) {
        keys.append(key);
      }
    } else if (member.latencyMs > 0) {
      keys.removeAll(nodeConnectionKey(member));
    }
  }
  OrderedJson list = OrderedJson::array();
  for (const QString &key : keys) {
    list.push_back(key.toStdString());
  }
  subscription["unusable_node_keys"] = std::move(list);
  return QSet<QString>(keys.begin(), keys.end());
}

QCoro::Task<QList<Node>> NodesService::listNodes() {
  NodeList list = co_await readNodeList();
  co_return std::move(list.nodes);
}

QCoro::Task<NodesService::NodeList> NodesService::readNodeList() {
  std::shared_ptr<Clients> clients = m_clients;
  for (;;) {
    Box *box = m_cache.box();
    const BoxLocation location = box->location();
    const quint64 seen = box->writeCount();
    QFuture<WorkerList> reading = QtConcurrent::run(
        [location, seen, known = m_linkUsable] { return readListOnWorker(location, seen, known); });
    WorkerList read = co_await reading;
    if (read.error) {
      std::rethrow_exception(read.error);
    }
    // The service (and its store) may have gone while the worker ran.
    if (clients->disposed) {
      throw StateError(QStringLiteral("The node store was closed"));
    }
    releaseOnWorker(std::exchange(m_linkUsable, std::move(read.list.linkUsable)));
    // A list read before a newer write is that write's past: read again.
    if (read.list.rewrite && !read.written) {
      continue;
    }
    if (box->writeCount() != seen + (read.written ? 1 : 0)) {
      continue;
    }
    if (read.written) {
      box->announceWritten(read.keys);
    }
    co_return NodeList{std::move(read.list.nodes), box->writeCount()};
  }
}

QCoro::Task<NodesService::NodeList> NodesService::currentNodeList() {
  std::shared_ptr<Clients> clients = m_clients;
  for (;;) {
    std::optional<NodeList> list;
    try {
      list = co_await readNodeList();
    } catch (const StateError &) {
      if (clients->disposed) {
        throw serviceClosed();
      }
      throw;
    }
    if (m_cache.box()->writeCount() == list->storeWrites) {
      co_return std::move(*list);
    }
  }
}

QCoro::Task<Node> NodesService::addNode(QString link, QString name) {
  const ParsedNodeLink parsed = NodeLinkParser::parse(link);
  const auto stored = [&parsed](const QList<Node> &nodes) {
    for (const Node &node : nodes) {
      if (node.link == parsed.link) {
        throw NodeLinkParseException(kLinkExists);
      }
    }
  };
  stored(listNodesNow());
  const QString typed = cleanNodeName(name);
  const QString nodeName = typed.isEmpty() ? parsed.name : typed;
  // (No co_await inside a conditional expression: GCC 12 destroys its
  // temporaries twice.)
  QString country;
  if (m_resolver != nullptr) {
    country = co_await m_resolver->resolve(nodeName, parsed.server);
  } else {
    country = NodeCountryResolver::inferCountry(nodeName, parsed.server);
  }
  // The lookup may have let other edits through: the list is read again,
  // and the read, the new id and the write happen without a break.
  co_return co_await serial<Node>([&]() {
    QList<Node> nodes = listNodesNow();
    stored(nodes);
    const Node node = nodeFromParsedLink(nextId(nodes), parsed, nodeName, country);
    nodes.append(node);
    write(nodes);
    return node;
  });
}

QCoro::Task<QList<Node>> NodesService::importNodes(QString text, QString name) {
  const QList<ParsedNodeLink> links = NodeLinkParser::parseImport(text);
  const QString typed = cleanNodeName(name);
  co_return co_await serial<QList<Node>>([&]() {
    QList<Node> nodes = listNodesNow();
    QSet<QString> known;
    for (const Node &node : nodes) {
      known.insert(node.link);
    }
    qint64 id = nextId(nodes);
    QList<Node> created;
    for (const ParsedNodeLink &link : links) {
      if (known.contains(link.link)) {
        continue;
      }
      known.insert(link.link);
      const QString nodeName = links.size() == 1 && !typed.isEmpty() ? typed : link.name;
      Node node = nodeFromParsedLink(id++, link, nodeName, NodeCountryResolver::inferCountry(nodeName, link.server));
      node.ipType = NodeIpType::unknown;
      node.riskScore.reset();
      node.ipInfoSource.clear();
      created.append(std::move(node));
    }
    if (!created.isEmpty()) {
      write(nodes + created);
    }
    return created;
  });
}

QCoro::Task<Node> NodesService::updateNode(qint64 id, QString link, QString name) {
  const ParsedNodeLink parsed = NodeLinkParser::parse(link);
  co_return co_await serial<Node>([&]() {
    QList<Node> nodes = listNodesNow();
    qsizetype index = -1;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
      if (nodes[i].id == id) {
        index = i;
      }
    }
    if (index < 0) {
      throw NodeLinkParseException(kNodeGone);
    }
    for (const Node &node : nodes) {
      if (node.id != id && node.link == parsed.link) {
        throw NodeLinkParseException(kLinkExists);
      }
    }
    const Node &old = nodes[index];
    const QString typed = cleanNodeName(name);
    const QString nodeName = typed.isEmpty() ? parsed.name : typed;
    Node replacement;
    replacement.id = id;
    replacement.name = nodeName;
    replacement.server = parsed.server;
    replacement.port = parsed.port;
    replacement.protocol = parsed.protocol;
    replacement.link = parsed.link;
    if (parsed.server == old.server) {
      replacement.country = old.country;
      replacement.ipType = old.ipType;
      replacement.riskScore = old.riskScore;
      replacement.ipInfoSource = old.ipInfoSource;
    } else {
      replacement.country = NodeCountryResolver::inferCountry(nodeName, parsed.server);
    }
    replacement.monthlyLimit = old.monthlyLimit;
    replacement.monthlyUsed = old.monthlyUsed;
    replacement.expiresAt = old.expiresAt;
    if (nodeConnectionKey(old) == nodeConnectionKey(replacement)) {
      replacement.pingLatencyMs = old.pingLatencyMs;
      replacement.latencyMs = old.latencyMs;
      replacement.connectionTestedAt = old.connectionTestedAt;
      replacement.connectionTestUrl = old.connectionTestUrl;
      replacement.status = old.status;
    }
    nodes[index] = replacement;
    write(nodes);
    return replacement;
  });
}

QCoro::Task<void> NodesService::deleteNodes(QSet<qint64> ids) {
  QSet<qint64> deleted;
  for (const qint64 id : ids) {
    if (id > 0) {
      deleted.insert(id);
    }
  }
  if (deleted.isEmpty()) {
    co_return;
  }
  co_await serial<void>([&]() {
    const QList<Node> nodes = listNodesNow();
    std::vector<OrderedJson> subscriptions = m_cache.readSubscriptions();
    for (OrderedJson &subscription : subscriptions) {
      const QList<qint64> memberIds = idsOf(subscription);
      const QSet<qint64> memberSet(memberIds.begin(), memberIds.end());
      QList<Node> members;
      for (const Node &node : nodes) {
        if (memberSet.contains(node.id)) {
          members.append(node);
        }
      }
      rememberUnusableNodes(subscription, members);
      const auto list = subscription.find("node_ids");
      if (list != subscription.end() && list->is_array()) {
        OrderedJson remaining = OrderedJson::array();
        for (const OrderedJson &value : *list) {
          const std::optional<qint64> id = toInt(value);
          if (!id || !deleted.contains(*id)) {
            remaining.push_back(value);
          }
        }
        *list = std::move(remaining);
      }
      setUserIds(subscription, userIdsOf(subscription));
    }
    QList<Node> kept;
    for (const Node &node : nodes) {
      if (!deleted.contains(node.id)) {
        kept.append(node);
      }
    }
    writeSnapshot(kept, subscriptions);
  });
}

QCoro::Task<std::vector<OrderedJson>> NodesService::listSubscriptions() { co_return m_cache.readSubscriptions(); }

QCoro::Task<void> NodesService::deleteSubscription(qint64 id) {
  co_await serial<void>([&]() {
    const std::vector<OrderedJson> subscriptions = m_cache.readSubscriptions();
    std::vector<OrderedJson> remaining;
    QSet<qint64> removed;
    for (const OrderedJson &subscription : subscriptions) {
      if (idOf(subscription) == id) {
        // Nodes the user added stay: the subscription only referred to them.
        const QSet<qint64> users = userIdsOf(subscription);
        for (const qint64 member : idsOf(subscription)) {
          if (!users.contains(member)) {
            removed.insert(member);
          }
        }
      } else {
        remaining.push_back(subscription);
      }
    }
    for (const OrderedJson &subscription : remaining) {
      for (const qint64 member : idsOf(subscription)) {
        removed.remove(member);
      }
    }
    QList<Node> nodes = listNodesNow();
    nodes.removeIf([&removed](const Node &node) { return removed.contains(node.id); });
    writeSnapshot(nodes, remaining);
  });
}

QCoro::Task<QList<ParsedNodeLink>> NodesService::downloadSubscription(QString url, std::shared_ptr<Completion> cancel) {
  const bool connected = m_options.coreConnected && m_options.coreConnected();
  std::shared_ptr<Clients> clients = m_clients;
  QList<QNetworkAccessManager *> order;
  if (connected) {
    order.append(&clients->proxied);
  }
  order.append(&clients->direct);
  HttpGetLimits limits;
  limits.connect = m_options.connectTimeout;
  limits.receive = m_options.receiveTimeout;
  limits.maxBodyBytes = m_options.maxSubscriptionBytes;
  limits.cancel = cancel;
  QElapsedTimer sinceStart;
  sinceStart.start();
  const auto remaining = [&sinceStart, deadline = m_options.downloadDeadline] {
    return deadline - std::chrono::milliseconds(sinceStart.elapsed());
  };
  bool tooSlow = false;
  const QList<QPair<QByteArray, QByteArray>> headers{
      {"User-Agent", "Zarv Desktop"},
      {"Accept", "application/vnd.zarv.subscription+json, text/plain;q=0.9, */*;q=0.8"},
  };
  const QUrl target(url.trimmed());
  const bool managed = m_options.managed.isManagedUrl && m_options.managed.fetchVerified &&
                       m_options.managed.isManagedUrl(url.trimmed());
  std::optional<QByteArray> body;
  std::optional<HttpClientException> last;
  const auto stopped = [&] { return tooSlow || (cancel && cancel->isDone()); };
  for (QNetworkAccessManager *client : order) {
    for (int attempt = 0; attempt < 2 && !body && !stopped(); ++attempt) {
      if (attempt > 0) {
        co_await sleepFor(Clock::system(), m_options.retryPause);
      }
      if (clients->disposed || (cancel && cancel->isDone())) {
        last = HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled"));
        break;
      }
      // Each attempt gets what is left of the download's deadline.
      limits.total = remaining();
      if (*limits.total <= std::chrono::milliseconds(0)) {
        tooSlow = true;
        break;
      }
      try {
        if (managed) {
          // The transport's own requests, each with this attempt's client;
          // redirects are answers it judges itself.
          const ManagedSubscriptionSender send = [client, limits](QByteArray method, QUrl requestUrl,
                                                                  QList<QPair<QByteArray, QByteArray>> requestHeaders,
                                                                  QByteArray requestBody) {
            return sendManagedRequest(client, std::move(method), std::move(requestUrl), std::move(requestHeaders),
                                      std::move(requestBody), limits);
          };
          const QString text = co_await m_options.managed.fetchVerified(url.trimmed(), send);
          body = text.toUtf8();
        } else {
          body = co_await httpGet(*client, target, headers, limits);
        }
      } catch (const HttpClientException &error) {
        last = error;
        if (error.kind() == HttpClientException::Kind::timeout && remaining() <= std::chrono::milliseconds(0)) {
          tooSlow = true;
        }
      }
    }
    if (body || stopped()) {
      break;
    }
  }
  if (!body) {
    if (cancel && cancel->isDone()) {
      throw SubscriptionDownloadException(
          connected, HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled")));
    }
    if (tooSlow) {
      const qint64 seconds = m_options.downloadDeadline.count() / 1000;
      throw SubscriptionDownloadException(
          connected,
          HttpClientException(HttpClientException::Kind::timeout,
                              AppI18n::pickCurrent(QStringLiteral("The subscription server was too slow: the download "
                                                                  "did not finish within %1 s."),
                                                   QStringLiteral("订阅服务器响应太慢：下载未在 %1 秒内完成。"))
                                  .arg(seconds)),
          true);
    }
    throw SubscriptionDownloadException(
        connected, last.value_or(HttpClientException(HttpClientException::Kind::connection, QString())));
  }
  QList<ParsedNodeLink> links = co_await parsePayloadOnWorker(std::move(*body));
  body.reset();
  if (links.isEmpty()) {
    throw FormatException(QStringLiteral("No supported nodes found. Use a V2Ray/Base64 subscription URL."));
  }
  co_return links;
}

QCoro::Task<int> NodesService::addSubscription(qint64 autoUpdateInterval, QString name, QString url,
                                               std::shared_ptr<Completion> cancel) {
  // The links go to the worker, and are let go there: a list of a hundred
  // thousand takes a while to free.
  auto links = std::make_shared<QList<ParsedNodeLink>>(co_await downloadSubscription(url, std::move(cancel)));
  const std::function<QCoro::Task<int>()> step = [this, clients = m_clients, links, autoUpdateInterval, name,
                                                   url]() -> QCoro::Task<int> {
    // The node list is read on a worker and the rest of the box here, and
    // the snapshot is built and written on a worker; when an edit wrote the
    // box meanwhile, nothing is written and the step runs again over the
    // new state.
    for (;;) {
      NodeList list = co_await currentNodeList();
      AddSubscriptionJob job;
      job.links = std::exchange(*links, QList<ParsedNodeLink>());
      job.stored = std::move(list.nodes);
      job.subscriptions = m_cache.readSubscriptions();
      job.order = m_cache.readNodeOrder();
      job.box = m_cache.box()->location();
      job.seenWrites = list.storeWrites;
      job.subscription = {{"id", nowMicroseconds()},
                          {"name", name.trimmed().toStdString()},
                          {"url", url.trimmed().toStdString()},
                          {"auto_update_interval", autoUpdateInterval},
                          {"node_ids", OrderedJson::array()},
                          {"updated_at", nowText().toStdString()}};
      QFuture<WorkerWrite> building =
          QtConcurrent::run([job = std::move(job)]() mutable { return addSubscriptionOnWorker(std::move(job)); });
      WorkerWrite result = co_await building;
      if (result.error) {
        std::rethrow_exception(result.error);
      }
      // The service (and its store) may have gone while the worker ran.
      if (clients->disposed) {
        if (result.written) {
          co_return result.members;
        }
        throw serviceClosed();
      }
      if (result.written) {
        m_cache.box()->announceWritten(result.keys);
        co_return result.members;
      }
      *links = std::move(result.links);
    }
  };
  co_return co_await m_edits.enqueue<int>(step);
}

QCoro::Task<void> NodesService::refreshSubscription(qint64 id) {
  const auto find = [id](const std::vector<OrderedJson> &subscriptions) -> qsizetype {
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
      if (idOf(subscriptions[i]) == id) {
        return static_cast<qsizetype>(i);
      }
    }
    return -1;
  };
  const auto urlOf = [](const OrderedJson &subscription) {
    const auto it = subscription.find("url");
    if (it == subscription.end() || it->is_null()) {
      return QString();
    }
    return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
  };
  const std::vector<OrderedJson> before = m_cache.readSubscriptions();
  const qsizetype index = find(before);
  if (index < 0) {
    throw FormatException(QStringLiteral("Subscription not found"));
  }
  const QString url = urlOf(before[static_cast<std::size_t>(index)]);
  // The links go to the worker, and are let go there.
  auto links = std::make_shared<QList<ParsedNodeLink>>(co_await downloadSubscription(url));

  const std::function<QCoro::Task<void>()> step = [this, clients = m_clients, links, find, urlOf,
                                                    url]() -> QCoro::Task<void> {
    // As for a new subscription: read here, built and written on a worker,
    // again over the new state when an edit wrote the box meanwhile.
    for (;;) {
      NodeList list = co_await currentNodeList();
      RefreshSubscriptionJob job;
      job.subscriptions = m_cache.readSubscriptions();
      job.at = find(job.subscriptions);
      // Deleted or edited during the download: its new state stands.
      if (job.at < 0 || urlOf(job.subscriptions[static_cast<std::size_t>(job.at)]) != url) {
        co_return;
      }
      job.links = std::exchange(*links, QList<ParsedNodeLink>());
      job.stored = std::move(list.nodes);
      job.updatedAt = nowText();
      job.order = m_cache.readNodeOrder();
      job.box = m_cache.box()->location();
      job.seenWrites = list.storeWrites;
      QFuture<WorkerWrite> building = QtConcurrent::run(
          [job = std::move(job)]() mutable { return refreshSubscriptionOnWorker(std::move(job)); });
      WorkerWrite result = co_await building;
      if (result.error) {
        std::rethrow_exception(result.error);
      }
      if (clients->disposed) {
        if (result.written) {
          co_return;
        }
        throw serviceClosed();
      }
      if (result.written) {
        m_cache.box()->announceWritten(result.keys);
        co_return;
      }
      *links = std::move(result.links);
    }
  };
  co_await m_edits.enqueue<void>(step);
}

QCoro::Task<QString> NodesService::resolveCountry(Node node) {
  if (m_resolver == nullptr) {
    co_return NodeCountryResolver::inferCountry(node.name, node.server);
  }
  co_return co_await m_resolver->resolve(node.name, node.server);
}

QCoro::Task<QString> NodesService::lookUpCountry(QString server) {
  if (m_resolver == nullptr) {
    co_return QString();
  }
  co_return co_await m_resolver->lookUp(std::move(server));
}

QList<Node> NodesService::nodesForIds(const QList<qint64> &ids) {
  const QSet<qint64> wanted(ids.begin(), ids.end());
  QList<Node> nodes;
  for (const Node &node : listNodesNow()) {
    if (wanted.contains(node.id)) {
      nodes.append(node);
    }
  }
  return nodes;
}

QCoro::Task<QHash<qint64, int>> NodesService::pingNodes(QList<Node> nodes, CountProgress onProgress) {
  if (nodes.isEmpty()) {
    co_return {};
  }
  const int total = static_cast<int>(nodes.size());
  auto completed = std::make_shared<int>(0);
  NodePingTester tester(m_options.processRunner, m_options.pingRunLimit);
  const NodePingTester::OnResult count = [completed, total, onProgress](qint64, int) {
    ++*completed;
    if (onProgress) {
      onProgress(*completed, total);
    }
  };
  co_return co_await tester.test(nodes, count);
}

QCoro::Task<QHash<qint64, int>> NodesService::connectionNodes(QList<Node> nodes, QString probeUrl,
                                                               CountProgress onProgress) {
  if (nodes.isEmpty()) {
    co_return {};
  }
  NodeConnectivityTester::Settings settings;
  if (m_options.coreExecutable) {
    settings.executablePath = m_options.coreExecutable();
  }
  settings.probeUrl = probeUrl.isEmpty() ? defaultNodeProbeUrl() : probeUrl;
  const int total = static_cast<int>(nodes.size());
  auto completed = std::make_shared<int>(0);
  NodeConnectivityTester tester(settings);
  const NodeConnectivityTester::OnResult count = [completed, total, onProgress](qint64, int) {
    ++*completed;
    if (onProgress) {
      onProgress(*completed, total);
    }
  };
  co_return co_await tester.test(nodes, count);
}

QCoro::Task<QHash<qint64, NodeTestResult>> NodesService::testNodes(QList<qint64> ids, TestProgress onProgress) {
  const QList<Node> nodes = nodesForIds(ids);
  if (nodes.isEmpty()) {
    co_return {};
  }
  // (Arguments of an awaited call are kept in variables: GCC 12 may destroy
  // temporaries of an awaiting full-expression twice.)
  const CountProgress pingProgress = [onProgress](int completed, int total) {
    if (onProgress) {
      onProgress(NodeTestPhase::ping, completed, total);
    }
  };
  const CountProgress connectionProgress = [onProgress](int completed, int total) {
    if (onProgress) {
      onProgress(NodeTestPhase::connection, completed, total);
    }
  };
  const QString probeUrl = defaultNodeProbeUrl();
  const QHash<qint64, int> pings = co_await pingNodes(nodes, pingProgress);
  const QHash<qint64, int> connections = co_await connectionNodes(nodes, probeUrl, connectionProgress);
  QHash<qint64, NodeTestResult> results;
  for (const Node &node : nodes) {
    NodeTestResult result;
    result.pingLatencyMs = pings.value(node.id, 0);
    result.connectionLatencyMs = connections.value(node.id, 0);
    result.reachable = result.connectionLatencyMs > 0;
    results.insert(node.id, result);
  }
  co_return results;
}

QCoro::Task<NodeTestResult> NodesService::testNode(qint64 id) {
  QList<qint64> ids;
  ids.append(id);
  const QHash<qint64, NodeTestResult> results = co_await testNodes(ids);
  const auto found = results.constFind(id);
  if (found == results.constEnd()) {
    throw FormatException(QStringLiteral("Node not found"));
  }
  co_return *found;
}

QCoro::Task<QHash<qint64, int>> NodesService::testPingNodes(QList<qint64> ids, CountProgress onProgress) {
  const QList<Node> nodes = nodesForIds(ids);
  co_return co_await pingNodes(nodes, std::move(onProgress));
}

QCoro::Task<QHash<qint64, int>> NodesService::testConnectionNodes(QList<qint64> ids, CountProgress onProgress) {
  const QList<Node> nodes = nodesForIds(ids);
  const QString probeUrl = defaultNodeProbeUrl();
  co_return co_await connectionNodes(nodes, probeUrl, std::move(onProgress));
}

QCoro::Task<QHash<qint64, int>> NodesService::testGroupConnectionNodes(QList<qint64> ids, QString probeUrl) {
  const QList<Node> nodes = nodesForIds(ids);
  const CountProgress none;
  co_return co_await connectionNodes(nodes, std::move(probeUrl), none);
}

QCoro::Task<std::optional<NodeIPBrowserResult>> NodesService::lookupIPInfo(Node node) {
  NodeConnectivityTester::Settings settings;
  if (m_options.coreExecutable) {
    settings.executablePath = m_options.coreExecutable();
  }
  settings.probeUrl = defaultNodeProbeUrl();
  NodeConnectivityTester tester(settings);
  co_return co_await tester.lookupIPInfo(std::move(node));
}

} // namespace zarv
