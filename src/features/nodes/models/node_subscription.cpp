/*
 * Builds a subscription from its stored JSON map and tells whether such a map is usable. fromJson
 * is lenient about absent fields but throws FormatException when the map or its node list has the
 * wrong shape. unusableReason runs that same parse, then adds stricter checks on the id and
 * address, and returns the failure as text.
 */
#include "features/nodes/models/node_subscription.h"
#include "features/nodes/models/stored_fields.h"

#include "base/exceptions.h"
#include "features/nodes/models/node.h"
#include "features/nodes/models/link_encoding.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv {
namespace {

qint64 truncatedSubscriptionNumber(const OrderedJson &value, const char *key) {
  return stored_fields::truncated(value, key, QStringLiteral("\"%1\" is not a number"));
}

} // namespace

NodeSubscription NodeSubscription::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A subscription is not a map"));
  }
  NodeSubscription subscription;
  if (const OrderedJson *id = stored_fields::present(map, "id")) {
    subscription.id = truncatedSubscriptionNumber(*id, "id");
  }
  const OrderedJson *name = stored_fields::present(map, "name");
  subscription.name = name ? link_encoding::textForm(*name) : QStringLiteral("Subscription");
  const OrderedJson *url = stored_fields::present(map, "url");
  subscription.url = url ? link_encoding::textForm(*url) : QString();
  if (const OrderedJson *ids = stored_fields::present(map, "node_ids")) {
    if (!ids->is_array()) {
      throw FormatException(QStringLiteral("\"node_ids\" is not a list"));
    }
    // List order and duplicates are kept. Nulls and elements whose text is not a whole decimal
    // number are skipped without an error, so one bad entry, such as the text "12x", does not lose
    // the rest.
    for (const OrderedJson &element : *ids) {
      if (element.is_number()) {
        subscription.nodeIds.append(truncatedSubscriptionNumber(element, "node_ids"));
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
  if (const OrderedJson *interval = stored_fields::present(map, "auto_update_interval")) {
    subscription.autoUpdateInterval = truncatedSubscriptionNumber(*interval, "auto_update_interval");
  }
  if (const OrderedJson *updated = stored_fields::present(map, "updated_at")) {
    subscription.updatedAt = parseNodeDateTime(link_encoding::textForm(*updated));
  }
  return subscription;
}

// Returns nullopt when the map is usable. Only FormatException becomes a reason; other exceptions
// pass through to the caller.
std::optional<QString> NodeSubscription::unusableReason(const OrderedJson &map) {
  try {
    const NodeSubscription subscription = fromJson(map);
    if (subscription.id <= 0) {
      return QStringLiteral("\"id\" is missing or not above 0");
    }
    // The address names the subscription (its source key) and is where it
    // is updated from: one without it can neither be connected nor updated.
    const OrderedJson *url = stored_fields::present(map, "url");
    // The raw value is checked too, because fromJson stores the text form of a url that is not a
    // string, which could look like a filled-in address. Whitespace alone counts as missing.
    if (url == nullptr || !url->is_string() || subscription.url.trimmed().isEmpty()) {
      return QStringLiteral("Missing \"url\"");
    }
  } catch (const FormatException &error) {
    return error.message();
  }
  return std::nullopt;
}

} // namespace zarv
