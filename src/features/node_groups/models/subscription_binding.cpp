/*
 * Stores a subscription binding as JSON and converts between it and lists of node ids. The two
 * conversions are counterparts: edited turns a selection into excluded share links and extra node
 * ids, and resolve turns these back into member ids using the current subscription contents.
 * Exclusions go by share link and extras by node id, so an exclusion still holds when a node comes
 * back under a new id with the same link. Neither conversion changes the binding it is called on.
 */
#include "features/node_groups/models/subscription_binding.h"

#include "features/nodes/models/link_encoding.h"

#include <QSet>

#include <nlohmann/json.hpp>

namespace zarv {
namespace {

QStringList distinctTexts(const OrderedJson &map, const char *key) {
  QStringList texts;
  const auto it = map.find(key);
  if (it == map.end() || !it->is_array()) {
    return texts;
  }
  QSet<QString> seen;
  for (const OrderedJson &element : *it) {
    if (element.is_null()) {
      continue;
    }
    const QString text = link_encoding::textForm(element);
    if (!seen.contains(text)) {
      seen.insert(text);
      texts.append(text);
    }
  }
  return texts;
}

OrderedJson textList(const QStringList &texts) {
  OrderedJson list = OrderedJson::array();
  for (const QString &text : texts) {
    list.push_back(text.toStdString());
  }
  return list;
}

} // namespace

// A decimal id contains no line feed, so the first one marks where the id ends and different pairs
// of id and trimmed URL cannot share a key.
QString subscriptionSourceKey(qint64 id, const QString &url) {
  return QString::number(id) + QLatin1Char('\n') + url.trimmed();
}

OrderedJson SubscriptionBinding::toJson() const {
  OrderedJson map = OrderedJson::object();
  map["source_ids"] = textList(sourceIds);
  map["excluded_keys"] = textList(excludedKeys);
  map["extra_node_ids"] = textList(extraNodeIds);
  map["origin"] = origin.toStdString();
  return map;
}

std::optional<SubscriptionBinding> SubscriptionBinding::fromJson(const OrderedJson &value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  const auto sources = value.find("source_ids");
  // An empty list passes and gives a binding that follows nothing, while a missing or differently
  // typed one means there is no binding. The other lists may be absent and then read as empty.
  if (sources == value.end() || !sources->is_array()) {
    return std::nullopt;
  }
  SubscriptionBinding binding;
  binding.sourceIds = distinctTexts(value, "source_ids");
  binding.excludedKeys = distinctTexts(value, "excluded_keys");
  binding.extraNodeIds = distinctTexts(value, "extra_node_ids");
  const auto origin = value.find("origin");
  if (origin != value.end() && !origin->is_null()) {
    binding.origin = link_encoding::textForm(*origin);
  }
  return binding;
}

SubscriptionBinding SubscriptionBinding::edited(const QList<qint64> &selectedIds,
                                                const SubscriptionSources &sources) const {
  QSet<QString> selected;
  for (const qint64 id : selectedIds) {
    selected.insert(QString::number(id));
  }
  QList<SubscriptionMember> members;
  for (const QString &source : sourceIds) {
    // A source missing from the map yields an empty list. Its members are then unknown here, so
    // exclusions recorded for them stay unless another source has the same link.
    members.append(sources.value(source));
  }
  QSet<QString> selectedKeys;
  QSet<QString> memberIds;
  for (const SubscriptionMember &member : members) {
    const QString id = QString::number(member.id);
    memberIds.insert(id);
    if (selected.contains(id)) {
      selectedKeys.insert(member.key);
    }
  }
  // Insertion-ordered set: earlier exclusions keep their places.
  QStringList excluded = excludedKeys;
  for (const SubscriptionMember &member : members) {
    // One selected node is enough to keep its link. With members 1:A, 2:B, 3:A and selected ids 3
    // and 9, A stays included, B is excluded and 9 becomes an extra.
    if (selectedKeys.contains(member.key)) {
      excluded.removeAll(member.key);
    } else if (!excluded.contains(member.key)) {
      excluded.append(member.key);
    }
  }
  SubscriptionBinding next = *this;
  next.excludedKeys = excluded;
  next.extraNodeIds.clear();
  for (const qint64 id : selectedIds) {
    const QString text = QString::number(id);
    if (!memberIds.contains(text) && !next.extraNodeIds.contains(text)) {
      next.extraNodeIds.append(text);
    }
  }
  return next;
}

QList<qint64> SubscriptionBinding::resolve(const SubscriptionSources &sources,
                                           const QList<SubscriptionMember> &allMembers) const {
  const QSet<QString> excluded(excludedKeys.cbegin(), excludedKeys.cend());
  const QSet<QString> extras(extraNodeIds.cbegin(), extraNodeIds.cend());
  QList<qint64> ids;
  QSet<qint64> added;
  QSet<QString> seenKeys;
  auto take = [&](const SubscriptionMember &member) {
    // Exclusions apply to added nodes too, and the first node with a link wins, so an extra that
    // shares its link with a subscription member already taken is skipped.
    if (excluded.contains(member.key) || seenKeys.contains(member.key)) {
      return;
    }
    seenKeys.insert(member.key);
    if (!added.contains(member.id)) {
      added.insert(member.id);
      ids.append(member.id);
    }
  };
  for (const QString &source : sourceIds) {
    const auto it = sources.constFind(source);
    if (it == sources.constEnd()) {
      continue;
    }
    for (const SubscriptionMember &member : *it) {
      take(member);
    }
  }
  // Walking allMembers puts the extras in stored order, not in the order of extraNodeIds, and
  // drops ids whose node no longer exists.
  for (const SubscriptionMember &member : allMembers) {
    if (extras.contains(QString::number(member.id))) {
      take(member);
    }
  }
  return ids;
}

} // namespace zarv
