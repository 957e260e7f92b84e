/*
 * Turns one JSON object of the traffic feed into a sample of 64-bit rates, refusing values it
 * cannot read by throwing, and passes byte and rate formatting on to the shared text helpers.
 */
#include "mihomo/traffic_stats.h"

#include "base/text/byte_size.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zarv {

namespace {

// A JSON number cut towards zero. Integers are taken exactly so that byte
// totals above 2^53 keep every digit.
std::int64_t truncatedCounter(const OrderedJson &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return 0;
  }
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      // An unsigned value past the signed maximum is capped rather than wrapped to a negative
      // rate: 9223372036854775808 becomes 9223372036854775807.
      const auto value = it->get<std::uint64_t>();
      return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    // The bound sits a little inside the 64-bit range (about 9.22e18), because casting a double
    // outside that range is undefined behaviour; 1e19 throws here, while -1.9 has become -1 and
    // passes.
    if (value >= 9.2e18 || value <= -9.2e18) {
      throw FormatException(QStringLiteral("Traffic value \"%1\" is out of range").arg(QLatin1String(key)));
    }
    return static_cast<std::int64_t>(value);
  }
  throw FormatException(QStringLiteral("Traffic value \"%1\" is not a number").arg(QLatin1String(key)));
}

} // namespace

TrafficStats TrafficStats::fromJson(const OrderedJson &object) {
  if (!object.is_object()) {
    throw FormatException(QStringLiteral("Traffic sample is not an object"));
  }
  TrafficStats stats;
  stats.up = truncatedCounter(object, "up");
  stats.down = truncatedCounter(object, "down");
  // Accepted but not kept; a wrong type still makes the line unreadable.
  truncatedCounter(object, "upTotal");
  truncatedCounter(object, "downTotal");
  return stats;
}

QString TrafficStats::formatBytes(std::int64_t bytes) { return formatByteSize(bytes); }

QString TrafficStats::formatRate(std::int64_t bytesPerSecond) { return formatByteRate(bytesPerSecond); }

} // namespace zarv
