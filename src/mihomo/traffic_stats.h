#pragma once

// One sample of the core's traffic rates, and the byte and rate texts that
// every page showing byte counts shares.

#include "base/json/json.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace zarv {

struct TrafficStats {
  std::int64_t up = 0;   // bytes per second
  std::int64_t down = 0; // bytes per second

  static TrafficStats zero() { return {}; }

  // "up" and "down" as numbers cut to integers, absent or null as 0; the
  // optional "upTotal" and "downTotal" must be numbers when present. Any
  // other type throws FormatException.
  static TrafficStats fromJson(const OrderedJson &object);

  // "512 B", "1.5 KB", "1.0 MB", "1.00 GB".
  static QString formatBytes(std::int64_t bytes);
  // The byte text followed by "/s".
  static QString formatRate(std::int64_t bytesPerSecond);

  friend bool operator==(const TrafficStats &, const TrafficStats &) = default;
};

} // namespace zarv

Q_DECLARE_METATYPE(zarv::TrafficStats)
