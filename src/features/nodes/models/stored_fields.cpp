/*
 * Reads single fields from a stored map: one function finds the value and treats null as absent,
 * the other turns it into a whole number or throws.
 */
#include "features/nodes/models/stored_fields.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace zarv::stored_fields {

const OrderedJson *present(const OrderedJson &map, const char *key) {
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

qint64 truncated(const OrderedJson &value, const char *key, const QString &what) {
  if (value.is_number_integer()) {
    return value.get<qint64>();
  }
  if (value.is_number_unsigned()) {
    return static_cast<qint64>(value.get<quint64>());
  }
  // The range check precedes the cast because converting a double that qint64 cannot hold is
  // undefined; -2.9 becomes -2.
  if (value.is_number_float() && std::isfinite(value.get<double>()) && std::fabs(value.get<double>()) < 9.2e18) {
    return static_cast<qint64>(std::trunc(value.get<double>()));
  }
  throw FormatException(what.arg(QLatin1String(key)));
}

} // namespace zarv::stored_fields
