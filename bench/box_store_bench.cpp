// Cost of one committed box write (target: at most 1 ms) and of one read.
// The boxes live in a temporary folder under $ZARV_BENCH_DIR, or under the
// system's temporary folder; put it on the disk that holds the documents
// folder for numbers that match the user's machine.
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace zarv;

namespace {

QString benchRoot() {
  const QString configured = qEnvironmentVariable("ZARV_BENCH_DIR");
  return configured.isEmpty() ? QDir::tempPath() : configured;
}

// A setting-sized record, like a session or a schedule.
OrderedJson sampleValue(qint64 i) {
  return OrderedJson::object({{"node_id", i},
                              {"outbound", "vless://user@example.org:443#节点"},
                              {"started_at", "2026-01-01T00:00:00.000Z"},
                              {"failures", i % 5},
                              {"enabled", i % 2 == 0}});
}

void BM_BoxPut(benchmark::State &state) {
  QTemporaryDir dir(benchRoot() + QStringLiteral("/zarv-bench-XXXXXX"));
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  qint64 i = 0;
  for (auto _ : state) {
    box->put(QStringLiteral("key_%1").arg(i % 500), sampleValue(i));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoxPut)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_AppStorageSetter(benchmark::State &state) {
  QTemporaryDir dir(benchRoot() + QStringLiteral("/zarv-bench-XXXXXX"));
  BoxStore store(dir.path());
  AppStorage storage(store.openBox(QStringLiteral("settings")));
  int port = 1024;
  for (auto _ : state) {
    storage.setMihomoMixedPort(port++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppStorageSetter)->Iterations(10000)->Unit(benchmark::kMicrosecond);

void BM_BoxGet(benchmark::State &state) {
  QTemporaryDir dir(benchRoot() + QStringLiteral("/zarv-bench-XXXXXX"));
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  for (qint64 i = 0; i < 500; ++i) {
    box->put(QStringLiteral("key_%1").arg(i), sampleValue(i));
  }
  qint64 i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(box->get(QStringLiteral("key_%1").arg(i++ % 500)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoxGet)->Iterations(10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
  // The SQL driver is a plugin, found through the application object.
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
