// Hostile peers against the product's own clients: loopback servers play a
// broken or hostile core controller, subscription server and update server
// (answers without end, a byte now and then, a head and then silence, feeds
// without line ends or flooding samples), each against the client that
// meets it in the application, with the limits it ships with. For every
// case it prints how the call ended, how long it took, the process's peak
// resident memory during the case and the longest block of the event loop.
//
// The servers run on threads of their own, so the event loop measured is the
// client's alone. Run it through scripts/bench.sh or directly.

#include "base/async/async.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/services/nodes_service.h"
#include "features/updates/services/update_download_client.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/traffic_stream.h"
#include "support/hostile_http_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>

using namespace zarv;
using zarv::test::HostileHttpServer;
using zarv::test::HostilePlan;
using zarv::test::hostilePlan;

namespace {

// Peak resident set of the process since the last reset, in MiB.
double peakResidentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) {
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
  }
  return -1;
}

void resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) {
    clear.write("5");
  }
}

// The longest time the event loop did not come round to a 1 ms timer.
class LoopBlockMeter {
public:
  LoopBlockMeter() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.nsecsElapsed();
      m_longest = std::max(m_longest, now - m_last);
      m_last = now;
    });
  }
  void start() {
    m_clock.start();
    m_last = 0;
    m_longest = 0;
    m_timer.start(1);
  }
  double stopMs() {
    m_timer.stop();
    return m_longest / 1e6;
  }

private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
};

// The controller client of the last case. The application keeps its client
// for the whole run, so closing it is not part of a case: it is closed before
// the next case is measured, and how long that took is printed on its own.
std::unique_ptr<MihomoControllerApi> g_benchApi;

void closeBenchClient() {
  if (!g_benchApi) {
    return;
  }
  QElapsedTimer clock;
  clock.start();
  g_benchApi.reset();
  std::printf("%-11s   (closing that client afterwards took %lld ms)\n", "", static_cast<long long>(clock.elapsed()));
}

// Runs `call` (which ends with a text saying how) against a server playing
// `plan`, and prints one line of figures.
void runCase(const char *client, const char *name, const HostilePlan &plan,
             std::function<QCoro::Task<QString>(quint16 port)> call) {
  closeBenchClient();
  HostileHttpServer server([plan](const QByteArray &, const QByteArray &) { return plan; });
  resetPeakResident();
  LoopBlockMeter meter;
  QElapsedTimer elapsed;
  elapsed.start();
  meter.start();
  QString outcome;
  try {
    outcome = waitForTask(call(server.port()));
  } catch (const std::exception &error) {
    outcome = QStringLiteral("failed: ") + describeException(error);
  }
  const double blockMs = meter.stopMs();
  std::printf("%-11s %-44s %8.1f s  peak %7.1f MiB  longest block %7.1f ms  received %8.1f MiB  | %s\n", client, name,
              elapsed.elapsed() / 1000.0, peakResidentMiB(), blockMs, server.bytesSent() / (1024.0 * 1024.0),
              qPrintable(outcome.left(110)));
  std::fflush(stdout);
}

QCoro::Task<QString> controllerCall(quint16 port, std::function<QCoro::Task<void>(MihomoControllerApi &)> call) {
  g_benchApi = std::make_unique<MihomoControllerApi>(port, QStringLiteral("bench-secret"));
  co_await call(*g_benchApi);
  co_return QStringLiteral("succeeded");
}

// Reads the feed until it ends or fails, or `forMs` passes.
QCoro::Task<QString> trafficCall(quint16 port, int forMs) {
  g_benchApi = std::make_unique<MihomoControllerApi>(port, QStringLiteral("bench-secret"));
  std::unique_ptr<TrafficStream> stream = g_benchApi->streamTraffic();
  auto done = std::make_shared<QString>();
  auto samples = std::make_shared<qint64>(0);
  QObject::connect(stream.get(), &TrafficStream::sample, [samples](const TrafficStats &) { ++*samples; });
  QObject::connect(stream.get(), &TrafficStream::ended, [done] { *done = QStringLiteral("ended"); });
  QObject::connect(stream.get(), &TrafficStream::failed,
                   [done](const QString &message) { *done = QStringLiteral("failed: ") + message; });
  QElapsedTimer clock;
  clock.start();
  while (done->isEmpty() && clock.elapsed() < forMs) {
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(50));
  }
  stream->cancel();
  co_return (done->isEmpty() ? QStringLiteral("still open, cancelled") : *done) +
      QStringLiteral(" after %1 samples").arg(*samples);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  using Body = HostilePlan::Body;
  const QByteArray block(64 * 1024, 'x');
  std::printf("Hostile peers against the product's clients (shipped limits)\n");

  auto version = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getVersion(); };
  auto connections = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnections(); };
  auto proxies = [](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getProxies(); };
  auto controller = [](std::function<QCoro::Task<void>(MihomoControllerApi &)> call) {
    return [call](quint16 port) { return controllerCall(port, call); };
  };
  runCase("controller", "GET /version, endless chunked answer", hostilePlan(Body::endless, block), controller(version));
  runCase("controller", "GET /connections, endless chunked answer", hostilePlan(Body::endless, block),
          controller(connections));
  runCase("controller", "GET /connections, endless unframed answer", hostilePlan(Body::endless, block, false),
          controller(connections));
  runCase("controller", "GET /version, 300 MiB announced",
          hostilePlan(Body::partialThenSilence, "{\"version\":\"", true, 0, 300ll << 20), controller(version));
  runCase("controller", "GET /proxies, one byte every 3 s", hostilePlan(Body::trickle, " ", true, 3000),
          controller(proxies));
  runCase("controller", "GET /connections, 200, part, then silence",
          hostilePlan(Body::partialThenSilence, "{\"connections\":[", true, 0, 4000), controller(connections));

  runCase("traffic", "/traffic without line ends", hostilePlan(Body::endless, block),
          [](quint16 port) { return trafficCall(port, 60000); });
  QByteArray lines;
  for (int i = 0; i < 2000; ++i) {
    lines += "{\"up\":1024,\"down\":2048}\n";
  }
  runCase("traffic", "/traffic flood of valid lines, 10 s", hostilePlan(Body::endless, lines),
          [](quint16 port) { return trafficCall(port, 10000); });

  QTemporaryDir boxes;
  BoxStore store(boxes.path());
  NodesCache cache(store.openBox(QStringLiteral("nodes_cache")));
  NodesService::Options options;
  options.mixedPort = 0;
  NodesService service(cache, nullptr, options);
  auto subscription = [&service](quint16 port) -> QCoro::Task<QString> {
    const int added = co_await service.addSubscription(3600, QStringLiteral("bench"),
                                                       QStringLiteral("http://127.0.0.1:%1/sub").arg(port));
    co_return QStringLiteral("added %1 nodes").arg(added);
  };
  runCase("subscription", "one byte every 3 s", hostilePlan(Body::trickle, "v", true, 3000), subscription);
  runCase("subscription", "endless answer", hostilePlan(Body::endless, block), subscription);

  QTemporaryDir downloads;
  auto update = [&downloads](quint16 port) -> QCoro::Task<QString> {
    UpdateDownloadClient client(std::nullopt);
    const QString part = downloads.filePath(QStringLiteral("Zarv-Setup.appimage.part"));
    co_await client.download(QUrl(QStringLiteral("http://127.0.0.1:%1/p").arg(port)), part,
                             std::make_shared<DownloadCancelToken>(), {}, 0);
    co_return QStringLiteral("downloaded %1 MiB").arg(QFile(part).size() / (1024.0 * 1024.0));
  };
  runCase("update", "endless package, no size in the offer", hostilePlan(Body::endless, block, false), update);
  runCase("update", "a head, then silence", hostilePlan(Body::partialThenSilence, "PK", true, 0), update);
  closeBenchClient();
  return 0;
}
