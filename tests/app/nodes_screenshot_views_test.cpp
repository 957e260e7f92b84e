// Renders the nodes page with 0, 5, 500 and 2,500 nodes (the last split and
// sorted on workers), and its subscriptions tab, in English, Chinese and
// Arabic into PNG files under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/widgets/nodes_table.h"
#include "support/event_wait.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QDir>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Fills the node cache with made-up nodes and drives the real shell over them. Each test calls
// storeNodes first, then goes to /nodes and waits for the rows prepared off the main thread before
// it counts them or grabs the window. The row counts the tests expect follow from the numbers
// storeNodes uses, so a change to its formulas or to the subscription's members changes them too.
class NodesScreenshotViews : public ShellViewsTest {
protected:
  // Every value comes from the node's number, so each run draws the same page. A count of 0 leaves
  // no nodes, no subscriptions and no current node.
  void storeNodes(int count) {
    // Picked by n % 10, so node 1 is JP and node 10 is US. The empty entry falls to nodes 6, 16,
    // 26 and so on, which have no country and are named "Relay".
    const char *countries[] = {"US", "JP", "SG", "HK", "DE", "GB", "", "KR", "FR", "NL"};
    const NodeProtocol protocols[] = {NodeProtocol::vlessReality, NodeProtocol::trojan, NodeProtocol::hysteria2,
                                      NodeProtocol::shadowsocks, NodeProtocol::vmess, NodeProtocol::tuic};
    const NodeIpType types[] = {NodeIpType::idc, NodeIpType::home, NodeIpType::unknown};
    std::vector<OrderedJson> nodes;
    for (int n = 1; n <= count; ++n) {
      Node node;
      node.id = n;
      node.country = QString::fromLatin1(countries[n % 10]);
      // Node 2 is also a member of Provider A, so this long name belongs to the subscription's
      // nodes and not to the own ones.
      node.name = n == 2 ? QStringLiteral("Tokyo premium line with a rather long name that will not fit")
                         : QStringLiteral("%1 Node %2").arg(node.country.isEmpty() ? QStringLiteral("Relay") : node.country).arg(n);
      node.protocol = protocols[n % 6];
      node.ipType = types[n % 3];
      // Every fourth node keeps its risk score unset; the others get 0 to 100, as node 6 does: 102
      // % 101 = 1.
      if (n % 4 != 0) {
        node.riskScore = (n * 17) % 101;
      }
      // Splitting n by 250 keeps both last parts of the address in range and each pair distinct:
      // node 2500 gets 198.51.10.0.
      node.link = QStringLiteral("trojan://pw@198.51.%1.%2:443#N%3").arg(n / 250).arg(n % 250).arg(n);
      node.server = QStringLiteral("node-%1.example.net").arg(n);
      node.port = 443;
      node.pingLatencyMs = n % 5 == 0 ? -1 : 20 + (n * 37) % 260;
      // The test for 7 comes first, so node 35 gets 0 here although its ping is -1.
      node.latencyMs = n % 7 == 0 ? 0 : n % 5 == 0 ? -1 : 40 + (n * 53) % 300;
      nodes.push_back(node.toJson());
    }
    std::vector<OrderedJson> subscriptions;
    if (count > 0) {
      OrderedJson members = OrderedJson::array();
      // The first three nodes at most go to Provider A, which leaves count - 3 own nodes for any
      // count of 3 or more.
      for (int n = 1; n <= count && n <= 3; ++n) {
        members.push_back(n);
      }
      subscriptions.push_back({{"id", 10}, {"name", "Provider A"}, {"url", "http://127.0.0.1/a"},
                               {"node_ids", members}, {"updated_at", "2026-03-07T09:05:00.000Z"}});
      // A subscription with no members and no update time, so the tab also shows the empty case.
      subscriptions.push_back({{"id", 20}, {"name", "Provider B"}, {"url", "http://127.0.0.1/b"},
                               {"node_ids", OrderedJson::array()}});
    }
    // The cache is filled before the providers load again, and the refresh is waited for, so the
    // page opens on this count and not on the previous one.
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    // The last node is the current one; with 5 nodes that is node 5, an own node.
    currentNodeIdProvider(*m_container).set(count > 0 ? std::optional<qint64>(count) : std::nullopt);
    settle();
  }
};

TEST_F(NodesScreenshotViews, PageWithNoneFewAndManyNodesInThreeLanguages) {
  // The page's lists and its tables' rows have come from their workers.
  const auto shown = [](NodesScreen *page) {
    if (page->preparingLists()) {
      return false;
    }
    for (const NodesTable *table : page->findChildren<NodesTable *>()) {
      if (table->model()->preparingRows()) {
        return false;
      }
    }
    return true;
  };
  for (const int count : {0, 5, 500, 2500}) {
    storeNodes(count);
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
      setLanguage(language);
      app().router().go(QStringLiteral("/nodes"));
      finishPageChange();
      settle();
      // Looked up again on each pass, since the page was left for Home at the end of the last one.
      auto *page = app().findChild<NodesScreen *>();
      ASSERT_NE(page, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown(page); }, kEventWaitMs));
      settle();
      // With no nodes there are no members to subtract, and count - 3 would be negative.
      if (count > 0) {
        EXPECT_EQ(page->ownTable()->model()->rowCount(), count - 3) << language.toStdString();
      }
      EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("nodes-%1-%2.png").arg(count).arg(language))));
      page->findChild<QTabBar *>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
      settle();
      EXPECT_TRUE(
          app().grab().save(screenshotPath(QStringLiteral("nodes-subscriptions-%1-%2.png").arg(count).arg(language))));
      // Leaving the page makes the next language open it afresh, on its first tab.
      app().router().go(QStringLiteral("/home"));
      finishPageChange();
    }
  }
}

// Through the real shell: a search typed on Nodes is in the field again when
// the user comes back from Home, with the lists it narrows, in three
// languages and at the window's sizes.
TEST_F(NodesScreenshotViews, TheSearchIsInItsFieldWhenNodesOpensAgain) {
  storeNodes(30);
  // Gives -1 while the page is absent or its rows are still being prepared, so a wait for 2 cannot
  // end on a count that is out of date.
  const auto ownRows = [this] {
    auto *page = app().findChild<NodesScreen *>();
    return page == nullptr || page->preparingLists() || page->ownTable()->model()->preparingRows()
               ? -1
               : page->ownTable()->model()->rowCount();
  };
  app().router().go(QStringLiteral("/nodes"));
  finishPageChange();
  auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, QStringLiteral("JP"));
  // Of 30 nodes, 1, 11 and 21 are JP; node 1 belongs to Provider A, so two own rows remain.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ownRows() == 2; }, kEventWaitMs)) << ownRows();
  for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
      SCOPED_TRACE(language.toStdString() + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height()).toStdString());
      setLanguage(language);
      app().resize(size);
      app().router().go(QStringLiteral("/home"));
      finishPageChange();
      app().router().go(QStringLiteral("/nodes"));
      finishPageChange();
      // The field is found again because the earlier pointer belongs to the page that was left.
      search = find<QLineEdit>(QStringLiteral("nodes-search"));
      ASSERT_NE(search, nullptr);
      // Nothing is typed inside the loop, so the text can only have been kept from the first
      // visit.
      EXPECT_EQ(search->text(), QStringLiteral("JP"));
      EXPECT_TRUE(QTest::qWaitFor([&] { return ownRows() == 2; }, kEventWaitMs)) << ownRows();
      settle();
      EXPECT_TRUE(app().grab().save(screenshotPath(
          QStringLiteral("nodes-search-kept-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height()))));
    }
  }
}

} // namespace
