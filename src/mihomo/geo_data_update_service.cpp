/*
 * Compares the local rule-data files with published SHA-256 checksums and downloads those that
 * differ. A caller first gets a GeoDataUpdateCheck from checkForUpdates() and hands it to
 * installUpdates(), which fetches, verifies and replaces one file after another. Both go through
 * fetch(), which tries the local proxy, when one is set, before a direct connection. The
 * Completion in m_install keeps new checks and installations waiting while an installation runs.
 * Progress and the final result travel through publish(), whereas a failed check is thrown to its
 * caller.
 */
#include "mihomo/geo_data_update_service.h"

#include "platform/linux/file_hash.h"
#include "base/i18n/network_failure_text.h"
#include "base/async/completion.h"
#include "base/exceptions.h"
#include "mihomo/bundled_mihomo_data.h"
#include "mihomo/mihomo_paths.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/private_directory.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <array>

namespace zarv {

namespace {

const QString kGeoIp = QStringLiteral("GeoIP.dat");
const QString kGeoSite = QStringLiteral("GeoSite.dat");

// Through the proxy the only connection this side makes is to the proxy. A
// request that ends without any HTTP answer means the proxy cannot be used:
// the core is not listening on its mixed port (as while disconnected), or
// something else holds that port that is no working proxy (it refuses,
// closes, or denies the tunnel). The request then goes direct. An HTTP answer
// (any status) is the source's, and a timeout is reported as such.
bool proxyUnusable(const QNetworkReply &reply) {
  return reply.error() != QNetworkReply::NoError &&
         !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

} // namespace

GeoDataSources GeoDataSources::defaults() {
  // The order is the order of the attempts. Each entry must be the full file URL, since
  // fetchRemote() appends ".sha256sum" to it.
  auto sources = [](const QString &remote) {
    return QStringList{
        QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/latest/download/") + remote,
        QStringLiteral("https://cdn.jsdelivr.net/gh/MetaCubeX/meta-rules-dat@release/") + remote,
        QStringLiteral("https://fastly.jsdelivr.net/gh/MetaCubeX/meta-rules-dat@release/") + remote,
    };
  };
  return GeoDataSources{sources(QStringLiteral("geoip.dat")), sources(QStringLiteral("geosite.dat"))};
}

QStringList GeoDataSources::forFile(const QString &name) const { return name == kGeoIp ? geoIp : geoSite; }

GeoDataUpdateService::GeoDataUpdateService(int proxyPort, GeoDataUpdateOptions options, QObject *parent)
    : QObject(parent), m_dataDirectory(options.dataDirectory), m_bundledRoots(options.bundledRoots),
      m_sources(std::move(options.sources)), m_limits(options.limits),
      m_direct(std::make_unique<QNetworkAccessManager>()) {
  // An empty data directory selects the system paths for the directory and the roots together;
  // roots given in the options are then replaced.
  if (m_dataDirectory.isEmpty()) {
    const MihomoPaths paths = MihomoPaths::system();
    m_dataDirectory = paths.dataDirectory();
    m_bundledRoots = bundledMihomoDataRoots(paths);
  }
  // Set explicitly, so that an application-wide proxy does not apply to the direct attempts.
  m_direct->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
  if (proxyPort > 0) {
    m_proxied = std::make_unique<QNetworkAccessManager>();
    m_proxied->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"),
                                      static_cast<quint16>(proxyPort)));
  }
}

GeoDataUpdateService::~GeoDataUpdateService() { dispose(); }

void GeoDataUpdateService::dispose() {
  // Set before the aborts, so that statuses published while transfers end are stored but not
  // emitted.
  m_disposed = true;
  for (QNetworkAccessManager *manager : {m_direct.get(), m_proxied.get()}) {
    if (manager) {
      for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>()) {
        reply->abort();
      }
    }
  }
}

void GeoDataUpdateService::publish(const GeoDataUpdateStatus &status) {
  // Stored at once but signalled from the event loop: m_status can be ahead of the signal, and
  // slots run outside the coroutine that published. The captured copy gives each signal the values
  // of its own call.
  m_status = status;
  if (m_disposed) {
    return;
  }
  QPointer<GeoDataUpdateService> self(this);
  QTimer::singleShot(0, this, [self, status] {
    if (self && !self->m_disposed) {
      Q_EMIT self->statusChanged(status);
    }
  });
}

QCoro::Task<void> GeoDataUpdateService::waitForInstall() {
  // A loop, because another waiter may have begun a new installation by the time this one resumes.
  // The local copy keeps the Completion alive when installUpdates() resets m_install.
  while (m_install && !m_install->isDone()) {
    std::shared_ptr<Completion> running = m_install;
    co_await running->wait();
  }
}

QCoro::Task<GeoDataUpdateCheck> GeoDataUpdateService::checkForUpdates() {
  co_await waitForInstall();
  // Bundled copies come in first, so a missing file that has one is compared by content and not
  // simply reported as outdated.
  ensureBundledMihomoData(m_dataDirectory, m_bundledRoots);
  GeoDataUpdateCheck check;
  const QStringList names{kGeoIp, kGeoSite};
  for (const QString &name : names) {
    const QString path = QDir(m_dataDirectory).filePath(name);
    const QFileInfo info(path);
    GeoDataFileUpdate file;
    file.name = name;
    file.localSize = info.exists() ? info.size() : 0;
    // A file below the minimum gets no checksum, and updateAvailable() then reports it as needing
    // an update whatever the source publishes.
    if (file.localSize >= kMinimumSize) {
      file.localSha256 = sha256OfFile(path);
    }
    const GeoDataRemote remote = co_await fetchRemote(name);
    file.remoteSha256 = remote.sha256;
    file.sourceUrl = remote.url;
    check.files.push_back(file);
  }
  co_return check;
}

QCoro::Task<GeoDataRemote> GeoDataUpdateService::fetchRemote(QString name) {
  // Exactly 64 hexadecimal digits standing alone, so other text beside them is ignored and a
  // longer digit run is not cut to fit.
  static const QRegularExpression hashPattern(QStringLiteral("\\b[0-9A-Fa-f]{64}\\b"));
  std::exception_ptr lastFailure;
  for (const QString &source : m_sources.forFile(name)) {
    try {
      QCoro::Task<QByteArray> request = fetch(QUrl(source + QStringLiteral(".sha256sum")), m_limits.checksum,
                                              nullptr, Progress());
      const QByteArray text = co_await std::move(request);
      const QRegularExpressionMatch match = hashPattern.match(QString::fromUtf8(text));
      if (!match.hasMatch()) {
        throw FormatException(QStringLiteral("Invalid SHA-256 response"));
      }
      co_return GeoDataRemote{match.captured(0).toLower(), source};
    } catch (...) {
      lastFailure = std::current_exception();
    }
  }
  const QString reason = lastFailure ? describeException(lastFailure) : QStringLiteral("no source");
  throw StateError(QStringLiteral("Unable to check the latest %1: %2").arg(name, reason));
}

QCoro::Task<QByteArray> GeoDataUpdateService::fetch(QUrl url, GeoDataRequestLimits limits, QFile *sink,
                                                    Progress progress) {
  const bool viaProxy = m_proxied != nullptr;
  const std::array<QNetworkAccessManager *, 2> managers{m_proxied.get(), m_direct.get()};
  for (QNetworkAccessManager *manager : managers) {
    if (!manager) {
      continue;
    }
    if (sink) {
      // The attempt through the proxy may have left bytes behind; the direct one must start with
      // an empty file.
      sink->resize(0);
      sink->seek(0);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zarv-Desktop"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply *reply = manager->get(request);
    // Deleted through the event loop, since the coroutine can resume from within one of the
    // reply's own signals.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });

    // The connect limit until the connection is up, then the send limit
    // until the request is out, then the receive limit (see
    // GeoDataRequestLimits).
    bool expired = false;
    bool connecting = true;
    QTimer timer;
    timer.setSingleShot(true);
    // One timer serves all phases. Each restart replaces the remaining time, and as readyRead
    // restarts it too, the receive limit bounds a silence and not the whole download.
    QObject::connect(&timer, &QTimer::timeout, reply, [reply, &expired] {
      expired = true;
      reply->abort();
    });
    auto armConnect = [&timer, &connecting, limits] {
      connecting = true;
      timer.start(limits.connect);
    };
    auto armSend = [&timer, &connecting, limits] {
      connecting = false;
      timer.start(limits.send);
    };
    auto armReceive = [&timer, &connecting, limits] {
      connecting = false;
      timer.start(limits.receive);
    };
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, &timer, armConnect);
    QObject::connect(reply, &QNetworkReply::redirected, &timer, armConnect);
    QObject::connect(reply, &QNetworkReply::encrypted, &timer, armSend);
    QObject::connect(reply, &QNetworkReply::requestSent, &timer, armReceive);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &timer, armReceive);
    QObject::connect(reply, &QNetworkReply::readyRead, &timer, armReceive);
    QObject::connect(reply, &QNetworkReply::finished, &timer, &QTimer::stop);
    // Started by hand as well, so that the time before the first signal counts, for example when
    // an open connection is reused.
    armConnect();

    bool writeFailed = false;
    if (sink) {
      QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, sink, &writeFailed] {
        const QByteArray piece = reply->readAll();
        if (!writeFailed && sink->write(piece) != piece.size()) {
          writeFailed = true;
          reply->abort();
        }
      });
    }
    if (progress) {
      QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                       [progress](qint64 received, qint64 total) { progress(received, total); });
    }

    co_await qCoro(reply).waitForFinished();
    // The handlers refer to locals of this turn of the loop, so they must be gone before those
    // are.
    reply->disconnect();

    // abort() also ends a reply with an error and perhaps without a status. Ruling out the timer
    // and the failed write keeps a slow source or a full disk from being taken for an unusable
    // proxy.
    if (viaProxy && manager == m_proxied.get() && !expired && !writeFailed && proxyUnusable(*reply)) {
      continue; // go direct
    }
    if (writeFailed) {
      throw FileSystemException(QStringLiteral("Writing"), sink->fileName(), sink->errorString());
    }
    if (expired) {
      const QString address = url.toString(QUrl::RemoveUserInfo);
      // The connecting flag still holds the phase in which the timer ran out, and the timer's
      // interval is the limit of that phase.
      throw TimeoutException(connecting ? QStringLiteral("Connecting to %1 took too long").arg(address)
                                        : QStringLiteral("No data from %1").arg(address),
                             timer.interval());
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError || !status.isValid() || status.toInt() < 200 ||
        status.toInt() > 299) {
      const QString reason = networkFailureText(*reply);
      throw ZarvException(QStringLiteral("Download failed (%1): %2")
                              .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), reason));
    }
    const QByteArray rest = reply->readAll();
    if (sink) {
      // Bytes that no readyRead handler took are written here. The flush matters because the
      // caller hashes the file by its path.
      if (sink->write(rest) != rest.size() || !sink->flush()) {
        throw FileSystemException(QStringLiteral("Writing"), sink->fileName(), sink->errorString());
      }
      co_return QByteArray();
    }
    co_return rest;
  }
  throw ZarvException(QStringLiteral("No connection for %1").arg(url.toString(QUrl::RemoveUserInfo)));
}

QCoro::Task<GeoDataUpdateStatus> GeoDataUpdateService::installUpdates(GeoDataUpdateCheck check) {
  co_await waitForInstall();
  const std::vector<GeoDataFileUpdate> updates = check.updates();
  if (updates.empty()) {
    co_return currentStatus();
  }
  auto mine = std::make_shared<Completion>();
  m_install = mine;
  co_await install(updates);
  // install() turns a failed download into a status instead of an exception, so finish() is
  // reached and waiters go on.
  mine->finish();
  // A waiter woken by finish() may already have stored its own Completion, which must stay.
  if (m_install == mine) {
    m_install.reset();
  }
  co_return currentStatus();
}

QCoro::Task<void> GeoDataUpdateService::install(std::vector<GeoDataFileUpdate> updates) {
  std::exception_ptr failure;
  try {
    ensurePrivateDirectory(m_dataDirectory);
    // The first file that fails ends the loop; files replaced before it stay replaced.
    for (const GeoDataFileUpdate &update : updates) {
      co_await downloadAndReplace(update);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  GeoDataUpdateStatus final;
  final.done = true;
  // The last progress stays visible beside the error; after success the file name is empty and the
  // counts are 0.
  if (failure) {
    final.fileName = m_status.fileName;
    final.received = m_status.received;
    final.total = m_status.total;
    final.error = describeException(failure);
  }
  publish(final);
}

QCoro::Task<void> GeoDataUpdateService::downloadAndReplace(GeoDataFileUpdate update) {
  // The source whose checksum answered comes first: if it was the second of three, the order is
  // second, first, third.
  QStringList sources{update.sourceUrl};
  for (const QString &source : m_sources.forFile(update.name)) {
    if (!sources.contains(source)) {
      sources << source;
    }
  }
  const QString target = QDir(m_dataDirectory).filePath(update.name);
  std::exception_ptr lastFailure;
  for (const QString &source : sources) {
    GeoDataUpdateStatus running;
    running.running = true;
    running.fileName = update.name;
    publish(running);
    try {
      // A reader sees the old file or the new one, never a partial one; a
      // failed attempt leaves the old file as it was.
      AtomicFile file(target);
      Progress progress = [this, name = update.name](std::int64_t received, std::int64_t total) {
        GeoDataUpdateStatus next;
        next.running = true;
        next.fileName = name;
        next.received = received;
        // An unknown length keeps the total last published, which the reset before each attempt
        // has put at 0.
        next.total = total < 1 ? m_status.total : total;
        publish(next);
      };
      QCoro::Task<QByteArray> transfer =
          fetch(QUrl(source), m_limits.download, &file.device(), progress);
      co_await std::move(transfer);
      file.device().flush();
      const std::int64_t size = file.device().size();
      if (size < kMinimumSize) {
        throw StateError(QStringLiteral("%1 is incomplete (%2 bytes)").arg(update.name).arg(size));
      }
      // Checked on the temporary file before commit(), so a mismatch leaves the old file in place
      // and moves on to the next source.
      if (sha256OfFile(file.temporaryPath()) != update.remoteSha256.toLower()) {
        throw StateError(QStringLiteral("%1 SHA-256 verification failed").arg(update.name));
      }
      file.commit();
      co_return;
    } catch (...) {
      lastFailure = std::current_exception();
    }
  }
  const QString reason = lastFailure ? describeException(lastFailure) : QStringLiteral("no source");
  throw StateError(QStringLiteral("All download sources failed for %1: %2").arg(update.name, reason));
}

} // namespace zarv
