// The nodes table with 10,000 nodes in a fresh process: the rows loaded into
// the table's model, sorted by a latency and by a field, and the list
// filtered by a query and a chip. One line of figures in milliseconds.

#include "features/nodes/models/node.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/nodes_table_model.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace zarv;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  constexpr int kNodes = 10000;
  // Indexed by n % 12, so one node in twelve (6, 18, 30) has an empty country and a name that
  // starts with a space.
  const char *countries[] = {"US", "JP", "SG", "HK", "DE", "GB", "", "KR", "FR", "NL", "CA", "AU"};
  const NodeProtocol protocols[] = {NodeProtocol::vlessReality, NodeProtocol::trojan, NodeProtocol::hysteria2,
                                    NodeProtocol::shadowsocks, NodeProtocol::vmess, NodeProtocol::tuic};
  QList<Node> nodes;
  nodes.reserve(kNodes);
  for (int n = 1; n <= kNodes; ++n) {
    Node node;
    node.id = n;
    node.country = QString::fromLatin1(countries[n % 12]);
    node.name = QStringLiteral("%1 Node %2").arg(node.country).arg(n);
    // Six divides twelve, so protocol and country are tied: trojan needs n % 6 == 1, which leaves
    // only JP and KR nodes.
    node.protocol = protocols[n % 6];
    node.ipType = n % 3 == 0 ? NodeIpType::home : NodeIpType::idc;
    // Every fourth node keeps its default risk score; the others get 0 to 100, for example 17 for
    // node 1 and 1 for node 6.
    if (n % 4 != 0) {
      node.riskScore = (n * 17) % 101;
    }
    node.server = QStringLiteral("node-%1.example.net").arg(n);
    node.port = 443;
    node.link = QStringLiteral("trojan://pw@%1:443#N%2").arg(node.server).arg(n);
    // Every fifth node gets -1, the others 20 to 279; node 1 gets 57.
    node.pingLatencyMs = n % 5 == 0 ? -1 : 20 + (n * 37) % 260;
    // Every seventh node gets 0, the others 40 to 339; node 1 gets 93.
    node.latencyMs = n % 7 == 0 ? 0 : 40 + (n * 53) % 300;
    nodes.append(node);
  }

  QElapsedTimer timer;
  NodesTableModel model(NodesTableModel::Options{.manualOrder = true, .editable = true});
  timer.start();
  model.setNodes(nodes);
  const double load = timer.nsecsElapsed() / 1e6;

  timer.restart();
  model.cycleLatencySort(NodeLatencyMetric::connection);
  const double sortLatency = timer.nsecsElapsed() / 1e6;

  // Set before the timer restarts, so the cost of switching language stays out of the region
  // figure.
  model.setLanguage(QStringLiteral("zh"));
  timer.restart();
  model.cycleFieldSort(NodeFieldSort::region);
  const double sortRegion = timer.nsecsElapsed() / 1e6;

  NodesFilter filter;
  filter.query = QStringLiteral("node 12");
  filter = applyNodesFilterChip(filter, NodesFilterChip::trojan);
  // The chip is already applied here; the figure covers filtering the full list and loading the
  // result into the model, which has been through both sort calls.
  timer.restart();
  const QList<Node> filtered = filterNodes(nodes, filter);
  model.setNodes(filtered);
  const double filter_ms = timer.nsecsElapsed() / 1e6;

  // The shown count is read after filtering, so a filter that matched nothing appears as 0 beside
  // its time.
  std::printf("nodes=%d load_ms=%.2f sort_latency_ms=%.2f sort_region_ms=%.2f filter_ms=%.2f shown=%d\n", kNodes, load,
              sortLatency, sortRegion, filter_ms, static_cast<int>(model.rowCount()));
  return 0;
}
