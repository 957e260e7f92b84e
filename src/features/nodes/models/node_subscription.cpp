#include "features/nodes/models/node_subscription.h"
#include "features/nodes/models/stored_fields.h"

#include "base/exceptions.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/link_encoding.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv {
namespace {

const OrderedJson *present(const OrderedJson &map, const char *key) { return stored_fields::present(map, key); }

qint64 truncated(const OrderedJson &value, const char *key) {
  return stored_fields::truncated(value, key, QStringLiteral("\"%1\" is not a number"));
}

} // namespace

NodeSubscription NodeSubscription::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A subscription is not a map"));
  }
  NodeSubscription subscription;
  if (const OrderedJson *id = present(map, "id")) {
    subscription.id = truncated(*id, "id");
  }
  const OrderedJson *name = present(map, "name");
  subscription.name = name ? link_encoding::textForm(*name) : QStringLiteral("Subscription");
  const OrderedJson *url = present(map, "url");
  subscription.url = url ? link_encoding::textForm(*url) : QString();
  if (const OrderedJson *ids = present(map, "node_ids")) {
    if (!ids->is_array()) {
      throw FormatException(QStringLiteral("\"node_ids\" is not a list"));
    }
    for (const OrderedJson &element : *ids) {
      if (element.is_number()) {
        subscription.nodeIds.append(truncated(element, "node_ids"));
        continue;
      }
      if (element.is_null()) {
        continue;
      }
      bool ok = false;
      const qint64 parsed = link_encoding::textForm(element).toLongLong(&ok, 10);
      if (ok) {
        subscription.nodeIds.append(parsed);
      }
    }
  }
  if (const OrderedJson *interval = present(map, "auto_update_interval")) {
    subscription.autoUpdateInterval = truncated(*interval, "auto_update_interval");
  }
  if (const OrderedJson *updated = present(map, "updated_at")) {
    subscription.updatedAt = parseNodeDateTime(link_encoding::textForm(*updated));
  }
  return subscription;
}

} // namespace zarv
