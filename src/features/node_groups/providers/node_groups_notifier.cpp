#include "features/node_groups/providers/node_groups_notifier.h"

#include "features/nodes/models/node_name.h"

#include "base/async/async.h"
#include "base/async/first_emission.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/usable_entries.h"
#include "features/nodes/providers/subscriptions_notifier.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>

namespace zarv {

namespace setting {
// The list of group maps, in the order of the published list.
inline constexpr SettingKey<OrderedJson> desktopNodeGroups{"desktop_node_groups_v1"};
} // namespace setting

NodeGroupsNotifier::NodeGroupsNotifier(AppStorage &storage, NodesCache &cache, SubscriptionsNotifier &subscriptions,
                                       CurrentNodeGroupId *current, QObject *parent)
    : QObject(parent), m_storage(storage), m_cache(cache), m_subscriptions(subscriptions), m_current(current) {
  connect(&m_subscriptions, &SubscriptionsNotifier::changed, this, [this] {
    // Other changes of the subscription list, and changes of nodes alone,
    // leave the members as they are.
    if (subscriptionsMoved()) {
      build();
    }
  });
  build();
}

NodeGroupsNotifier::~NodeGroupsNotifier() = default;

std::optional<NodeGroup> NodeGroupsNotifier::group(qint64 id) const {
  for (const NodeGroup &group : m_groups) {
    if (group.id == id) {
      return group;
    }
  }
  return std::nullopt;
}

bool NodeGroupsNotifier::subscriptionsMoved() const {
  // Compared field by field: member lists of many thousands compare as
  // numbers (or as one shared list), never written out as text.
  const QList<NodeSubscription> &now = m_subscriptions.subscriptions();
  if (now.size() != m_seenSubscriptions.size()) {
    return true;
  }
  for (qsizetype i = 0; i < now.size(); ++i) {
    const NodeSubscription &a = now.at(i);
    const NodeSubscription &b = m_seenSubscriptions.at(i);
    if (a.id != b.id || a.url != b.url || a.updatedAt != b.updatedAt || a.nodeIds != b.nodeIds) {
      return true;
    }
  }
  return false;
}

namespace {

// Why a stored group cannot be used; none when it can. Every stored group has
// its id (creation gives one): without it nothing can select, edit or delete it.
std::optional<QString> unusableGroup(const OrderedJson &entry) {
  NodeGroup::fromJson(entry);
  if (const auto id = entry.find("id"); id == entry.end() || id->is_null()) {
    return QStringLiteral("Missing \"id\"");
  }
  return std::nullopt;
}

// Source key -> the members of each subscription, from the node maps `nodes`
// hands over; every stored node that can be read goes to `allMembers`.
SubscriptionSources sourcesOf(const std::function<void(const std::function<void(OrderedJson &&)> &)> &nodes,
                              const QList<NodeSubscription> &subscriptions, QList<SubscriptionMember> &allMembers) {
  QHash<qint64, QString> links;
  nodes([&](OrderedJson &&map) {
    try {
      const Node node = Node::fromJson(map);
      allMembers.append({node.id, node.link});
      if (!links.contains(node.id)) {
        links.insert(node.id, node.link);
      }
    } catch (const FormatException &) {
      // A node that cannot be read is no member of anything.
    }
  });
  SubscriptionSources result;
  for (const NodeSubscription &subscription : subscriptions) {
    QList<SubscriptionMember> members;
    for (const qint64 id : subscription.nodeIds) {
      const auto link = links.constFind(id);
      if (link != links.constEnd()) {
        members.append({id, *link});
      }
    }
    result.insert(subscriptionSourceKey(subscription.id, subscription.url), members);
  }
  return result;
}

} // namespace

NodeGroupsNotifier::StoredGroups NodeGroupsNotifier::readStored(const BoxLocation &settings, const BoxLocation &nodes,
                                                                const QList<NodeSubscription> &subscriptions) {
  StoredGroups read;
  UsableEntries stored = readUsableEntries(settings, setting::desktopNodeGroups.key(), unusableGroup);
  read.written = std::move(stored.written);
  bool bound = false;
  for (const OrderedJson &entry : stored.entries) {
    read.groups.append(NodeGroup::fromJson(entry));
    bound = bound || read.groups.last().subscriptionBinding.has_value();
  }
  if (!bound) {
    return read; // nothing to resolve: the stored nodes are not read
  }
  QList<SubscriptionMember> members;
  const SubscriptionSources bySource = sourcesOf(
      [&nodes](const std::function<void(OrderedJson &&)> &take) { NodesCache::readNodes(nodes, take); },
      subscriptions, members);
  for (NodeGroup &group : read.groups) {
    if (group.subscriptionBinding) {
      group = group.copyWith(std::nullopt, group.subscriptionBinding->resolve(bySource, members));
    }
  }
  return read;
}

void NodeGroupsNotifier::build() {
  m_seenSubscriptions = m_subscriptions.subscriptions();
  const quint64 read = ++m_reads;
  // (Not awaited: the read publishes when it comes, while this still lives.)
  runDetached(readOnWorker(read), QStringLiteral("Node groups read"));
}

QCoro::Task<void> NodeGroupsNotifier::readOnWorker(quint64 read) {
  QPointer<NodeGroupsNotifier> self(this);
  std::optional<StoredGroups> stored;
  QString failure;
  try {
    QCoro::Task<StoredGroups> reading =
        onWorker([settings = m_storage.box()->location(), nodes = m_cache.box()->location(),
                  subscriptions = m_seenSubscriptions] { return readStored(settings, nodes, subscriptions); });
    stored = co_await std::move(reading);
  } catch (const ZarvException &error) {
    failure = error.message();
  } catch (const std::exception &error) {
    failure = QString::fromUtf8(error.what());
  }
  if (!self || read != m_reads) {
    co_return; // gone, or a later read publishes
  }
  m_readsEnded = read;
  if (stored) {
    if (!stored->written.isEmpty() && m_storage.box()->isOpen()) {
      m_storage.box()->announceWritten(stored->written);
    }
    m_groups = std::move(stored->groups);
    m_error.clear();
    m_phase = Phase::data;
  } else {
    m_groups.clear();
    m_error = failure;
    m_phase = Phase::error;
  }
  Q_EMIT changed();
}

QCoro::Task<void> NodeGroupsNotifier::loaded() {
  QPointer<NodeGroupsNotifier> self(this);
  while (self && self->m_readsEnded != self->m_reads) {
    co_await firstEmission(self.data(), &NodeGroupsNotifier::changed);
  }
}

void NodeGroupsNotifier::refresh() {
  m_phase = Phase::loading;
  m_groups.clear();
  Q_EMIT changed();
  build();
}

SubscriptionSources NodeGroupsNotifier::sources(QList<SubscriptionMember> &allMembers) const {
  return sourcesOf(
      [this](const std::function<void(OrderedJson &&)> &take) {
        for (OrderedJson &map : m_cache.readNodes()) {
          take(std::move(map));
        }
      },
      m_subscriptions.subscriptions(), allMembers);
}

void NodeGroupsNotifier::ensureWritable() const {
  if (m_phase == Phase::loading) {
    throw StateError(AppI18n::pickCurrent(
        QStringLiteral("The node groups are still being read, so nothing was changed. Try again in a moment."),
        QStringLiteral("节点组仍在读取中，因此未做更改。请稍后重试。")));
  }
  if (m_phase == Phase::error) {
    throw StateError(AppI18n::pickCurrent(
        QStringLiteral("The saved node groups could not be read, so they were not changed. Refresh the node "
                       "groups and try again."),
        QStringLiteral("已保存的节点组无法读取，因此未做更改。请刷新节点组后重试。")));
  }
}

void NodeGroupsNotifier::writeAndPublish(QList<NodeGroup> groups) {
  OrderedJson list = OrderedJson::array();
  for (const NodeGroup &group : groups) {
    list.push_back(group.toJson());
  }
  m_storage.write(setting::desktopNodeGroups, list);
  m_groups = std::move(groups);
  m_error.clear();
  m_phase = Phase::data;
  if (m_readsEnded != m_reads) {
    // A read under way started before this write: it is read again, so
    // that what it resolves goes with what was written.
    build();
  }
  Q_EMIT changed();
}

NodeGroup NodeGroupsNotifier::create(const NodeGroup &group) {
  ensureWritable();
  qint64 largest = 0;
  for (const NodeGroup &existing : m_groups) {
    largest = std::max(largest, existing.id.value_or(0));
  }
  NodeGroup created = group;
  created.id = largest + 1;
  created.name = typedNodeName(group.name, NameOwner::group);
  QList<NodeGroup> groups = m_groups;
  groups.append(created);
  writeAndPublish(std::move(groups));
  return created;
}

NodeGroup NodeGroupsNotifier::updateGroup(const NodeGroup &group) {
  if (!group.id) {
    throw FormatException(QStringLiteral("Node group ID is missing"));
  }
  ensureWritable();
  std::optional<SubscriptionBinding> binding = group.subscriptionBinding;
  if (!binding) {
    // As stored: resolving a group changes its members, never its binding.
    for (const NodeGroup &stored : std::as_const(m_groups)) {
      if (stored.id == group.id) {
        binding = stored.subscriptionBinding;
        break;
      }
    }
  }
  NodeGroup saved = group;
  // A typed or pasted group name loses its control characters; a longer
  // one than a name may be is refused.
  saved.name = typedNodeName(group.name, NameOwner::group);
  // Fields a newer version (or the user) stored with the group stay with it.
  for (const NodeGroup &existing : m_groups) {
    if (existing.id == group.id) {
      saved.otherFields = existing.otherFields;
      break;
    }
  }
  if (binding) {
    QList<SubscriptionMember> members;
    saved.subscriptionBinding = binding->edited(group.nodeIds, sources(members));
  }
  QList<NodeGroup> groups = m_groups;
  for (NodeGroup &existing : groups) {
    if (existing.id == group.id) {
      existing = saved;
    }
  }
  writeAndPublish(std::move(groups));
  return saved;
}

void NodeGroupsNotifier::deleteGroup(qint64 id) {
  ensureWritable();
  QList<NodeGroup> groups = m_groups;
  groups.removeIf([id](const NodeGroup &group) { return group.id == id; });
  writeAndPublish(std::move(groups));
  if (m_current && m_current->value() == id) {
    m_current->setValue(std::nullopt);
    m_storage.setLastNodeGroupId(std::nullopt);
  }
  // A group made later under the same id must not find its front proxy.
  try {
    const QString outbound = front_proxy::groupOutbound(id);
    m_storage.forgetFrontProxies([&outbound](const QString &key) { return key == outbound; });
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                     QStringLiteral("The front proxy of a deleted group was not forgotten: ") +
                                         describeException(error));
  }
}

CurrentNodeGroup::CurrentNodeGroup(CurrentNodeGroupId &id, NodeGroupsNotifier &groups, QObject *parent)
    : QObject(parent), m_id(id), m_groups(groups) {
  connect(&m_id, &ValueNotifierBase::changed, this, [this] { update(); });
  connect(&m_groups, &NodeGroupsNotifier::changed, this, [this] { update(); });
  update();
}

void CurrentNodeGroup::update() {
  std::optional<NodeGroup> next;
  if (const std::optional<qint64> id = m_id.value()) {
    next = m_groups.group(*id);
  }
  if (next != m_value) {
    m_value = std::move(next);
    Q_EMIT changed();
  }
}

QList<SubscriptionRefreshEntry> subscriptionRefreshEntries(const NodeGroupsNotifier &groups,
                                                           const SubscriptionsNotifier &subscriptions,
                                                           const std::optional<QString> &selectedSourceKey) {
  if (groups.phase() == NodeGroupsNotifier::Phase::error) {
    throw StateError(groups.errorText());
  }
  QSet<QString> keys;
  for (const NodeGroup &group : groups.groups()) {
    if (group.subscriptionBinding) {
      for (const QString &key : group.subscriptionBinding->sourceIds) {
        keys.insert(key);
      }
    }
  }
  if (selectedSourceKey) {
    keys.insert(*selectedSourceKey);
  }
  QList<SubscriptionRefreshEntry> entries;
  for (const NodeSubscription &subscription : subscriptions.subscriptions()) {
    if (keys.contains(subscriptionSourceKey(subscription.id, subscription.url))) {
      entries.append({QString::number(subscription.id), subscription.autoUpdateInterval, subscription.updatedAt});
    }
  }
  return entries;
}

} // namespace zarv
