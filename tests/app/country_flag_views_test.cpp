// Country codes as nodes store them ("uk", "USA", "1a", empty, mixed case) on
// every view that shows a flag: the sidebar card, the home page's outlet card
// and node picker, the nodes table, the node-group list and its editor. Each view in
// English, Chinese and Arabic at 784 x 584, 1280 x 720 and 1920 x 1080 is
// saved as a PNG under the build tree (screenshots/).
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/desktop_shell.h"
#include "base/async/async.h"
#include "base/storage/nodes_cache.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/widgets/country_flag.h"
#include "support/event_wait.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QApplication>
#include <QDialog>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

// Adds to the shell fixture a set of nodes with awkward country codes, a search for open dialogs
// by object name and a checked screenshot. The provider container and the window come from the
// base class.
class CountryFlagViews : public ShellViewsTest {
protected:
  // Node n takes codes[n - 1], so ids run from 1 to 6 and node 2 is named Code "USA". The test
  // passes these names to setDashboard, so a change to the name pattern or to a code must be
  // repeated there.
  void storeNodesWithStoredCodes() {
    const char *codes[] = {"uk", "USA", "", "1a", "Us", " jp "};
    std::vector<OrderedJson> nodes;
    for (int n = 1; n <= 6; ++n) {
      Node node;
      node.id = n;
      node.country = QString::fromLatin1(codes[n - 1]);
      node.name = QStringLiteral("Code \"%1\"").arg(node.country);
      node.protocol = NodeProtocol::trojan;
      node.link = QStringLiteral("trojan://pw@198.51.100.%1:443#N%1").arg(n);
      node.server = QStringLiteral("198.51.100.%1").arg(n);
      node.port = 443;
      node.status = NodeStatus::active;
      node.latencyMs = 40 + n;
      node.pingLatencyMs = 20 + n;
      nodes.push_back(node.toJson());
    }
    // The cache is filled before the refresh, which is waited for so that the nodes are in place
    // when the group refers to them by id.
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, {});
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    NodeGroup group;
    group.name = QStringLiteral("Every code");
    group.nodeIds = {1, 2, 3, 4, 5, 6};
    // Waits for the groups' own load to finish before adding one, so that create() does not run in
    // the middle of it.
    waitForTask(nodeGroupsProvider(*m_container).loaded());
    nodeGroupsProvider(*m_container).create(group);
    settle();
  }
  // Searches the top-level widgets, since a dialog is a window of its own. Hidden ones are
  // skipped, so a dialog closed in an earlier pass is not taken for the new one. Returns null
  // while none is showing, which lets callers poll it.
  QDialog *visibleDialog(const QString &name) {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name && widget->isVisible()) {
        return qobject_cast<QDialog *>(widget);
      }
    }
    return nullptr;
  }
  void save(QWidget *widget, const QString &name) { EXPECT_TRUE(widget->grab().save(screenshotPath(name))); }
};

TEST_F(CountryFlagViews, StoredCodesOnEveryViewInThreeLanguages) {
  storeNodesWithStoredCodes();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar")}) {
    setLanguage(language);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1920, 1080)}) {
      // Connected through the node whose code is "USA": no flag of "US" anywhere.
      setDashboard(MihomoStatus::connected, std::chrono::seconds(5), QStringLiteral("Code \"USA\""),
                   QStringLiteral("USA"));
      // For example en-784x584.png; each of the nine passes gets its own file names.
      const QString suffix = QStringLiteral("%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height());
      app().resize(size);
      app().router().go(QStringLiteral("/home"));
      finishPageChange();
      for (CountryFlag *flag : app().findChildren<CountryFlag *>()) {
        // findChildren() also returns flags that are hidden, and those are not checked.
        if (flag->isVisible()) {
          EXPECT_EQ(flag->flagCode(), QString()) << "USA is no code: the place-marker";
          // A flag 20 wide must be 15 high; at 22 wide, 16.5 rounds to 17.
          EXPECT_EQ(flag->height(), qRound(flag->width() * 0.75)) << "4:3";
        }
      }
      save(&app(), QStringLiteral("flags-home-") + suffix);
      QWidget *pick = find(QStringLiteral("dashboard-select-node"));
      ASSERT_NE(pick, nullptr);
      QTest::mouseClick(pick, Qt::LeftButton, {}, pick->rect().center());
      QDialog *picker = nullptr;
      // The lambda stores the dialog in picker as it polls, so the pointer is set once the wait
      // succeeds.
      ASSERT_TRUE(QTest::qWaitFor([&] { return (picker = visibleDialog(QStringLiteral("node-picker-dialog"))) != nullptr; },
                                  kEventWaitMs));
      settle();
      save(picker, QStringLiteral("flags-picker-") + suffix);
      picker->reject();
      settle();
      // The groups page must come last, because the create button is looked up on the page left
      // open here.
      for (const QString &route : {QStringLiteral("/nodes"), QStringLiteral("/node-groups")}) {
        app().router().go(route);
        finishPageChange();
        // mid(1) drops the leading slash, which would otherwise act as a directory separator in
        // the file name.
        save(&app(), QStringLiteral("flags-%1-").arg(route.mid(1)) + suffix);
      }
      // The group editor's member rows: flag and latency texts.
      QWidget *create = find(QStringLiteral("node-groups-create"));
      ASSERT_NE(create, nullptr);
      QTest::mouseClick(create, Qt::LeftButton, {}, create->rect().center());
      QDialog *editor = nullptr;
      ASSERT_TRUE(QTest::qWaitFor([&] { return (editor = visibleDialog(QStringLiteral("node-group-dialog"))) != nullptr; },
                                  kEventWaitMs));
      settle();
      save(editor, QStringLiteral("flags-group-editor-") + suffix);
      editor->reject();
      settle();
      // Through the node stored as "Us": its flag on the home page's cards.
      setDashboard(MihomoStatus::connected, std::chrono::seconds(5), QStringLiteral("Code \"Us\""), QStringLiteral("Us"));
      app().router().go(QStringLiteral("/home"));
      finishPageChange();
      int shown = 0;
      for (CountryFlag *flag : app().findChildren<CountryFlag *>()) {
        if (flag->isVisible()) {
          EXPECT_EQ(flag->flagCode(), QStringLiteral("us"));
          ++shown;
        }
      }
      // Without this count the loop above would also pass with no visible flag at all.
      EXPECT_GT(shown, 0);
      save(&app(), QStringLiteral("flags-home-us-") + suffix);
    }
  }
}

} // namespace
