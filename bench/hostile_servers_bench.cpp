// Hostile peers against the product's own clients: loopback servers play a
// broken or hostile core controller, subscription server and update server
// (answers without end, a byte now and then, a head and then silence, feeds
// without line ends or flooding samples), each against the client that
// meets it in the application, with the limits it ships with. For every
// case it prints how the call ended, how long it took, the process's peak
// resident memory during the case and the longest block of the event loop.
//
// The servers run on threads of their own, so the event loop measured is the
// client's alone. Run it through scripts/bench.sh or directly. Large valid
// answers (a 128,000-link subscription import, package hashes of 1 GiB and
// 200 MiB) run one per process, named on the command line; the aims are a
// longest block of 50 ms and, for the import, a peak below 300 MiB.

#include "base/async/async.h"
#include "base/memory/release_memory.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/nodes_service.h"
#include "features/updates/services/app_updater.h"
#include "features/updates/services/update_download_client.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/traffic_stream.h"
#include "support/hostile_http_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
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

// A size of /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
double statusMiB(const QByteArray &field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) {
    return -1;
  }
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      return line.mid(field.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
  }
  return -1;
}

// Peak resident set of the process since the last reset, in MiB.
double peakResidentMiB() { return statusMiB("VmHWM:"); }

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
  // (A call that blocks until it ends is one block up to here: no tick
  // came after it.)
  double stopMs() {
    m_timer.stop();
    m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
    return m_longest / 1e6;
  }

private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  qint64 m_longest = 0;
};

// How a call ended (its text, or "failed: " and why), how long it took and
// the longest block of the event loop meanwhile; the peak resident set is
// reset before it.
struct Measured {
  QString outcome;
  double seconds = 0;
  double blockMs = 0;
};

Measured measure(const std::function<QCoro::Task<QString>()> &call) {
  resetPeakResident();
  LoopBlockMeter meter;
  QElapsedTimer elapsed;
  elapsed.start();
  meter.start();
  Measured measured;
  try {
    measured.outcome = waitForTask(call());
  } catch (const std::exception &error) {
    measured.outcome = QStringLiteral("failed: ") + describeException(error);
  }
  measured.blockMs = meter.stopMs();
  measured.seconds = elapsed.elapsed() / 1000.0;
  return measured;
}

// A nodes service over a box of its own, its downloads direct.
NodesService::Options directOptions() {
  NodesService::Options options;
  options.mixedPort = 0;
  return options;
}

struct BenchNodes {
  QTemporaryDir boxes;
  BoxStore store{boxes.path()};
  NodesCache cache{store.openBox(QStringLiteral("nodes_cache"))};
  NodesService service{cache, nullptr, directOptions()};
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
  const Measured measured = measure([&call, &server] { return call(server.port()); });
  std::printf("%-11s %-44s %8.1f s  peak %7.1f MiB  longest block %7.1f ms  received %8.1f MiB  | %s\n", client, name,
              measured.seconds, peakResidentMiB(), measured.blockMs, server.bytesSent() / (1024.0 * 1024.0),
              qPrintable(measured.outcome.left(110)));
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

// ---- Large valid subscriptions and update packages, one case per process --
// The process's peak is what these cases are about, so each runs alone:
// `hostile_servers_bench <case>` (scripts/bench.sh runs every one of them).

// Runs `call` with the loop meter on and prints one line of figures, with
// the resident set the case left behind.
void runAloneCase(const char *client, const char *name, std::function<QCoro::Task<QString>()> call) {
  const Measured measured = measure(std::move(call));
  std::printf("%-11s %-44s %8.1f s  peak %7.1f MiB  longest block %7.1f ms  kept %7.1f MiB  | %s\n", client, name,
              measured.seconds, peakResidentMiB(), measured.blockMs, statusMiB("VmRSS:"),
              qPrintable(measured.outcome.left(110)));
  std::fflush(stdout);
}

// 128,000 distinct share links of about 122 bytes each: 15.6 MB, a plain
// link list under the subscription cap.
QByteArray largeSubscription() {
  constexpr int kLinks = 128000;
  QByteArray body;
  body.reserve(kLinks * 123);
  for (int n = 0; n < kLinks; ++n) {
    body += QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-%1@10.%2.%3.%4:443?security=tls&type=tcp&sni=node%5.example.com"
                           "#node-%5\n")
                .arg(n, 12, 10, QLatin1Char('0'))
                .arg(n / 65536 + 1)
                .arg(n / 256 % 256)
                .arg(n % 256)
                .arg(n, 6, 10, QLatin1Char('0'))
                .toUtf8();
  }
  return body;
}

// Adds a subscription served by `plan` through the real nodes service and
// box; `listAfter`: then reads the node list as the application does next.
int subscriptionCase(const QString &name, HostilePlan plan, bool listAfter) {
  HostileHttpServer server([plan](const QByteArray &, const QByteArray &) { return plan; });
  BenchNodes nodes;
  NodesService &service = nodes.service;
  runAloneCase("subscription", qPrintable(name), [&service, &server]() -> QCoro::Task<QString> {
    const int added = co_await service.addSubscription(3600, QStringLiteral("bench"),
                                                       QStringLiteral("http://127.0.0.1:%1/sub").arg(server.port()));
    co_return QStringLiteral("added %1 nodes").arg(added);
  });
  if (!listAfter) {
    return 0;
  }
  runAloneCase("subscription", "the node list read after it", [&service]() -> QCoro::Task<QString> {
    const QList<Node> nodes = co_await service.listNodes();
    co_return QStringLiteral("%1 nodes listed").arg(nodes.size());
  });
  // What the application does next: the published list's refresh, up to
  // its publication (the country lookups it schedules come after).
  NodesNotifier notifier(service, nodes.cache, nullptr, nullptr);
  runAloneCase("subscription", "the published list refreshed after it", [&notifier]() -> QCoro::Task<QString> {
    co_await notifier.refresh();
    co_return QStringLiteral("%1 nodes published").arg(notifier.nodes().size());
  });
  const int stored = nodes.cache.nodeCount();
  std::printf("%-11s   (%d nodes stored)\n", "", stored);
  return stored == 128000 ? 0 : 1;
}

int subscriptionImportCase() {
  const QByteArray body = largeSubscription();
  HostilePlan plan = hostilePlan(HostilePlan::Body::complete, body);
  plan.contentType = "text/plain";
  return subscriptionCase(QStringLiteral("128,000 links, %1 MB, import").arg(body.size() / 1e6, 0, 'f', 1), plan, true);
}

int endlessSubscriptionCase() {
  return subscriptionCase(QStringLiteral("endless answer, alone"),
                          hostilePlan(HostilePlan::Body::endless, QByteArray(64 * 1024, 'x')), false);
}

// Hashes a package of `mebibytes` as the update flow checks it (the offer's
// digest does not match, so the whole file is read and then refused).
int packageHashCase(qint64 mebibytes) {
  QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("zarv-bench-XXXXXX")));
  const QString path = folder.filePath(QStringLiteral("Zarv-Setup.appimage.part"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 i = 0; i < mebibytes; ++i) {
      block.fill(static_cast<char>('a' + i % 26));
      file.write(block);
    }
  }
  UpdateInfo info;
  info.sizeBytes = mebibytes << 20;
  info.sha256 = QString(64, QLatin1Char('0'));
  const QString name = QStringLiteral("package of %1 MiB, SHA-256 check").arg(mebibytes);
  runAloneCase("update", qPrintable(name), [path, info]() -> QCoro::Task<QString> {
    co_await AppUpdater::verifyPackage(path, info);
    co_return QStringLiteral("verified");
  });
  return 0;
}

// The cases that run alone, by the name given on the command line.
const QStringList &aloneCases() {
  static const QStringList names{QStringLiteral("subscription-import"), QStringLiteral("subscription-endless"),
                                 QStringLiteral("package-hash-1g"), QStringLiteral("package-hash-200m")};
  return names;
}

int runAloneCase(const QString &name) {
  if (name == QLatin1String("subscription-import")) {
    return subscriptionImportCase();
  }
  if (name == QLatin1String("subscription-endless")) {
    return endlessSubscriptionCase();
  }
  if (name == QLatin1String("package-hash-1g")) {
    return packageHashCase(1024);
  }
  if (name == QLatin1String("package-hash-200m")) {
    return packageHashCase(200);
  }
  std::fprintf(stderr, "unknown case %s; cases: %s\n", qPrintable(name), qPrintable(aloneCases().join(u' ')));
  return 2;
}
// ---- end of the cases that run alone ---------------------------------------

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1) {
    keepLargeBlocksOutOfTheHeap(); // as the application does at start

    return runAloneCase(QString::fromLocal8Bit(argv[1]));
  }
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

  BenchNodes nodes;
  NodesService &service = nodes.service;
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
