#pragma once

// The values the rule-data updater hands to the settings page: what a check
// found for each updatable file, and the progress of an installation.

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zarv {

// One updatable file as a check found it.
struct GeoDataFileUpdate {
  QString name;        // local file name, "GeoIP.dat" or "GeoSite.dat"
  std::int64_t localSize = 0; // 0 when missing
  // Lower-case hex; none when the file is missing or below its minimum size.
  std::optional<QString> localSha256;
  QString remoteSha256; // lower-case hex
  QString sourceUrl;    // the source whose checksum answered

  bool updateAvailable() const;
};

struct GeoDataUpdateCheck {
  std::vector<GeoDataFileUpdate> files; // "GeoIP.dat" first

  std::vector<GeoDataFileUpdate> updates() const;
  bool updateAvailable() const { return !updates().empty(); }
};

// A published checksum and where it came from.
struct GeoDataRemote {
  QString sha256; // lower case
  QString url;
};

struct GeoDataUpdateStatus {
  bool running = false;
  bool done = false;
  QString fileName; // empty when none
  std::int64_t received = 0;
  std::int64_t total = 0; // 0 when the length is not known
  std::optional<QString> error;

  // floor(received × 100 ÷ total), within 0 to 100; 0 without a total.
  int percent() const;

  friend bool operator==(const GeoDataUpdateStatus &, const GeoDataUpdateStatus &) = default;
};

} // namespace zarv

Q_DECLARE_METATYPE(zarv::GeoDataUpdateStatus)
