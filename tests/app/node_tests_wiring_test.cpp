// The composition root's nodes providers run node tests end to end: the
// published list's notifier tests through a private instance of the core the
// runtime finds (QUAB4_MIHOMO_PATH) and stores the results.

#include "app/app_providers.h"

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/base_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "support/event_wait.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;

TEST(NodeTestsWiring, TheNodesProviderTestsThroughThePrivateCoreTheRuntimeFinds) {
  QTemporaryDir dir(QDir(test::scratchDir()).filePath(QStringLiteral("wiring-XXXXXX")));
  const QByteArray oldPath = qgetenv("QUAB4_MIHOMO_PATH");
  const QByteArray oldScenario = qgetenv(test::kStandinScenarioVariable);
  qputenv("QUAB4_MIHOMO_PATH", QFile::encodeName(test::mihomoStandinPath()));
  qputenv(test::kStandinScenarioVariable,
          QFile::encodeName(test::writeStandinScenario(QDir(dir.path()).filePath(QStringLiteral("scenario.json")),
                                                       OrderedJson{{"defaultDelay", 33}})));
  {
    BoxStore boxes(QDir(dir.path()).filePath(QStringLiteral("boxes")));
    for (const QLatin1String name :
         {box_names::settings, box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
      // The boxes are opened before the container is made, since its providers read from them.
      boxes.openBox(name);
    }
    std::unique_ptr<AppContainer> container = createAppContainer(boxes);
    OrderedJson node = OrderedJson::object();
    node["id"] = 1;
    node["name"] = "N1";
    node["server"] = "192.0.2.1";
    node["port"] = 443;
    node["link"] = "trojan://pw@192.0.2.1:443#N1";
    test::seedNodeList(nodesCacheProvider(*container), {node});

    NodesNotifier &nodes = nodesProvider(*container);
    // The list arrives through the event loop, so the test waits for it before naming node 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return nodes.hasList(); }, test::kEventWaitMs));
    waitForTask(nodes.testConnectionNodes({1}));
    ASSERT_EQ(nodes.nodes().size(), 1);
    EXPECT_EQ(nodes.nodes()[0].latencyMs, 33);
    EXPECT_EQ(nodesCacheProvider(*container).readNodes().at(0)["latency"], 33);
    // Lookups still running are awaited while the objects they use are alive.
    waitForTask(nodes.drainIPInfoLookups());
    // The container goes before the boxes are closed, because it was built on them.
    container.reset();
    boxes.closeAll();
  }
  qputenv("QUAB4_MIHOMO_PATH", oldPath);
  qputenv(test::kStandinScenarioVariable, oldScenario);
}
