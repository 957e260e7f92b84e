#include "features/nodes/services/nodes_service.h"
#include "base/i18n/user_message.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/services/nodes_state.h"

#include "base/async/clock.h"
#include "base/async/completion.h"
#include "base/async/worker_task.h"
#include "base/i18n/app_i18n.h"
#include "base/memory/release_memory.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/set_aside_values.h"
#include "base/diagnostics/connection_log.h"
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
#include <QDateTime>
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

// Joins, decodes and parses a body on a worker: the worker owns the pieces,
// the bytes and the text it decodes them to, and hands back only the links.
QCoro::Task<QList<ParsedNodeLink>> parsePayloadOnWorker(HttpPieces body, QString text) {
  // (Futures are kept in variables: GCC 12 may destroy a temporary of an
  // awaiting full-expression twice.)
  QFuture<ParsedPayload> parsing = QtConcurrent::run(&workerPool(), [body = std::move(body), text = std::move(text)]() mutable {
    ParsedPayload result;
    try {
      if (!body.pieces.empty()) {
        text = QString::fromUtf8(body.join());
      }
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

// A node list as the one JSON list text the box stores: the list never
// exists as JSON maps (a map takes several times its text). A long list is
// written in slices on the worker pool and joined. The ids of the nodes are
// collected on the way.
QByteArray nodesJson(QList<Node> nodes, std::vector<qint64> &ids) {
  constexpr qsizetype kSlice = 512;
  const qsizetype count = nodes.size();
  std::vector<QByteArray> slices(static_cast<std::size_t>((count + kSlice - 1) / kSlice));
  const auto write = [&nodes, &slices](QByteArray &slice) {
    const qsizetype first = static_cast<qsizetype>(&slice - slices.data()) * kSlice;
    const qsizetype last = std::min(nodes.size(), first + kSlice);
    slice.reserve((last - first) * 512);
    for (qsizetype i = first; i < last; ++i) {
      if (i > first) {
        slice.append(',');
      }
      const std::string map = json::dumpCompact(std::as_const(nodes)[i].toJson());
      slice.append(map.data(), static_cast<qsizetype>(map.size()));
    }
  };
  if (slices.size() > 1) {
    QtConcurrent::blockingMap(&workerPool(), slices, write);
  } else {
    std::for_each(slices.begin(), slices.end(), write);
  }
  qsizetype size = 2 + static_cast<qsizetype>(slices.size());
  for (const QByteArray &slice : slices) {
    size += slice.size();
  }
  QByteArray text;
  text.reserve(size);
  text.append('[');
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (i > 0) {
      text.append(',');
    }
    text.append(slices[i]);
    slices[i] = QByteArray();
  }
  text.append(']');
  ids.reserve(ids.size() + static_cast<std::size_t>(count));
  for (const Node &node : std::as_const(nodes)) {
    ids.push_back(node.id);
  }
  return text;
}

namespace {

// The service was closed while a worker prepared its write: as a download
// cancelled by the closing.
SubscriptionDownloadException serviceClosed() {
  return SubscriptionDownloadException(
      false, HttpClientException(HttpClientException::Kind::cancelled, QStringLiteral("The download was cancelled")));
}

// The map of a new subscription, its members still to fill in. (Built
// outside the coroutine: GCC 12 destroys the temporaries of an initializer
// list in a coroutine twice.)
OrderedJson newSubscription(qint64 autoUpdateInterval, const QString &name, const QString &url) {
  return {{"id", nowMicroseconds()},
          {"name", name.trimmed().toStdString()},
          {"url", url.trimmed().toStdString()},
          {"auto_update_interval", autoUpdateInterval},
          {"node_ids", OrderedJson::array()},
          {"updated_at", nowText().toStdString()}};
}

StateError storeClosed() { return StateError(QStringLiteral("The node store was closed")); }

// A new subscription's members joined into the stored list: links already
// listed become members (a node no subscription brought in is the user's,
// a member by reference that outlives this subscription), the others new
// nodes. The number of members.
int addSubscriptionTo(NodesState &state, const QList<ParsedNodeLink> &links, OrderedJson subscription) {
  const QList<Node> &stored = state.nodes;
  const QSet<qint64> ownedElsewhere = subscriptionOwnedIds(state.subscriptions);
  QSet<qint64> userIds;
  QHash<QString, qsizetype> byLink;
  byLink.reserve(stored.size());
  for (qsizetype i = 0; i < stored.size(); ++i) {
    byLink.insert(stored[i].link, i);
  }
  QHash<qsizetype, Node> updated; // stored position -> member form
  QList<Node> created;
  created.reserve(links.size());
  QList<qint64> memberIds;
  QSet<QString> seen;
  seen.reserve(links.size());
  qint64 id = NodesService::nextId(stored);
  for (const ParsedNodeLink &link : links) {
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
      created.append(nodeFromParsedLink(id, link, link.name, NodeCountryResolver::inferCountry(link.name, link.server)));
      memberIds.append(id++);
    }
  }
  seen = QSet<QString>();
  subscription["node_ids"] = idList(memberIds);
  setUserIds(subscription, userIds);
  state.subscriptions.push_back(std::move(subscription));
  for (auto it = updated.constBegin(); it != updated.constEnd(); ++it) {
    state.nodes[it.key()] = it.value();
  }
  state.nodes.append(std::move(created));
  return static_cast<int>(memberIds.size());
}

// A subscription's members replaced by what its payload lists now.
void refreshSubscriptionIn(NodesState &state, qsizetype at, const QList<ParsedNodeLink> &links, const QString &updatedAt) {
  std::vector<OrderedJson> &subscriptions = state.subscriptions;
  OrderedJson &subscription = subscriptions[static_cast<std::size_t>(at)];
  const QList<qint64> memberList = idsOf(subscription);
  const QSet<qint64> members(memberList.begin(), memberList.end());

  const QList<Node> stored = state.nodes;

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
  for (const ParsedNodeLink &link : links) {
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
    const bool usersNode =
        members.contains(member.id) ? userMembers.contains(member.id) : !ownedElsewhere.contains(member.id);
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
  subscription["updated_at"] = updatedAt.toStdString();
  state.nodes = std::move(nodes);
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

NodesService::~NodesService() {
  m_heldEdits->serviceGone = true;
  dispose();
}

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

QCoro::Task<void> NodesService::whenIdle() {
  const std::shared_ptr<HeldEdits> held = m_heldEdits;
  SerialChain &chain = m_edits;
  for (;;) {
    co_await chain.whenIdle();
    if (held->count == 0 || held->serviceGone) {
      co_return;
    }
    // An edit that ends may still queue a change: the chain is asked again.
    const std::shared_ptr<Completion> none = held->none;
    co_await none->wait();
    if (held->serviceGone) {
      co_return;
    }
  }
}

QCoro::Task<void> NodesService::whenEditsDone() {
  const std::shared_ptr<HeldEdits> held = m_heldEdits;
  while (held->count > 0 && !held->serviceGone) {
    const std::shared_ptr<Completion> none = held->none;
    co_await none->wait();
    // An edit that ends may queue the next one before the event loop turns.
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
  }
}

std::shared_ptr<void> NodesService::holdEdit() {
  const std::shared_ptr<HeldEdits> held = m_heldEdits;
  if (held->count++ == 0) {
    held->none = std::make_shared<Completion>();
  }
  return std::shared_ptr<void>(nullptr, [held](void *) {
    if (--held->count == 0) {
      held->none->finish();
    }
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
  // Stored nodes that cannot be used (a field missing or of another type, a
  // link that makes no core entry): kept out of the list, but never dropped
  // from the store: the write that leaves them out sets them aside.
  OrderedJson setAside = OrderedJson::array();
  QStringList setAsideReasons;
};

// Drops nodes without a usable id or link and repeats of an id or a link,
// in list order, and fills in shared IP information. `storedCount`: how
// many maps the list came from. `known`: verdicts of links met before.
CleanedList cleanNodes(QList<Node> candidates, std::size_t storedCount, const QHash<QByteArray, bool> &known,
                       CleanedList result = {}) {
  QList<Node> kept;
  {
    QSet<qint64> seenIds;
    qsizetype write = 0;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      const qint64 id = std::as_const(candidates)[i].id;
      if (id < 1) {
        result.setAside.push_back(std::as_const(candidates)[i].toJson());
        result.setAsideReasons.append(QStringLiteral("a node without a usable id (%1)").arg(id));
        continue;
      }
      if (seenIds.contains(id)) {
        continue;
      }
      seenIds.insert(id);
      if (write != i) {
        candidates[write] = std::move(candidates[i]);
      }
      ++write;
    }
    if (write != candidates.size()) {
      candidates.resize(write);
    }
    // Every link new since the last read is read in full (thousands of them
    // in a large list): on the worker pool, each parse reading only its own
    // link.
    std::vector<char> usable(static_cast<std::size_t>(candidates.size()), 0);
    std::vector<qsizetype> unknown;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      const auto verdict = known.constFind(std::as_const(candidates)[i].link.utf8());
      if (verdict != known.constEnd()) {
        usable[static_cast<std::size_t>(i)] = *verdict;
      } else {
        unknown.push_back(i);
      }
    }
    const auto check = [&candidates, &usable](qsizetype i) {
      usable[static_cast<std::size_t>(i)] =
          NodeLinkParser::tryParse(std::as_const(candidates)[i].link.trimmed()).has_value();
    };
    constexpr std::size_t kParallelFrom = 256;
    if (unknown.size() < kParallelFrom) {
      std::for_each(unknown.cbegin(), unknown.cend(), check);
    } else {
      QtConcurrent::blockingMap(&workerPool(), unknown, check);
    }
    QHash<QByteArray, bool> verdicts;
    verdicts.reserve(candidates.size());
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      verdicts.insert(std::as_const(candidates)[i].link.utf8(), usable[static_cast<std::size_t>(i)] != 0);
    }
    result.linkUsable = std::move(verdicts);
    QSet<QByteArray> seenLinks;
    bool dropped = false;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
      const QByteArray link = std::as_const(candidates)[i].link.trimmedUtf8();
      if (!usable[static_cast<std::size_t>(i)] || seenLinks.contains(link)) {
        dropped = true;
        continue;
      }
      seenLinks.insert(link);
    }
    if (!dropped) {
      // Nothing to drop: the list stays shared with its holder.
      kept = std::move(candidates);
    } else {
      kept.reserve(candidates.size());
      seenLinks.clear();
      for (qsizetype i = 0; i < candidates.size(); ++i) {
        const QByteArray link = std::as_const(candidates)[i].link.trimmedUtf8();
        if (!usable[static_cast<std::size_t>(i)]) {
          const Node &unusable = std::as_const(candidates)[i];
          result.setAside.push_back(unusable.toJson());
          result.setAsideReasons.append(
              QStringLiteral("node %1: its link cannot make an entry of the core's configuration").arg(unusable.id));
          continue;
        }
        if (seenLinks.contains(link)) {
          continue;
        }
        seenLinks.insert(link);
        kept.append(std::as_const(candidates)[i]);
      }
    }
  }
  bool changed = false;
  result.nodes = NodesService::fillMissingNodeIPMetadata(kept, &changed);
  result.rewrite = changed || static_cast<std::size_t>(result.nodes.size()) < storedCount;
  return result;
}

using NodeMapReader = std::function<std::vector<std::size_t>(const std::function<void(OrderedJson &&map)> &take)>;

// Reads the list through `readNodes` (NodesCache::readNodes) on any thread;
// `known`: verdicts of links met before.
CleanedList readCleanedList(const NodeMapReader &readNodes, const QHash<QByteArray, bool> &known) {
  // Each map becomes a node as it is read: the list never exists as JSON.
  // Country, test URL and IP source repeat across a list of thousands:
  // every node shares one copy of each distinct text.
  std::vector<std::optional<Node>> read;
  // (Inserting a text already in the set keeps the stored copy.)
  QSet<QString> sharedTexts;
  CleanedList unreadable;
  const std::vector<std::size_t> order = readNodes([&read, &sharedTexts, &unreadable](OrderedJson &&map) {
    try {
      Node node = Node::fromJson(map);
      for (QString *text : {&node.country, &node.connectionTestUrl, &node.ipInfoSource}) {
        *text = *sharedTexts.insert(*text);
      }
      read.emplace_back(std::move(node));
    } catch (const FormatException &error) {
      // The node's name and id only: its fields may hold credentials.
      const auto id = map.find("id");
      unreadable.setAsideReasons.append(
          QStringLiteral("node %1: %2")
              .arg(id != map.end() && id->is_number() ? QString::fromStdString(json::dumpCompact(*id))
                                                      : QStringLiteral("without an id"),
                   error.message()));
      unreadable.setAside.push_back(std::move(map));
      read.emplace_back(std::nullopt);
    }
  });
  QList<Node> candidates;
  candidates.reserve(static_cast<qsizetype>(order.size()));
  for (const std::size_t at : order) {
    if (read[at]) {
      candidates.append(std::move(*read[at]));
    }
  }
  read = {};
  return cleanNodes(std::move(candidates), order.size(), known, std::move(unreadable));
}

// What one step of the writer hands back to the box's thread.
struct StepResult {
  // The state after the step: as read, or as written.
  std::shared_ptr<const NodesState> state;
  // The box was written after the state was read: nothing was written.
  bool stale = false;
  QStringList keys;
  QHash<QByteArray, bool> linkUsable;
  std::exception_ptr error;
};

// The texts of a write of `parts` of `state`; a write of the nodes trims
// the user order in `state` as the store does.
std::vector<BoxText> stateTexts(NodesState &state, unsigned parts) {
  std::vector<BoxText> texts;
  if ((parts & kNodesPart) != 0) {
    std::vector<qint64> ids;
    QByteArray text = nodesJson(state.nodes, ids);
    state.order = NodesCache::trimmedNodeOrder(state.order, ids);
    texts = NodesCache::nodeListTexts(std::move(text), ids, state.order);
  } else if ((parts & kOrderPart) != 0 && state.order) {
    texts.push_back(NodesCache::nodeOrderText(*state.order));
  }
  if ((parts & kSubscriptionsPart) != 0) {
    texts.push_back(NodesCache::subscriptionsText(state.subscriptions));
  }
  return texts;
}

// On a worker: the state (`kept`, or read from the box when there is none),
// changed by `change` and written when anything changed, unless the box was
// written after the state's generation.
StepResult stepOnWorker(const std::shared_ptr<const NodesState> &kept, const BoxLocation &box,
                        QHash<QByteArray, bool> known, const NodesChange &change,
                        const std::function<void()> &beforeWrite) {
  StepResult result;
  OrderedJson setAside = OrderedJson::array();
  QStringList setAsideReasons;
  OrderedJson subscriptionsSetAside = OrderedJson::array();
  QStringList subscriptionReasons;
  try {
    NodesState state;
    unsigned parts = 0;
    if (kept) {
      state = *kept;
    } else {
      std::vector<OrderedJson> noMaps;
      CleanedList read = readCleanedList(
          [&box, &state, &noMaps](const std::function<void(OrderedJson &&)> &take) {
            return NodesCache::readNodes(box, take, &state.order, &state.subscriptions, &state.generation, &noMaps);
          },
          known);
      // Elements of the list that are no node at all are kept with those
      // that cannot be used, never dropped by the next write.
      for (OrderedJson &element : noMaps) {
        read.setAsideReasons.append(QStringLiteral("an element that is not a node's map"));
        read.setAside.push_back(std::move(element));
        read.rewrite = true;
      }
      state.nodes = std::move(read.nodes);
      known = std::move(read.linkUsable);
      parts |= read.rewrite ? kNodesPart : 0U;
      setAside = std::move(read.setAside);
      setAsideReasons = std::move(read.setAsideReasons);
      // A subscription that cannot be used (no address, a field of another
      // kind) is shown nowhere: it is set aside as the nodes are, and the
      // others stay in use.
      std::vector<OrderedJson> usable;
      for (OrderedJson &subscription : state.subscriptions) {
        if (const std::optional<QString> reason = NodeSubscription::unusableReason(subscription)) {
          subscriptionReasons.append(QStringLiteral("subscription %1: %2")
                                         .arg(static_cast<qulonglong>(usable.size() + subscriptionsSetAside.size() + 1))
                                         .arg(*reason));
          subscriptionsSetAside.push_back(std::move(subscription));
        } else {
          usable.push_back(std::move(subscription));
        }
      }
      state.subscriptions = std::move(usable);
      if (!subscriptionsSetAside.empty()) {
        parts |= kSubscriptionsPart;
      }
    }
    if (change) {
      const unsigned changed = change(state);
      if ((changed & kNodesPart) != 0) {
        // The changes keep the list clean themselves (new nodes come from
        // parsed links, repeats are refused or merged); nodes on the same
        // address share what one of them knows, as a read would fill in.
        state.nodes = NodesService::fillMissingNodeIPMetadata(state.nodes);
      }
      parts |= changed;
    }
    if (parts != 0) {
      std::vector<BoxText> texts = stateTexts(state, parts);
      // A list written without nodes that cannot be used keeps them, in
      // the same transaction, under a key of their own: the generation
      // makes it a name no earlier write took.
      QString keptAs;
      if ((parts & kNodesPart) != 0 && !setAside.empty()) {
        keptAs = NodesCache::nodesKey() + QStringLiteral(".unreadable-") +
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QLatin1Char('-') +
                 QString::number(state.generation + 1);
        texts.push_back(BoxText{keptAs, QByteArray::fromStdString(json::dumpCompact(setAside)),
                                static_cast<int>(setAside.size())});
      }
      QString subscriptionsKeptAs;
      if (!subscriptionsSetAside.empty()) {
        subscriptionsKeptAs = NodesCache::subscriptionsKey() + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                              QLatin1Char('-') + QString::number(state.generation + 1);
        int maps = 0;
        for (const OrderedJson &subscription : subscriptionsSetAside) {
          maps += subscription.is_object() ? 1 : 0;
        }
        texts.push_back(BoxText{subscriptionsKeptAs,
                                QByteArray::fromStdString(json::dumpCompact(subscriptionsSetAside)), maps});
      }
      if (beforeWrite) {
        beforeWrite();
      }
      if (!writeBoxTexts(box, state.generation, texts)) {
        result.stale = true;
        return result;
      }
      if (!keptAs.isEmpty()) {
        for (const QString &reason : std::as_const(setAsideReasons)) {
          ConnectionLog::instance().record(
              QStringLiteral("WARNING"), QStringLiteral("application"),
              QStringLiteral("A stored node cannot be used (%1); it was set aside unchanged as \"%2\"").arg(reason, keptAs));
        }
        SetAsideValues::instance().record(SetAsideValue{box.name, box.path, NodesCache::nodesKey(), keptAs,
                                                        setAsideReasons.join(QStringLiteral("; ")), true});
      }
      if (!subscriptionsKeptAs.isEmpty()) {
        for (const QString &reason : std::as_const(subscriptionReasons)) {
          ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                           QStringLiteral("A stored subscription cannot be used (%1); it was set "
                                                          "aside unchanged as \"%2\"")
                                               .arg(reason, subscriptionsKeptAs));
        }
        SetAsideValues::instance().record(SetAsideValue{box.name, box.path, NodesCache::subscriptionsKey(),
                                                        subscriptionsKeptAs,
                                                        subscriptionReasons.join(QStringLiteral("; ")), true});
      }
      ++state.generation;
      for (const BoxText &text : texts) {
        result.keys.append(text.key);
      }
    }
    result.state = std::make_shared<const NodesState>(std::move(state));
    result.linkUsable = std::move(known);
  } catch (...) {
    result.error = std::current_exception();
  }
  // The worker pool's heaps keep what the read and the write let go.
  releaseFreedMemory();
  return result;
}

} // namespace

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

QCoro::Task<NodesService::NodeList> NodesService::readNodeList() { return change(NodesChange()); }

QCoro::Task<NodesService::NodeList> NodesService::change(NodesChange change) {
  if (m_clients->disposed) {
    throw storeClosed();
  }
  // (Not a coroutine itself: the step is handed straight to the chain. The
  // step finds a closed service by the clients it holds, before `this`.)
  // A change, unlike a read, holds the service from now until its step has
  // ended: the shutdown waits for it (whenEditsDone).
  std::shared_ptr<void> edit = change ? holdEdit() : nullptr;
  return m_edits.enqueue<NodeList>([this, clients = m_clients, change = std::move(change),
                                    edit = std::move(edit)]() mutable -> QCoro::Task<NodeList> {
    const std::shared_ptr<void> held = std::move(edit);
    if (clients->disposed) {
      throw storeClosed();
    }
    const std::exception_ptr closed = std::make_exception_ptr(storeClosed());
    co_return co_await changeInStep(change, closed);
  });
}

QCoro::Task<NodesService::NodeList> NodesService::changeInStep(NodesChange change, std::exception_ptr closed) {
  std::shared_ptr<Clients> clients = m_clients;
  for (;;) {
    Box *box = m_cache.box();
    std::shared_ptr<const NodesState> kept = m_state;
    // The kept state stands for the box only while nobody else wrote it.
    if (kept && box->writeCount() != kept->generation) {
      kept.reset();
    }
    QFuture<StepResult> running =
        QtConcurrent::run(&workerPool(), [kept, location = box->location(), known = m_linkUsable, change,
                           beforeWrite = m_options.beforeWrite]() mutable {
          return stepOnWorker(kept, location, std::move(known), change, beforeWrite);
        });
    kept.reset();
    StepResult result = co_await running;
    // The service (and its store) may have gone while the worker ran.
    if (clients->disposed) {
      if (result.state && !result.keys.isEmpty()) {
        co_return NodeList{result.state->nodes, result.state->generation};
      }
      std::rethrow_exception(closed);
    }
    if (result.error) {
      std::rethrow_exception(result.error);
    }
    if (result.stale) {
      // Written meanwhile by another writer: again, over what it wrote.
      releaseOnWorker(std::exchange(m_state, nullptr));
      continue;
    }
    releaseOnWorker(std::exchange(m_linkUsable, std::move(result.linkUsable)));
    releaseOnWorker(std::exchange(m_state, std::move(result.state)));
    if (!result.keys.isEmpty()) {
      box = m_cache.box();
      box->announceWritten(result.keys);
      // The change is made; what follows only reads.
      change = NodesChange();
    }
    // Another writer may have written since: a list older than the box is
    // that write's past, and is read again.
    if (m_cache.box()->writeCount() != m_state->generation) {
      continue;
    }
    co_return NodeList{m_state->nodes, m_state->generation};
  }
}

QCoro::Task<Node> NodesService::addNode(QString link, QString name) {
  const ParsedNodeLink parsed = NodeLinkParser::parse(link);
  const QString typed = typedNodeName(name, NameOwner::node);
  std::shared_ptr<Clients> clients = m_clients;
  const auto refuseListed = [](const ParsedNodeLink &parsed, const QList<Node> &nodes) {
    for (const Node &node : nodes) {
      if (node.link == parsed.link) {
        throw NodeLinkParseException(kLinkExists);
      }
    }
  };
  {
    // A link already listed is refused before its country is looked up.
    const NodeList listed = co_await readNodeList();
    refuseListed(parsed, listed.nodes);
  }
  if (clients->disposed) {
    throw storeClosed();
  }
  const QString nodeName = typed.isEmpty() ? parsed.name : typed;
  // (No co_await inside a conditional expression: GCC 12 destroys its
  // temporaries twice.)
  QString country;
  if (m_resolver != nullptr) {
    country = co_await m_resolver->resolve(nodeName, parsed.server);
  } else {
    country = NodeCountryResolver::inferCountry(nodeName, parsed.server);
  }
  if (clients->disposed) {
    throw storeClosed();
  }
  // The lookup may have let other edits through: the check, the new id and
  // the write are made over the list as it is when the change runs.
  auto added = std::make_shared<Node>();
  const NodesChange edit = [parsed, nodeName, country, added, refuseListed](NodesState &state) -> unsigned {
    refuseListed(parsed, state.nodes);
    *added = nodeFromParsedLink(nextId(state.nodes), parsed, nodeName, country);
    state.nodes.append(*added);
    return kNodesPart;
  };
  co_await change(edit);
  co_return *added;
}

QCoro::Task<QList<Node>> NodesService::importNodes(QString text, QString name) {
  auto created = std::make_shared<QList<Node>>();
  // The text may hold thousands of links: parsed in the change, on its worker.
  const NodesChange edit = [text, name, created](NodesState &state) -> unsigned {
    const QList<ParsedNodeLink> links = NodeLinkParser::parseImport(text);
    // The typed name is a single link's; many links keep their own names.
    const QString typed = links.size() == 1 ? typedNodeName(name, NameOwner::node) : QString();
    created->clear();
    QSet<QString> known;
    for (const Node &node : std::as_const(state.nodes)) {
      known.insert(node.link);
    }
    qint64 id = nextId(state.nodes);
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
      created->append(std::move(node));
    }
    if (created->isEmpty()) {
      return 0;
    }
    state.nodes.append(*created);
    return kNodesPart;
  };
  co_await change(edit);
  co_return *created;
}

QCoro::Task<Node> NodesService::updateNode(qint64 id, QString link, QString name) {
  const ParsedNodeLink parsed = NodeLinkParser::parse(link);
  const QString typed = typedNodeName(name, NameOwner::node);
  auto updated = std::make_shared<Node>();
  const NodesChange edit = [id, parsed, typed, updated](NodesState &state) -> unsigned {
    QList<Node> &nodes = state.nodes;
    qsizetype index = -1;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
      if (std::as_const(nodes)[i].id == id) {
        index = i;
      }
    }
    if (index < 0) {
      throw NodeLinkParseException(kNodeGone);
    }
    for (const Node &node : std::as_const(nodes)) {
      if (node.id != id && node.link == parsed.link) {
        throw NodeLinkParseException(kLinkExists);
      }
    }
    const Node &old = std::as_const(nodes)[index];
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
    // Fields a newer version (or the user) stored with the node stay with it.
    replacement.otherFields = old.otherFields;
    if (nodeConnectionKey(old) == nodeConnectionKey(replacement)) {
      replacement.pingLatencyMs = old.pingLatencyMs;
      replacement.latencyMs = old.latencyMs;
      replacement.connectionTestedAt = old.connectionTestedAt;
      replacement.connectionTestUrl = old.connectionTestUrl;
      replacement.status = old.status;
    }
    nodes[index] = replacement;
    *updated = std::move(replacement);
    return kNodesPart;
  };
  co_await change(edit);
  co_return *updated;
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
  const NodesChange edit = [deleted](NodesState &state) -> unsigned {
    const QList<Node> &nodes = state.nodes;
    for (OrderedJson &subscription : state.subscriptions) {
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
    state.nodes.removeIf([&deleted](const Node &node) { return deleted.contains(node.id); });
    return kNodesPart | kSubscriptionsPart;
  };
  co_await change(edit);
}

QCoro::Task<std::vector<OrderedJson>> NodesService::listSubscriptions() { co_return m_cache.readSubscriptions(); }

QCoro::Task<void> NodesService::deleteSubscription(qint64 id) {
  const NodesChange edit = [id](NodesState &state) -> unsigned {
    std::vector<OrderedJson> remaining;
    QSet<qint64> removed;
    for (const OrderedJson &subscription : state.subscriptions) {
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
    state.subscriptions = std::move(remaining);
    state.nodes.removeIf([&removed](const Node &node) { return removed.contains(node.id); });
    return kNodesPart | kSubscriptionsPart;
  };
  co_await change(edit);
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
  // Copied: the service may be closed while a request waits.
  const ManagedSubscriptionTransport managed = m_options.managed;
  const bool isManaged = managed.isManagedUrl && managed.fetchVerified && managed.isManagedUrl(url.trimmed());
  const std::chrono::milliseconds retryPause = m_options.retryPause;
  const std::chrono::milliseconds downloadDeadline = m_options.downloadDeadline;
  std::optional<HttpPieces> body;
  QString managedText;
  std::optional<HttpClientException> last;
  const auto stopped = [&] { return tooSlow || (cancel && cancel->isDone()); };
  for (QNetworkAccessManager *client : order) {
    for (int attempt = 0; attempt < 2 && !body && !stopped(); ++attempt) {
      if (attempt > 0) {
        co_await sleepFor(Clock::system(), retryPause);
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
        if (isManaged) {
          // The transport's own requests, each with this attempt's client;
          // redirects are answers it judges itself.
          const ManagedSubscriptionSender send = [client, limits](QByteArray method, QUrl requestUrl,
                                                                  QList<QPair<QByteArray, QByteArray>> requestHeaders,
                                                                  QByteArray requestBody) {
            return sendManagedRequest(client, std::move(method), std::move(requestUrl), std::move(requestHeaders),
                                      std::move(requestBody), limits);
          };
          managedText = co_await managed.fetchVerified(url.trimmed(), send);
          body = HttpPieces();
        } else {
          body = co_await httpGetPieces(*client, target, headers, limits);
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
      const qint64 seconds = downloadDeadline.count() / 1000;
      throw SubscriptionDownloadException(
          connected,
          HttpClientException(HttpClientException::Kind::timeout,
                              pickCountedCurrent(static_cast<double>(seconds),
                                                 QStringLiteral("The subscription server was too slow: the download "
                                                                "did not finish within %1 s."),
                                                 QStringLiteral("订阅服务器响应太慢：下载未在 %1 秒内完成。"))),
          true);
    }
    throw SubscriptionDownloadException(
        connected, last.value_or(HttpClientException(HttpClientException::Kind::connection, QString())));
  }
  QList<ParsedNodeLink> links = co_await parsePayloadOnWorker(std::move(*body), std::move(managedText));
  body.reset();
  if (links.isEmpty()) {
    throw FormatException(QStringLiteral("No supported nodes found. Use a V2Ray/Base64 subscription URL."));
  }
  co_return links;
}

QCoro::Task<void> NodesService::changeWithLinks(NodesChange change, std::shared_ptr<QList<ParsedNodeLink>> links) {
  const std::shared_ptr<void> edit = holdEdit();
  std::shared_ptr<Clients> clients = m_clients;
  // (Kept in a variable: GCC 12 may destroy a temporary of an awaiting
  // full-expression twice.)
  const std::function<QCoro::Task<NodeList>()> step = [this, clients, change]() -> QCoro::Task<NodeList> {
    if (clients->disposed) {
      throw serviceClosed();
    }
    const std::exception_ptr closed = std::make_exception_ptr(serviceClosed());
    co_return co_await changeInStep(change, closed);
  };
  std::exception_ptr failure;
  try {
    co_await m_edits.enqueue<NodeList>(step);
  } catch (...) {
    failure = std::current_exception();
  }
  // The links go on a worker, whoever still holds them: a list of a hundred
  // thousand takes a while to free.
  releaseOnWorker(std::exchange(*links, QList<ParsedNodeLink>()));
  if (failure) {
    std::rethrow_exception(failure);
  }
}

QCoro::Task<int> NodesService::addSubscription(qint64 autoUpdateInterval, QString name, QString url,
                                               std::shared_ptr<Completion> cancel) {
  std::shared_ptr<Clients> clients = m_clients;
  auto links = std::make_shared<QList<ParsedNodeLink>>(co_await downloadSubscription(url, std::move(cancel)));
  // The service (and its store) may have gone while the payload was read.
  if (clients->disposed) {
    throw serviceClosed();
  }
  const OrderedJson subscription = newSubscription(autoUpdateInterval, name, url);
  auto members = std::make_shared<int>(0);
  // Built and written on a worker; again over the new state when another
  // writer wrote the box meanwhile.
  const NodesChange add = [links, subscription, members](NodesState &state) -> unsigned {
    *members = addSubscriptionTo(state, *links, subscription);
    return kNodesPart | kSubscriptionsPart;
  };
  co_await changeWithLinks(add, links);
  co_return *members;
}

namespace {

// The URL of the stored subscription `id` (null in the store reads as an
// empty one), or none when it is not stored; read on a worker, on a
// connection of its own. Not a coroutine: the work is handed over outside
// any coroutine frame.
QCoro::Task<std::optional<QString>> storedSubscriptionUrlOnWorker(BoxLocation box, qint64 id) {
  return onWorker([box = std::move(box), id]() -> std::optional<QString> {
    BoxSnapshot snapshot(box, {NodesCache::subscriptionsKey()});
    std::optional<QString> url;
    snapshot.forEachMap(NodesCache::subscriptionsKey(), [&url, id](OrderedJson &&subscription) {
      if (url || idOf(subscription) != id) {
        return;
      }
      const auto it = subscription.find("url");
      url = it == subscription.end() || it->is_null() ? QString()
            : it->is_string()                          ? QString::fromStdString(it->get<std::string>())
                                                       : QString::fromStdString(it->dump());
    });
    return url;
  });
}

} // namespace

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
  // The stored subscriptions are read on a worker: their member ids may
  // number in the hundred thousands, too many to parse on the window thread.
  std::shared_ptr<Clients> clients = m_clients;
  const std::optional<QString> stored = co_await storedSubscriptionUrlOnWorker(m_cache.box()->location(), id);
  if (clients->disposed) {
    throw serviceClosed();
  }
  if (!stored) {
    throw FormatException(QStringLiteral("Subscription not found"));
  }
  const QString url = *stored;
  auto links = std::make_shared<QList<ParsedNodeLink>>(co_await downloadSubscription(url));
  if (clients->disposed) {
    throw serviceClosed();
  }
  const QString updatedAt = nowText();
  const NodesChange refresh = [links, find, urlOf, url, updatedAt](NodesState &state) -> unsigned {
    const qsizetype at = find(state.subscriptions);
    // Deleted or edited during the download: its new state stands.
    if (at < 0 || urlOf(state.subscriptions[static_cast<std::size_t>(at)]) != url) {
      return 0;
    }
    refreshSubscriptionIn(state, at, *links, updatedAt);
    return kNodesPart | kSubscriptionsPart;
  };
  co_await changeWithLinks(refresh, links);
}

namespace {

// The stored nodes whose ids are given, in stored order. Not a coroutine:
// the work is handed over outside any coroutine frame.
QCoro::Task<QList<Node>> nodesWithIdsOnWorker(QList<Node> nodes, QList<qint64> ids) {
  return onWorker([nodes = std::move(nodes), ids = std::move(ids)] {
    const QSet<qint64> wanted(ids.begin(), ids.end());
    QList<Node> found;
    for (const Node &node : nodes) {
      if (wanted.contains(node.id)) {
        found.append(node);
      }
    }
    return found;
  });
}

// One result per node: its ping and its real-connection delay, 0 for none.
QCoro::Task<QHash<qint64, NodeTestResult>> testResultsOnWorker(QList<Node> nodes, QHash<qint64, int> pings,
                                                               QHash<qint64, int> connections) {
  return onWorker([nodes = std::move(nodes), pings = std::move(pings), connections = std::move(connections)] {
    QHash<qint64, NodeTestResult> results;
    results.reserve(nodes.size());
    for (const Node &node : nodes) {
      NodeTestResult result;
      result.pingLatencyMs = pings.value(node.id, 0);
      result.connectionLatencyMs = connections.value(node.id, 0);
      result.reachable = result.connectionLatencyMs > 0;
      results.insert(node.id, result);
    }
    return results;
  });
}

} // namespace

QCoro::Task<QList<Node>> NodesService::nodesForIds(QList<qint64> ids) {
  NodeList list = co_await readNodeList();
  // A test of every node walks a list of a hundred thousand: on a worker.
  QCoro::Task<QList<Node>> found = nodesWithIdsOnWorker(std::move(list.nodes), std::move(ids));
  co_return co_await std::move(found);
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

QCoro::Task<QHash<qint64, int>> NodesService::pingNodes(QList<Node> nodes, CountProgress onProgress) {
  if (nodes.isEmpty()) {
    co_return {};
  }
  const int total = static_cast<int>(nodes.size());
  auto completed = std::make_shared<int>(0);
  NodePingTester tester(m_options.processRunner, m_options.pingRunLimit, m_options.pingStartSpacing);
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
  std::shared_ptr<Clients> clients = m_clients;
  const QList<Node> nodes = co_await nodesForIds(ids);
  if (clients->disposed) {
    throw storeClosed();
  }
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
  if (clients->disposed) {
    throw storeClosed();
  }
  const QHash<qint64, int> connections = co_await connectionNodes(nodes, probeUrl, connectionProgress);
  QCoro::Task<QHash<qint64, NodeTestResult>> merged = testResultsOnWorker(nodes, pings, connections);
  co_return co_await std::move(merged);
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
  std::shared_ptr<Clients> clients = m_clients;
  const QList<Node> nodes = co_await nodesForIds(ids);
  if (clients->disposed) {
    throw storeClosed();
  }
  co_return co_await pingNodes(nodes, std::move(onProgress));
}

QCoro::Task<QHash<qint64, int>> NodesService::testConnectionNodes(QList<qint64> ids, CountProgress onProgress) {
  std::shared_ptr<Clients> clients = m_clients;
  const QList<Node> nodes = co_await nodesForIds(ids);
  if (clients->disposed) {
    throw storeClosed();
  }
  const QString probeUrl = defaultNodeProbeUrl();
  co_return co_await connectionNodes(nodes, probeUrl, std::move(onProgress));
}

QCoro::Task<QHash<qint64, int>> NodesService::testGroupConnectionNodes(QList<qint64> ids, QString probeUrl) {
  std::shared_ptr<Clients> clients = m_clients;
  const QList<Node> nodes = co_await nodesForIds(ids);
  if (clients->disposed) {
    throw storeClosed();
  }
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