// The pages at the window sizes of common small and middle screens (the work
// area of a 1280 x 720 display less a margin, and 1440 x 920), left to right
// and right to left: nothing a user acts on hides behind a horizontal scroll
// bar. Each page is also saved as a PNG under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "features/deployment/deployment_providers.h"
#include "features/deployment/widgets/deployment_dialogs.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/models/process_rule.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Adds seeding and a scroll bar check to the shell fixture. No set-up step calls
// storeRealisticNodes, so each test calls it before opening a page; without it the pages would be
// laid out without the long texts that strain their width.
class SmallWindowViews : public ShellViewsTest {
protected:
  void storeRealisticNodes() {
    const char *countries[] = {"US", "JP", "SG", "HK", "DE", "GB", ""};
    std::vector<OrderedJson> nodes;
    // The remainders mix the cases over the twelve nodes. Node 5 gets -1 for both latencies, node
    // 4 gets 0 for both, and node 1 gets 41 and 69. Node 6 has the empty country (6 % 7 = 6) and
    // the risk score 6 * 17 % 101 = 1.
    for (int n = 1; n <= 12; ++n) {
      Node node;
      node.id = n;
      node.country = QString::fromLatin1(countries[n % 7]);
      node.name = n == 2 ? QStringLiteral("Tokyo premium line with a rather long name that will not fit")
                         : QStringLiteral("Node %1").arg(n);
      node.protocol = n % 2 == 0 ? NodeProtocol::hysteria2 : NodeProtocol::vlessReality;
      node.ipType = n % 3 == 0 ? NodeIpType::home : NodeIpType::idc;
      node.riskScore = (n * 17) % 101;
      node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
      node.server = QStringLiteral("node-%1.example-provider.net").arg(n);
      node.port = 443;
      node.pingLatencyMs = n % 5 == 0 ? -1 : n % 4 == 0 ? 0 : 20 + n * 21;
      node.latencyMs = n % 5 == 0 ? -1 : n % 4 == 0 ? 0 : 40 + n * 29;
      nodes.push_back(node.toJson());
    }
    // The cache has to be filled before the refresh that follows, or the refresh would not find
    // these nodes. The one subscription lists nodes 7 to 9 only, so the pages show nodes with and
    // without a subscription.
    test::seedNodeCache(nodesCacheProvider(*m_container), 
        nodes, {{{"id", 10}, {"name", "Provider A"}, {"url", "http://127.0.0.1/a"}, {"node_ids", {7, 8, 9}}}});
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    currentNodeIdProvider(*m_container).set(3);
    waitForTask(processRulesProvider(*m_container).addBatch(
        {ProcessRule::make(ProcessRuleAction::proxy, QStringLiteral("Firefox Web Browser with a long description"),
                           std::nullopt, std::nullopt, RuleMatchType::processPath,
                           QStringLiteral("/usr/lib/firefox-esr/firefox-esr-bin-with-a-long-path"), QStringLiteral("Auto")),
         ProcessRule::make(ProcessRuleAction::direct, QString(), std::nullopt, std::nullopt, RuleMatchType::processName,
                           QStringLiteral("curl"), std::nullopt)}));
    NodeGroup group;
    group.name = QStringLiteral("Asia low latency");
    group.nodeIds = {1, 2, 3, 4};
    // The group is created only after the stored groups have loaded. EditorDialogsAtASmallWindow
    // takes groups().front(), which needs at least this one group to exist.
    waitForTask(nodeGroupsProvider(*m_container).loaded());
    nodeGroupsProvider(*m_container).create(group);
    settle();
  }

  // The horizontal scroll bars on the page that a person sees.
  QStringList visibleHorizontalBars(QWidget *page) {
    QStringList found;
    // The search covers the whole tree below the page, nested tables included. A Qt scroll area
    // owns its bars even while nothing overflows, so a bar counts only when it is shown and has a
    // range above 0.
    for (QScrollBar *bar : page->findChildren<QScrollBar *>()) {
      if (bar->orientation() == Qt::Horizontal && bar->isVisible() && bar->maximum() > 0) {
        QWidget *owner = bar->parentWidget();
        // The bar's direct parent can be a helper widget inside the scroll area, so the walk
        // climbs to the area itself, whose object name makes a failure readable. An area without a
        // name still adds an entry, so the bar is not lost.
        while (owner != nullptr && qobject_cast<QAbstractScrollArea *>(owner) == nullptr) {
          owner = owner->parentWidget();
        }
        found << (owner != nullptr ? owner->objectName() : QStringLiteral("?"));
      }
    }
    return found;
  }
};

// Covers 2 sizes, 3 languages and 6 routes, 36 pages in all. The page checks are expectations, so
// one page that is too wide does not keep the others from being checked and saved.
TEST_F(SmallWindowViews, PagesNeedNoSidewaysScrollingAtCommonSizes) {
  storeRealisticNodes();
  const QStringList routes = {QStringLiteral("/home"), QStringLiteral("/nodes"), QStringLiteral("/policy"),
                              QStringLiteral("/process-rules"), QStringLiteral("/node-groups"),
                              QStringLiteral("/deployment")};
  for (const QSize size : {QSize(1240, 680), QSize(1440, 920)}) {
    app().resize(size);
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
      setLanguage(language);
      for (const QString &route : routes) {
        app().router().go(route);
        finishPageChange();
        settle();
        // Read only after the page change has finished and the layout has settled; earlier, the
        // bars could still have the ranges of an unfinished layout.
        QWidget *page = app().shell()->currentPage();
        ASSERT_NE(page, nullptr) << route.toStdString();
        // mid(1) drops the leading slash, which would otherwise act as a folder in the path:
        // "/nodes" in English at 1240 gives small-nodes-en-1240.png.
        const QString name = QStringLiteral("small-%1-%2-%3.png")
                                 .arg(route.mid(1), language)
                                 .arg(size.width());
        EXPECT_TRUE(app().grab().save(screenshotPath(name)));
        EXPECT_EQ(visibleHorizontalBars(page), QStringList())
            << route.toStdString() << " " << language.toStdString() << " " << size.width();
      }
    }
  }
}

TEST_F(SmallWindowViews, EditorDialogsAtASmallWindow) {
  storeRealisticNodes();
  app().resize(1240, 680);
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    setLanguage(language);
    app().router().go(QStringLiteral("/node-groups"));
    finishPageChange();
    settle();
    // Opened with show, which returns at once, so the test can settle and grab the dialog. The
    // language is set before the dialog is built, so its texts are created in that language.
    auto *groups = new NodeGroupDialog(*m_container, nodeGroupsProvider(*m_container).groups().front(), &app());
    groups->show();
    settle();
    EXPECT_TRUE(groups->grab().save(screenshotPath(QStringLiteral("small-group-editor-%1.png").arg(language))));
    // The window is the parent and would keep the dialog until its own end, so it is deleted here,
    // before the next dialog or language comes up.
    delete groups;
    auto *server = new DeploymentServerDialog(deploymentProvider(*m_container), std::nullopt, &app());
    server->show();
    settle();
    EXPECT_TRUE(server->grab().save(screenshotPath(QStringLiteral("small-server-dialog-%1.png").arg(language))));
    delete server;
  }
}

} // namespace
