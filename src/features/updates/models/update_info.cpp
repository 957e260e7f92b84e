/*
 * Turns the reply to an update check into an UpdateInfo and derives short texts and figures from
 * offers and progress. fromJson reads its values through typed helpers that share one lookup, so a
 * missing key and a null fall back to the same default, while a wrong type stops the parse with an
 * exception. The package format and the running version come from the caller, not from the reply.
 */
#include "features/updates/models/update_info.h"

#include "base/text/byte_size.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zarv {

QString packageFormatText(PackageFormat format) {
  switch (format) {
  case PackageFormat::linuxDeb:
    return QStringLiteral("deb");
  case PackageFormat::linuxRpm:
    return QStringLiteral("rpm");
  // No default branch, so a compiler that checks enum switches can point out a newly added format.
  case PackageFormat::linuxAppImage:
    break;
  }
  return QStringLiteral("appimage");
}

QString packageFormatLabel(PackageFormat format) {
  return format == PackageFormat::linuxAppImage ? QStringLiteral("AppImage") : packageFormatText(format);
}

QString packageFormatPlatform(PackageFormat format) {
  return QStringLiteral("linux-x64-") + packageFormatText(format);
}

QString formatByteAmount(std::int64_t bytes) { return formatByteSize(bytes); }

namespace {

// The result points into `map` and is valid only while that object lives unchanged.
const OrderedJson *present(const OrderedJson &map, const char *key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

// Being noreturn, it lets the readers go on after the type check as if the type were proven.
[[noreturn]] void wrongType(const char *key, const char *expected) {
  throw FormatException(QStringLiteral("The update reply's \"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

bool boolOf(const OrderedJson &map, const char *key) {
  const OrderedJson *value = present(map, key);
  if (value == nullptr) {
    return false;
  }
  if (!value->is_boolean()) {
    wrongType(key, "a bool");
  }
  return value->get<bool>();
}

std::optional<QString> textOf(const OrderedJson &map, const char *key) {
  const OrderedJson *value = present(map, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    wrongType(key, "a text");
  }
  return QString::fromStdString(value->get<std::string>());
}

std::optional<std::int64_t> numberOf(const OrderedJson &map, const char *key) {
  const OrderedJson *value = present(map, key);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_number()) {
    wrongType(key, "a number");
  }
  if (value->is_number_float()) {
    // A number written with a fraction or an exponent arrives as floating point: 10.9 becomes 10
    // and 1.5e6 becomes 1500000.
    return static_cast<std::int64_t>(std::trunc(value->get<double>()));
  }
  return value->get<std::int64_t>();
}

} // namespace

UpdateInfo UpdateInfo::fromJson(const OrderedJson &map, const QString &currentVersion, PackageFormat format) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("The update reply is not an object"));
  }
  UpdateInfo info;
  info.hasUpdate = boolOf(map, "has_update");
  info.latestVersion = textOf(map, "latest_version").value_or(currentVersion);
  info.currentVersion = currentVersion;
  info.forceUpdate = boolOf(map, "force_update");
  info.downloadUrl = textOf(map, "download_url").value_or(QString());
  // The first key that holds a number wins, even when that number is 0. A null counts as absent:
  // size_bytes null with file_size 2048 gives 2048.
  std::optional<std::int64_t> size = numberOf(map, "size_bytes");
  if (!size) {
    size = numberOf(map, "file_size");
  }
  if (!size) {
    size = numberOf(map, "size");
  }
  // Zero means the size is unknown.
  info.sizeBytes = size.value_or(0);
  info.sha256 = textOf(map, "sha256").value_or(QString());
  info.releaseNotes = textOf(map, "release_notes").value_or(QString());
  (void)textOf(map, "min_supported_version");
  // The date is treated more leniently than the other keys: a value that is not text or does not
  // parse leaves releasedAt empty instead of rejecting the whole offer.
  if (const OrderedJson *released = present(map, "released_at"); released != nullptr && released->is_string()) {
    const QDateTime parsed =
        QDateTime::fromString(QString::fromStdString(released->get<std::string>()), Qt::ISODateWithMs);
    if (parsed.isValid()) {
      info.releasedAt = parsed;
    }
  }
  info.format = format;
  return info;
}

// A package rebuilt under the same version and address still gets a new identity through its
// digest.
QString UpdateInfo::identity() const { return latestVersion + QLatin1Char('|') + downloadUrl + QLatin1Char('|') + sha256; }

QString updatePhaseName(UpdatePhase phase) {
  switch (phase) {
  case UpdatePhase::starting:
    return QStringLiteral("starting");
  case UpdatePhase::downloading:
    return QStringLiteral("downloading");
  case UpdatePhase::verifying:
    return QStringLiteral("verifying");
  case UpdatePhase::installing:
    return QStringLiteral("installing");
  case UpdatePhase::done:
    return QStringLiteral("done");
  case UpdatePhase::failed:
    break;
  }
  return QStringLiteral("failed");
}

double UpdateProgress::fraction() const {
  // An unknown total would otherwise divide by zero. With a total, 512 of 2048 gives 0.25, and
  // receiving more than announced stays at 1.0.
  if (totalBytes < 1) {
    return 0.0;
  }
  return std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(totalBytes), 0.0, 1.0);
}

const UpdateProgress &UpdateProgress::initial() {
  static const UpdateProgress fresh;
  return fresh;
}

} // namespace zarv
