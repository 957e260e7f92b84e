#pragma once

// The HTTP client of one package download: either direct, or through the
// proxy core's local mixed port with no direct fallback. It writes the body
// to a file as it arrives, reports every chunk and stops a body that grows
// beyond the size the offer announced.

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

// The cancellation handle of one download; cancelling aborts the transfer.
class DownloadCancelToken : public QObject {
  Q_OBJECT
public:
  void cancel();
  bool isCancelled() const { return m_cancelled; }
  // Thrown by a download whose handle was cancelled.
  [[noreturn]] void throwCancelled() const;

Q_SIGNALS:
  void cancelled();

private:
  bool m_cancelled = false;
};

// Time and size limits of one package download. Without them a server that
// goes silent, trickles a byte now and then, or never ends a body whose
// size the offer did not give would hold the update task (and the disk) for
// ever.
struct UpdateDownloadLimits {
  std::chrono::milliseconds connect{30000};
  // From the request until the head, and between two pieces of the body.
  std::chrono::milliseconds silence{60000};
  // The whole download; a 200 MB package over a slow line fits well within.
  std::chrono::milliseconds total{std::chrono::hours(1)};
  // The cap when the offer announces no size.
  std::int64_t maxBytesWithoutSize = std::int64_t(1) << 30;
};

class UpdateDownloadClient {
public:
  using Progress = std::function<void(std::int64_t received, std::int64_t total)>;

  // `proxyPort` none: the platform's default behaviour. A port outside
  // 1..65535 throws ArgumentError naming "proxyPort". `extraCertificates`
  // are trusted in addition to the system's authorities.
  explicit UpdateDownloadClient(std::optional<int> proxyPort, QList<QSslCertificate> extraCertificates = {},
                                UpdateDownloadLimits limits = UpdateDownloadLimits());
  ~UpdateDownloadClient();
  UpdateDownloadClient(const UpdateDownloadClient &) = delete;
  UpdateDownloadClient &operator=(const UpdateDownloadClient &) = delete;

  std::optional<int> proxyPort() const { return m_proxyPort; }

  // GET `url` into `path` with "Cache-Control: no-cache". `limit` above 0
  // stops the transfer as soon as the announced or received length exceeds
  // it (StateError); without it the cap of the limits applies. A transfer
  // past the silence or overall limit fails (StateError). Transport
  // failures throw StateError with the reason; a cancelled handle ends the
  // transfer without error (the caller checks the handle).
  QCoro::Task<void> download(QUrl url, QString path, std::shared_ptr<DownloadCancelToken> token, Progress progress,
                             std::int64_t limit);
  void close();

private:
  std::optional<int> m_proxyPort;
  QList<QSslCertificate> m_extraCertificates;
  UpdateDownloadLimits m_limits;
  std::unique_ptr<QNetworkAccessManager> m_network;
};

// The download client of the update download: direct when `proxyPort` is
// none, else through 127.0.0.1 on that port.
std::unique_ptr<UpdateDownloadClient> createUpdateDownloadClient(std::optional<int> proxyPort);

} // namespace zarv
