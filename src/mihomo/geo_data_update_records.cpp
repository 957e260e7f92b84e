/*
 * Works out which checked files differ from their published checksum and how far a download has
 * come.
 */
#include "mihomo/geo_data_update_records.h"

#include <algorithm>

namespace zarv {

bool GeoDataFileUpdate::updateAvailable() const {
  return !localSha256 || localSha256->compare(remoteSha256, Qt::CaseInsensitive) != 0;
}

std::vector<GeoDataFileUpdate> GeoDataUpdateCheck::updates() const {
  std::vector<GeoDataFileUpdate> pending;
  std::copy_if(files.begin(), files.end(), std::back_inserter(pending),
               [](const GeoDataFileUpdate &file) { return file.updateAvailable(); });
  return pending;
}

int GeoDataUpdateStatus::percent() const {
  if (received <= 0 || total <= 0) {
    return 0;
  }
  // 300 of 900 bytes give 30000 / 900 = 33; more bytes than the announced total still give 100.
  return static_cast<int>(std::min<std::int64_t>(100, received * 100 / total));
}

} // namespace zarv
