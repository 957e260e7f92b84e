// The configuration document of a large scope (10,000 nodes, 5,000 rules),
// timed in a fresh process as the application meets it: the first build,
// serialized and written to a file, then a rebuild after one node's link
// changed, with the parsed entries of the first build kept. One line of
// key=value figures; scripts/bench.sh runs it several times.
#include "features/policy/services/proxy_entry_cache.h"
#include "features/policy/services/yaml_builder.h"
#include "large_document_input.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

using namespace zarv;

namespace {

qint64 writeFile(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
  return bytes.size();
}

// Processor time of the whole process (all threads): the work done, which a
// busy machine does not inflate the way it does the wall time.
double processorMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("config.yaml"));
  YamlBuilder::Input in = bench::largeInput();
  ProxyEntryCache cache;
  in.entryCache = &cache;

  QElapsedTimer timer;
  double cpu = processorMs();
  timer.start();
  const qint64 bytes = writeFile(path, YamlBuilder::buildBytes(in));
  const double firstMs = timer.nsecsElapsed() / 1e6;
  const double firstCpuMs = processorMs() - cpu;

  in.nodes[0].link = bench::linkFor(100001);
  cpu = processorMs();
  timer.restart();
  writeFile(path, YamlBuilder::buildBytes(in));
  const double rebuildMs = timer.nsecsElapsed() / 1e6;
  const double rebuildCpuMs = processorMs() - cpu;

  std::printf("document_first_ms=%.1f document_rebuild_ms=%.1f document_first_cpu_ms=%.1f "
              "document_rebuild_cpu_ms=%.1f document_bytes=%lld\n",
              firstMs, rebuildMs, firstCpuMs, rebuildCpuMs, static_cast<long long>(bytes));
  return 0;
}
