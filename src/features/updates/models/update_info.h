#pragma once

// What the maker's update check offers, and the progress of one update task.

#include "base/json/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace zarv {

// The package kinds one build serves; detected at run time.
enum class PackageFormat { linuxDeb, linuxRpm, linuxAppImage };

// "deb", "rpm", "appimage": the query value and the download's file suffix.
QString packageFormatText(PackageFormat format);
// "deb", "rpm", "AppImage": shown after the download size.
QString packageFormatLabel(PackageFormat format);
// "linux-x64-deb" and so on.
QString packageFormatPlatform(PackageFormat format);

// 512 B, 1.5 KB, 70.0 MB.
QString formatByteAmount(std::int64_t bytes);

struct UpdateInfo {
  bool hasUpdate = false;
  QString latestVersion;
  QString currentVersion;
  bool forceUpdate = false;
  QString downloadUrl;
  std::int64_t sizeBytes = 0;
  QString sha256;
  QString releaseNotes;
  std::optional<QDateTime> releasedAt;
  PackageFormat format = PackageFormat::linuxAppImage;

  // Throws FormatException when a known key holds a value of the wrong type.
  static UpdateInfo fromJson(const OrderedJson &map, const QString &currentVersion, PackageFormat format);

  QString sizeLabel() const { return formatByteAmount(sizeBytes); }
  // The offer's identity: version, address and digest.
  QString identity() const;
};

enum class UpdatePhase { starting, downloading, verifying, installing, done, failed };

QString updatePhaseName(UpdatePhase phase);

struct UpdateProgress {
  UpdatePhase phase = UpdatePhase::starting;
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;
  std::int64_t bytesPerSecond = 0;
  std::optional<QString> message;

  double fraction() const;
  // The progress of a fresh task.
  static const UpdateProgress &initial();
  bool operator==(const UpdateProgress &) const = default;
};

} // namespace zarv
