#pragma once

// A large node list as the application would have stored it, for the
// benchmarks that start the program's own code over it.

#include "base/json/json.h"
#include "base/storage/box.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/nodes_service.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace zarv::bench {

// A VLESS-Reality link of the length a real one has, different for each i.
inline QString benchNodeLink(int i, const QString &name) {
  return QStringLiteral("vless://5f3c9e2a-8b1d-4c7e-9a2f-%1@n%2.example.com:443?encryption=none&security=reality"
                        "&sni=www.example.com&fp=chrome&pbk=AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dw"
                        "&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#%3")
      .arg(i, 12, 10, QLatin1Char('0'))
      .arg(i)
      .arg(QString(name).replace(QLatin1Char(' '), QStringLiteral("%20")));
}

// `count` nodes with ids from 1; tested ones with one in seven failed.
inline QList<Node> benchNodes(int count, bool tested = true) {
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
    node.link = benchNodeLink(i, node.name);
    if (tested) {
      node.pingLatencyMs = 20 + i % 300;
      node.latencyMs = i % 7 == 0 ? 0 : 40 + i % 400;
    }
    node.connectionTestUrl = QStringLiteral("https://probe.example.com/generate_204");
    nodes.append(node);
  }
  return nodes;
}

// Writes the nodes and the subscriptions into the box in one step, as the
// store's writer does.
inline bool storeBenchNodes(Box *box, QList<Node> nodes, const std::vector<OrderedJson> &subscriptions = {}) {
  std::vector<qint64> ids;
  QByteArray text = nodesJson(std::move(nodes), ids);
  return writeBoxTexts(box->location(), box->writeCount(),
                       NodesCache::nodeSnapshotTexts(std::move(text), ids, std::nullopt, subscriptions));
}

} // namespace zarv::bench
