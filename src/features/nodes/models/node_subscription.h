#pragma once

// One subscription as stored in the node cache. The nodes service writes the
// map itself (with keys this record does not read), so there is no writer here.

#include "base/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zarv {

struct NodeSubscription {
  static constexpr int kDefaultAutoUpdateInterval = 21600;

  qint64 id = 0; // creation time in microseconds since the epoch
  QString name;
  QString url;
  QList<qint64> nodeIds; // payload order
  qint64 autoUpdateInterval = kDefaultAutoUpdateInterval; // seconds
  std::optional<QDateTime> updatedAt;

  // Throws FormatException for a value of the wrong kind under "id",
  // "node_ids" or "auto_update_interval".
  static NodeSubscription fromJson(const OrderedJson &map);
  // Why a stored subscription cannot be used (no map, a field of the wrong
  // kind, an id of 0 or less, no address to update it from); none when it
  // can. Such a one is set aside by the node store's read and never shown.
  static std::optional<QString> unusableReason(const OrderedJson &map);

  bool operator==(const NodeSubscription &other) const = default;
};

} // namespace zarv
