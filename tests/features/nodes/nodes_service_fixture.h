/*
 * Lets a test put nodes straight into storage, call the service, then read storage back without
 * asking the service. Store, box, cache and service are built in that order, each leaning on the
 * one before, and the service goes first when they are taken down. A test that needs other options
 * or a resolver swaps the service and keeps the same cache.
 */
#pragma once

// A node cache in a temporary box and a nodes service over it.

#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/node_country_resolver.h"
#include "features/nodes/services/nodes_service.h"
#include "support/node_cache_seed.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace zarv::test {

// A share link whose server is 192.0.2.<n> and whose name is "N<n>".
inline QString trojanLink(int n, const QString &name = QString()) {
  return QStringLiteral("trojan://pw@192.0.2.%1:443#%2").arg(n).arg(name.isEmpty() ? QStringLiteral("N%1").arg(n) : name);
}

inline Node storedNode(qint64 id, const QString &link) {
  Node node;
  node.id = id;
  node.name = QStringLiteral("node %1").arg(id);
  node.link = link;
  node.server = QStringLiteral("192.0.2.%1").arg(id);
  node.port = 443;
  return node;
}

class NodesServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_store = std::make_unique<BoxStore>(m_dir.path());
    m_box = m_store->openBox(QStringLiteral("nodes_cache"));
    m_cache = std::make_unique<NodesCache>(m_box);
    makeService({});
  }
  void TearDown() override {
    m_service.reset();
    m_store->closeAll();
  }

  // The old service is destroyed before the new one is built, so two never work on the cache at
  // once. The resolver is a plain pointer that the fixture does not own.
  void makeService(NodesService::Options options, NodeCountryResolver *resolver = nullptr) {
    m_service.reset();
    m_service = std::make_unique<NodesService>(*m_cache, resolver, std::move(options));
  }

  void storeNodes(const QList<Node> &nodes, const std::vector<OrderedJson> &subscriptions = {}) {
    std::vector<OrderedJson> maps;
    for (const Node &node : nodes) {
      maps.push_back(node.toJson());
    }
    test::seedNodeCache(*m_cache, maps, subscriptions);
  }

  QList<Node> storedNodes() const {
    QList<Node> nodes;
    for (const OrderedJson &map : m_cache->readNodes()) {
      nodes.append(Node::fromJson(map));
    }
    return nodes;
  }

  static QList<qint64> ids(const QList<Node> &nodes) {
    QList<qint64> result;
    for (const Node &node : nodes) {
      result.append(node.id);
    }
    return result;
  }

  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  Box *m_box = nullptr;
  std::unique_ptr<NodesCache> m_cache;
  std::unique_ptr<NodesService> m_service;
};

} // namespace zarv::test
