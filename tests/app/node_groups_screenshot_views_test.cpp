// Renders the node-groups page with a few groups and the group editor in
// English, Chinese and Arabic into PNG files under the build tree
// (screenshots/), and checks that the texts fit their places.
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/storage/nodes_cache.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/models/node.h"
#include "features/nodes/nodes_providers.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "support/test_environment.h"
#include "support/node_cache_seed.h"

#include <QDir>
#include <QImage>
#include <QListView>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

class NodeGroupsScreenshotViews : public ShellViewsTest {
protected:
  void storeGroups() {
    const char *countries[] = {"US", "US", "JP", "SG", "HK", "DE", "GB", "US", "JP", "KR"};
    std::vector<OrderedJson> nodes;
    for (int n = 1; n <= 10; ++n) {
      Node node;
      node.id = n;
      node.name = QStringLiteral("%1 Node %2").arg(QString::fromLatin1(countries[n - 1])).arg(n);
      node.country = QString::fromLatin1(countries[n - 1]);
      node.link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(n);
      node.server = QStringLiteral("192.0.2.%1").arg(n);
      node.port = 443;
      node.pingLatencyMs = 20 + n * 7;
      node.latencyMs = n >= 9 ? 80 + n : -1;
      nodes.push_back(node.toJson());
    }
    std::vector<OrderedJson> subscriptions;
    subscriptions.push_back({{"id", 10}, {"name", "Provider A"}, {"url", "http://127.0.0.1/a"}, {"node_ids", {9, 10}}});
    subscriptions.push_back({{"id", 20}, {"name", "Provider B"}, {"url", "http://127.0.0.1/b"}, {"node_ids", OrderedJson::array()}});
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
    NodeGroupsNotifier &groups = nodeGroupsProvider(*m_container);
    waitForTask(groups.loaded());
    const struct {
      const char *name;
      NodeGroupStrategy strategy;
      QList<qint64> ids;
    } rows[] = {
        {"Streaming", NodeGroupStrategy::leastPing, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"Work — Europe fallback chain with a very long name", NodeGroupStrategy::fallback, {6, 7}},
        {"Balanced", NodeGroupStrategy::loadBalance, {3, 9, 10}},
        {"Empty", NodeGroupStrategy::leastPing, {42}},
    };
    for (const auto &row : rows) {
      NodeGroup group;
      group.name = QString::fromUtf8(row.name);
      group.strategy = row.strategy;
      group.nodeIds = row.ids;
      const NodeGroup created = groups.create(group);
      if (row.strategy == NodeGroupStrategy::leastPing && row.ids.size() > 2) {
        currentNodeGroupIdProvider(*m_container).setValue(created.id);
      }
    }
  }
};

} // namespace

TEST_F(NodeGroupsScreenshotViews, PageAndEditorInFourLanguages) {
  storeGroups();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh"), QStringLiteral("ar"), QStringLiteral("ru")}) {
    setLanguage(language);
    app().router().go(QStringLiteral("/node-groups"));
    finishPageChange();
    settle();
    EXPECT_TRUE(app().grab().save(screenshotPath(QStringLiteral("node-groups-%1.png").arg(language))));

    auto *edit = app().findChild<QWidget *>(QStringLiteral("node-group-edit-1"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    settle();
    auto *dialog = app().findChild<NodeGroupDialog *>(QStringLiteral("node-group-dialog"));
    ASSERT_NE(dialog, nullptr);
    auto *advanced = dialog->findChild<QWidget *>(QStringLiteral("node-group-advanced"));
    QTest::mouseClick(advanced, Qt::LeftButton, {}, advanced->rect().center());
    settle();
    EXPECT_TRUE(dialog->grab().save(screenshotPath(QStringLiteral("node-group-editor-%1.png").arg(language))));
    dialog->reject();
    settle();
  }
}

// A member row reads from its reading edge: the flag, then the name beside
// it, the host at the far end. A Latin name in a right-to-left row starts at
// the right against its flag, as in a left-to-right row it starts at the
// left; it neither lies against the host nor leaves a gap after the flag.
TEST_F(NodeGroupsScreenshotViews, AMembersNameStandsBesideItsFlagInEitherDirection) {
  storeGroups();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    setLanguage(language);
    app().router().go(QStringLiteral("/node-groups"));
    finishPageChange();
    settle();
    auto *edit = app().findChild<QWidget *>(QStringLiteral("node-group-edit-1"));
    ASSERT_NE(edit, nullptr);
    QTest::mouseClick(edit, Qt::LeftButton, {}, edit->rect().center());
    settle();
    auto *dialog = app().findChild<NodeGroupDialog *>(QStringLiteral("node-group-dialog"));
    ASSERT_NE(dialog, nullptr);
    QListView *view = dialog->memberView();
    const bool rtl = language == QLatin1String("ar");
    ASSERT_EQ(view->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
    const QImage image = view->viewport()->grab().toImage();
    // The first member ("US Node 1"), under its section's row.
    const QRect row = view->visualRect(view->model()->index(1, 0));
    ASSERT_TRUE(row.isValid());
    // The name's place, as the row lays it out: 72 from the reading edge, a
    // little over half of what is left wide.
    const int nameWidth = static_cast<int>((row.width() - 84) * 0.55);
    const QRect name = rtl ? QRect(row.right() - 72 - nameWidth, row.top() + 8, nameWidth, 22)
                           : QRect(row.left() + 72, row.top() + 8, nameWidth, 22);
    const int background = qGray(image.pixel(name.left() + 1, name.top() + 1));
    int first = -1;
    int last = -1;
    for (int x = name.left(); x <= name.right(); ++x) {
      for (int y = name.top(); y <= name.bottom(); ++y) {
        if (qGray(image.pixel(x, y)) - background > 70) {
          first = first < 0 ? x : first;
          last = x;
          break;
        }
      }
    }
    ASSERT_GE(first, 0) << "no name drawn";
    if (rtl) {
      EXPECT_GE(last, name.right() - 10) << "the name does not end beside the flag";
    } else {
      EXPECT_LE(first, name.left() + 10) << "the name does not start beside the flag";
    }
    dialog->reject();
    settle();
  }
}
