// One tick of the connections monitor with 10,000 live connections (target:
// at most 20 ms): the reply's bytes parsed, enriched with processes and
// icons, filtered and counted, and merged into the table's model in place.
// The connections come and go a little between ticks, as on a busy machine.
// The first tick fills the empty table; the later ones are the steady state.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "features/process_rules/services/process_scanner.h"
#include "features/traffic/models/connection.h"
#include "features/traffic/providers/connections_filter.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/services/connections_service.h"
#include "mihomo/mihomo_controller_api.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zarv;

namespace {

constexpr int kConnections = 10000;
constexpr int kProcesses = 40;
// Per tick, this many of the oldest connections end and as many new ones start.
constexpr int kTurnover = 50;

QByteArray sampleAnswer(int tick) {
  OrderedJson list = OrderedJson::array();
  const char *const chains[][2] = {{"DIRECT", ""}, {"Tokyo 03", "Proxy"}, {"REJECT", ""}, {"香港 01", "Proxy"}};
  const int first = tick * kTurnover;
  for (int n = first; n < first + kConnections; ++n) {
    const int p = n % kProcesses;
    OrderedJson chain = OrderedJson::array({chains[n % 4][0]});
    if (*chains[n % 4][1]) {
      chain.push_back(chains[n % 4][1]);
    }
    const long long grow = 4096LL * (tick + 1);
    list.push_back({{"id", "c0ffee00-0000-4000-8000-" + std::to_string(100000000000LL + n)},
                    {"metadata",
                     {{"network", n % 5 == 4 ? "udp" : "tcp"},
                      {"type", "HTTP"},
                      {"sourceIP", "127.0.0.1"},
                      {"sourcePort", std::to_string(40000 + n % 20000)},
                      {"destinationIP", "198.51.100." + std::to_string(n % 254 + 1)},
                      {"destinationPort", "443"},
                      {"host", "host-" + std::to_string(n) + ".example.com"},
                      {"processId", 1000 + p},
                      {"process", "proc-" + std::to_string(p)},
                      {"processPath", "/usr/bin/proc-" + std::to_string(p)}}},
                    {"upload", 100LL * (n + 1) + grow},
                    {"download", 1000LL * (n + 1) + 10 * grow},
                    {"start", "2026-03-01T10:00:00.123456789+08:00"},
                    {"chains", chain},
                    {"rule", "DomainSuffix"},
                    {"rulePayload", "example.com"}});
  }
  OrderedJson answer = {{"downloadTotal", 1LL << 40}, {"uploadTotal", 1LL << 36}, {"connections", list}};
  return QByteArray::fromStdString(answer.dump());
}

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
  constexpr int kTicks = 21;
  std::vector<QByteArray> answers;
  for (int tick = 0; tick < kTicks; ++tick) {
    answers.push_back(sampleAnswer(tick));
  }

  ConnectionsService service(api, scanner, clock);
  ConnectionsTableModel model;
  const ConnectionsFilter filter; // the monitor's start: every route, no search
  std::vector<double> ms;
  std::vector<double> readMs;  // reading the reply
  std::vector<double> parseMs; // reading and enrichment
  int rows = 0;
  ConnectionCounts counts;
  for (int tick = 0; tick < kTicks; ++tick) {
    // A view reads the rows on screen; 30 of them is a tall window.
    QElapsedTimer timer;
    timer.start();
    ConnectionsSnapshot parsed = ConnectionsSnapshot::fromReply(answers[std::size_t(tick)]);
    readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    const ConnectionsSnapshot snapshot = waitForTask(service.enrichSnapshot(std::move(parsed)));
    parseMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    const QList<Connection> shown = filterConnections(snapshot.connections, filter);
    counts = countConnections(snapshot.connections);
    model.setConnections(shown, clock.nowUtc());
    for (int r = 0; r < 30 && r < model.rowCount(); ++r) {
      for (int c = 0; c < ConnectionsTableModel::columnCount_; ++c) {
        model.data(model.index(r, c));
      }
    }
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
    rows = model.rowCount();
  }
  std::vector<double> later(ms.begin() + 1, ms.end());
  std::sort(later.begin(), later.end());
  std::vector<double> view;
  for (std::size_t i = 1; i < ms.size(); ++i) {
    view.push_back(ms[i] - parseMs[i]);
  }
  std::sort(view.begin(), view.end());
  std::vector<double> enrich;
  for (std::size_t i = 1; i < ms.size(); ++i) {
    enrich.push_back(parseMs[i] - readMs[i]);
  }
  std::sort(enrich.begin(), enrich.end());
  std::sort(readMs.begin() + 1, readMs.end());
  std::printf("connections_tick: %d connections parsed, enriched, counted and merged into the table model\n",
              kConnections);
  std::printf("  first tick (empty table, process scan, icon lookup): %.2f ms\n", ms.front());
  std::printf("  median of %zu later ticks (%d connections replaced each): %.2f ms, worst %.2f ms (target <= 20 ms)\n",
              later.size(), kTurnover, later[later.size() / 2], later.back());
  std::printf("  of which (medians) reading %.2f ms, enrichment %.2f ms, filter, counts and model update %.2f ms\n",
              readMs[1 + (readMs.size() - 1) / 2], enrich[enrich.size() / 2], view[view.size() / 2]);
  std::printf("  rows %d, proxied %d, direct %d, rejected %d\n", rows, counts.proxied, counts.direct, counts.rejected);
  std::printf("  %s\n", ms.front() <= 20.0 && later.back() <= 20.0 ? "within target" : "OVER TARGET");
  return 0;
}
