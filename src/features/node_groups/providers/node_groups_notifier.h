#pragma once

// The user's node groups, kept in the settings box and published. Groups that
// follow subscriptions get their members recomputed from the current
// subscriptions and stored nodes every time the list is read, and the list is
// read again whenever a subscription's id, URL, update time or node list
// changes. The list and the nodes are read and parsed on a worker (a stored
// name may have megabytes, a node list a hundred thousand entries); a stored
// group that cannot be used is set aside there and named, the others stay
// usable. Every change is written before it is published.

#include "base/state/value_notifier.h"
#include "features/node_groups/models/node_group.h"
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/services/subscription_refresh_scheduler.h"

#include <QCoroFwd>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

class AppStorage;
struct BoxLocation;
class NodesCache;
class SubscriptionsNotifier;

// The selected node group's id; starts from the stored last node group id.
class CurrentNodeGroupId : public ValueNotifier<std::optional<qint64>> {
public:
  using ValueNotifier::ValueNotifier;
};

class NodeGroupsNotifier : public QObject {
  Q_OBJECT
public:
  enum class Phase { loading, data, error };

  // `current` may be null (no selection to clear).
  NodeGroupsNotifier(AppStorage &storage, NodesCache &cache, SubscriptionsNotifier &subscriptions,
                     CurrentNodeGroupId *current, QObject *parent = nullptr);
  ~NodeGroupsNotifier() override;

  Phase phase() const { return m_phase; }
  // The published list; empty unless the phase is data.
  const QList<NodeGroup> &groups() const { return m_groups; }
  const QString &errorText() const { return m_error; }
  // The first group with the id, if the list is published.
  std::optional<NodeGroup> group(qint64 id) const;

  // Reads the stored list and resolves the bound groups on a worker, then
  // publishes it; a list already published stays meanwhile. Only a failure
  // of the store itself leaves the error state.
  void build();
  // Publishes the loading state, then builds.
  void refresh();
  // Completes once no read asked for so far is still to be published.
  QCoro::Task<void> loaded();

  // The groups of the settings box at `settings` as build() publishes
  // them, read on the calling thread (a worker) on connections of its own:
  // the stored groups that can be used, those that cannot set aside, and
  // the bound ones resolved against `subscriptions` and the nodes of the
  // box at `nodes`. Failures of the store throw.
  struct StoredGroups {
    QList<NodeGroup> groups;
    // Keys the read wrote (the groups set aside), for the box's listeners.
    QStringList written;
  };
  static StoredGroups readStored(const BoxLocation &settings, const BoxLocation &nodes,
                                 const QList<NodeSubscription> &subscriptions);

  // The writes below throw StateError while the list is not published (it
  // is being read, or could not be read): starting from an empty list would
  // replace every stored group.
  // The created group, with the next free id (largest + 1).
  NodeGroup create(const NodeGroup &group);
  // Throws FormatException "Node group ID is missing" for a group without id.
  NodeGroup updateGroup(const NodeGroup &group);
  void deleteGroup(qint64 id);

  // Whether the subscriptions changed what the groups follow (their ids,
  // addresses, update times and members) since the groups were read.
  bool subscriptionsMoved() const;

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> readOnWorker(quint64 read);
  SubscriptionSources sources(QList<SubscriptionMember> &allMembers) const;
  void ensureWritable() const;
  void writeAndPublish(QList<NodeGroup> groups);

  AppStorage &m_storage;
  NodesCache &m_cache;
  SubscriptionsNotifier &m_subscriptions;
  CurrentNodeGroupId *m_current;
  Phase m_phase = Phase::loading;
  QList<NodeGroup> m_groups;
  QString m_error;
  // The subscriptions the groups were read with; their member lists are
  // shared with the published ones, not copied.
  QList<NodeSubscription> m_seenSubscriptions;
  // The number of the last read asked for, and of the last one that ended:
  // only the last read asked for is published.
  quint64 m_reads = 0;
  quint64 m_readsEnded = 0;
};

// The selected group: the first group of the published list whose id is the
// selected id; none when no id is selected, no list is published or no group
// has the id.
class CurrentNodeGroup : public QObject {
  Q_OBJECT
public:
  CurrentNodeGroup(CurrentNodeGroupId &id, NodeGroupsNotifier &groups, QObject *parent = nullptr);
  const std::optional<NodeGroup> &value() const { return m_value; }

Q_SIGNALS:
  void changed();

private:
  void update();

  CurrentNodeGroupId &m_id;
  NodeGroupsNotifier &m_groups;
  std::optional<NodeGroup> m_value;
};

// The subscriptions to keep fresh, in list order: those some group follows
// and the one selected for connecting (by its source key). Throws StateError
// while the group list is in its error state.
QList<SubscriptionRefreshEntry> subscriptionRefreshEntries(const NodeGroupsNotifier &groups,
                                                           const SubscriptionsNotifier &subscriptions,
                                                           const std::optional<QString> &selectedSourceKey);

} // namespace zarv
