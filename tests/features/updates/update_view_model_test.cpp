// What the update dialogs and the settings tab show.

#include "features/updates/models/update_view_model.h"
#include "mihomo/geo_data_update_records.h"

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::updateView;

TEST(UpdateViewModel, OfferTexts) {
  const QString zh = QStringLiteral("zh");
  // With both flags set the first one decides: the title says downloaded, not required.
  EXPECT_EQ(offerTitle(true, true, zh), QStringLiteral("新版本已下载"));
  EXPECT_EQ(offerTitle(false, true, zh), QStringLiteral("必须升级"));
  EXPECT_EQ(offerTitle(false, false, zh), QStringLiteral("发现新版本"));
  EXPECT_EQ(updateButtonText(true, zh), QStringLiteral("安装更新"));
  EXPECT_EQ(updateButtonText(false, zh), QStringLiteral("立即升级"));
  // A leading dash or star is removed with the spaces around it and the blank line is dropped, but
  // the dash inside "plain -x" stays.
  EXPECT_EQ(releaseNoteLines(QStringLiteral("  - first\n\n*  second\nplain -x\n")),
            (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("plain -x")}));
  UpdateInfo info;
  // 70 * 1048576 bytes, so the text is exactly 70.0 MB. U+2066 and U+2069 isolate the size as
  // left-to-right text inside a right-to-left line.
  info.sizeBytes = 73400320;
  EXPECT_EQ(downloadSizeText(info), QStringLiteral("\u206670.0 MB\u2069 · AppImage"));
  // Zero is shown as a plain byte count without a decimal, not as a dash.
  info.sizeBytes = 0;
  info.format = PackageFormat::linuxRpm;
  EXPECT_EQ(downloadSizeText(info), QStringLiteral("\u20660 B\u2069 · rpm"));
  // The release date was never set, which gives the dash.
  EXPECT_EQ(releaseDateText(info), QStringLiteral("—"));
}

TEST(UpdateViewModel, ProgressTexts) {
  const QString zh = QStringLiteral("zh");
  UpdateInfo info;
  info.latestVersion = QStringLiteral("1.0.500");
  EXPECT_EQ(progressTitle(UpdateProgress{UpdatePhase::downloading}, info, zh), QStringLiteral("正在下载 v1.0.500"));
  EXPECT_EQ(progressTitle(UpdateProgress{UpdatePhase::failed}, info, zh), QStringLiteral("下载失败"));
  // A failure that carries no message still needs a text, so the generic one is used.
  EXPECT_EQ(progressMessage(UpdateProgress{UpdatePhase::failed}, zh), QStringLiteral("未知错误"));
  // 1 of 3 bytes is 33.33 percent, shown with one decimal.
  EXPECT_EQ(progressMessage(UpdateProgress{UpdatePhase::downloading, 1, 3, 0, std::nullopt}, zh),
            QStringLiteral("33.3%"));
  EXPECT_EQ(progressMessage(UpdateProgress{UpdatePhase::installing}, zh), QStringLiteral("准备启动安装程序..."));
  EXPECT_TRUE(isIndeterminate(UpdateProgress{UpdatePhase::verifying}));
  EXPECT_FALSE(isIndeterminate(UpdateProgress{UpdatePhase::downloading}));
  EXPECT_EQ(speedText(0), QStringLiteral("—"));
  // 1536 / 1024 = 1.5.
  EXPECT_EQ(speedText(1536), QStringLiteral("\u20661.5 KB/s\u2069"));
  // Without a total there is nothing to estimate, even at a known speed.
  EXPECT_EQ(timeLeftText(0, 0, 10), QStringLiteral("—"));
  // 900 bytes at 10 per second leave 90 seconds.
  EXPECT_EQ(timeLeftText(900, 0, 10), QStringLiteral("1m 30s"));
  // 3700 seconds stay in minutes and seconds, as 61 * 60 + 40; there is no hour unit.
  EXPECT_EQ(timeLeftText(3700, 0, 1), QStringLiteral("61m 40s"));
  // More received than the total would give a negative time, so the result is held at zero.
  EXPECT_EQ(timeLeftText(10, 50, 1), QStringLiteral("0s"));
  // The task's fixed messages follow the interface language; others stay.
  EXPECT_EQ(localizeMessage(QStringLiteral("Bad state: SHA256 校验失败，请重新下载"), QStringLiteral("en")),
            QStringLiteral("SHA256 check failed; please download again"));
  // The "Bad state: " prefix goes even when the message needs no translation.
  EXPECT_EQ(localizeMessage(QStringLiteral("Bad state: SHA256 校验失败，请重新下载"), zh),
            QStringLiteral("SHA256 校验失败，请重新下载"));
  EXPECT_EQ(localizeMessage(QStringLiteral("Connection refused"), zh), QStringLiteral("Connection refused"));
}

TEST(UpdateViewModel, RuleDataTexts) {
  GeoDataUpdateCheck check;
  check.files.push_back(GeoDataFileUpdate{QStringLiteral("GeoIP.dat"), 512, QStringLiteral("a"), QStringLiteral("a"), {}});
  check.files.push_back(
      GeoDataFileUpdate{QStringLiteral("GeoSite.dat"), 4404019, QStringLiteral("b"), QStringLiteral("b"), {}});
  // 512 bytes are 0.5 KB, and 4404019 / 1048576 rounds to 4.2 MB.
  EXPECT_EQ(geoUpToDateText(check), QStringLiteral("GeoIP.dat  \u20660.5 KB\u2069\nGeoSite.dat  \u20664.2 MB\u2069"));
  // Kilobytes below one megabyte, never bytes; megabytes above, never gigabytes.
  for (const auto &[bytes, text] : std::initializer_list<std::pair<std::int64_t, const char *>>{
           {0, "0.0 KB"},
           {1023, "1.0 KB"},
           {1536, "1.5 KB"},
           {1048575, "1024.0 KB"},
           {1048576, "1.0 MB"},
           {4404019, "4.2 MB"},
           {3LL << 30, "3072.0 MB"}}) {
    // The unit follows the raw byte count, not the rounded figure: 1048575 is one byte short of a
    // megabyte, so it stays in kilobytes and rounds up to 1024.0.
    EXPECT_EQ(geoSizeText(bytes), QChar(0x2066) + QString::fromLatin1(text) + QChar(0x2069)) << bytes;
  }
  GeoDataUpdateStatus status;
  // An error made only of spaces counts as none, so the finished update is reported as complete.
  status.error = QStringLiteral("   ");
  EXPECT_FALSE(geoInstallFailed(status, true));
  EXPECT_EQ(geoProgressTitle(status, true, QStringLiteral("en")), QStringLiteral("GEO data update complete"));
  status.error = QStringLiteral(" disk full ");
  EXPECT_TRUE(geoInstallFailed(status, true));
  // The same error is not yet a failure while the second argument is false.
  EXPECT_FALSE(geoInstallFailed(status, false));
  EXPECT_EQ(geoProgressText(status, true, QStringLiteral("en")), QStringLiteral("disk full"));
  GeoDataUpdateStatus running;
  // Before a file name is known, the text falls back to the general label.
  EXPECT_EQ(geoProgressText(running, false, QStringLiteral("en")), QStringLiteral("GEOIP / GEOSITE"));
  running.fileName = QStringLiteral("GeoIP.dat");
  running.received = 50;
  running.total = 200;
  // 50 / 200 gives 25% here and 0.25 as the fraction below.
  EXPECT_EQ(geoProgressText(running, false, QStringLiteral("en")), QStringLiteral("GeoIP.dat  25%"));
  EXPECT_EQ(geoProgressFraction(running), std::optional<double>(0.25));
}
