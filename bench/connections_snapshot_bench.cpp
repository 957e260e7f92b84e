// One reading of a busy core (target: at most 20 ms): a 10,000-connection
// GET /connections answer parsed from the reply's bytes, enriched with processes and icons, and its
// byte counters summed by route as the live chart does. The first run of a
// fresh process is the figure that counts; the median of later runs follows.

#include "base/async/async.h"
#include "base/async/clock.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/traffic/models/connection.h"
#include "features/traffic/services/connections_service.h"
#include "connections_sample.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

using namespace zarv;
using bench::kConnections;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  bench::ReadyScanner scanner;
  MihomoControllerApi api(9, QStringLiteral("unused")); // never asked: the answer is given
  Clock &clock = Clock::system();
  std::vector<QByteArray> answers;
  for (int run = 0; run < 21; ++run) {
    answers.push_back(bench::connectionsAnswer(0, run * 4096LL));
  }

  std::vector<double> ms;
  double routed = 0;
  {
    ConnectionsService service(api, scanner, clock);
    ConnectionsReader reader; // as the service and the live chart keep one
    RoutedTrafficSampler sampler;
    for (std::size_t run = 0; run < answers.size(); ++run) {
      QElapsedTimer timer;
      timer.start();
      const ConnectionsSnapshot snapshot =
          waitForTask(service.enrichSnapshot(reader.read(answers[run])));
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
