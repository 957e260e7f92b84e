#include "mihomo/traffic_stats.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace zarv {

namespace {

// A JSON number cut towards zero. Integers are taken exactly so that byte
// totals above 2^53 keep every digit.
std::int64_t truncatedNumber(const OrderedJson &object, const char *key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return 0;
  }
  if (it->is_number_integer()) {
    if (it->is_number_unsigned()) {
      const auto value = it->get<std::uint64_t>();
      return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
  }
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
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
  stats.up = truncatedNumber(object, "up");
  stats.down = truncatedNumber(object, "down");
  // Accepted but not kept; a wrong type still makes the line unreadable.
  truncatedNumber(object, "upTotal");
  truncatedNumber(object, "downTotal");
  return stats;
}

QString TrafficStats::formatBytes(std::int64_t bytes) {
  constexpr std::int64_t kKiB = 1024;
  constexpr std::int64_t kMiB = kKiB * 1024;
  constexpr std::int64_t kGiB = kMiB * 1024;
  if (bytes < kKiB) {
    return QString::number(bytes) + QStringLiteral(" B");
  }
  if (bytes < kMiB) {
    return QString::number(static_cast<double>(bytes) / kKiB, 'f', 1) + QStringLiteral(" KB");
  }
  if (bytes < kGiB) {
    return QString::number(static_cast<double>(bytes) / kMiB, 'f', 1) + QStringLiteral(" MB");
  }
  return QString::number(static_cast<double>(bytes) / kGiB, 'f', 2) + QStringLiteral(" GB");
}

QString TrafficStats::formatRate(std::int64_t bytesPerSecond) { return formatBytes(bytesPerSecond) + QStringLiteral("/s"); }

} // namespace zarv
