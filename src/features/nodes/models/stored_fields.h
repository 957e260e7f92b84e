#pragma once

// Reading the stored maps of subscriptions and node groups: a key that is
// absent or null counts as not given, and whole numbers may have been stored
// as fractions (older files), which are cut towards zero.

#include "base/json/json.h"

#include <QString>

namespace zarv::stored_fields {

// The value under `key`, or nullptr when it is absent or null.
const OrderedJson *present(const OrderedJson &map, const char *key);
// `value` as a whole number; anything else throws FormatException "<what>".
// `what` holds "%1" for the key.
qint64 truncated(const OrderedJson &value, const char *key, const QString &what);

} // namespace zarv::stored_fields
