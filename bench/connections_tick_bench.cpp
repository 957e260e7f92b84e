// One tick of the connections monitor with 10,000 live connections (target:
// at most 20 ms): the reply's bytes parsed, enriched with processes and
// icons, filtered and counted, and merged into the table's model in place.
// The connections come and go a little between ticks, as on a busy machine.
// The first tick fills the empty table; the later ones are the steady state.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "features/traffic/models/connection.h"
#include "features/traffic/providers/connections_filter.h"
#include "features/traffic/providers/connections_table_model.h"
#include "features/traffic/services/connections_service.h"
#include "connections_sample.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace zarv;
using bench::kConnections;

namespace {

// Per tick, this many of the oldest connections end and as many new ones start.
constexpr int kTurnover = 50;

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  bench::ReadyScanner scanner;
  MihomoControllerApi api(9, QStringLiteral("unused")); // never asked: the answer is given
  Clock &clock = Clock::system();
  constexpr int kTicks = 21;
  std::vector<QByteArray> answers;
  for (int tick = 0; tick < kTicks; ++tick) {
    answers.push_back(bench::connectionsAnswer(tick * kTurnover, 4096LL * (tick + 1)));
  }

  ConnectionsService service(api, scanner, clock);
  ConnectionsReader reader; // as the service keeps one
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
    ConnectionsSnapshot parsed = reader.read(answers[std::size_t(tick)]);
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
