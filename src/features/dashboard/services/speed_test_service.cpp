/*
 * Measures latency, download and upload through the local HTTP proxy, trying the endpoints in
 * order until one completes all three steps. Each endpoint gets a fresh Attempt, whose client
 * carries the requests of its steps and whose flags tell a time limit from other failures. A
 * time-out or a failure of the service is noted and the next endpoint is tried, while a refused
 * local listener ends the run at once. The steps must run in this order, because the measured
 * download rate decides how much is uploaded.
 */
#include "features/dashboard/services/speed_test_service.h"

#include "base/i18n/network_failure_text.h"
#include "base/async/completion.h"
#include "base/storage/app_storage.h"
#include "features/dashboard/services/outside_request.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <cmath>
#include <memory>

namespace zarv {

namespace setting {
// Only the origin is a setting. The paths and size parameters are fixed in
// builtInSpeedTestEndpoints, so a replacement must answer the same ones.
const SettingKey<QString> speedTestCloudflareOrigin{"speed_test_cloudflare_origin",
                                                    QStringLiteral("https://speed.cloudflare.com")};
const SettingKey<QString> speedTestLibreSpeedOrigin{"speed_test_librespeed_origin",
                                                    QStringLiteral("https://lon.speedtest.clouvider.net")};
} // namespace setting

QString speedTestPhaseName(SpeedTestPhase phase) {
  switch (phase) {
  case SpeedTestPhase::latency:
    return QStringLiteral("latency");
  case SpeedTestPhase::download:
    return QStringLiteral("download");
  case SpeedTestPhase::upload:
    return QStringLiteral("upload");
  case SpeedTestPhase::done:
    break;
  }
  // Stands outside the switch so that every path returns a name.
  return QStringLiteral("done");
}

// The order of the returned list is the order in which run tries the services.
std::vector<SpeedTestEndpoint> builtInSpeedTestEndpoints(const QUrl &cloudflareOrigin, const QUrl &libreSpeedOrigin) {
  SpeedTestEndpoint cloudflare;
  cloudflare.name = QStringLiteral("Cloudflare");
  cloudflare.latencyUrl = outsideUrl(cloudflareOrigin, QStringLiteral("/__down"));
  QUrlQuery none;
  // Zero bytes asks for an empty body, so the latency step times a round trip rather than a
  // transfer.
  none.addQueryItem(QStringLiteral("bytes"), QStringLiteral("0"));
  cloudflare.latencyUrl.setQuery(none);
  cloudflare.downloadUrl = outsideUrl(cloudflareOrigin, QStringLiteral("/__down"));
  cloudflare.uploadUrl = outsideUrl(cloudflareOrigin, QStringLiteral("/__up"));
  cloudflare.sizeQueryKey = QStringLiteral("bytes");
  cloudflare.sizeUnitBytes = 1;

  SpeedTestEndpoint libreSpeed;
  libreSpeed.name = QStringLiteral("LibreSpeed (Clouvider)");
  libreSpeed.latencyUrl = outsideUrl(libreSpeedOrigin, QStringLiteral("/backend/empty.php"));
  libreSpeed.downloadUrl = outsideUrl(libreSpeedOrigin, QStringLiteral("/backend/garbage.php"));
  libreSpeed.uploadUrl = outsideUrl(libreSpeedOrigin, QStringLiteral("/backend/empty.php"));
  libreSpeed.sizeQueryKey = QStringLiteral("ckSize");
  // This service counts its size in chunks of 1048576 bytes, not in bytes; measureDownload
  // converts by this unit.
  libreSpeed.sizeUnitBytes = 1048576;
  return {cloudflare, libreSpeed};
}

std::vector<SpeedTestEndpoint> builtInSpeedTestEndpoints(const AppStorage &storage) {
  // The settings are read at this call, so a later change affects only lists built after it.
  return builtInSpeedTestEndpoints(QUrl(storage.read(setting::speedTestCloudflareOrigin)),
                                   QUrl(storage.read(setting::speedTestLibreSpeedOrigin)));
}

QString SpeedTestFailure::toString() const {
  // Reads like "Name/download: HTTP 503".
  return endpointName + QLatin1Char('/') + speedTestPhaseName(phase) + QStringLiteral(": ") + error;
}

namespace {

QString joinFailures(const QList<SpeedTestFailure> &failures) {
  QStringList texts;
  for (const SpeedTestFailure &failure : failures) {
    texts.append(failure.toString());
  }
  return texts.join(QStringLiteral("; "));
}

// A transport or protocol failure of one service: the next one is tried.
class SpeedTestIoError : public ZarvException {
public:
  using ZarvException::ZarvException;
};

// The local listener refused: no service can be reached.
struct ProxyRefused {};

// One attempt's client. Closing it aborts every request still running, so
// that nothing of an ended attempt goes on.
struct Attempt {
  std::unique_ptr<QNetworkAccessManager> client;
  bool active = true;
  // Set by a step's time limit; the aborted request then reads as a time-out.
  bool timedOut = false;
  qint64 timedOutAfterMs = 0;

  void close() {
    // Cleared before anything is aborted, so a rate callback that still fires reports nothing.
    active = false;
    if (!client) {
      return;
    }
    for (QNetworkReply *reply : client->findChildren<QNetworkReply *>()) {
      reply->abort();
    }
    client.reset();
  }
  void abortRunning(qint64 limitMs) {
    // Set before the aborts, because abort signals the end of a reply at once and the step it
    // wakes must already find the time-out here. The client stays; close releases it later.
    timedOut = true;
    timedOutAfterMs = limitMs;
    if (client) {
      for (QNetworkReply *reply : client->findChildren<QNetworkReply *>()) {
        reply->abort();
      }
    }
  }
};

// A step's whole time limit: when it passes, the attempt's requests are
// aborted and the step fails as a time-out.
class StepLimit {
public:
  // The limit runs from construction to the end of the enclosing scope, where the timer is
  // destroyed and can no longer fire. The attempt is held by reference and must outlive this
  // object.
  StepLimit(Attempt &attempt, std::chrono::milliseconds limit) : m_timer(std::make_unique<QTimer>()) {
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [&attempt, limit] { attempt.abortRunning(limit.count()); });
    m_timer->start(limit);
  }

private:
  std::unique_ptr<QTimer> m_timer;
};

enum class Awaited { head, finished, data };

// Waits until the reply has its head, has finished, or has new data; false
// when `limit` passed first.
QCoro::Task<bool> waitFor(QNetworkReply *reply, Awaited what, std::chrono::milliseconds limit) {
  const auto ready = [reply, what] {
    // A finished reply satisfies every kind of wait, even one that failed, so true does not mean
    // success and callers must still check the error.
    if (reply->isFinished()) {
      return true;
    }
    switch (what) {
    case Awaited::head:
      return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    case Awaited::data:
      return reply->bytesAvailable() > 0;
    case Awaited::finished:
      break;
    }
    return false;
  };
  if (ready()) {
    co_return true;
  }
  auto gate = std::make_shared<Completion>();
  Completion *g = gate.get();
  // The gate is the context object of these connections, so they end with it and a later signal
  // cannot reach it.
  QObject::connect(reply, &QNetworkReply::finished, g, [g] { g->finish(); });
  if (what == Awaited::head) {
    QObject::connect(reply, &QNetworkReply::metaDataChanged, g, [g] { g->finish(); });
  }
  if (what == Awaited::data || what == Awaited::head) {
    QObject::connect(reply, &QNetworkReply::readyRead, g, [g] { g->finish(); });
  }
  QObject::connect(reply, &QObject::destroyed, g, [g] { g->finish(); });
  auto timedOut = std::make_shared<bool>(false);
  // A limit of zero or less fails at once, though a reply that was already ready has returned true
  // above.
  if (limit.count() > 0) {
    QTimer::singleShot(limit, g, [g, timedOut] {
      *timedOut = true;
      g->finish();
    });
  } else {
    *timedOut = true;
    g->finish();
  }
  co_await gate->wait();
  co_return !*timedOut;
}

// Turns the state of a finished or failed reply into the step's failure.
[[noreturn]] void throwFailure(const Attempt &attempt, QNetworkReply *reply) {
  // Checked first: a request aborted by the step limit carries a cancellation error, which would
  // otherwise be reported as a transport failure.
  if (attempt.timedOut) {
    throw TimeoutException(QString(), attempt.timedOutAfterMs);
  }
  // Every connection of the client goes to the local listener on
  // 127.0.0.1, so a refused connection is always the listener's.
  if (reply->error() == QNetworkReply::ProxyConnectionRefusedError ||
      reply->error() == QNetworkReply::ConnectionRefusedError) {
    throw ProxyRefused{};
  }
  throw SpeedTestIoError(networkFailureText(*reply));
}

// `_ensureOk`: a status outside 200..299 is an HTTP error.
void ensureOk(const Attempt &attempt, QNetworkReply *reply) {
  // Without a status no head ever arrived, so the cause is in the transport. Redirects are not
  // followed, so a 302 ends here as "HTTP 302".
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    throwFailure(attempt, reply);
  }
  const int code = status.toInt();
  if (code < 200 || code > 299) {
    throw SpeedTestIoError(QStringLiteral("HTTP %1").arg(code));
  }
}

// `_uri`: the row's URL, the step's extra values and a fresh "zarv_test".
QUrl withQuery(const QUrl &base, const QList<QPair<QString, QString>> &extra) {
  QUrl url = base;
  // Starts from the base URL's own query, so a fixed value such as bytes=0 survives. Removing a
  // key before adding it keeps it from appearing twice.
  QUrlQuery query(url);
  for (const auto &[key, value] : extra) {
    query.removeAllQueryItems(key);
    query.addQueryItem(key, value);
  }
  query.removeAllQueryItems(QStringLiteral("zarv_test"));
  // The changing value gives requests made at different milliseconds different URLs, so a cache on
  // the way does not take them for the same resource.
  query.addQueryItem(QStringLiteral("zarv_test"), QString::number(QDateTime::currentMSecsSinceEpoch() * 1000));
  url.setQuery(query);
  return url;
}

QNetworkRequest makeRequest(const QUrl &url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Zarv-SpeedTest/1.0"));
  request.setRawHeader("cache-control", "no-store");
  // Asks for an uncompressed body, so that the bytes counted are the bytes transferred.
  request.setRawHeader("accept-encoding", "identity");
  return request;
}

// Stops a body still in transfer when a step leaves early, by return or by exception. Deletion is
// deferred because the handle may go while one of the reply's own signals is being delivered.
struct ReplyDeleter {
  void operator()(QNetworkReply *reply) const {
    if (reply) {
      reply->abort();
      reply->deleteLater();
    }
  }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

double megabits(qint64 bytes, qint64 micros) {
  // Bits per microsecond equal megabits per second: 1,250,000 bytes in 1,000,000 µs give 10. No
  // elapsed time yields 0 instead of a division by zero.
  return micros > 0 ? static_cast<double>(bytes) * 8.0 / static_cast<double>(micros) : 0.0;
}

qint64 microsOf(const QElapsedTimer &timer) { return timer.nsecsElapsed() / 1000; }

// `_get`: opened, sent, head received and checked.
QCoro::Task<ReplyHandle> get(Attempt &attempt, QUrl url, SpeedTestService::Limits limits) {
  if (!attempt.client) {
    throw SpeedTestIoError(QStringLiteral("Client closed"));
  }
  ReplyHandle reply(attempt.client->get(makeRequest(url)));
  if (!co_await waitFor(reply.get(), Awaited::head, limits.step)) {
    throw TimeoutException(QString(), limits.step.count());
  }
  // An HTTP error status also sets the reply's error. Only an error without a status is handled
  // here, so that a 404 reaches ensureOk and is named by its code.
  if (reply->error() != QNetworkReply::NoError && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    throwFailure(attempt, reply.get());
  }
  ensureOk(attempt, reply.get());
  co_return reply;
}

// Returns no time itself: run's stopwatch around this call gives the latency, which thus includes
// setting up the connection and receiving the body.
QCoro::Task<void> measureLatency(Attempt &attempt, const SpeedTestEndpoint &endpoint,
                                 SpeedTestService::Limits limits) {
  const QUrl url = withQuery(endpoint.latencyUrl, {});
  ReplyHandle reply = co_await get(attempt, url, limits);
  // This wait has its own limit, but the StepLimit in run bounds it together with the wait for the
  // head.
  if (!co_await waitFor(reply.get(), Awaited::finished, limits.step)) {
    throw TimeoutException(QString(), limits.step.count());
  }
  if (reply->error() != QNetworkReply::NoError) {
    throwFailure(attempt, reply.get());
  }
  reply->readAll();
}

QCoro::Task<double> measureDownload(Attempt &attempt, const SpeedTestEndpoint &endpoint,
                                    SpeedTestService::Limits limits, std::function<void(double)> onRate) {
  const qint64 unit = std::max<qint64>(endpoint.sizeUnitBytes, 1);
  // Rounds up so that at least the wanted amount is requested: with a unit of 1048576, a size of
  // 10,000,000 bytes becomes 10 units, or 10,485,760 bytes.
  const qint64 units = (SpeedTestService::kDownloadBytes + unit - 1) / unit;
  QElapsedTimer sinceRequest;
  // Started before the request, so the rate includes connecting and waiting for the head. The
  // second timer below only bounds how long the body is read.
  sinceRequest.start();
  const QList<QPair<QString, QString>> size{{endpoint.sizeQueryKey, QString::number(units)}};
  const QUrl url = withQuery(endpoint.downloadUrl, size);
  ReplyHandle reply = co_await get(attempt, url, limits);
  const QString mediaType = reply->header(QNetworkRequest::ContentTypeHeader)
                                .toString()
                                .section(QLatin1Char(';'), 0, 0)
                                .trimmed()
                                .toLower();
  // A page or an error document sent with a good status would otherwise be measured as test data.
  // Parameters such as a charset were cut off above.
  if (mediaType == QStringLiteral("text/html") || mediaType == QStringLiteral("application/json")) {
    throw SpeedTestIoError(QStringLiteral("Unexpected speed test response"));
  }
  QElapsedTimer sinceHead;
  sinceHead.start();
  qint64 total = 0;
  qint64 lastReportMs = 0;
  const qint64 readMs = limits.downloadRead.count();
  while (true) {
    const QByteArray piece = reply->readAll();
    if (!piece.isEmpty()) {
      total += piece.size();
      // At most one report per interval, each with the average since the request began rather than
      // the speed of the latest piece.
      if (sinceRequest.elapsed() - lastReportMs >= limits.rateReportEvery.count()) {
        lastReportMs = sinceRequest.elapsed();
        onRate(megabits(total, microsOf(sinceRequest)));
      }
      // Reads until nothing is buffered before looking at the finished state, so the last bytes of
      // a completed reply are counted.
      continue;
    }
    if (reply->isFinished()) {
      if (reply->error() != QNetworkReply::NoError) {
        throwFailure(attempt, reply.get());
      }
      break;
    }
    const qint64 left = readMs - sinceHead.elapsed();
    // Running out of reading time is a normal end on a slow line: the rate comes from what has
    // arrived so far.
    if (left <= 0) {
      break;
    }
    // The result is not needed: after a time-out the loop collects what is buffered and then finds
    // no time left.
    co_await waitFor(reply.get(), Awaited::data, std::chrono::milliseconds(left));
    if (attempt.timedOut) {
      throw TimeoutException(QString(), attempt.timedOutAfterMs);
    }
  }
  // Taken before the reply is dropped, so that aborting the rest of the body adds no time.
  const double rate = megabits(total, microsOf(sinceRequest));
  reply.reset(); // stops the body
  if (total == 0) {
    throw SpeedTestIoError(QStringLiteral("Empty speed test response"));
  }
  co_return rate;
}

QCoro::Task<double> measureUpload(Attempt &attempt, const SpeedTestEndpoint &endpoint,
                                  SpeedTestService::Limits limits, qint64 size) {
  QByteArray payload(static_cast<qsizetype>(size), Qt::Uninitialized);
  // The payload is built before the stopwatch starts, so filling it does not lower the measured
  // rate.
  for (qint64 i = 0; i < size; ++i) {
    payload[static_cast<qsizetype>(i)] = static_cast<char>(i % 251);
  }
  if (!attempt.client) {
    throw SpeedTestIoError(QStringLiteral("Client closed"));
  }
  QElapsedTimer watch;
  watch.start();
  QNetworkRequest request = makeRequest(withQuery(endpoint.uploadUrl, {}));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
  request.setHeader(QNetworkRequest::ContentLengthHeader, size);
  ReplyHandle reply(attempt.client->post(request, payload));
  // A server normally answers after taking in the body, so this wait usually spans the upload
  // itself.
  if (!co_await waitFor(reply.get(), Awaited::head, limits.step)) {
    throw TimeoutException(QString(), limits.step.count());
  }
  if (reply->error() != QNetworkReply::NoError && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    throwFailure(attempt, reply.get());
  }
  ensureOk(attempt, reply.get());
  if (!co_await waitFor(reply.get(), Awaited::finished, limits.step)) {
    throw TimeoutException(QString(), limits.step.count());
  }
  if (reply->error() != QNetworkReply::NoError) {
    throwFailure(attempt, reply.get());
  }
  reply->readAll();
  // Uses the full payload size, which holds because the reply has finished without an error by
  // now. The time includes connecting and the server's answer.
  co_return megabits(size, microsOf(watch));
}

} // namespace

SpeedTestFailedException::SpeedTestFailedException(QList<SpeedTestFailure> failures)
    : ZarvException(joinFailures(failures)), m_failures(std::move(failures)) {}

QString SpeedTestFailedException::toString() const { return joinFailures(m_failures); }

SpeedTestProxyUnavailableException::SpeedTestProxyUnavailableException()
    : ZarvException(QStringLiteral("Speed test proxy unavailable")) {}

SpeedTestService::SpeedTestService(int port, std::vector<SpeedTestEndpoint> endpoints, Limits limits)
    : m_port(port), m_endpoints(std::move(endpoints)), m_limits(limits) {}

SpeedTestService::SpeedTestService(int port, std::vector<SpeedTestEndpoint> endpoints)
    : SpeedTestService(port, std::move(endpoints), Limits{}) {}

qint64 SpeedTestService::uploadSizeFor(double downloadMbps) {
  // The bytes that two seconds at the download rate would carry: 40 Mbit/s gives 10,000,000,
  // before the limits below apply.
  const double bytes = std::round(downloadMbps * 1'000'000.0 / 8.0 * 2.0);
  // Written as a negation so that a NaN rate also falls back to the minimum.
  if (!(bytes >= static_cast<double>(kMinUploadBytes))) {
    return kMinUploadBytes;
  }
  return bytes > static_cast<double>(kMaxUploadBytes) ? kMaxUploadBytes : static_cast<qint64>(bytes);
}

QCoro::Task<SpeedTestResult> SpeedTestService::run(std::function<void(SpeedTestProgress)> onProgress) {
  // Copied before the first suspension, so the rest of the run does not read the service's
  // members.
  const std::vector<SpeedTestEndpoint> endpoints = m_endpoints;
  const int port = m_port;
  const Limits limits = m_limits;
  const auto report = [&onProgress](SpeedTestPhase phase, double down, double up) {
    if (onProgress) {
      onProgress(SpeedTestProgress{phase, down, up});
    }
  };
  QList<SpeedTestFailure> failures;
  for (const SpeedTestEndpoint &endpoint : endpoints) {
    // Shared because the rate callback keeps a reference to it as well.
    auto attempt = std::make_shared<Attempt>();
    attempt->client = std::make_unique<QNetworkAccessManager>();
    attempt->client->setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), static_cast<quint16>(port)));
    // Limits silence on a connection, whereas StepLimit bounds a whole step even while data still
    // flows.
    attempt->client->setTransferTimeout(static_cast<int>(limits.step.count()));
    // Kept up to date before each step, so that a failure is recorded under the step it happened
    // in.
    SpeedTestPhase phase = SpeedTestPhase::latency;
    std::optional<QString> failure;
    bool refused = false;
    try {
      report(SpeedTestPhase::latency, 0, 0);
      QElapsedTimer watch;
      watch.start();
      {
        StepLimit limit(*attempt, limits.step);
        co_await measureLatency(*attempt, endpoint, limits);
      }
      const int latencyMs = static_cast<int>(watch.elapsed());

      phase = SpeedTestPhase::download;
      report(SpeedTestPhase::download, 0, 0);
      double download = 0;
      {
        StepLimit limit(*attempt, limits.step);
        std::function<void(double)> onRate = [attempt, report](double rate) {
          if (attempt->active) {
            report(SpeedTestPhase::download, rate, 0);
          }
        };
        download = co_await measureDownload(*attempt, endpoint, limits, std::move(onRate));
      }

      phase = SpeedTestPhase::upload;
      report(SpeedTestPhase::upload, download, 0);
      double upload = 0;
      {
        StepLimit limit(*attempt, limits.step);
        upload = co_await measureUpload(*attempt, endpoint, limits, uploadSizeFor(download));
      }

      const SpeedTestResult result{download, upload, latencyMs};
      report(SpeedTestPhase::done, download, upload);
      attempt->close();
      co_return result;
    } catch (const ProxyRefused &) {
      // Only noted here; the exception is thrown after the client has been closed below. Other
      // endpoints would go through the same listener, so none is tried.
      refused = true;
    } catch (const TimeoutException &error) {
      failure = error.toString();
    } catch (const SpeedTestIoError &error) {
      failure = error.toString();
    } catch (...) {
      // Anything else, such as an exception from the progress callback, ends the run without
      // trying another endpoint.
      attempt->close();
      throw;
    }
    attempt->close();
    if (refused) {
      throw SpeedTestProxyUnavailableException();
    }
    // The failure text is set here: a success has returned, a refusal has thrown, and both
    // remaining handlers fill it.
    failures.append(SpeedTestFailure{endpoint.name, phase, *failure});
  }
  // Also reached with an empty endpoint list; the exception then carries no failures and an empty
  // text.
  throw SpeedTestFailedException(failures);
}

} // namespace zarv
