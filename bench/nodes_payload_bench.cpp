// Reading a downloaded subscription of 10,000 links (target: at most 200 ms):
// the payload into parsed links, and on into core proxy entries and
// connection keys as the nodes service and the configuration writer do.
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_connection_key.h"
#include "features/nodes/services/subscription_payload.h"
#include "features/nodes/services/proxy_link_parser.h"
#include "subscription_sample.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace zarv;

namespace {

// Sizes the payload and is also what both parsing benchmarks check their results against.
constexpr int kLinks = 10000;

// Built on the first call and kept, so each benchmark reads the same text.
const QString &payload() {
  static const QString text = bench::subscriptionPayload(kLinks);
  return text;
}

void BM_PayloadToParsedLinks(benchmark::State &state) {
  for (auto _ : state) {
    const auto links = parseSubscriptionPayload(payload());
    // A parser that dropped links would look faster, so a wrong count turns the run into an error.
    if (links.size() != kLinks) state.SkipWithError("links lost");
    benchmark::DoNotOptimize(links.size());
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
// At 200 ms a pass, two seconds averages about ten passes.
BENCHMARK(BM_PayloadToParsedLinks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PayloadToProxyEntries(benchmark::State &state) {
  for (auto _ : state) {
    int entries = 0;
    for (const ParsedNodeLink &link : parseSubscriptionPayload(payload())) {
      const OrderedJson entry = ProxyLinkParser::parse(link.link, link.name);
      // A link counts only when its entry is a JSON object; anything else leaves the sum short of
      // kLinks and fails the run.
      entries += entry.is_object() ? 1 : 0;
    }
    if (entries != kLinks) state.SkipWithError("entries lost");
  }
  state.SetItemsProcessed(state.iterations() * kLinks);
}
BENCHMARK(BM_PayloadToProxyEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConnectionKeys(benchmark::State &state) {
  // Parsed ahead of the timed loop, so only the key computation is measured. The nodes carry just
  // a name and a link; other fields keep their defaults.
  QList<Node> nodes;
  for (const ParsedNodeLink &link : parseSubscriptionPayload(payload())) {
    Node node;
    node.name = link.name;
    node.link = link.link;
    nodes.append(node);
  }
  for (auto _ : state) {
    for (const Node &node : nodes) benchmark::DoNotOptimize(nodeConnectionKey(node));
  }
  state.SetItemsProcessed(state.iterations() * nodes.size());
}
BENCHMARK(BM_ConnectionKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
