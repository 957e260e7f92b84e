#pragma once

// The outlet speed test: latency, download and upload measured through the
// core's local speed-test listener (whose traffic takes the group "Proxy"),
// so the figures are those of the node or group in use. Two public services
// are tried in order; the first that completes all three steps gives the
// result. Rates are megabits per second (bits per elapsed microsecond).

#include "base/exceptions.h"
#include "base/storage/setting_key.h"

#include <QCoroFwd>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <vector>

namespace zarv {

class AppStorage;

namespace setting {
// Origins of the two services (a path prefix is allowed).
extern const SettingKey<QString> speedTestCloudflareOrigin;  // /__down, /__up
extern const SettingKey<QString> speedTestLibreSpeedOrigin; // /backend/empty.php, /backend/garbage.php
} // namespace setting

enum class SpeedTestPhase { latency, download, upload, done };
// "latency", "download", "upload", "done".
QString speedTestPhaseName(SpeedTestPhase phase);

struct SpeedTestProgress {
  SpeedTestPhase phase = SpeedTestPhase::latency;
  double downloadMbps = 0;
  double uploadMbps = 0;
  bool operator==(const SpeedTestProgress &other) const = default;
};

struct SpeedTestResult {
  double downloadMbps = 0;
  double uploadMbps = 0;
  int latencyMs = 0;
  bool operator==(const SpeedTestResult &other) const = default;
};

struct SpeedTestEndpoint {
  QString name;
  QUrl latencyUrl;
  QUrl downloadUrl;
  QUrl uploadUrl;
  QString sizeQueryKey;
  qint64 sizeUnitBytes = 1;
};

// The built-in table, in the order tried: the CDN operator's speed service,
// then a LibreSpeed backend.
std::vector<SpeedTestEndpoint> builtInSpeedTestEndpoints(const QUrl &cloudflareOrigin, const QUrl &libreSpeedOrigin);
std::vector<SpeedTestEndpoint> builtInSpeedTestEndpoints(const AppStorage &storage);

struct SpeedTestFailure {
  QString endpointName;
  SpeedTestPhase phase = SpeedTestPhase::latency;
  QString error; // the error's text form
  // "<endpoint>/<phase>: <error>"
  QString toString() const;
};

class SpeedTestFailedException : public ZarvException {
public:
  explicit SpeedTestFailedException(QList<SpeedTestFailure> failures);
  const QList<SpeedTestFailure> &failures() const { return m_failures; }
  // The failures' texts joined by "; ".
  QString toString() const override;

private:
  QList<SpeedTestFailure> m_failures;
};

// The local speed-test listener refused the connection, or there is none.
class SpeedTestProxyUnavailableException : public ZarvException {
public:
  SpeedTestProxyUnavailableException();
};

class SpeedTestService {
public:
  struct Limits {
    std::chrono::milliseconds step{30000};     // each request wait and each whole step
    std::chrono::milliseconds downloadRead{8000}; // reading after the download's head
    std::chrono::milliseconds rateReportEvery{200};
  };
  static constexpr qint64 kDownloadBytes = 6'000'000;
  static constexpr qint64 kMinUploadBytes = 4096;
  static constexpr qint64 kMaxUploadBytes = 1'500'000;

  SpeedTestService(int port, std::vector<SpeedTestEndpoint> endpoints, Limits limits);
  SpeedTestService(int port, std::vector<SpeedTestEndpoint> endpoints);

  int port() const { return m_port; }
  const std::vector<SpeedTestEndpoint> &endpoints() const { return m_endpoints; }

  // Throws SpeedTestProxyUnavailableException when the listener refuses,
  // SpeedTestFailedException when every endpoint failed.
  QCoro::Task<SpeedTestResult> run(std::function<void(SpeedTestProgress)> onProgress);

  // What the download rate moves in two seconds, within 4096..1500000 bytes.
  static qint64 uploadSizeFor(double downloadMbps);

private:
  int m_port;
  std::vector<SpeedTestEndpoint> m_endpoints;
  Limits m_limits;
};

} // namespace zarv
