// One reading of a busy core (target: at most 20 ms): a 10,000-connection
// GET /connections answer parsed from the reply's bytes, enriched with processes and icons, and its
// byte counters summed by route as the live chart does. The first run of a
// fresh process is the figure that counts; the median of later runs follows.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "features/connect/providers/traffic_history.h"
#include "features/process_rules/services/process_scanner.h"
#include "features/traffic/models/connection.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/mihomo_controller_api.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace zarv;

namespace {

constexpr int kConnections = 10000;
constexpr int kProcesses = 40;

// The answer as the core writes it, every connection different.
QByteArray sampleAnswer(qint64 grow) {
  OrderedJson list = OrderedJson::array();
  const char *const chains[][2] = {{"DIRECT", ""}, {"Tokyo 03", "Proxy"}, {"REJECT", ""}, {"香港 01", "Proxy"}};
  for (int i = 0; i < kConnections; ++i) {
    const int p = i % kProcesses;
    OrderedJson chain = OrderedJson::array({chains[i % 4][0]});
    if (*chains[i % 4][1]) {
      chain.push_back(chains[i % 4][1]);
    }
    list.push_back({{"id", "c0ffee00-0000-4000-8000-" + std::to_string(100000000000LL + i)},
                    {"metadata",
                     {{"network", i % 5 == 4 ? "udp" : "tcp"},
                      {"type", "HTTP"},
                      {"sourceIP", "127.0.0.1"},
                      {"sourcePort", std::to_string(40000 + i % 20000)},
                      {"destinationIP", "198.51.100." + std::to_string(i % 254 + 1)},
                      {"destinationPort", "443"},
                      {"host", "host-" + std::to_string(i) + ".example.com"},
                      {"processId", 1000 + p},
                      {"process", "proc-" + std::to_string(p)},
                      {"processPath", "/usr/bin/proc-" + std::to_string(p)}}},
                    {"upload", 100LL * (i + 1) + grow},
                    {"download", 1000LL * (i + 1) + 10 * grow},
                    {"start", "2026-03-01T10:00:00.123456789+08:00"},
                    {"chains", chain},
                    {"rule", "DomainSuffix"},
                    {"rulePayload", "example.com"}});
  }
  OrderedJson answer = {{"downloadTotal", 1LL << 40}, {"uploadTotal", 1LL << 36}, {"connections", list}};
  return QByteArray::fromStdString(answer.dump());
}

// The desktop's answers, ready at once.
class ReadyScanner final : public ProcessScanner {
public:
  QCoro::Task<QList<InstalledApp>> scanInstalled() override { co_return QList<InstalledApp>{}; }
  QCoro::Task<QList<RunningProcess>> scanRunning() override {
    QList<RunningProcess> list;
    for (int p = 0; p < kProcesses; ++p) {
      list.append({QStringLiteral("proc-%1").arg(p), 1000 + p, QStringLiteral("/usr/bin/proc-%1").arg(p), QString()});
    }
    co_return list;
  }
  QCoro::Task<ExecutableIcons> iconsForExecutables(QStringList paths) override {
    ExecutableIcons icons;
    for (const QString &path : paths) {
      icons.append({path, QStringLiteral("/usr/share/icons/") + path.section(QLatin1Char('/'), -1) + QStringLiteral(".png")});
    }
    co_return icons;
  }
};

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  ReadyScanner scanner;
  MihomoControllerApi api(9, QStringLiteral("unused")); // never asked: the answer is given
  Clock &clock = Clock::system();
  std::vector<QByteArray> answers;
  for (int run = 0; run < 21; ++run) {
    answers.push_back(sampleAnswer(run * 4096));
  }

  std::vector<double> ms;
  double routed = 0;
  {
    ConnectionsService service(api, scanner, clock);
    RoutedTrafficSampler sampler;
    for (std::size_t run = 0; run < answers.size(); ++run) {
      QElapsedTimer timer;
      timer.start();
      const ConnectionsSnapshot snapshot =
          waitForTask(service.enrichSnapshot(ConnectionsSnapshot::fromReply(answers[run])));
      const RoutedTrafficRate rate = sampler.sample(snapshot, clock.nowUtc().toLocalTime());
      ms.push_back(double(timer.nsecsElapsed()) / 1e6);
      routed = rate.direct + rate.proxied;
    }
  }
  const double first = ms.front();
  std::vector<double> later(ms.begin() + 1, ms.end());
  std::sort(later.begin(), later.end());
  std::printf("connections_snapshot: %d connections parsed, enriched and summed\n", kConnections);
  std::printf("  first reading (with process scan and icon lookup): %.2f ms (target <= 20 ms)\n", first);
  std::printf("  median of %zu later readings: %.2f ms\n", later.size(), later[later.size() / 2]);
  std::printf("  routed rate of the last reading: %.3f MiB/s\n", routed);
  std::printf("  %s\n", first <= 20.0 ? "within target" : "OVER TARGET");
  return 0;
}
