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
#include "loop_block_meter.h"
#include "base/async/clock.h"
#include "base/async/worker_task.h"
#include "base/memory/release_memory.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/nodes_state.h"
#include "features/process_rules/services/process_scanner.h"
#include "features/traffic/providers/connections_poller.h"
#include "features/traffic/services/connections_service.h"
#include "features/traffic/services/traffic_recorder.h"
#include "features/updates/services/app_updater.h"
#include "features/updates/services/update_download_client.h"
#include "mihomo/mihomo_controller_api.h"
#include "mihomo/traffic_stats_notifier.h"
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
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zarv;
using zarv::test::HostileHttpServer;
using zarv::test::HostilePlan;
using zarv::test::hostilePlan;

using zarv::bench::LoopBlockMeter;
using zarv::bench::statusMiB;

namespace {

// Peak resident set of the process since the last reset, in MiB.
double peakResidentMiB() { return statusMiB("VmHWM:"); }

void resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) {
    clear.write("5");
  }
}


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

// Refreshes the published list and waits until the country lookups the
// refresh scheduled have settled.
QCoro::Task<QString> refreshUntilCountriesSettle(NodesNotifier &notifier) {
  co_await notifier.refresh();
  while (notifier.enriching()) {
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(5));
  }
  int withCountry = 0;
  for (const Node &node : notifier.nodes()) {
    withCountry += node.country.isEmpty() ? 0 : 1;
  }
  co_return QStringLiteral("%1 nodes published, %2 with a country").arg(notifier.nodes().size()).arg(withCountry);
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
  // its publication, then the countries it looks up, with the resolver the
  // application uses, its services a local stand-in that answers at once.
  HostileHttpServer countries([](const QByteArray &, const QByteArray &) {
    HostilePlan answer = hostilePlan(HostilePlan::Body::complete, QByteArray(R"({"country":"DE"})"));
    answer.contentType = "application/json";
    return answer;
  });
  const QUrl standin(QStringLiteral("http://127.0.0.1:%1").arg(countries.port()));
  NodeCountryResolver resolver({standin, standin, std::chrono::milliseconds(4000)});
  NodesService resolving(nodes.cache, &resolver, directOptions());
  {
    NodesNotifier notifier(resolving, nodes.cache, nullptr, nullptr);
    runAloneCase("subscription", "the published list refreshed after it", [&notifier]() -> QCoro::Task<QString> {
      co_await notifier.refresh();
      co_return QStringLiteral("%1 nodes published").arg(notifier.nodes().size());
    });
  }
  // The same refresh of a notifier of its own (the application holds one
  // list), until the country lookups it schedules have settled.
  NodesNotifier notifier(resolving, nodes.cache, nullptr, nullptr);
  runAloneCase("subscription", "the same, its country lookups settled",
               [&notifier]() { return refreshUntilCountriesSettle(notifier); });
  // The same list stored without countries, which the names tell (as an
  // older version may have left it): every node is found at once, applied,
  // published and written.
  {
    QList<Node> renamed;
    renamed.reserve(notifier.nodes().size());
    for (Node node : notifier.nodes()) {
      node.name = QStringLiteral("Tokyo ") + node.name;
      node.country.clear();
      renamed.append(std::move(node));
    }
    const NodesChange store = [renamed](NodesState &state) -> unsigned {
      state.nodes = renamed;
      return kNodesPart;
    };
    waitForTask(resolving.change(store));
  }
  releaseFreedMemory();
  runAloneCase("subscription", "the same, 128,000 countries named, settled",
               [&notifier]() { return refreshUntilCountriesSettle(notifier); });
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

// ---------------------------------------------------------------------------
// Controller answers: lists that never end, valid lists far larger than any
// real core sends, lists nested 200,000 levels deep, and the application's own
// readers of the connection list (the Connections page's poll, the home page's
// traffic history and the traffic recorder, wired as the application wires
// them) against an endless list and against a core with 5,000 live
// connections. Each case runs in a process of its own:
// hostile_servers_bench --controller-case <name>; --controller-cases lists them.
namespace controller_answers {

// One connection as a real core lists it (all of its metadata), about 800
// bytes; `n` makes every one different.
QByteArray connectionEntry(int n) {
  const QByteArray i = QByteArray::number(n);
  return "{\"id\":\"2c5a7c02-6f0b-4b3e-9f3c-" + QByteArray::number(100000000000LL + n) +
         "\",\"metadata\":{\"network\":\"tcp\",\"type\":\"Tun\",\"sourceIP\":\"198.18.0.1\",\"destinationIP\":"
         "\"142.250.72." + QByteArray::number(n % 250) +
         "\",\"sourceGeoIP\":null,\"destinationGeoIP\":[\"US\"],\"sourceIPASN\":\"\",\"destinationIPASN\":"
         "\"AS15169 Google LLC\",\"sourcePort\":\"" + QByteArray::number(20000 + n % 40000) +
         "\",\"destinationPort\":\"443\",\"inboundIP\":\"\",\"inboundPort\":\"\",\"inboundName\":\"DEFAULT-TUN\","
         "\"inboundUser\":\"\",\"host\":\"host-" + i +
         ".example.com\",\"dnsMode\":\"fake-ip\",\"uid\":1000,\"process\":\"proc-" + QByteArray::number(n % 40) +
         "\",\"processPath\":\"/usr/lib/proc-" + QByteArray::number(n % 40) +
         "/proc\",\"specialProxy\":\"\",\"specialRules\":\"\",\"remoteDestination\":\"142.250.72.14\",\"dscp\":0,"
         "\"sniffHost\":\"\"},\"upload\":" + QByteArray::number(1000LL * n) + ",\"download\":" +
         QByteArray::number(9000LL * n) +
         ",\"start\":\"2026-03-01T10:00:00.123456789+08:00\",\"chains\":[\"Tokyo 03\",\"Proxy\"],\"rule\":"
         "\"DomainSuffix\",\"rulePayload\":\"example.com\"}";
}

// GET /connections with `count` connections, or with as many as make `bytes`.
QByteArray connectionsAnswer(int count, qint64 bytes = 0) {
  QByteArray answer = "{\"downloadTotal\":1099511627776,\"uploadTotal\":68719476736,\"connections\":[";
  for (int n = 0; n < count || answer.size() < bytes; ++n) {
    if (n > 0) {
      answer += ',';
    }
    answer += connectionEntry(n);
  }
  return answer + "]}";
}

// GET /proxies of about `bytes`: nodes with a short delay history each.
QByteArray proxiesAnswer(qint64 bytes) {
  QByteArray answer = "{\"proxies\":{";
  for (int n = 0; answer.size() < bytes; ++n) {
    if (n > 0) {
      answer += ',';
    }
    const QByteArray name = "node-" + QByteArray::number(n);
    answer += "\"" + name + "\":{\"alive\":true,\"dialer-proxy\":\"\",\"extra\":{},\"history\":[{\"time\":"
              "\"2026-03-01T10:00:00.123+08:00\",\"delay\":" + QByteArray::number(n % 900) +
              "}],\"id\":\"\",\"interface\":\"\",\"mptcp\":false,\"name\":\"" + name +
              "\",\"routing-mark\":0,\"smux\":false,\"tfo\":false,\"type\":\"Shadowsocks\",\"udp\":true,"
              "\"uot\":false,\"xudp\":false}";
  }
  return answer + "}}";
}

QByteArray nested(const QByteArray &member, int depth) {
  return "{\"" + member + "\":" + QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A desktop without running processes to look up.
class NoProcesses final : public ProcessScanner {
public:
  QCoro::Task<QList<InstalledApp>> scanInstalled() override { co_return QList<InstalledApp>{}; }
  QCoro::Task<QList<RunningProcess>> scanRunning() override { co_return QList<RunningProcess>{}; }
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList) override { co_return ExecutableIcons{}; }
};

// The readers of the connection list as the application runs them while the
// Connections page is open: its poll every second, the traffic history on
// every sample of the traffic feed (one a second), the recorder every 2 s.
struct Readers {
  explicit Readers(quint16 port)
      : api(port, QStringLiteral("bench-secret")), boxes(), store(boxes.path()),
        storage(store.openBox(QStringLiteral("app"))), usage(storage, Clock::system()),
        service(api, scanner, Clock::system()),
        poller([this] { return service.fetchSnapshot(); }, paused, Clock::system(), [] { return true; }),
        history(traffic, api, Clock::system()), recorder(api, usage, identities, nodeNames, revision, Clock::system()) {
    QObject::connect(&feed, &QTimer::timeout, [this] { traffic.setValue(TrafficStats{1024, 4096}); });
    feed.start(1000);
    poller.start();
  }
  MihomoControllerApi api;
  QTemporaryDir boxes;
  BoxStore store;
  AppStorage storage;
  TrafficUsageStore usage;
  NoProcesses scanner;
  ConnectionsService service;
  ValueNotifier<bool> paused{false};
  ConnectionsPoller poller;
  TrafficStatsNotifier traffic;
  TrafficHistoryNotifier history;
  TrafficNodeIdentitiesNotifier identities;
  TrafficNodeIdentitiesNotifier nodeNames;
  TrafficRevisionNotifier revision{0};
  TrafficRecorder recorder;
  QTimer feed;
};

QString phaseText(const ConnectionsPoller &poller) {
  switch (poller.phase()) {
  case ConnectionsPoller::Phase::loading:
    return QStringLiteral("loading");
  case ConnectionsPoller::Phase::data:
    return QStringLiteral("%1 connections").arg(poller.snapshot().connections.size());
  case ConnectionsPoller::Phase::error:
    return QStringLiteral("error \"%1\"").arg(poller.errorText());
  case ConnectionsPoller::Phase::notConnected:
    return QStringLiteral("not connected");
  }
  return {};
}

QCoro::Task<QString> readersFor(quint16 port, int seconds, const HostileHttpServer *server) {
  Readers readers(port);
  co_await sleepFor(Clock::system(), std::chrono::seconds(seconds));
  const QString requests = server ? QStringLiteral("%1 requests; ").arg(server->requestCount()) : QString();
  co_return requests + QStringLiteral("page: %1").arg(phaseText(readers.poller));
}

// The core with 5,000 live connections runs in a child process, so that the
// CPU time measured is the program's alone.
int connectedProgram(int argc, char **argv) {
  constexpr int kSeconds = 30;
  int ports[2];
  if (pipe(ports) != 0) {
    return 1;
  }
  const pid_t child = fork();
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) {
      _exit(0);
    }
    QCoreApplication app(argc, argv);
    const QByteArray answer = connectionsAnswer(5000);
    HostileHttpServer server([answer](const QByteArray &, const QByteArray &target) {
      return hostilePlan(HostilePlan::Body::complete, target.startsWith("/connections") ? answer : "{}");
    });
    const quint16 port = server.port();
    [[maybe_unused]] const auto written = write(ports[1], &port, sizeof port);
    app.exec();
    _exit(0);
  }
  quint16 port = 0;
  [[maybe_unused]] const auto got = read(ports[0], &port, sizeof port);
  int status = 0;
  {
    QCoreApplication app(argc, argv);
    resetPeakResident();
    LoopBlockMeter meter;
    meter.start();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    QString outcome = waitForTask(readersFor(port, kSeconds, nullptr));
    const double cpu = cpuSeconds() - cpuBefore;
    const double wall = elapsed.elapsed() / 1000.0;
    const double blockMs = meter.stopMs();
    std::printf("%-11s %-44s %8.1f s  peak %7.1f MiB  longest block %7.1f ms  CPU %5.1f %% of one core  | %s\n",
                "readers", "5,000 live connections, 30 s", wall, peakResidentMiB(), blockMs, 100.0 * cpu / wall,
                qPrintable(outcome.left(110)));
    std::fflush(stdout);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return 0;
}

using Call = std::function<QCoro::Task<QString>(quint16 port)>;

Call controllerReader(std::function<QCoro::Task<void>(MihomoControllerApi &)> read) {
  return [read](quint16 port) { return controllerCall(port, read); };
}

// The Connections page's reader: the list read into its records.
QCoro::Task<QString> pageReader(quint16 port) {
  g_benchApi = std::make_unique<MihomoControllerApi>(port, QStringLiteral("bench-secret"));
  NoProcesses scanner;
  ConnectionsService service(*g_benchApi, scanner, Clock::system());
  const ConnectionsSnapshot snapshot = co_await service.fetchSnapshot();
  co_return QStringLiteral("read %1 connections").arg(snapshot.connections.size());
}

// One answer against one reader, as runCase runs it.
struct AnswerCase {
  const char *name;
  const char *client;
  const char *label;
  std::function<HostilePlan()> plan;
  Call call;
};

const std::vector<AnswerCase> &answerCases() {
  using Body = HostilePlan::Body;
  static const QByteArray block(64 * 1024, 'x');
  static const Call connections =
      controllerReader([](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnections(); });
  // As the traffic recorder and the exit check read it: the counters, the
  // list passed over.
  static const Call counters =
      controllerReader([](MihomoControllerApi &api) -> QCoro::Task<void> { co_await api.getConnectionsTraffic(); });
  static const Call proxies =
      // As the application's readers hold it: freed on a worker when done.
      controllerReader([](MihomoControllerApi &api) -> QCoro::Task<void> {
        const FreedOnWorker<OrderedJson> proxies(co_await api.getProxies());
      });
  const auto complete = [](std::function<QByteArray()> payload) {
    return [payload] { return hostilePlan(Body::complete, payload()); };
  };
  const auto endless = [](bool chunked) { return [chunked] { return hostilePlan(Body::endless, block, chunked); }; };
  static const std::vector<AnswerCase> cases = {
      {"proxies-endless-chunked", "controller", "GET /proxies, endless chunked answer", endless(true), proxies},
      {"proxies-endless-unframed", "controller", "GET /proxies, endless unframed answer", endless(false), proxies},
      {"connections-endless-chunked", "controller", "GET /connections, endless chunked answer", endless(true),
       connections},
      {"connections-endless-unframed", "controller", "GET /connections, endless unframed answer", endless(false),
       connections},
      {"connections-60mb", "controller", "GET /connections, valid 60 MB",
       complete([] { return connectionsAnswer(0, 60ll << 20); }), connections},
      {"connections-60mb-page", "page", "GET /connections, valid 60 MB",
       complete([] { return connectionsAnswer(0, 60ll << 20); }), pageReader},
      {"proxies-60mb", "controller", "GET /proxies, valid 60 MB", complete([] { return proxiesAnswer(60ll << 20); }),
       proxies},
      // Under the list cap: read in full.
      {"connections-30mb", "counters", "GET /connections, valid 30 MB",
       complete([] { return connectionsAnswer(0, 30ll << 20); }), counters},
      {"connections-30mb-page", "page", "GET /connections, valid 30 MB",
       complete([] { return connectionsAnswer(0, 30ll << 20); }), pageReader},
      {"proxies-30mb", "controller", "GET /proxies, valid 30 MB", complete([] { return proxiesAnswer(30ll << 20); }),
       proxies},
      {"proxies-deep", "controller", "GET /proxies, nested 200,000 deep",
       complete([] { return nested("proxies", 200000); }), proxies},
      {"connections-deep", "controller", "GET /connections, nested 200,000 deep",
       complete([] { return nested("connections", 200000); }), connections},
      {"connections-deep-page", "page", "GET /connections, nested 200,000 deep",
       complete([] { return nested("connections", 200000); }), pageReader},
  };
  return cases;
}

QStringList caseNames() {
  QStringList names;
  for (const AnswerCase &answer : answerCases()) {
    names.append(QString::fromLatin1(answer.name));
  }
  return names << QStringLiteral("readers-endless-30s") << QStringLiteral("connected-5000");
}

// The readers against a list that never ends, as runCase runs a case, with
// the requests the server saw in the outcome.
void readersAgainstAnEndlessList() {
  const HostilePlan plan = hostilePlan(HostilePlan::Body::endless, QByteArray(64 * 1024, 'x'));
  HostileHttpServer server([plan](const QByteArray &, const QByteArray &) { return plan; });
  resetPeakResident();
  LoopBlockMeter meter;
  QElapsedTimer elapsed;
  elapsed.start();
  meter.start();
  const QString outcome = waitForTask(readersFor(server.port(), 30, &server));
  const double blockMs = meter.stopMs();
  std::printf("%-11s %-44s %8.1f s  peak %7.1f MiB  longest block %7.1f ms  received %8.1f MiB  | %s\n", "readers",
              "endless GET /connections, 30 s", elapsed.elapsed() / 1000.0, peakResidentMiB(), blockMs,
              server.bytesSent() / (1024.0 * 1024.0), qPrintable(outcome.left(110)));
}

int runOne(const QString &name, int argc, char **argv) {
  if (name == QLatin1String("connected-5000")) {
    return connectedProgram(argc, argv);
  }
  QCoreApplication app(argc, argv);
  if (name == QLatin1String("readers-endless-30s")) {
    readersAgainstAnEndlessList();
    return 0;
  }
  for (const AnswerCase &answer : answerCases()) {
    if (name == QLatin1String(answer.name)) {
      runCase(answer.client, answer.label, answer.plan(), answer.call);
      closeBenchClient();
      return 0;
    }
  }
  std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
  return 2;
}

} // namespace controller_answers

int main(int argc, char **argv) {
  if (argc >= 2 && qstrcmp(argv[1], "--controller-cases") == 0) {
    for (const QString &name : controller_answers::caseNames()) {
      std::printf("%s\n", qPrintable(name));
    }
    return 0;
  }
  if (argc >= 3 && qstrcmp(argv[1], "--controller-case") == 0) {
    return controller_answers::runOne(QString::fromLatin1(argv[2]), argc, argv);
  }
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
