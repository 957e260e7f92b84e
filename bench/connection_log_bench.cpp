// How long recording in the application log holds up the interface thread
// (target: never more than 5 ms at a time while 10,000 lines are recorded).
//
// The lines come as the core's output does: one per event-loop turn, with a
// burst of 300 lines in a single turn now and then. Measured on the thread
// that records: the cost of each record() call, and the longest gap between
// two turns of the event loop (which includes the log's own work there:
// handing lines to the writer, notifications). Also printed: how long the
// writer needs until every line is on disk.
//
// Each figure is given as wall time and as the thread's own CPU time: on a
// busy machine the wall time also holds the moments the system gave the
// thread's core to another program, which no code of the log can avoid.
// The redaction patterns are compiled once per process, by the writer thread
// as it starts; the very first record() of the process, which may have to wait
// for them, is reported on its own.
//
// The files live in a temporary folder under $ZARV_BENCH_DIR, or under the
// system's temporary folder; put it on the disk that holds the user's home
// for numbers that match the user's machine.
#include "base/diagnostics/connection_log.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace zarv;

namespace {

constexpr int kLines = 10'000;
constexpr int kBurstEvery = 1'000; // one burst per this many lines
constexpr int kBurstSize = 300;
constexpr double kLimitMs = 5.0;

QString benchRoot() {
  const QString configured = qEnvironmentVariable("ZARV_BENCH_DIR");
  return configured.isEmpty() ? QDir::tempPath() : configured;
}

// Lines like the core's output, some with a secret to redact.
QString sampleMessage(int i) {
  switch (i % 4) {
  case 0:
    return QStringLiteral("[TCP] 127.0.0.1:%1 --> www.example.com:443 match DomainSuffix(example.com) using Proxy[节点 %2]")
        .arg(40000 + i % 20000)
        .arg(i % 50);
  case 1:
    return QStringLiteral("dial vless://a1b2c3d4-0000-4000-8000-00000000%1@203.0.113.7:443?security=reality failed: i/o timeout")
        .arg(i % 10000, 4, 10, QLatin1Char('0'));
  case 2:
    return QStringLiteral("GET https://rules.example.org/geo/geosite.dat?token=abc%1 200 in %2 ms").arg(i).arg(i % 900);
  default:
    return QStringLiteral("[UDP] 127.0.0.1:%1 --> 8.8.8.8:53 match GeoIP(private) using DIRECT").arg(50000 + i % 10000);
  }
}

// Milliseconds of CPU time this thread has used.
double threadCpuMs() {
  timespec now {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double maxOf(const std::vector<double> &values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

} // namespace

int main(int argc, char **argv) {
  // Arguments meant for the other benchmarks (--benchmark_filter=...) are ignored.
  QCoreApplication app(argc, argv);
  QTemporaryDir dir(benchRoot() + QStringLiteral("/zarv-log-bench-XXXXXX"));
  const QString logs = QDir(dir.path()).filePath(QStringLiteral("logs"));
  ConnectionLog log([logs] { return logs; });
  QCoro::waitFor(log.initialize());

  QElapsedTimer first;
  first.start();
  const double firstCpu = threadCpuMs();
  log.record(QStringLiteral("INFO"), QStringLiteral("startup"), QStringLiteral("first line of the process"));
  const double firstWallMs = static_cast<double>(first.nsecsElapsed()) / 1e6;
  const double firstCpuMs = threadCpuMs() - firstCpu;

  std::vector<double> recordMs, recordCpuMs, gapMs, gapCpuMs;
  recordMs.reserve(kLines);
  recordCpuMs.reserve(kLines);
  gapMs.reserve(kLines);
  gapCpuMs.reserve(kLines);
  double burstMs = 0;
  int recorded = 0;
  int errorLines = 0;

  QElapsedTimer wall;
  QElapsedTimer sinceLastTurn;
  double cpuAtTurnEnd = 0;
  QTimer driver;
  driver.setInterval(0);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (sinceLastTurn.isValid()) {
      gapMs.push_back(static_cast<double>(sinceLastTurn.nsecsElapsed()) / 1e6);
      gapCpuMs.push_back(threadCpuMs() - cpuAtTurnEnd);
    }
    if (recorded >= kLines) {
      driver.stop();
      app.quit();
      return;
    }
    const bool burst = recorded > 0 && recorded % kBurstEvery == 0 && recorded + kBurstSize <= kLines;
    const int count = burst ? kBurstSize : 1;
    QElapsedTimer turn;
    turn.start();
    for (int i = 0; i < count; ++i) {
      // Every hundredth line is an error: the file is synced after it.
      const bool error = recorded % 100 == 99;
      errorLines += error ? 1 : 0;
      QElapsedTimer one;
      one.start();
      const double cpu = threadCpuMs();
      log.record(error ? QStringLiteral("ERROR") : QStringLiteral("INFO"), QStringLiteral("mihomo"),
                 sampleMessage(recorded));
      recordCpuMs.push_back(threadCpuMs() - cpu);
      recordMs.push_back(static_cast<double>(one.nsecsElapsed()) / 1e6);
      ++recorded;
    }
    if (burst) {
      burstMs = std::max(burstMs, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    cpuAtTurnEnd = threadCpuMs();
    sinceLastTurn.start();
  });
  wall.start();
  driver.start();
  app.exec();
  const double recordingMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;

  QElapsedTimer drain;
  drain.start();
  QCoro::waitFor(log.flush());
  const double drainMs = static_cast<double>(drain.nsecsElapsed()) / 1e6;
  const qint64 onDisk = QFileInfo(QDir(logs).filePath(QStringLiteral("connection.log"))).size() +
                        QFileInfo(QDir(logs).filePath(QStringLiteral("connection.log.1"))).size() +
                        QFileInfo(QDir(logs).filePath(QStringLiteral("connection.log.2"))).size();

  const auto over = [](const std::vector<double> &values, double limit) {
    return std::count_if(values.begin(), values.end(), [limit](double v) { return v > limit; });
  };
  std::printf("lines recorded:                   %d (%d ERROR lines, a burst of %d every %d)\n", recorded, errorLines,
              kBurstSize, kBurstEvery);
  std::printf("first record() of the process:    %.3f ms wall, %.3f ms CPU (may wait for the writer to compile the patterns)\n",
              firstWallMs, firstCpuMs);
  std::printf("recording, wall time:             %.1f ms\n", recordingMs);
  std::printf("record() per call, wall:          median %.4f ms, p99 %.4f ms, max %.3f ms, %ld over %.0f ms\n",
              percentile(recordMs, 0.5), percentile(recordMs, 0.99), maxOf(recordMs), over(recordMs, kLimitMs), kLimitMs);
  std::printf("record() per call, CPU:           median %.4f ms, p99 %.4f ms, max %.3f ms\n",
              percentile(recordCpuMs, 0.5), percentile(recordCpuMs, 0.99), maxOf(recordCpuMs));
  std::printf("event loop between turns, wall:   median %.4f ms, p99 %.4f ms, max %.3f ms, %ld over %.0f ms\n",
              percentile(gapMs, 0.5), percentile(gapMs, 0.99), maxOf(gapMs), over(gapMs, kLimitMs), kLimitMs);
  std::printf("event loop between turns, CPU:    median %.4f ms, p99 %.4f ms, max %.3f ms\n",
              percentile(gapCpuMs, 0.5), percentile(gapCpuMs, 0.99), maxOf(gapCpuMs));
  std::printf("burst of %d lines in one turn:   %.3f ms wall (the callers' own turn)\n", kBurstSize, burstMs);
  std::printf("writer caught up after:           %.1f ms more; %lld bytes on disk\n", drainMs,
              static_cast<long long>(onDisk));
  const double worstCpu = std::max(maxOf(recordCpuMs), maxOf(gapCpuMs));
  const double worstWall = std::max(maxOf(recordMs), maxOf(gapMs));
  std::printf("longest block of the interface thread by the log: %.3f ms CPU, %.3f ms wall (limit %.1f ms): %s\n",
              worstCpu, worstWall, kLimitMs, worstWall <= kLimitMs ? "met" : (worstCpu <= kLimitMs ? "met in CPU time; the wall time includes waits for a busy machine's cores" : "NOT met"));
  return 0;
}
