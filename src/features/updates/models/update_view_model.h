#pragma once

// What the update dialogs and the update settings tab show, as plain texts
// and flags, so that the widgets only lay them out. Every text is given in
// the interface language `language`.

#include "features/updates/models/update_info.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zarv {

struct GeoDataUpdateCheck;
struct GeoDataUpdateStatus;

namespace updateView {

// The offer view.
QString offerTitle(bool prepared, bool forceUpdate, const QString &language);
QStringList releaseNoteLines(const QString &notes);
QString downloadSizeText(const UpdateInfo &info);
QString releaseDateText(const UpdateInfo &info);
QString updateButtonText(bool prepared, const QString &language);

// The progress view.
bool isFailed(const UpdateProgress &progress);
bool isFinishing(const UpdateProgress &progress);
// The failure of a package that was downloaded and verified but that the
// desktop could not open: the download itself did not fail.
bool packageNotOpened(const QString &message);
// A moving bar without a value.
bool isIndeterminate(const UpdateProgress &progress);
QString progressTitle(const UpdateProgress &progress, const UpdateInfo &info, const QString &language);
// The failure text, or the large figure.
QString progressMessage(const UpdateProgress &progress, const QString &language);
QString speedText(std::int64_t bytesPerSecond);
QString timeLeftText(std::int64_t total, std::int64_t received, std::int64_t bytesPerSecond);
QString formatHint(PackageFormat format, const QString &language);
QString finishedLine(PackageFormat format, const QString &language);
// A fixed message of the update task in the interface language; any other
// text unchanged.
QString localizeMessage(const QString &message, const QString &language);

// The rule-data part of the settings tab.
// 0.5 KB, 4.2 MB: kilobytes below one megabyte, else megabytes.
QString geoSizeText(std::int64_t bytes);
// The names of the files to update, one per line.
QString geoUpdateListText(const GeoDataUpdateCheck &check);
// Every file with its local size, one per line.
QString geoUpToDateText(const GeoDataUpdateCheck &check);
bool geoInstallFailed(const GeoDataUpdateStatus &status, bool finished);
QString geoProgressTitle(const GeoDataUpdateStatus &status, bool finished, const QString &language);
QString geoProgressText(const GeoDataUpdateStatus &status, bool finished, const QString &language);
// Received ÷ total, or none when the total is unknown.
std::optional<double> geoProgressFraction(const GeoDataUpdateStatus &status);

} // namespace updateView

} // namespace zarv
