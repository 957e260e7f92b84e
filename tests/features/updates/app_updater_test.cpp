// The update check against the maker API stand-in, the package download
// from a local HTTPS server (direct and through a recording proxy), the
// verification, and the safety rules for downloaded code.

#include "update_test_support.h"

#include "base/async/async.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "features/updates/services/update_texts.h"
#include "support/event_wait.h"
#include "support/forward_proxy_standin.h"
#include "support/hostile_http_server.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace zarv;
using namespace zarv::test;

namespace {

OrderedJson reply(const char *text) { return json::parse(QByteArray(text)); }

// Byte i is 'a' + i % 26, so a piece that is lost, repeated or moved usually changes the content:
// packageBytes(28) is the alphabet followed by "ab".
QByteArray packageBytes(int size) {
  QByteArray bytes;
  bytes.reserve(size);
  for (int i = 0; i < size; ++i) {
    bytes.append(static_cast<char>('a' + i % 26));
  }
  return bytes;
}

} // namespace

// The installed version passed in is also the fallback for latest_version, which is why most cases
// expect 1.0.461 although their JSON names no version.
TEST(UpdateInfo, ReadsTheReplyKeysAndTheirFallbacks) {
  struct Case {
    const char *json;
    qint64 size;
    QString latest;
    bool hasDate;
  };
  // A size key that is present wins even when it is 0, so size_bytes 0 hides file_size 2048 and
  // size 9. A null key counts as missing, so the next one is used, and the fraction is cut off:
  // 1048576.9 becomes 1048576. A release date that is a number, or that has month 13, leaves the
  // date unset without failing the reply.
  const Case cases[] = {
      {R"({"has_update":true,"file_size":2048})", 2048, QStringLiteral("1.0.461"), false},
      {R"({"size_bytes":0,"file_size":2048,"size":9})", 0, QStringLiteral("1.0.461"), false},
      {R"({"size_bytes":null,"size":1048576.9,"latest_version":"2.0.0"})", 1048576, QStringLiteral("2.0.0"), false},
      {R"({"released_at":12})", 0, QStringLiteral("1.0.461"), false},
      {R"({"released_at":"2026-13-01T00:00:00Z"})", 0, QStringLiteral("1.0.461"), false},
      {R"({"released_at":"2026-03-01T08:00:00Z","min_supported_version":null})", 0, QStringLiteral("1.0.461"), true},
  };
  for (const Case &c : cases) {
    const UpdateInfo info = UpdateInfo::fromJson(reply(c.json), QStringLiteral("1.0.461"), PackageFormat::linuxDeb);
    EXPECT_EQ(info.sizeBytes, c.size) << c.json;
    EXPECT_EQ(info.latestVersion, c.latest) << c.json;
    EXPECT_EQ(info.releasedAt.has_value(), c.hasDate) << c.json;
    EXPECT_EQ(info.currentVersion, QStringLiteral("1.0.461"));
  }
  // Unlike a bad date, a wrong type in these keys fails the whole reply: the text "12" is not
  // converted to a size, and "yes" is not taken as true.
  for (const char *wrong : {R"({"has_update":"yes"})", R"({"size_bytes":"12"})", R"({"sha256":5})"}) {
    EXPECT_THROW(UpdateInfo::fromJson(reply(wrong), QStringLiteral("1"), PackageFormat::linuxDeb), FormatException)
        << wrong;
  }
  UpdateInfo sized;
  // Units step by 1024 and bytes carry no decimals: 1023 stays in B, 1536 / 1024 gives 1.5 KB, and
  // 73400320 / 1048576 gives 70.0 MB.
  for (const auto &[bytes, label] : std::vector<std::pair<qint64, QString>>{
           {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KB"}, {73400320, "70.0 MB"}}) {
    sized.sizeBytes = bytes;
    // U+2066 and U+2069 isolate the label, so number and unit keep their order inside
    // right-to-left text such as Arabic.
    EXPECT_EQ(sized.sizeLabel(), QChar(0x2066) + label + QChar(0x2069)); // one left-to-right run
  }
}

TEST(AppUpdaterCheck, SendsTheInstalledPackageAndParsesTheOffer) {
  UpdateRig rig;
  rig.api.reply("GET", QStringLiteral("/api/client/check-update"),
                MakerApiStandin::success(reply(R"({"has_update":true,"latest_version":"1.0.500",
                  "download_url":"https://127.0.0.1/p","size_bytes":10,"sha256":"AB","force_update":false})")));
  const UpdateInfo info = waitForTask(rig.updater->check());
  EXPECT_TRUE(info.hasUpdate);
  EXPECT_EQ(info.latestVersion, QStringLiteral("1.0.500"));
  EXPECT_EQ(info.format, PackageFormat::linuxAppImage);
  const auto requests = rig.api.requests(QStringLiteral("/api/client/check-update"));
  // Fatal on purpose, because the lines below index requests[0].
  ASSERT_EQ(requests.size(), 1);
  // Asks HTTP caches on the way not to answer with a stored reply they have not revalidated, which
  // could hide a new release.
  EXPECT_EQ(requests[0].header("Cache-Control"), QByteArray("no-cache"));
  // Each pair is flattened to "key=value" in the order sent, so the comparison below checks names,
  // values and order at once.
  QStringList keys;
  for (const auto &[key, value] : requests[0].query.queryItems()) {
    keys << key + QLatin1Char('=') + value;
  }
  // Anything other than arm64 is expected to be reported as x86_64. The platform value does not
  // follow this choice: it stays linux-x64-appimage on both.
  const QString arch = QSysInfo::buildCpuArchitecture() == QStringLiteral("arm64") ? QStringLiteral("arm64")
                                                                                  : QStringLiteral("x86_64");
  EXPECT_EQ(keys, (QStringList{"platform=linux-x64-appimage", "arch=" + arch, "format=appimage",
                               "current_version=1.0.461", "build_number=461", "channel=stable"}));
}

// A build without an update address says so in the interface language
// instead of Qt's "Protocol \"\" is unknown".
TEST(AppUpdaterCheck, ABuildWithoutAnUpdateAddressSaysUpdatesAreNotConfigured) {
  UpdateRig rig;
  ApiClient::Config config;
  // Only a path, with no scheme or host: this is what the base address looks like when none was
  // configured.
  config.baseUrl = QUrl(QStringLiteral("/api"));
  ApiClient unset(config, [] { return std::optional<QString>(); }, [] {});
  AppUpdater updater(AppUpdater::Services{
      unset, InstalledPackage{QStringLiteral("1.0.461"), QStringLiteral("461")}, [&rig] { return rig.support.path(); },
      [] { return std::make_unique<UpdateDownloadClient>(std::nullopt); }, rig.system, rig.clock});
  // The exception is kept rather than turned into text at once, so that the same failure can be
  // rendered in three languages.
  std::exception_ptr failure;
  try {
    waitForTask(updater.check());
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(userMessage(failure, QStringLiteral("en")), QStringLiteral("Updates are not configured in this build"));
  EXPECT_EQ(userMessage(failure, QStringLiteral("zh")), QStringLiteral("此版本未配置更新"));
  EXPECT_EQ(userMessage(failure, QStringLiteral("ar")), QStringLiteral("التحديثات غير مهيأة في هذا الإصدار"));
}

// Every fixed failure text of the update task reads in each interface
// language, not in the Chinese it is kept in.
TEST(UpdateTexts, EveryFailureTextReadsInEveryLanguage) {
  const QString texts[] = {updateText::noUpdate,        updateText::sizeMismatch,      updateText::digestMismatch,
                           updateText::notHttps,        updateText::anotherDownload,   updateText::downloadCancelled,
                           updateText::openerFailed,    updateText::updateCancelled,   updateText::downloadTimedOut,
                           updateText::packageTooLarge};
  for (const QString &text : texts) {
    // Failures of the update task carry this prefix in front of the fixed text. userMessage has to
    // drop it and still recognise the text behind it.
    const QString failure = QStringLiteral("Bad state: ") + text;
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString shown = userMessage(failure, language.code);
      EXPECT_FALSE(shown.contains(QStringLiteral("Bad state")));
      // Only the language the text is kept in shows it as it is.
      const bool chinese = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x3400; });
      // One character from U+3400 upwards marks the text as kept in Chinese; without any, it
      // counts as kept in English. Only that one language may show the text unchanged.
      const bool keptLanguage = language.code == (chinese ? QLatin1String("zh") : QLatin1String("en"));
      if (!keptLanguage) {
        EXPECT_NE(shown, text) << language.code.toStdString() << " shows " << text.toStdString();
      }
      // Being different from the kept text is not enough: a language without its own translation
      // could fall back to English, and this comparison catches that.
      if (language.code != QLatin1String("en")) {
        EXPECT_NE(shown, userMessage(failure, QStringLiteral("en"))) << language.code.toStdString();
      }
    }
  }
}

// Walks down the order of precedence. The environment the rig starts with gives AppImage. Once it
// is cleared the package tools decide: rpm alone means rpm, dpkg next to rpm means deb, and with
// neither the answer falls back to AppImage.
TEST(AppUpdaterCheck, DetectsThePackageFormat) {
  UpdateRig rig;
  EXPECT_EQ(rig.updater->detectFormat(), PackageFormat::linuxAppImage);
  rig.system.env.clear();
  rig.system.files = {QStringLiteral("/usr/bin/rpm")};
  EXPECT_EQ(rig.updater->detectFormat(), PackageFormat::linuxRpm);
  rig.system.files << QStringLiteral("/usr/bin/dpkg");
  EXPECT_EQ(rig.updater->detectFormat(), PackageFormat::linuxDeb);
  rig.system.files.clear();
  EXPECT_EQ(rig.updater->detectFormat(), PackageFormat::linuxAppImage);
}

TEST(AppUpdaterDownload, DownloadsVerifiesAndNamesThePackage) {
  // With and without a Content-Length header: without one the total shown
  // is the offer's size.
  for (const bool withLength : {true, false}) {
    UpdateRig rig;
    const QByteArray body = packageBytes(200000);
    UpdateInfo info = rig.offer(QStringLiteral("/zarv.AppImage"), body);
    // Serves the same path again with the header under test; -1 stands for a reply without
    // Content-Length.
    rig.files.serve(QStringLiteral("/zarv.AppImage"), body, withLength ? body.size() : -1);
    std::vector<UpdateProgress> seen;
    const QString file = waitForTask(rig.updater->download(info, std::make_shared<DownloadCancelToken>(),
                                                           [&](const UpdateProgress &p) { seen.push_back(p); }));
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("Zarv-Setup.appimage"));
    EXPECT_TRUE(QFileInfo(file).dir().dirName().startsWith(QStringLiteral("zarv-")));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), body);
    // One report each for starting, downloading and verifying is the least a download gives. The
    // check also keeps front() and back() below from reading an empty vector.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front().phase, UpdatePhase::starting);
    // The updater's last report is verifying, with received and total both at 200000. The done
    // phase does not come from this layer; it shows up in the manager's progress.
    EXPECT_EQ(seen.back(), (UpdateProgress{UpdatePhase::verifying, body.size(), body.size(), 0, std::nullopt}));
    bool downloading = false;
    for (const UpdateProgress &p : seen) {
      if (p.phase == UpdatePhase::downloading) {
        downloading = true;
        EXPECT_EQ(p.totalBytes, body.size()) << withLength;
        EXPECT_EQ(p.bytesPerSecond, 0) << "the fake clock never moved";
      }
    }
    EXPECT_TRUE(downloading);
    // The whole package comes from a single request, with no separate probe for its size.
    EXPECT_EQ(rig.files.requests(), QList<QString>{QStringLiteral("/zarv.AppImage")});
  }
}

TEST(AppUpdaterDownload, GoesThroughTheCoreMixedPortWhileConnected) {
  UpdateRig rig;
  ForwardProxyStandin proxy;
  rig.proxyPort = proxy.port();
  const QByteArray body = packageBytes(5000);
  const UpdateInfo info = rig.offer(QStringLiteral("/p.AppImage"), body);
  waitForTask(rig.updater->download(info, std::make_shared<DownloadCancelToken>(), {}));
  // An HTTPS download through a proxy is a tunnel, so the proxy sees only host and port. Finding
  // the file server's address here proves that the transfer took this way.
  EXPECT_EQ(proxy.targets(), QList<QByteArray>{"127.0.0.1:" + QByteArray::number(rig.files.port())});

  // A recovering connection still uses the core's port. Disconnected and error give no proxy
  // although a port is known, so the download then goes direct.
  EXPECT_EQ(AppUpdater::downloadProxyPort(MihomoStatus::connected, 7890), std::optional<int>(7890));
  EXPECT_EQ(AppUpdater::downloadProxyPort(MihomoStatus::recovering, 7891), std::optional<int>(7891));
  EXPECT_EQ(AppUpdater::downloadProxyPort(MihomoStatus::disconnected, 7890), std::nullopt);
  EXPECT_EQ(AppUpdater::downloadProxyPort(MihomoStatus::error, 7890), std::nullopt);
  // Both values lie outside 1 to 65535. The client is refused when it is created, and the message
  // names the argument.
  for (const int port : {0, 70000}) {
    EXPECT_EQ(failureOf([&] { createUpdateDownloadClient(port); }).contains(QStringLiteral("proxyPort")), true);
  }
}

TEST(AppUpdaterDownload, RefusesAPlainHttpAddressBeforeFetchingAnything) {
  UpdateRig rig;
  DownloadServerStandin plain(DownloadServerStandin::Transport::http);
  const QByteArray body = packageBytes(100);
  // The plain server really offers the package. An empty request list below therefore means the
  // address was refused before any request, not that the file was missing.
  plain.serve(QStringLiteral("/p.AppImage"), body);
  UpdateInfo info = rig.offer(QStringLiteral("/p.AppImage"), body);
  // Only the address changes. Size and digest still match the body, so nothing but the scheme can
  // cause the failure.
  info.downloadUrl = plain.url(QStringLiteral("/p.AppImage")).toString();
  std::vector<UpdateProgress> seen;
  const QString failure = failureOf([&] {
    waitForTask(rig.updater->download(info, std::make_shared<DownloadCancelToken>(),
                                      [&](const UpdateProgress &p) { seen.push_back(p); }));
  });
  EXPECT_EQ(failure, QStringLiteral("Bad state: 下载地址必须使用 HTTPS"));
  EXPECT_TRUE(plain.requests().isEmpty());
  // A refusal before the transfer is still reported as progress, with the same text that the
  // caller gets as the exception.
  EXPECT_EQ(seen.back().phase, UpdatePhase::failed);
  EXPECT_EQ(seen.back().message, failure);
  EXPECT_TRUE(rig.leftDownloads().isEmpty());
}

TEST(AppUpdaterDownload, VerificationFailuresRemoveTheDownload) {
  struct Case {
    const char *name;
    std::function<void(UpdateInfo &)> change;
    QString failure;
  };
  // Each case spoils one field of a valid offer. A missing digest is refused like a wrong one
  // instead of skipping the check, while letter case in the digest does not matter. For the size
  // case the offer says 3010 bytes and the server sends 3000.
  const Case cases[] = {
      {"wrong digest", [](UpdateInfo &i) { i.sha256 = sha256Of("other"); }, "Bad state: SHA256 校验失败，请重新下载"},
      {"no digest", [](UpdateInfo &i) { i.sha256.clear(); }, "Bad state: SHA256 校验失败，请重新下载"},
      {"upper-case digest", [](UpdateInfo &i) { i.sha256 = i.sha256.toUpper(); }, "(no failure)"},
      {"smaller than announced", [](UpdateInfo &i) { i.sizeBytes += 10; }, "Bad state: 安装包大小不符，请重新下载"},
      {"no update", [](UpdateInfo &i) { i.hasUpdate = false; }, "Bad state: 没有可下载的新版本"},
  };
  for (const Case &c : cases) {
    UpdateRig rig;
    UpdateInfo info = rig.offer(QStringLiteral("/p.AppImage"), packageBytes(3000));
    c.change(info);
    EXPECT_EQ(failureOf([&] { waitForTask(rig.updater->download(info, std::make_shared<DownloadCancelToken>(), {})); }),
              c.failure)
        << c.name;
    // A download that succeeds keeps its file, so only the failing cases must leave the folder
    // empty.
    if (c.failure != QStringLiteral("(no failure)")) {
      EXPECT_TRUE(rig.leftDownloads().isEmpty()) << c.name;
    }
  }
  UpdateRig rig;
  QFile empty(rig.support.filePath(QStringLiteral("empty")));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.close();
  // Announced size and digest both match an empty file here, yet the file is refused with the size
  // text: an empty package does not pass, whatever the offer says.
  UpdateInfo info = rig.offer(QStringLiteral("/x"), "x");
  info.sizeBytes = 0;
  info.sha256 = sha256Of(QByteArray());
  EXPECT_EQ(failureOf([&] { waitForTask(rig.updater->verifyPackage(empty.fileName(), info)); }),
            QStringLiteral("Bad state: 安装包大小不符，请重新下载"));
}

TEST(AppUpdaterVerify, ALargePackageIsHashedWholeAndOneChangedByteIsRefused) {
  // Several megabytes: read piece by piece, every piece counts.
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("Zarv-Setup.deb.part"));
  // 5 MiB plus 7 gives 5242887 bytes. The odd tail means that reading in blocks of a power of two
  // larger than one byte ends with a short block, which must be hashed as well.
  const QByteArray bytes = packageBytes(5 * 1024 * 1024 + 7);
  UpdateInfo info;
  info.sizeBytes = bytes.size();
  info.sha256 = sha256Of(bytes);
  struct Case {
    const char *name;
    qsizetype changedAt; // -1: the package as offered
    QString failure;
  };
  const Case cases[] = {
      {"as offered", -1, QStringLiteral("(no failure)")},
      {"first byte changed", 0, QStringLiteral("Bad state: SHA256 校验失败，请重新下载")},
      {"a byte in the middle changed", 3 * 1024 * 1024 + 1, QStringLiteral("Bad state: SHA256 校验失败，请重新下载")},
      {"last byte changed", bytes.size() - 1, QStringLiteral("Bad state: SHA256 校验失败，请重新下载")},
  };
  for (const Case &c : cases) {
    QByteArray written = bytes;
    if (c.changedAt >= 0) {
      // Flipping the lowest bit changes exactly one byte and keeps the length, so the size check
      // passes and only the digest can notice.
      written[c.changedAt] = static_cast<char>(written[c.changedAt] ^ 1);
    }
    QFile file(path);
    // Truncating replaces the file of the previous case, so no case sees leftovers of another.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(written);
    file.close();
    EXPECT_EQ(failureOf([&] { waitForTask(AppUpdater::verifyPackage(path, info)); }), c.failure) << c.name;
  }
  // A package that cannot be read is refused, never taken as verified.
  QFile::setPermissions(path, QFileDevice::WriteOwner);
  // A user such as root may read the file despite its permissions. The check runs only where
  // opening really fails.
  if (!QFile(path).open(QIODevice::ReadOnly)) {
    EXPECT_NE(failureOf([&] { waitForTask(AppUpdater::verifyPackage(path, info)); }), QStringLiteral("(no failure)"));
  }
  QFile::remove(path);
  // A file that is gone reports size 0, so it is refused by the size comparison before any
  // hashing.
  EXPECT_EQ(failureOf([&] { waitForTask(AppUpdater::verifyPackage(path, info)); }),
            QStringLiteral("Bad state: 安装包大小不符，请重新下载"));
}

TEST(AppUpdaterDownload, StopsABodyLargerThanAnnounced) {
  // The server sends far more than the offer announced, with a truthful
  // length header or with none: the transfer stops at the announced size.
  for (const bool withLength : {true, false}) {
    UpdateRig rig;
    const QByteArray body = packageBytes(400000);
    UpdateInfo info = rig.offer(QStringLiteral("/big"), body);
    rig.files.serve(QStringLiteral("/big"), body, withLength ? body.size() : -1);
    // Lowered after the offer was made: the server still sends 400000 bytes, and the digest still
    // belongs to all of them. The size text therefore shows that the transfer was stopped by its
    // length.
    info.sizeBytes = 1000;
    // Keeps the highest count reported in any phase, so one report beyond 1000 bytes is enough to
    // fail the test.
    std::int64_t most = 0;
    const QString failure = failureOf([&] {
      waitForTask(rig.updater->download(info, std::make_shared<DownloadCancelToken>(),
                                        [&](const UpdateProgress &p) { most = std::max(most, p.receivedBytes); }));
    });
    EXPECT_EQ(failure, QStringLiteral("Bad state: 安装包大小不符，请重新下载")) << withLength;
    EXPECT_LE(most, 1000) << withLength;
    EXPECT_TRUE(rig.leftDownloads().isEmpty());
  }
}

TEST(AppUpdaterDownload, ACancelledDownloadFailsAndLeavesNothing) {
  UpdateRig rig;
  const UpdateInfo info = rig.offer(QStringLiteral("/p"), packageBytes(300000));
  auto token = std::make_shared<DownloadCancelToken>();
  const QString failure = failureOf([&] {
    // Cancels from inside the progress callback, that is, while the download itself is on the call
    // stack. The updater has to cope with its token changing during a report.
    waitForTask(rig.updater->download(info, token, [&](const UpdateProgress &p) {
      if (p.phase == UpdatePhase::downloading) {
        token->cancel();
      }
    }));
  });
  EXPECT_EQ(failure, QStringLiteral("Bad state: ") + updateText::downloadCancelled);
  EXPECT_TRUE(rig.leftDownloads().isEmpty());
}

TEST(UpdateDownloadClientLimits, ASilentSlowOrEndlessServerEndsTheDownload) {
  using std::chrono::milliseconds;
  // The silence limit and the total limit end a download with the same text,
  // so each case makes the other limit far longer than the case can take and
  // checks that the download ended well before that one could have fired.
  const milliseconds shortLimit(800);
  const milliseconds longLimit(20000);
  struct Case {
    const char *name;
    HostilePlan plan;
    std::int64_t announced; // the offer's size; 0: none
    QString failure;
    milliseconds silence;
    milliseconds total;
  };
  // Builds one server behaviour. The content type is the same for all, so the cases differ only in
  // what is sent, how it is framed and at what pace.
  auto plan = [](HostilePlan::Body body, QByteArray payload, bool chunked, int intervalMs) {
    HostilePlan result;
    result.body = body;
    result.payload = std::move(payload);
    result.chunked = chunked;
    result.intervalMs = intervalMs;
    result.contentType = "application/octet-stream";
    return result;
  };
  const QString slow = QStringLiteral("Bad state: ") + updateText::downloadTimedOut;
  // The trickle sends one byte about every 100 ms, so roughly 25 bytes arrive before the 2500 ms
  // total ends it. The endless bodies come in pieces of 65536 bytes: two of them, 131072, already
  // pass the announced 100000, while without an announced size it takes more than 32 to pass the 2
  // MiB cap set below.
  const std::vector<Case> cases{
      // The silence limit: no head, and a stall after the first chunk.
      {"no answer at all", plan(HostilePlan::Body::silent, {}, true, 0), 0, slow, shortLimit, longLimit},
      {"a head, then silence", plan(HostilePlan::Body::partialThenSilence, "PK", true, 0), 0, slow, shortLimit,
       longLimit},
      // The total limit: never silent for long, never done.
      {"a byte now and then", plan(HostilePlan::Body::trickle, "x", true, 100), 0, slow, longLimit, milliseconds(2500)},
      {"endless without a size in the offer", plan(HostilePlan::Body::endless, QByteArray(64 * 1024, 'z'), false, 0), 0,
       QStringLiteral("Bad state: ") + updateText::packageTooLarge, shortLimit, longLimit},
      {"endless beyond the offer's size", plan(HostilePlan::Body::endless, QByteArray(64 * 1024, 'z'), true, 0),
       100000, QStringLiteral("Bad state: ") + updateText::sizeMismatch, shortLimit, longLimit},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The plan is copied into the handler, which therefore does not depend on the loop variable.
    HostileHttpServer server([plan = c.plan](const QByteArray &, const QByteArray &) { return plan; });
    UpdateDownloadLimits limits;
    limits.silence = c.silence;
    limits.total = c.total;
    // Applies when the offer names no size. It is kept small here so that the endless case reaches
    // it quickly.
    limits.maxBytesWithoutSize = 2 * 1024 * 1024;
    UpdateDownloadClient client(std::nullopt, {}, limits);
    QTemporaryDir folder;
    const QString part = folder.filePath(QStringLiteral("Zarv-Setup.appimage.part"));
    QElapsedTimer took;
    took.start();
    const QString failure = failureOf([&] {
      // The client itself accepts a plain http address. The HTTPS rule belongs to AppUpdater,
      // which is not involved here.
      waitForTask(client.download(QUrl(QStringLiteral("http://127.0.0.1:%1/p").arg(server.port())), part,
                                  std::make_shared<DownloadCancelToken>(), {}, c.announced));
    });
    EXPECT_EQ(failure, c.failure);
    // Ended by the short limit: the long one was still far off.
    EXPECT_LT(took.elapsed(), longLimit.count() / 2) << "ended by the long limit";
    // The larger of the two values is 2 MiB in each of these cases, so this bounds what may reach
    // the disk. A part file that was removed counts as 0 and passes.
    EXPECT_LE(QFileInfo(part).size(), std::max<std::int64_t>(c.announced, limits.maxBytesWithoutSize));
    // The client must also close its connection, not just report the failure. The server notices
    // this a little later, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.disconnects() == 1; }, kEventWaitMs));
  }
}
