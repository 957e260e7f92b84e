#pragma once

// Keeps the core's rule-data files "GeoIP.dat" and "GeoSite.dat" current:
// compares them with the checksums the rule-data project publishes, and
// downloads newer copies from the first source that delivers a complete file
// with the published SHA-256. A file is replaced in one rename, so the core
// never reads a partial file; when a download fails the old file stays whole.
// The core reads the files when it starts.
//
// Requests go through the proxy core's mixed port when the core listens
// there, and directly when it does not.

#include "mihomo/geo_data_update_records.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

class QFile;
class QNetworkAccessManager;
class QUrl;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class Completion;

// The three source addresses of each updatable file, in the order they are
// tried; the checksum of each lies beside it with ".sha256sum" appended.
struct GeoDataSources {
  QStringList geoIp;
  QStringList geoSite;

  // The rule-data project's latest release, then two CDN mirrors of its
  // release branch.
  static GeoDataSources defaults();
  QStringList forFile(const QString &name) const;
};

// Time limits of one request. Connecting (and, for HTTPS, the TLS
// handshake) has a limit of its own, so a slow connection does not eat into
// the time for sending the request; a plain HTTP request goes out as soon as
// the connection is up, so there the connect limit covers both. After the
// request is out, the receive limit is the longest silence allowed between
// pieces of the answer. A redirect connects again under the connect limit.
struct GeoDataRequestLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds send;
  std::chrono::milliseconds receive;
};

struct GeoDataLimits {
  GeoDataRequestLimits checksum{std::chrono::milliseconds(15000), std::chrono::milliseconds(15000),
                                std::chrono::milliseconds(30000)};
  GeoDataRequestLimits download{std::chrono::milliseconds(15000), std::chrono::milliseconds(30000),
                                std::chrono::milliseconds(300000)};
};

struct GeoDataUpdateOptions {
  // The core's data directory and the package roots of the bundled copies;
  // those of this installation when empty.
  QString dataDirectory;
  QStringList bundledRoots;
  GeoDataSources sources = GeoDataSources::defaults();
  GeoDataLimits limits;
};

class GeoDataUpdateService : public QObject {
  Q_OBJECT
public:
  static constexpr std::int64_t kMinimumSize = 1048576;
  static constexpr int kMaxRedirects = 8;

  // `proxyPort` is the core's mixed port; 0 or below always goes direct.
  explicit GeoDataUpdateService(int proxyPort, GeoDataUpdateOptions options = GeoDataUpdateOptions(),
                                QObject *parent = nullptr);
  ~GeoDataUpdateService() override;

  // Waits for an install in progress. Throws StateError "Unable to check the
  // latest <file>: <last failure>" when no source of a file answers.
  QCoro::Task<GeoDataUpdateCheck> checkForUpdates();
  // Installs the files that need it, one install at a time; a failure ends
  // up in the returned status's error, not as a thrown failure.
  QCoro::Task<GeoDataUpdateStatus> installUpdates(GeoDataUpdateCheck check);

  const GeoDataUpdateStatus &status() const { return m_status; }
  // A copy: `co_return m_status;` would pick QCoro's forwarding return_value
  // and move the member out, emptying the service's own status.
  GeoDataUpdateStatus currentStatus() const { return m_status; }
  // Drops open connections; no status is published afterwards.
  void dispose();

Q_SIGNALS:
  // Every status change, in order, delivered from the event loop.
  void statusChanged(const zarv::GeoDataUpdateStatus &status);

private:
  using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

  QCoro::Task<GeoDataRemote> fetchRemote(QString name);
  QCoro::Task<QByteArray> fetch(QUrl url, GeoDataRequestLimits limits, QFile *sink, Progress progress);
  QCoro::Task<void> install(std::vector<GeoDataFileUpdate> updates);
  QCoro::Task<void> downloadAndReplace(GeoDataFileUpdate update);
  QCoro::Task<void> waitForInstall();
  void publish(const GeoDataUpdateStatus &status);

  QString m_dataDirectory;
  QStringList m_bundledRoots;
  GeoDataSources m_sources;
  GeoDataLimits m_limits;
  std::unique_ptr<QNetworkAccessManager> m_direct;
  std::unique_ptr<QNetworkAccessManager> m_proxied; // none without a proxy port
  GeoDataUpdateStatus m_status;
  std::shared_ptr<Completion> m_install;
  bool m_disposed = false;
};

} // namespace zarv
