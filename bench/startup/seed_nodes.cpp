// Stores a node list in a box directory as the application would have stored
// it: seed_nodes DIRECTORY COUNT.
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/async/async.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/nodes_state.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <cstdio>
#include <QList>

using namespace zarv;

int main(int argc, char **argv) {
  QCoreApplication application(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: seed_nodes DIRECTORY COUNT\n");
    return 2;
  }
  const QString directory = QString::fromLocal8Bit(argv[1]);
  const int count = QString::fromLatin1(argv[2]).toInt();
  QList<Node> nodes;
  nodes.reserve(count);
  for (int i = 0; i < count; ++i) {
    Node node;
    node.id = i + 1;
    node.name = QStringLiteral("Node %1").arg(i + 1);
    node.country = QStringLiteral("JP");
    node.protocol = NodeProtocol::vlessReality;
    node.server = QStringLiteral("n%1.example.com").arg(i);
    node.port = 443;
    node.link = QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-%1@n%2.example.com:443?encryption=none&security=reality"
                               "&sni=www.example.com&fp=chrome&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw"
                               "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#Node%20%3")
                    .arg(i, 12, 10, QLatin1Char('0'))
                    .arg(i)
                    .arg(i + 1);
    node.connectionTestUrl = QStringLiteral("https://probe.example.com/generate_204");
    nodes.append(node);
  }
  BoxStore boxes(directory);
  NodesCache cache(boxes.openBox(box_names::nodesCache));
  {
    // Through the node store, the box's one writer.
    NodesService::Options options;
    options.mixedPort = 0;
    NodesService service(cache, nullptr, options);
    const NodesChange store = [nodes](NodesState &state) -> unsigned {
      state.nodes = nodes;
      return kNodesPart;
    };
    waitForTask(service.change(store));
  }
  boxes.closeAll();
  return 0;
}
