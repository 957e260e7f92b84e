#pragma once

// This month's, today's, lifetime and legacy traffic in bytes, split direct
// and proxied, as the home page and the traffic page show it.

#include <cstdint>

namespace zarv {

struct TrafficSummary {
  std::int64_t monthTotalBytes = 0; // direct + proxied + legacy of this month
  std::int64_t monthDirectBytes = 0;
  std::int64_t monthProxyBytes = 0;
  std::int64_t totalDirectBytes = 0;
  std::int64_t totalProxyBytes = 0;
  std::int64_t legacyMonthBytes = 0;
  std::int64_t legacyTotalBytes = 0;
  std::int64_t todayProxyUploadBytes = 0;
  std::int64_t todayProxyDownloadBytes = 0;
  std::int64_t todayUploadBytes = 0;   // direct + proxied
  std::int64_t todayDownloadBytes = 0; // direct + proxied

  friend bool operator==(const TrafficSummary &, const TrafficSummary &) = default;
};

} // namespace zarv
