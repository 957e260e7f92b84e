#pragma once

// How a node group follows subscriptions: its members are every node of the
// followed subscriptions, minus the share links the user took out, plus the
// nodes the user added by hand. The group's member ids are recomputed from
// the binding whenever the group list is read, and the binding is recomputed
// from the user's selection whenever a bound group is saved.

#include "base/json/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

// The name of one subscription shared by bindings, connection control and
// the refresh scheduler: the decimal id, a line feed and the trimmed URL. A
// new id or a new URL makes a new key.
QString subscriptionSourceKey(qint64 id, const QString &url);

// One stored node as a binding sees it: its id and its share link as stored.
struct SubscriptionMember {
  qint64 id = 0;
  QString key;

  bool operator==(const SubscriptionMember &other) const = default;
};

// Source key -> the members of that subscription, in its node order.
using SubscriptionSources = QHash<QString, QList<SubscriptionMember>>;

struct SubscriptionBinding {
  QStringList sourceIds;    // followed subscriptions' source keys, in order
  QStringList excludedKeys; // share links taken out by the user
  QStringList extraNodeIds; // decimal ids of nodes added by hand
  QString origin = QStringLiteral("subscription");

  OrderedJson toJson() const;
  // None for anything but a map whose "source_ids" is a list.
  static std::optional<SubscriptionBinding> fromJson(const OrderedJson &value);

  // The binding for a new selection of member ids.
  SubscriptionBinding edited(const QList<qint64> &selectedIds, const SubscriptionSources &sources) const;
  // The member ids: the followed subscriptions first, in binding order, then
  // the added nodes in stored order; each share link once.
  QList<qint64> resolve(const SubscriptionSources &sources, const QList<SubscriptionMember> &allMembers) const;

  bool operator==(const SubscriptionBinding &other) const = default;
};

} // namespace zarv
