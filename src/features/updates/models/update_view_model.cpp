/*
 * Computes the wording, flags and figures that the update dialogs show, from values passed in, and
 * keeps no state. Offer texts depend on the UpdateInfo, progress texts on the phase of an
 * UpdateProgress. Failure messages are matched by their fixed beginnings, so the wording thrown by
 * the updater and the table in localizeMessage must stay in step. The rule-data functions follow
 * the same pattern, with geoInstallFailed deciding first whether an ended run counts as a failure.
 */
#include "features/updates/models/update_view_model.h"

#include "base/i18n/app_i18n.h"
#include "base/i18n/user_message.h"
#include "base/text/byte_size.h"
#include "features/updates/services/update_texts.h"
#include "mihomo/geo_data_update_records.h"

#include <algorithm>

namespace zarv::updateView {

namespace {

// AppI18n::pick takes the language between the two texts, unlike this helper. The literals are
// decoded as UTF-8 because the Chinese ones are not Latin-1.
QString pick(const char *en, const char *zh, const QString &language) {
  return AppI18n::pick(QString::fromUtf8(en), language, QString::fromUtf8(zh));
}

} // namespace

QString offerTitle(bool prepared, bool forceUpdate, const QString &language) {
  // Tested before forceUpdate: once the package is on disk, a forced update is announced as
  // downloaded too.
  if (prepared) {
    return pick("New version downloaded", "新版本已下载", language);
  }
  if (forceUpdate) {
    return pick("Update required", "必须升级", language);
  }
  return pick("New version available", "发现新版本", language);
}

QStringList releaseNoteLines(const QString &notes) {
  QStringList lines;
  for (const QString &raw : notes.split(QLatin1Char('\n'))) {
    // Trimming also drops the carriage return that a "\r\n" line end leaves after the split.
    QString line = raw.trimmed();
    if (line.isEmpty()) {
      continue;
    }
    // Only one list marker is taken off, since the widget gets bare lines: "* Faster start"
    // becomes "Faster start", but "-- x" becomes "- x".
    if (line.startsWith(QLatin1Char('-')) || line.startsWith(QLatin1Char('*'))) {
      line = line.mid(1).trimmed();
    }
    // Tested a second time because a line holding nothing but a marker is empty by now.
    if (!line.isEmpty()) {
      lines << line;
    }
  }
  return lines;
}

QString downloadSizeText(const UpdateInfo &info) {
  return info.sizeLabel() + QStringLiteral(" · ") + packageFormatLabel(info.format);
}

QString releaseDateText(const UpdateInfo &info) {
  if (!info.releasedAt) {
    return QStringLiteral("—");
  }
  // The day is the user's own: a release at 20:00 UTC shows the next date at UTC+8.
  return info.releasedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

QString updateButtonText(bool prepared, const QString &language) {
  return prepared ? pick("Install update", "安装更新", language) : pick("Update now", "立即升级", language);
}

bool isFailed(const UpdateProgress &progress) { return progress.phase == UpdatePhase::failed; }

bool isFinishing(const UpdateProgress &progress) {
  return progress.phase == UpdatePhase::installing || progress.phase == UpdatePhase::done;
}

// Overlaps isFinishing only in the installing phase: verifying moves without finishing, and done
// finishes without moving.
bool isIndeterminate(const UpdateProgress &progress) {
  return progress.phase == UpdatePhase::verifying || progress.phase == UpdatePhase::installing;
}

bool packageNotOpened(const QString &message) {
  const QString prefix = QStringLiteral("Bad state: ");
  // Accepts the message with or without the prefix. It compares only the beginning because
  // install() appends the path and the reason to the fixed text.
  return (message.startsWith(prefix) ? message.mid(prefix.size()) : message).startsWith(updateText::packageNotOpened);
}

QString progressTitle(const UpdateProgress &progress, const UpdateInfo &info, const QString &language) {
  switch (progress.phase) {
  case UpdatePhase::starting:
    return pick("Preparing download...", "准备下载...", language);
  case UpdatePhase::downloading:
    return pick("Downloading v", "正在下载 v", language) + info.latestVersion;
  case UpdatePhase::verifying:
    return pick("Verifying...", "校验中...", language);
  case UpdatePhase::installing:
    return pick("Preparing to install", "准备安装", language);
  case UpdatePhase::done:
    return pick("Download complete", "下载完成", language);
  case UpdatePhase::failed:
    break;
  }
  // This failure comes from handing the package over, after the download was verified, so the
  // title must not blame the download.
  if (progress.message && packageNotOpened(*progress.message)) {
    return pick("Package downloaded", "安装包已下载", language);
  }
  return pick("Download failed", "下载失败", language);
}

QString progressMessage(const UpdateProgress &progress, const QString &language) {
  if (isFailed(progress)) {
    if (!progress.message || progress.message->isEmpty()) {
      return pick("Unknown error", "未知错误", language);
    }
    const QString text = localizeMessage(*progress.message, language);
    // Searched in the localized text, whose length differs by language. In "Open it: /tmp/a.deb
    // (x)" the match is at 7, so the isolate opens at 9, right on the slash, and runs to the end
    // of the reason.
    const qsizetype path = text.indexOf(QStringLiteral(": /"));
    if (packageNotOpened(*progress.message) && path >= 0) {
      // The path and the reason read left to right inside a right-to-left sentence too.
      return text.left(path + 2) + QChar(0x2066) + text.mid(path + 2) + QChar(0x2069);
    }
    return text;
  }
  // Starting, downloading and verifying fall through to the percentage: 512 of 2048 bytes reads
  // "25.0%".
  if (isFinishing(progress)) {
    return pick("Starting the installer...", "准备启动安装程序...", language);
  }
  return QString::number(progress.fraction() * 100.0, 'f', 1) + QLatin1Char('%');
}

QString speedText(std::int64_t bytesPerSecond) {
  // The updater reports a speed of 0 until its first sample is taken, so the dash also covers the
  // start of a download.
  if (bytesPerSecond < 1) {
    return QStringLiteral("—");
  }
  return formatByteRate(bytesPerSecond);
}

QString timeLeftText(std::int64_t total, std::int64_t received, std::int64_t bytesPerSecond) {
  // Without a speed there is nothing to divide by, and without a total there is no remainder to
  // estimate.
  if (bytesPerSecond <= 0 || total <= 0) {
    return QStringLiteral("—");
  }
  // The clamp keeps the rest from going negative when more arrives than was announced. With
  // 9,000,000 bytes left at 100,000 per second this is 90, shown as "1m 30s"; hours are not split
  // off, so 3700 seconds reads "61m 40s".
  const std::int64_t seconds = std::max<std::int64_t>(0, total - received) / bytesPerSecond;
  if (seconds < 60) {
    return QString::number(seconds) + QLatin1Char('s');
  }
  return QString::number(seconds / 60) + QStringLiteral("m ") + QString::number(seconds % 60) + QLatin1Char('s');
}

QString formatHint(PackageFormat format, const QString &language) {
  switch (format) {
  case PackageFormat::linuxDeb:
    return pick("After the download, the system software center opens the deb package; confirm it there.",
                "下载完成后会调用系统软件中心安装 deb 包，需要手动确认", language);
  case PackageFormat::linuxRpm:
    return pick("After the download, the system software center opens the rpm package; confirm it there.",
                "下载完成后会调用系统软件中心安装 rpm 包，需要手动确认", language);
  case PackageFormat::linuxAppImage:
    break;
  }
  return pick("After the download, the current AppImage is replaced and the app restarts by itself.",
              "下载完成后会替换当前 AppImage，应用会自动重启", language);
}

QString finishedLine(PackageFormat format, const QString &language) {
  if (format == PackageFormat::linuxAppImage) {
    return pick("AppImage replaced; the app restarts by itself", "AppImage 已替换，应用将自动重启", language);
  }
  return pick("Package handed to the software center; please confirm there",
              "安装包已交给系统软件中心，请手动确认", language);
}

// Each fixed text serves both as the search key and as the Chinese wording, so changing it in
// updateText changes what is recognized here.
QString localizeMessage(const QString &message, const QString &language) {
  struct Known {
    const QString &zh;
    const char *en;
  };
  const Known known[] = {
      {updateText::noUpdate, "No new version to download"},
      {updateText::sizeMismatch, "The package size does not match; please download again"},
      {updateText::digestMismatch, "SHA256 check failed; please download again"},
      {updateText::notHttps, "The download address must use HTTPS"},
      {updateText::anotherDownload, "Another version is downloading; please try again later"},
      {updateText::downloadCancelled, "Download cancelled"},
      {updateText::openerFailed, "Cannot open the installation package"},
      {updateText::packageNotOpened,
       "The package was downloaded but could not be opened. Open it with your software installer"},
      {updateText::downloadTimedOut, "The download server was too slow; the download stopped. Please try again later"},
      {updateText::packageTooLarge, "The package exceeds the size limit; the download stopped"},
  };
  const QString prefix = QStringLiteral("Bad state: ");
  QString body = message.startsWith(prefix) ? message.mid(prefix.size()) : message;
  for (const Known &entry : known) {
    // The first match wins, so an entry whose text begins with another entry's text has to stand
    // before it.
    if (body.startsWith(entry.zh)) {
      // Whatever follows the fixed text, such as a path and a reason, is carried over
      // untranslated.
      return AppI18n::pick(QString::fromUtf8(entry.en), language, entry.zh) + body.mid(entry.zh.size());
    }
  }
  // Gets the whole message with its prefix, not the shortened body.
  return userMessage(message, language);
}

QString geoSizeText(std::int64_t bytes) {
  // A rule-data file is never read in bytes: a small one is "0.5 KB".
  constexpr std::int64_t kMiB = 1024 * 1024;
  // 512 bytes gives "0.5 KB", 524288 gives "512.0 KB", and 1048576 is the first size shown in
  // megabytes, as "1.0 MB".
  const bool kilobytes = bytes < kMiB;
  const double amount = static_cast<double>(bytes) / (kilobytes ? 1024 : kMiB);
  // The isolate keeps the number and its unit in order inside a right-to-left text.
  return leftToRightIsolate(QString::number(amount, 'f', 1) + (kilobytes ? QStringLiteral(" KB") : QStringLiteral(" MB")));
}

QString geoUpdateListText(const GeoDataUpdateCheck &check) {
  QStringList names;
  for (const GeoDataFileUpdate &file : check.updates()) {
    names << file.name;
  }
  return names.join(QLatin1Char('\n'));
}

QString geoUpToDateText(const GeoDataUpdateCheck &check) {
  QStringList lines;
  for (const GeoDataFileUpdate &file : check.files) {
    lines << file.name + QStringLiteral("  ") + geoSizeText(file.localSize);
  }
  return lines.join(QLatin1Char('\n'));
}

bool geoInstallFailed(const GeoDataUpdateStatus &status, bool finished) {
  // An error set while the run is still going does not count yet, and one made of blanks never
  // does.
  return finished && status.error && !status.error->trimmed().isEmpty();
}

QString geoProgressTitle(const GeoDataUpdateStatus &status, bool finished, const QString &language) {
  // Must come before the plain `finished` test, because a failed run is finished as well.
  if (geoInstallFailed(status, finished)) {
    return pick("GEO data update failed", "GEO 数据更新失败", language);
  }
  if (finished) {
    return pick("GEO data update complete", "GEO 数据更新完成", language);
  }
  return pick("Updating GEO data", "正在更新 GEO 数据", language);
}

QString geoProgressText(const GeoDataUpdateStatus &status, bool finished, const QString &language) {
  if (geoInstallFailed(status, finished)) {
    // The error has a value here, since geoInstallFailed tested it.
    return userMessage(status.error->trimmed(), language);
  }
  if (finished) {
    return pick("Applies after reconnecting", "重新连接后生效", language);
  }
  QString text = status.fileName.isEmpty() ? QStringLiteral("GEOIP / GEOSITE") : status.fileName;
  // No percentage without a total; with one, the name is followed by two spaces and, for example,
  // "42%".
  if (status.total >= 1) {
    text += QStringLiteral("  ") + QString::number(status.percent()) + QLatin1Char('%');
  }
  return text;
}

std::optional<double> geoProgressFraction(const GeoDataUpdateStatus &status) {
  // Returning none keeps an unknown total apart from a known one with nothing received, which
  // gives 0.0. UpdateProgress::fraction() gives 0.0 for both.
  if (status.total < 1) {
    return std::nullopt;
  }
  return std::clamp(static_cast<double>(status.received) / static_cast<double>(status.total), 0.0, 1.0);
}

} // namespace zarv::updateView
