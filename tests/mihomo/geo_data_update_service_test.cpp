// The rule-data updater against a local mirror on 127.0.0.1 that serves small
// files of the test's own: checks, installs, falling back to the next source,
// and keeping the old files whole when every source fails.
#include "base/async/async.h"
#include "base/exceptions.h"
#include "mihomo/geo_data_update_service.h"
#include "support/event_wait.h"
#include "support/fake_controller.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarv {
namespace {

using test::FakeAnswer;
using test::FakeController;
using test::FakeRequest;

QByteArray content(char fill, qint64 size = GeoDataUpdateService::kMinimumSize + 100) { return QByteArray(size, fill); }
QByteArray sha(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

// A listening socket on 127.0.0.1 whose accept queue is full: the kernel
// drops further connection attempts, and the client tries again after about
// a second, so its connection takes that long. Accepting frees the queue.
struct SlowToConnect {
  int fd = -1;
  int port = 0;
  QTcpSocket filler;
  SlowToConnect() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, 0) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
      return;
    }
    port = ntohs(address.sin_port);
    filler.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    filler.waitForConnected(test::kEventWaitMs); // completed by the kernel: the queue is full now
  }
  ~SlowToConnect() {
    if (fd >= 0 && !adopted) {
      ::close(fd);
    }
  }
  bool adopted = false;
};

QByteArray readGeoFile(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
void writeGeoFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class GeoDataUpdateTest : public ::testing::Test {
protected:
  void SetUp() override {
    static int counter = 0;
    m_dir = QDir(test::scratchDir()).filePath(QStringLiteral("geo-%1/mihomo").arg(++counter));
    m_server = std::make_unique<FakeController>([this](const FakeRequest &request) {
      m_paths << request.target;
      const auto it = m_files.find(request.target);
      return it == m_files.end() ? FakeAnswer{404, "not found"} : it->second;
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port());
    m_options.sources = GeoDataSources(); // only the local mirror, never the published addresses
    for (const char *mirror : {"m1", "m2", "m3"}) {
      m_options.sources.geoIp << base + QLatin1String(mirror) + QStringLiteral("/geoip.dat");
      m_options.sources.geoSite << base + QLatin1String(mirror) + QStringLiteral("/geosite.dat");
    }
    m_options.dataDirectory = m_dir;
    m_options.bundledRoots = {QDir(test::scratchDir()).filePath(QStringLiteral("no-package"))};
    QDir().mkpath(m_dir);
  }

  // Serves `body` at /<mirror>/<remote> with the checksum `hash` beside it.
  void serve(const char *mirror, const char *remote, const QByteArray &body, const QByteArray &hash) {
    const QByteArray path = QByteArray("/") + mirror + "/" + remote;
    m_files[path] = FakeAnswer{200, body};
    m_files[path + ".sha256sum"] = FakeAnswer{200, hash + "  " + remote + "\n"};
  }
  QString local(const char *name) const { return QDir(m_dir).filePath(QLatin1String(name)); }
  QStringList leftovers() const {
    return QDir(m_dir).entryList({QStringLiteral("*.tmp*"), QStringLiteral("*.bak")}, QDir::Files | QDir::Hidden);
  }

  QString m_dir;
  std::map<QByteArray, FakeAnswer> m_files;
  QList<QByteArray> m_paths;
  std::unique_ptr<FakeController> m_server;
  GeoDataUpdateOptions m_options;
};

TEST_F(GeoDataUpdateTest, ChecksAndInstallsFromTheFirstMirrorDirectWhenTheCoreIsNotListening) {
  const QByteArray newIp = content('i');
  const QByteArray site = content('s');
  serve("m1", "geoip.dat", newIp, sha(newIp).toUpper()); // upper case is taken in lower case
  serve("m1", "geosite.dat", site, sha(site));
  ASSERT_NO_FATAL_FAILURE(
      writeGeoFile(local("GeoIP.dat"), content('o', 500 * 1024))); // too small to count: no local hash
  ASSERT_NO_FATAL_FAILURE(writeGeoFile(local("GeoSite.dat"), site));

  // The mixed port is closed: every request goes direct.
  GeoDataUpdateService service(test::freeLocalPort(), m_options);
  const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
  ASSERT_EQ(check.files.size(), 2u);
  EXPECT_EQ(check.files[0].name, QStringLiteral("GeoIP.dat"));
  EXPECT_EQ(check.files[0].localSize, 500 * 1024);
  EXPECT_FALSE(check.files[0].localSha256.has_value());
  EXPECT_EQ(check.files[0].remoteSha256, QString::fromLatin1(sha(newIp)));
  EXPECT_EQ(check.files[0].sourceUrl, m_options.sources.geoIp[0]);
  EXPECT_FALSE(check.files[1].updateAvailable());
  ASSERT_EQ(check.updates().size(), 1u);

  std::vector<GeoDataUpdateStatus> statuses;
  QObject::connect(&service, &GeoDataUpdateService::statusChanged,
                   [&statuses](const GeoDataUpdateStatus &status) { statuses.push_back(status); });
  const GeoDataUpdateStatus final = waitForTask(service.installUpdates(check));
  EXPECT_TRUE(final.done);
  EXPECT_FALSE(final.running);
  EXPECT_FALSE(final.error.has_value());
  EXPECT_EQ(readGeoFile(local("GeoIP.dat")), newIp);
  EXPECT_EQ(readGeoFile(local("GeoSite.dat")), site);
  EXPECT_TRUE(leftovers().isEmpty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !statuses.empty() && statuses.back().done; }, test::kEventWaitMs));
  EXPECT_EQ(statuses.front().fileName, QStringLiteral("GeoIP.dat"));
  EXPECT_TRUE(statuses.front().running);
  const bool sawProgress = std::any_of(statuses.begin(), statuses.end(), [&](const GeoDataUpdateStatus &s) {
    return s.running && s.total == newIp.size() && s.received > 0;
  });
  EXPECT_TRUE(sawProgress);
  EXPECT_EQ(m_server->last().headers.value("user-agent"), QByteArray("Zarv-Desktop"));
  EXPECT_EQ(m_paths.count("/m2/geoip.dat.sha256sum"), 0);
}

// While disconnected the mixed port may be held by something that is no
// working proxy: it takes the connection and drops it. The check goes direct
// instead of failing with the proxy's error.
TEST_F(GeoDataUpdateTest, SomethingOnTheMixedPortThatIsNoProxyIsPassedByDirect) {
  const QByteArray ip = content('i');
  const QByteArray site = content('s');
  serve("m1", "geoip.dat", ip, sha(ip));
  serve("m1", "geosite.dat", site, sha(site));
  QTcpServer dropper;
  ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost));
  int dropped = 0;
  QObject::connect(&dropper, &QTcpServer::newConnection, [&] {
    while (QTcpSocket *socket = dropper.nextPendingConnection()) {
      ++dropped;
      socket->abort();
      socket->deleteLater();
    }
  });
  GeoDataUpdateService service(dropper.serverPort(), m_options);
  const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
  ASSERT_EQ(check.files.size(), 2u);
  EXPECT_EQ(check.files[0].remoteSha256, QString::fromLatin1(sha(ip)));
  EXPECT_EQ(check.files[1].sourceUrl, m_options.sources.geoSite[0]);
  EXPECT_GT(dropped, 0); // the proxy was tried first
}

TEST_F(GeoDataUpdateTest, AWrongHashOrAShortFileFallsBackToTheNextMirror) {
  const QByteArray ip = content('i');
  const QByteArray site = content('s');
  serve("m1", "geoip.dat", content('x'), sha(ip));              // content does not match its checksum
  serve("m2", "geoip.dat", ip, sha(ip));
  serve("m1", "geosite.dat", QByteArray(900 * 1024, 's'), sha(site)); // cut short
  serve("m2", "geosite.dat", content('y'), sha(site));
  serve("m3", "geosite.dat", site, sha(site));

  GeoDataUpdateService service(0, m_options);
  const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
  const GeoDataUpdateStatus final = waitForTask(service.installUpdates(check));

  EXPECT_FALSE(final.error.has_value()) << final.error.value_or(QString()).toStdString();
  EXPECT_EQ(readGeoFile(local("GeoIP.dat")), ip);
  EXPECT_EQ(readGeoFile(local("GeoSite.dat")), site);
  EXPECT_TRUE(m_paths.contains("/m2/geoip.dat"));
  EXPECT_FALSE(m_paths.contains("/m3/geoip.dat"));
  EXPECT_TRUE(m_paths.contains("/m3/geosite.dat"));
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(GeoDataUpdateTest, WhenEverySourceFailsTheOldFileStaysWholeAndTheErrorIsReported) {
  const QByteArray ip = content('i');
  const QByteArray oldSite = content('o');
  const QByteArray site = content('s');
  serve("m1", "geoip.dat", ip, sha(ip));
  serve("m1", "geosite.dat", content('x'), sha(site));
  serve("m2", "geosite.dat", content('y'), sha(site));
  m_files["/m3/geosite.dat"] = FakeAnswer{500, "broken"};
  ASSERT_NO_FATAL_FAILURE(writeGeoFile(local("GeoSite.dat"), oldSite));

  GeoDataUpdateService service(0, m_options);
  const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
  ASSERT_EQ(check.updates().size(), 2u);
  const GeoDataUpdateStatus final = waitForTask(service.installUpdates(check));

  EXPECT_TRUE(final.done);
  EXPECT_EQ(final.fileName, QStringLiteral("GeoSite.dat"));
  ASSERT_TRUE(final.error.has_value());
  EXPECT_TRUE(final.error->startsWith(QStringLiteral("Bad state: All download sources failed for GeoSite.dat: ")))
      << final.error->toStdString();
  EXPECT_EQ(readGeoFile(local("GeoIP.dat")), ip);          // replaced before the failure: stays replaced
  EXPECT_EQ(readGeoFile(local("GeoSite.dat")), oldSite); // the old file, whole
  EXPECT_TRUE(leftovers().isEmpty());
  // Handing the result back leaves the service's own status whole, so a page
  // that opens later still sees which file failed and why.
  EXPECT_EQ(service.status(), final);
  // An install with nothing to do answers with the same status, twice.
  EXPECT_EQ(waitForTask(service.installUpdates(GeoDataUpdateCheck{})), final);
  EXPECT_EQ(waitForTask(service.installUpdates(GeoDataUpdateCheck{})), final);
}

TEST_F(GeoDataUpdateTest, ACheckFailsWhenNoChecksumSourceAnswers) {
  const QByteArray site = content('s');
  serve("m2", "geosite.dat", site, sha(site));
  m_files["/m1/geoip.dat.sha256sum"] = FakeAnswer{200, "no hash here"};
  GeoDataUpdateService service(0, m_options);
  try {
    waitForTask(service.checkForUpdates());
    ADD_FAILURE() << "the check passed";
  } catch (const StateError &error) {
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Unable to check the latest GeoIP.dat: ")))
        << error.message().toStdString();
  }
}

TEST_F(GeoDataUpdateTest, ConnectingHasALimitOfItsOwnThatTheSendLimitDoesNotShare) {
  const QByteArray ip = content('i');
  const QByteArray site = content('s');
  serve("m1", "geoip.dat", ip, sha(ip));
  serve("m1", "geosite.dat", site, sha(site));
  auto onSlowPort = [this](int port) {
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(port);
    m_options.sources = GeoDataSources();
    for (const char *mirror : {"m1", "m2", "m3"}) {
      m_options.sources.geoIp << base + QLatin1String(mirror) + QStringLiteral("/geoip.dat");
      m_options.sources.geoSite << base + QLatin1String(mirror) + QStringLiteral("/geosite.dat");
    }
  };

  // Connecting takes about a second, far longer than sending may take.
  {
    SlowToConnect slow;
    ASSERT_GT(slow.port, 0);
    FakeController mirror([this](const FakeRequest &request) {
      const auto it = m_files.find(request.target);
      return it == m_files.end() ? FakeAnswer{404, "not found"} : it->second;
    });
    onSlowPort(slow.port);
    const GeoDataRequestLimits limits{std::chrono::seconds(20), std::chrono::milliseconds(300), std::chrono::seconds(20)};
    m_options.limits.checksum = limits;
    m_options.limits.download = limits;
    // The server takes its connections only after every source would have
    // run out of send time, had the connection counted against it.
    QTimer::singleShot(1200, &mirror, [&] { slow.adopted = mirror.adopt(slow.fd); });
    GeoDataUpdateService service(0, m_options);
    const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
    ASSERT_TRUE(slow.adopted);
    ASSERT_EQ(check.files.size(), 2u);
    EXPECT_EQ(check.files[0].remoteSha256, QString::fromLatin1(sha(ip)));
    EXPECT_EQ(check.files[0].sourceUrl, m_options.sources.geoIp[0]);
  }

  // A connection that never comes up fails under the connect limit.
  SlowToConnect never;
  ASSERT_GT(never.port, 0);
  onSlowPort(never.port);
  m_options.limits.checksum = {std::chrono::milliseconds(200), std::chrono::seconds(60), std::chrono::seconds(60)};
  GeoDataUpdateService service(0, m_options);
  try {
    waitForTask(service.checkForUpdates());
    ADD_FAILURE() << "the check passed";
  } catch (const StateError &error) {
    EXPECT_TRUE(error.message().contains(QStringLiteral("Connecting to http://127.0.0.1:%1/m3/geoip.dat.sha256sum took too long")
                                             .arg(never.port)))
        << error.message().toStdString();
  }
}

TEST_F(GeoDataUpdateTest, TwoInstallsRunOneAfterTheOther) {
  const QByteArray ip = content('i');
  serve("m1", "geoip.dat", ip, sha(ip));
  serve("m1", "geosite.dat", content('s'), sha(content('s')));
  GeoDataUpdateService service(0, m_options);
  const GeoDataUpdateCheck check = waitForTask(service.checkForUpdates());
  int finished = 0;
  auto install = [&]() -> QCoro::Task<void> {
    co_await service.installUpdates(check);
    ++finished;
  };
  runDetached(install(), QStringLiteral("first install"));
  runDetached(install(), QStringLiteral("second install"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, test::kEventWaitMs));
  EXPECT_EQ(m_paths.count("/m1/geoip.dat"), 2); // the second did not overlap the first
  EXPECT_EQ(readGeoFile(local("GeoIP.dat")), ip);
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST(GeoDataUpdateStatusTest, PercentIsBoundedAndZeroWithoutATotal) {
  GeoDataUpdateStatus status;
  EXPECT_EQ(status.percent(), 0);
  status.received = 50;
  EXPECT_EQ(status.percent(), 0);
  status.total = 200;
  EXPECT_EQ(status.percent(), 25);
  status.received = 300;
  EXPECT_EQ(status.percent(), 100);
}

} // namespace
} // namespace zarv
