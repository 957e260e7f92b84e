// Building the core's configuration document for a large scope: 10,000 nodes
// of mixed schemes, node groups, and 5,000 policy rules plus process rules
// (target: at most 100 ms per document).
#include "features/nodes/services/proxy_link_parser.h"
#include "features/policy/services/proxy_entry_cache.h"
#include "features/policy/services/yaml_builder.h"
#include "large_document_input.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace zarv;
using zarv::bench::largeInput;
using zarv::bench::linkFor;

namespace {

void BM_ConfigDocument10kNodes5kRules(benchmark::State &state) {
  const YamlBuilder::Input in = largeInput();
  qsizetype bytes = 0;
  for (auto _ : state) {
    const QByteArray document = YamlBuilder::buildBytes(in);
    bytes = document.size();
    benchmark::DoNotOptimize(document);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConfigDocument10kNodes5kRules)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A rebuild after one node's link changed, with the entries of the last build.
void BM_ConfigDocumentRebuildOneLinkChanged(benchmark::State &state) {
  YamlBuilder::Input in = largeInput();
  ProxyEntryCache cache;
  in.entryCache = &cache;
  YamlBuilder::buildBytes(in);
  int round = 0;
  for (auto _ : state) {
    in.nodes[0].link = linkFor(100000 + (++round % 2));
    benchmark::DoNotOptimize(YamlBuilder::buildBytes(in));
  }
}
BENCHMARK(BM_ConfigDocumentRebuildOneLinkChanged)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The share-link parser's part of the above: one parse per node.
void BM_ShareLinkParsing10kNodes(benchmark::State &state) {
  const YamlBuilder::Input in = largeInput();
  for (auto _ : state) {
    for (const Node &node : in.nodes) {
      benchmark::DoNotOptimize(ProxyLinkParser::parse(node));
    }
  }
}
BENCHMARK(BM_ShareLinkParsing10kNodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
