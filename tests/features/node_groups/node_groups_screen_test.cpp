// The node-groups page and the group editor, off-screen, over real settings
// boxes and the real stores; only the connection controller is a recorder.

#include "app/app_providers.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/connect/connect_providers.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/models/node_name.h"
#include "features/node_groups/providers/node_group_member_model.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/node_groups/screens/node_groups_screen.h"
#include "features/nodes/widgets/country_flag.h"
#include "features/node_groups/widgets/node_group_card.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/held_work.h"
#include "support/test_environment.h"
#include "support/fake_connection_controller.h"
#include "support/node_cache_seed.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QHelpEvent>
#include <QImage>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace zarv;
using namespace zarv::test;

namespace {

Node makeNode(qint64 id, const QString &country, int latency = -1) {
  Node node;
  node.id = id;
  node.name = QStringLiteral("N%1").arg(id);
  node.country = country;
  node.link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(id);
  node.server = QStringLiteral("192.0.2.%1").arg(id);
  node.port = 443;
  node.latencyMs = latency;
  return node;
}

// Each test gets its own temporary store, container and recording controller. The usual order is
// to fill the stores, call show(), then drive the widgets by object name and read the result back
// from the providers.
class NodeGroupsScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Language state is shared by the whole process, so it is pinned here first. The tests compare
    // English texts, and one of them switches to Chinese and Arabic.
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_store = std::make_unique<BoxStore>(m_dir.path());
    m_store->openBox(box_names::settings);
    m_store->openBox(box_names::nodesCache);
    m_container = createAppContainer(*m_store);
    auto controller = std::make_unique<RecordingConnectionController>();
    // The plain pointer has to be taken before the move below empties the unique_ptr. The
    // container owns the controller from then on, so m_controller is good only while m_container
    // lives.
    m_controller = controller.get();
    m_container->overrideProvider<DesktopConnectionControllerProviderKey>(std::move(controller));
  }
  // The order matters: dialogs are closed first, then the window with its page goes, then the
  // container they refer to, and last the store the container was built on.
  void TearDown() override {
    // topLevelWidgets() returns a list by value, so closing dialogs does not disturb the loop. A
    // dialog with a parent is still a top-level widget and is found here.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog *>(widget)) {
        widget->close();
      }
    }
    m_root.reset();
    // Runs deletions that were only posted so far, while the container those widgets may still
    // refer to is alive.
    settle();
    m_container.reset();
    m_store.reset();
  }

  AppContainer &c() { return *m_container; }

  // Own nodes 1-4 (US, US, JP, "uk"), node 5 without country; subscription
  // 10 lists node 6 (passed) and 7 (failed); subscription 20 lists node 8,
  // never tested.
  void storeNodes() {
    std::vector<OrderedJson> nodes;
    // The countries are chosen for the flag counts: two US, one JP, a lower-case "uk" that has to
    // come out as GB, and one empty. The latencies 90, 0 and -1 on nodes 6, 7 and 8 decide what
    // the editor lists from the subscriptions.
    for (const Node &node : {makeNode(1, "US"), makeNode(2, "US"), makeNode(3, "JP"), makeNode(4, "uk"),
                             makeNode(5, ""), makeNode(6, "DE", 90), makeNode(7, "FR", 0), makeNode(8, "NL")}) {
      nodes.push_back(node.toJson());
    }
    std::vector<OrderedJson> subscriptions;
    // Each pair starts with a string, so nlohmann builds an object from the outer braces, while
    // {6, 7} and {8} hold numbers and become arrays.
    subscriptions.push_back({{"id", 10}, {"name", "Alpha"}, {"url", "http://127.0.0.1/a"}, {"node_ids", {6, 7}}});
    subscriptions.push_back({{"id", 20}, {"name", "Beta"}, {"url", "http://127.0.0.1/b"}, {"node_ids", {8}}});
    // Seeding writes to the cache directly, so both notifiers are then told to read it again. The
    // node refresh is waited for before the subscriptions are reloaded.
    test::seedNodeCache(nodesCacheProvider(c()), nodes, subscriptions);
    waitForTask(nodesProvider(c()).refresh());
    subscriptionsProvider(c()).reload();
  }

  // Stores a group whose remaining fields keep their defaults. Callers need the returned copy, not
  // the one built here, because it carries the id that goes into widget names such as
  // "node-group-card-<id>".
  NodeGroup addGroup(const QString &name, NodeGroupStrategy strategy, const QList<qint64> &ids) {
    NodeGroup group;
    group.name = name;
    group.strategy = strategy;
    group.nodeIds = ids;
    // The list is read on a worker: written only once it is there.
    waitForTask(nodeGroupsProvider(c()).loaded());
    return nodeGroupsProvider(c()).create(group);
  }

  // Builds a new window around a fresh page and drops the window of an earlier call, so a test can
  // call it once per language. Widget pointers from the earlier window are invalid afterwards.
  QWidget &show(const QString &language = QStringLiteral("en")) {
    m_root = std::make_unique<QWidget>();
    DesktopLocaleScope::set(m_root.get(), language);
    // Navigation changes no page here. The requested locations pile up in m_locations, where tests
    // compare them.
    PageNavigator::set(m_root.get(), [this](const QString &location) { m_locations.append(location); });
    auto *layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The composition root's wiring: the controller from its provider.
    layout->addWidget(new NodeGroupsScreen(c(), [this](const NodeGroup &group) {
      // The controller is looked up when a group is used, and the override from SetUp makes it the
      // recorder. The group travels as JSON, which is why the tests read its name with at("name").
      return desktopConnectionControllerProvider(c()).selectNodeGroup(group.toJson());
    }));
    // Wide enough for the list frame, which is expected to keep at least 880 pixels.
    m_root->resize(1100, 720);
    m_root->show();
    settle();
    return *m_root;
  }

  // Searches the whole tree under the window, including dialogs parented to it, and returns null
  // when neither name nor type matches. It needs a prior show(), since m_root is null until then.
  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  template <typename T = QWidget> T *findIn(QWidget *parent, const QString &name) const {
    return parent->findChild<T *>(name);
  }

  // Settles after the click, so dialogs it opens or closes are dealt with on return. The clicked
  // widget itself may be deleted by then. The assertion leaves this helper alone: the test is
  // marked as failed but its body runs on.
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }

  // Looks the editor up anew on each call. Null means the window has no such child any more, which
  // is how the tests see that it closed and was deleted.
  NodeGroupDialog *dialog() const { return m_root->findChild<NodeGroupDialog *>(QStringLiteral("node-group-dialog")); }
  QDialog *deleteDialog() const { return m_root->findChild<QDialog *>(QStringLiteral("node-group-delete-dialog")); }

  // Clicks a row of the member list by its key. Rows are painted by the view and are not widgets,
  // so find() cannot reach them; the key is turned into a row and the row into a rectangle of the
  // viewport.
  void clickRow(NodeGroupDialog *editor, const QString &key) {
    const int row = editor->memberModel()->rowOfKey(key);
    ASSERT_GE(row, 0) << key.toStdString();
    QListView *view = editor->memberView();
    const QModelIndex index = editor->memberModel()->index(row);
    // A row scrolled out of sight has its rectangle outside the viewport, and the click would miss
    // it. visualRect() must therefore be read after scrolling.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    settle();
  }

  // Several rounds are needed because handling one event may post another, as when closing a
  // dialog posts its deletion. It does not wait for work on other threads; tests that depend on
  // such work use waitForTask or qWaitFor.
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      // processEvents() does not run deferred deletions when no event loop is running, so they are
      // sent explicitly.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  // Declared first and so destroyed last, after the store that keeps its boxes in this directory.
  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  // Not owned: it points into m_container.
  RecordingConnectionController *m_controller = nullptr;
  std::unique_ptr<QWidget> m_root;
  QStringList m_locations;
};

} // namespace

TEST_F(NodeGroupsScreenTest, ListsGroupsWithCountsStrategiesAndCountries) {
  storeNodes();
  // Eight ids, five countable members: 99 is not stored, and 1 and 2 are listed twice.
  const NodeGroup mixed = addGroup(QStringLiteral("Mixed"), NodeGroupStrategy::leastPing, {1, 2, 3, 4, 5, 99, 1, 2});
  const NodeGroup plain = addGroup(QStringLiteral("Plain"), NodeGroupStrategy::loadBalance, {5});
  currentNodeGroupIdProvider(c()).setValue(mixed.id);
  show();

  EXPECT_EQ(find<QLabel>(QStringLiteral("node-groups-total"))->text(), QStringLiteral("Total 2"));
  const QString m = QString::number(*mixed.id);
  const QString p = QString::number(*plain.id);
  // Ids that are gone are not counted, repeated ids once.
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-group-count-") + m)->text(), QStringLiteral("5"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("node-group-strategy-") + m)->text(),
            QStringLiteral("Lowest latency"));
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("node-group-strategy-") + p)->text(),
            QStringLiteral("Load balance"));
  // The flags container has the same object name on each card, so the search starts from the card
  // of this group.
  auto *flags = find(QStringLiteral("node-group-card-") + m)->findChild<QWidget *>(QStringLiteral("node-group-country-flags"));
  ASSERT_NE(flags, nullptr);
  QStringList order;
  for (CountryFlag *flag : flags->findChildren<CountryFlag *>()) {
    order.append(flag->countryCode() + QStringLiteral("=") + flag->toolTip());
  }
  // Sorted by count, and by code where counts are equal: GB comes before JP although node 3 (JP)
  // precedes node 4 ("uk") among the members. Node 5 has no country and adds no flag.
  EXPECT_EQ(order, (QStringList{"US=US · 2", "GB=GB · 1", "JP=JP · 1"}));
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-group-no-countries-") + p)->text(), QStringLiteral("No country data"));
  // Right to left, the count (a number, without a direction of its own) stays
  // under its title, a gap away from the strategy beside it.
  m_root->setLayoutDirection(Qt::RightToLeft);
  // The new direction has to reach the labels and the layout before alignment and geometry are
  // read.
  QApplication::processEvents();
  auto *count = find<QLabel>(QStringLiteral("node-group-count-") + m);
  auto *strategy = find<OverflowTooltipText>(QStringLiteral("node-group-strategy-") + m);
  EXPECT_EQ(count->alignment() & (Qt::AlignLeft | Qt::AlignRight), Qt::AlignRight);
  // Mirrored, the count column lies to the right of the strategy, so the gap runs from the
  // strategy's right edge to the count's left edge.
  EXPECT_GE(count->geometry().left() - strategy->geometry().right(), 8);
  m_root->setLayoutDirection(Qt::LeftToRight);
  QApplication::processEvents();
  // Switching back on the same widget shows that the alignment follows each change of direction
  // and is not fixed when the card is built.
  EXPECT_EQ(count->alignment() & (Qt::AlignLeft | Qt::AlignRight), Qt::AlignLeft);
  EXPECT_TRUE(find<NodeGroupCard>(QStringLiteral("node-group-card-") + m)->isCurrent());
  EXPECT_FALSE(find<NodeGroupCard>(QStringLiteral("node-group-card-") + p)->isCurrent());
  EXPECT_TRUE(find(QStringLiteral("node-group-use-") + m)->isEnabled());
  // The frame keeps its columns when the window is narrower than the list.
  m_root->resize(700, 600);
  settle();
  EXPECT_GE(find(QStringLiteral("node-group-list-frame"))->width(), 880);

  // Deleted through the provider with the page open, so the page has to notice on its own and
  // change to its empty state.
  nodeGroupsProvider(c()).deleteGroup(*mixed.id);
  nodeGroupsProvider(c()).deleteGroup(*plain.id);
  settle();
  EXPECT_TRUE(find(QStringLiteral("node-groups-empty"))->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-groups-total"))->text(), QStringLiteral("Total 0"));
}

TEST_F(NodeGroupsScreenTest, UsingAGroupGoesHomeOrShowsTheFailure) {
  storeNodes();
  const NodeGroup group = addGroup(QStringLiteral("Use me"), NodeGroupStrategy::fallback, {1, 2});
  currentNodeGroupIdProvider(c()).setValue(group.id);
  show();
  const QString key = QStringLiteral("node-group-use-") + QString::number(*group.id);

  click(find(key)); // the current group can be chosen again
  ASSERT_EQ(m_controller->selectedGroups.size(), 1u);
  EXPECT_EQ(m_controller->selectedGroups.front().at("name").get<std::string>(), "Use me");
  EXPECT_EQ(m_locations, QStringList{QStringLiteral("/home")});

  // From here the recorder reports a failure but still notes the call, so the next click raises
  // selectedGroups to 2.
  m_controller->failWith = QStringLiteral("core is down");
  click(find(key));
  EXPECT_EQ(m_controller->selectedGroups.size(), 2u);
  // Still the single "/home" from the first click: a failed selection does not leave the page, and
  // the reason is shown as a message instead.
  EXPECT_EQ(m_locations.size(), 1);
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("Unable to use group: core is down"));
}

TEST_F(NodeGroupsScreenTest, DeletingAsksFirst) {
  storeNodes();
  const NodeGroup group = addGroup(QStringLiteral("Doomed"), NodeGroupStrategy::leastPing, {1});
  show();
  const QString key = QStringLiteral("node-group-delete-") + QString::number(*group.id);

  // The button is pressed three times, with a different end each time: cancel, dismissal and
  // confirmation. Only the last may change the store.
  click(find(key));
  ASSERT_NE(deleteDialog(), nullptr);
  // The name sits between U+2066 and U+2069, which isolate its direction, so a name in another
  // script cannot reorder the quotes and words around it.
  EXPECT_EQ(findIn<QLabel>(deleteDialog(), QStringLiteral("node-group-delete-text"))->text(),
            QStringLiteral("Delete “\u2066Doomed\u2069”?"));
  click(findIn(deleteDialog(), QStringLiteral("node-group-delete-cancel")));
  EXPECT_EQ(nodeGroupsProvider(c()).groups().size(), 1);

  click(find(key));
  // Calls the same slot that Escape triggers in a QDialog, bypassing the cancel button.
  deleteDialog()->reject(); // dismissed another way
  settle();
  EXPECT_EQ(nodeGroupsProvider(c()).groups().size(), 1);

  click(find(key));
  click(findIn(deleteDialog(), QStringLiteral("node-group-delete-confirm")));
  EXPECT_TRUE(nodeGroupsProvider(c()).groups().isEmpty());
  EXPECT_TRUE(find(QStringLiteral("node-groups-empty"))->isVisible());
}

TEST_F(NodeGroupsScreenTest, EditorCreatesAGroupInSelectionOrder) {
  storeNodes();
  show();
  click(find(QStringLiteral("node-groups-empty-create")));
  NodeGroupDialog *editor = dialog();
  ASSERT_NE(editor, nullptr);
  auto *submit = findIn<QPushButton>(editor, QStringLiteral("node-group-submit"));
  auto *error = findIn<QLabel>(editor, QStringLiteral("node-group-error"));
  EXPECT_EQ(submit->text(), QStringLiteral("Create"));

  // The name is checked before the members: with both missing, only the missing name is reported.
  click(submit);
  EXPECT_EQ(error->text(), QStringLiteral("Enter a name"));
  // The blanks around the name are there to be trimmed; the group is expected to be saved as
  // "Gaming".
  findIn<QLineEdit>(editor, QStringLiteral("node-group-name"))->setText(QStringLiteral(" Gaming "));
  click(submit);
  EXPECT_EQ(error->text(), QStringLiteral("Select at least one node"));

  // Listed: own 1-5, subscription 10's node 6; 7 failed, 20 untested.
  auto *count = findIn<QLabel>(editor, QStringLiteral("node-group-member-count"));
  EXPECT_EQ(count->text(), QStringLiteral("0 / 6 selected"));
  // Clicked in the order 6, 2, 1, which is neither list order nor id order, so that the saved ids
  // can show which order was kept.
  clickRow(editor, QStringLiteral("node-group-member-6"));
  clickRow(editor, QStringLiteral("node-group-member-2"));
  clickRow(editor, QStringLiteral("node-group-member-1"));
  EXPECT_EQ(count->text(), QStringLiteral("3 / 6 selected"));
  EXPECT_EQ(editor->memberModel()->rowOfKey(QStringLiteral("node-group-member-7")), -1);

  // A successful save closes and deletes the editor. The pointers submit, error and count must not
  // be used after this line.
  click(submit);
  EXPECT_EQ(dialog(), nullptr);
  ASSERT_EQ(nodeGroupsProvider(c()).groups().size(), 1);
  const NodeGroup saved = nodeGroupsProvider(c()).groups().front();
  EXPECT_EQ(saved.name, QStringLiteral("Gaming"));
  EXPECT_EQ(saved.nodeIds, (QList<qint64>{6, 2, 1}));
  // The interval and tolerance fields were never touched, so these are the defaults: 300 and 50.
  EXPECT_EQ(saved.interval, 300);
  EXPECT_EQ(saved.tolerance, 50);
  EXPECT_EQ(TransientMessage::current(m_root.get()), QStringLiteral("Saved “\u2066Gaming\u2069”"));
  EXPECT_TRUE(find(QStringLiteral("node-group-card-") + QString::number(*saved.id))->isVisible());
}

// A group name typed longer than a name may be is refused with the limit in
// the interface language: the editor stays open with what was typed and no
// group is saved, where before it was saved cut while the toast echoed it
// whole.
TEST_F(NodeGroupsScreenTest, ANameOverTheLimitIsRefusedWithTheLimit) {
  storeNodes();
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  // The 280 letters alone exceed the limit of 256, so the name is too long whatever the flag and
  // the Arabic letters in front count for. The mixed scripts also exercise the field in both
  // directions.
  const QString tooLong = QString::fromUtf8("🇸🇦 مجموعة الألعاب Gaming ") + QString(280, QLatin1Char('g'));
  const struct {
    const char *language;
    const char *refusal;
  } cases[] = {
      {"en", "Save failed: A group name can be at most 256 characters long"},
      {"zh", "保存失败：节点组名称最多 256 个字符"},
      {"ar", "فشل الحفظ: يمكن أن يكون اسم مجموعة العُقد 256 حرفًا على الأكثر"},
  };
  // This c hides the fixture's c() inside the loop, hence this->c() further down.
  for (const auto &c : cases) {
    const QString language = QString::fromLatin1(c.language);
    SCOPED_TRACE(c.language);
    // The language is set in two places, for the process here and for the window through show().
    // The layout direction follows from neither in this test and is set separately.
    AppI18n::setActiveLanguage(language);
    show(language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    for (const QSize size : {QSize(784, 584), QSize(1280, 720)}) {
      m_root->resize(size);
      settle();
      click(find(QStringLiteral("node-groups-empty-create")));
      NodeGroupDialog *editor = dialog();
      ASSERT_NE(editor, nullptr);
      auto *name = findIn<QLineEdit>(editor, QStringLiteral("node-group-name"));
      name->setFocus();
      {
        // Typed as a keyboard or an input method gives it: one key press with its text.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, tooLong);
        // sendEvent() delivers before it returns, so the event can live on the stack.
        QApplication::sendEvent(name, &press);
      }
      clickRow(editor, QStringLiteral("node-group-member-1"));
      click(findIn<QPushButton>(editor, QStringLiteral("node-group-submit")));
      ASSERT_EQ(dialog(), editor) << "the editor stays open";
      EXPECT_EQ(findIn<QLabel>(editor, QStringLiteral("node-group-error"))->text(), QString::fromUtf8(c.refusal));
      // The field still holds the full text, so it was neither cut while typing nor replaced by
      // the refusal.
      EXPECT_EQ(name->text(), tooLong);
      EXPECT_TRUE(nodeGroupsProvider(this->c()).groups().isEmpty());
      editor->grab().save(screenshotPath(
          QStringLiteral("node-group-name-refused-%1-%2x%3.png").arg(language).arg(size.width()).arg(size.height())));
      // Without closing this editor, dialog() could find it again in the next round instead of the
      // new one.
      editor->reject();
      settle();
    }
  }
  // Needed for whatever still runs in this test. If an assertion leaves the test early, SetUp of
  // the next one sets English again.
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// A group's name is its identity (policies refer to it): shown without the
// emoji presentation selectors that would cut "🏳️‍🌈" into pieces, it is
// kept as stored where the user types nothing, and typed into at its end,
// the part before keeps them.
TEST_F(NodeGroupsScreenTest, TheEditorsNameFieldKeepsTheStoredNamesSelectors) {
  storeNodes();
  show();
  const QString pride = QString::fromUtf8("🏳️‍🌈 Auto");
  NodeGroup group;
  // The group is handed straight to the editor and never stored, so the id is made up here. Only
  // the editor's own state is examined.
  group.id = 41;
  group.name = pride;
  group.nodeIds = {1};
  auto *editor = new NodeGroupDialog(c(), group, m_root.get());
  editor->show();
  settle();
  auto *name = findIn<QLineEdit>(editor, QStringLiteral("node-group-name"));
  ASSERT_NE(name, nullptr);
  // The field shows the name without the selectors while state() still gives the stored one. The
  // two differ here on purpose.
  EXPECT_EQ(name->text().toStdString(), "🏳‍🌈 Auto");
  EXPECT_EQ(editor->state().name.toStdString(), pride.toStdString());
  name->setFocus();
  // The cursor has to be at the end, because the promise for the part in front covers text typed
  // after it.
  QTest::keyClick(name, Qt::Key_End);
  QTest::keyClicks(name, QStringLiteral(" 2"));
  EXPECT_EQ(editor->state().name.toStdString(), (pride + QStringLiteral(" 2")).toStdString());
  // Two backspaces take away the two typed characters, and the state has to be back at the stored
  // name with its selectors intact.
  QTest::keyClick(name, Qt::Key_Backspace);
  QTest::keyClick(name, Qt::Key_Backspace);
  EXPECT_EQ(editor->state().name.toStdString(), pride.toStdString());
  editor->reject();
  settle();
}

// The editor sits on the window, not on the page: leaving the page (the tray
// opens another one) while it is open deletes the page, and the editor must
// still save through what outlives the page.
TEST_F(NodeGroupsScreenTest, TheEditorOutlivesItsPage) {
  storeNodes();
  show();
  click(find(QStringLiteral("node-groups-empty-create")));
  // A QPointer turns null when its object is destroyed. A plain pointer could not tell whether the
  // editor survived the page, nor when it goes away later.
  QPointer<NodeGroupDialog> editor = dialog();
  ASSERT_NE(editor, nullptr);
  // Deletes the page at once, while the editor, a child of the window, stays open.
  delete m_root->findChild<NodeGroupsScreen *>();
  settle();
  ASSERT_FALSE(editor.isNull());
  findIn<QLineEdit>(editor, QStringLiteral("node-group-name"))->setText(QStringLiteral("Late"));
  clickRow(editor, QStringLiteral("node-group-member-1"));
  click(findIn<QPushButton>(editor, QStringLiteral("node-group-submit")));
  // The editor deletes itself after saving, so its disappearance is the sign that the save is
  // through. Only then is the store read.
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, kEventWaitMs));
  ASSERT_EQ(nodeGroupsProvider(c()).groups().size(), 1);
  EXPECT_EQ(nodeGroupsProvider(c()).groups().front().name, QStringLiteral("Late"));
}

TEST_F(NodeGroupsScreenTest, SectionBoxesAndSelectAll) {
  storeNodes();
  show();
  click(find(QStringLiteral("node-groups-create")));
  NodeGroupDialog *editor = dialog();
  ASSERT_NE(editor, nullptr);
  auto *selectAll = findIn<QPushButton>(editor, QStringLiteral("node-group-select-all"));
  auto *count = findIn<QLabel>(editor, QStringLiteral("node-group-member-count"));
  EXPECT_EQ(selectAll->text(), QStringLiteral("Select all"));

  clickRow(editor, QStringLiteral("node-group-member-3"));
  clickRow(editor, QStringLiteral("node-group-source-mine")); // some selected: adds the rest
  // Node 3 was picked first and keeps its place; the box appends the missing ones in list order:
  // 1, 2, 4, 5.
  EXPECT_EQ(editor->state().selectedIds(), (QList<qint64>{3, 1, 2, 4, 5}));
  const int mine = editor->memberModel()->rowOfKey(QStringLiteral("node-group-source-mine"));
  EXPECT_EQ(editor->memberModel()->index(mine).data(NodeGroupMemberModel::CountRole).toString(),
            QStringLiteral("5 / 5"));
  click(selectAll);
  // Node 6, from the subscription, is the one listed node still missing, so it goes to the end.
  EXPECT_EQ(editor->state().selectedIds(), (QList<qint64>{3, 1, 2, 4, 5, 6}));
  EXPECT_EQ(selectAll->text(), QStringLiteral("Deselect all"));
  clickRow(editor, QStringLiteral("node-group-source-mine")); // all selected: removes the section
  EXPECT_EQ(count->text(), QStringLiteral("1 / 6 selected"));
  // One of six is selected at this point, so the first click selects all again and the second
  // clears the selection.
  click(selectAll);
  click(selectAll);
  EXPECT_TRUE(editor->state().selectedIds().isEmpty());
  click(findIn(editor, QStringLiteral("node-group-cancel")));
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(nodeGroupsProvider(c()).groups().isEmpty());
}

TEST_F(NodeGroupsScreenTest, EditingDropsUnlistedMembersAndKeepsTheHiddenTolerance) {
  storeNodes();
  NodeGroup group;
  group.name = QStringLiteral("Edit me");
  group.strategy = NodeGroupStrategy::leastPing;
  // Nodes 3 and 6 can be listed. Node 7 has failed its test and 42 does not exist, so the editor
  // has no row for either.
  group.nodeIds = {7, 3, 6, 42};
  group.tolerance = 80;
  waitForTask(nodeGroupsProvider(c()).loaded());
  // Replaced by the returned copy, which has the id needed to find the edit button.
  group = nodeGroupsProvider(c()).create(group);
  show();
  click(find(QStringLiteral("node-group-edit-") + QString::number(*group.id)));
  NodeGroupDialog *editor = dialog();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(findIn<QPushButton>(editor, QStringLiteral("node-group-submit"))->text(), QStringLiteral("Save"));

  click(findIn(editor, QStringLiteral("node-group-advanced")));
  auto *tolerance = findIn<QLineEdit>(editor, QStringLiteral("node-group-tolerance"));
  EXPECT_TRUE(tolerance->isVisible());
  EXPECT_EQ(tolerance->text(), QStringLiteral("80"));
  // Not a number, so saving falls back to the default interval of 300 and does not refuse the
  // text.
  findIn<QLineEdit>(editor, QStringLiteral("node-group-interval"))->setText(QStringLiteral("soon"));
  // Fallback hides the tolerance; its text is stored all the same.
  click(findIn(editor, QStringLiteral("node-group-strategy")));
  click(findIn(editor, QStringLiteral("desktop-dropdown-item-1")));
  EXPECT_EQ(editor->state().strategy, NodeGroupStrategy::fallback);
  EXPECT_FALSE(tolerance->isVisible());
  EXPECT_EQ(findIn<QLabel>(editor, QStringLiteral("node-group-strategy-description"))->text(),
            QStringLiteral("Switch to backup nodes in order when the primary is unavailable"));
  // The listed selection starts as 3, 6. The first click leaves 6, the second appends 3, which
  // gives 6, 3.
  clickRow(editor, QStringLiteral("node-group-member-3")); // off and on again: moves to the end
  clickRow(editor, QStringLiteral("node-group-member-3"));
  click(findIn(editor, QStringLiteral("node-group-submit")));
  EXPECT_EQ(dialog(), nullptr);
  const NodeGroup saved = *nodeGroupsProvider(c()).group(*group.id);
  EXPECT_EQ(saved.nodeIds, (QList<qint64>{6, 3})); // 7 failed its test, 42 is gone
  EXPECT_EQ(saved.interval, 300);
  // The value the group had before. It is neither lost nor reset to 50 when the strategy hides its
  // field.
  EXPECT_EQ(saved.tolerance, 80);
  EXPECT_EQ(saved.strategy, NodeGroupStrategy::fallback);
}

TEST_F(NodeGroupsScreenTest, EditorRefusesValuesTheCoreWouldRefuse) {
  storeNodes();
  const NodeGroup group = addGroup(QStringLiteral("Strict"), NodeGroupStrategy::leastPing, {1});
  show();
  struct Case {
    const char *field;
    const char *text;
    const char *message;
  };
  // "0" and "-3" are readable numbers below the minimum of 1 and are refused, unlike unreadable
  // text in the interval field, which is replaced by the default.
  const Case cases[] = {
      {"node-group-url", "ftp://probe.example/x", "The health check URL must be an http:// or https:// address"},
      {"node-group-interval", "0", "The check interval must be at least 1 second"},
      {"node-group-tolerance", "-3", "The latency tolerance must be at least 1 ms"},
  };
  for (const Case &c : cases) {
    click(find(QStringLiteral("node-group-edit-") + QString::number(*group.id)));
    NodeGroupDialog *editor = dialog();
    ASSERT_NE(editor, nullptr) << c.field;
    findIn<QLineEdit>(editor, QString::fromLatin1(c.field))->setText(QString::fromLatin1(c.text));
    click(findIn(editor, QStringLiteral("node-group-submit")));
    EXPECT_EQ(findIn<QLabel>(editor, QStringLiteral("node-group-error"))->text(), QString::fromUtf8(c.message))
        << c.field;
    EXPECT_EQ(dialog(), editor) << c.field;
    // Compares the entire stored group, so a refused save may not have changed even the fields
    // that were valid.
    EXPECT_EQ(*nodeGroupsProvider(this->c()).group(*group.id), group) << c.field;
    // Closed without saving, so the next case opens a new editor with the stored values and a
    // single wrong field.
    click(findIn(editor, QStringLiteral("node-group-close")));
  }
}

TEST_F(NodeGroupsScreenTest, EmptySubscriptionHandsOverToTheNodesPage) {
  storeNodes();
  show();
  click(find(QStringLiteral("node-groups-create")));
  NodeGroupDialog *editor = dialog();
  ASSERT_NE(editor, nullptr);
  // The one node of subscription 20 was never tested, so the section offers a row that leads to
  // testing instead of a member to select.
  const int row = editor->memberModel()->rowOfKey(QStringLiteral("node-group-subscription-test-20"));
  ASSERT_GE(row, 0);
  EXPECT_FALSE(editor->memberModel()->index(row).data(NodeGroupMemberModel::TestedRole).toBool());
  clickRow(editor, QStringLiteral("node-group-subscription-test-20"));
  EXPECT_EQ(dialog(), nullptr);
  // The id is left with the subscriptions notifier, since the location itself names only the tab.
  // Both are needed for the nodes page to know which subscription is meant.
  EXPECT_EQ(subscriptionsProvider(c()).testNavigation(), std::optional<qint64>(20));
  EXPECT_EQ(m_locations, QStringList{QStringLiteral("/nodes?tab=subscriptions")});
  EXPECT_TRUE(nodeGroupsProvider(c()).groups().isEmpty());
}

// Member rows read their latencies as words in the latency's colour, offer
// the whole name and host where they are cut, and the name and strategy
// fields line up.
TEST_F(NodeGroupsScreenTest, EditorRowsShowColouredLatenciesAndCutTextsAsTooltips) {
  Node failed = makeNode(1, QStringLiteral("JP"));
  // Name and host are both far wider than the row, because a tooltip is offered only for text that
  // is cut.
  failed.name = QStringLiteral("Osaka premium line with an extremely long name that cannot fit in this row at all");
  failed.server = QStringLiteral("very-long-hostname-of-a-provider-that-does-not-fit.example-provider.net");
  // The two figures are independent: a ping of 0 reads "No reply", a proxy latency of -1 reads
  // "Untested".
  failed.pingLatencyMs = 0;
  failed.latencyMs = -1;
  Node fast = makeNode(2, QStringLiteral("US"));
  fast.pingLatencyMs = 42;
  fast.latencyMs = 160;
  test::seedNodeCache(nodesCacheProvider(c()), {failed.toJson(), fast.toJson()}, {});
  waitForTask(nodesProvider(c()).refresh());
  subscriptionsProvider(c()).reload();
  show();
  click(find(QStringLiteral("node-groups-empty-create")));
  NodeGroupDialog *editor = dialog();
  ASSERT_NE(editor, nullptr);
  settle();

  NodeGroupMemberModel *model = editor->memberModel();
  const QModelIndex first = model->index(model->rowOfKey(QStringLiteral("node-group-member-1")));
  const QModelIndex second = model->index(model->rowOfKey(QStringLiteral("node-group-member-2")));
  EXPECT_EQ(first.data(NodeGroupMemberModel::PingTextRole).toString(), QStringLiteral("PING No reply"));
  EXPECT_EQ(first.data(NodeGroupMemberModel::PingColorRole).value<QColor>(), QColor::fromRgba(0xFFEF4444));
  EXPECT_EQ(first.data(NodeGroupMemberModel::ProxyTextRole).toString(), QStringLiteral("Proxy latency Untested"));
  EXPECT_EQ(second.data(NodeGroupMemberModel::PingTextRole).toString(), QStringLiteral("PING 42ms"));
  EXPECT_EQ(second.data(NodeGroupMemberModel::ProxyColorRole).value<QColor>(), QColor::fromRgba(0xFFF59E0B));

  // What is drawn: the failed ping in red, the answered one without red.
  QListView *view = editor->memberView();
  const QImage shot = view->viewport()->grab().toImage();
  const auto redIn = [&](const QRect &row) {
    int red = 0;
    // grab() returns device pixels while visualRect() uses logical ones. On a display with a ratio
    // of 2 the image is twice as wide and each coordinate has to be doubled.
    const qreal scale = shot.width() / qreal(view->viewport()->width());
    // Starting 30 pixels down skips the line with the name and host, which the hovers below meet
    // at 18, and leaves the latency texts.
    for (int y = row.top() + 30; y < row.bottom(); ++y) {
      for (int x = row.left(); x < row.right(); ++x) {
        const QColor c = shot.pixelColor(int(x * scale), int(y * scale));
        // The failure red (239, 68, 68) passes. The amber (245, 158, 11) has too much green, so
        // the second row counts 0 even though its proxy latency is coloured.
        red += c.red() > 170 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
      }
    }
    return red;
  };
  EXPECT_GT(redIn(view->visualRect(first)), 5);
  EXPECT_EQ(redIn(view->visualRect(second)), 0);

  // Hovering the cut name and host offers them whole; a short name offers nothing.
  const auto tooltipAt = [&](const QPoint &pos) {
    // Sent directly to the viewport, so the test does not depend on the real pointer or on the
    // hover delay.
    QHelpEvent help(QEvent::ToolTip, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  const QRect shortRow = view->visualRect(second);
  // Asked before a tooltip has been opened, so one left over from another hover cannot be mistaken
  // for an answer.
  EXPECT_EQ(tooltipAt(QPoint(shortRow.left() + 80, shortRow.top() + 18)), QString());
  const QRect row = view->visualRect(first);
  // The host stands at the right end of the line and the name at its left, so the two points in
  // one row must give different texts.
  EXPECT_EQ(tooltipAt(QPoint(row.right() - 20, row.top() + 18)), failed.hostPort());
  EXPECT_EQ(tooltipAt(QPoint(row.left() + 90, row.top() + 18)), isolatedName(failed.name));
  // The tooltip belongs to the application and not to this window, so it is hidden before other
  // tests look for one.
  QToolTip::hideText();

  auto *name = findIn<QWidget>(editor, QStringLiteral("node-group-name"));
  auto *strategy = findIn<QWidget>(editor, QStringLiteral("node-group-strategy"));
  EXPECT_EQ(name->height(), strategy->height());
  // Positions are mapped to the editor because y() is relative to the parent, and the two fields
  // need not share one.
  EXPECT_EQ(name->mapTo(editor, QPoint(0, 0)).y(), strategy->mapTo(editor, QPoint(0, 0)).y());
}

TEST_F(NodeGroupsScreenTest, EditorLatencyTextsWrapWhenTheRowIsTooNarrow) {
  Node node = makeNode(1, QStringLiteral("JP"));
  node.pingLatencyMs = 42;
  node.latencyMs = 160; // amber
  test::seedNodeCache(nodesCacheProvider(c()), {node.toJson()}, {});
  waitForTask(nodesProvider(c()).refresh());
  subscriptionsProvider(c()).reload();
  for (const QString &language : {QStringLiteral("en"), QStringLiteral("ar")}) {
    SCOPED_TRACE(language.toStdString());
    show(language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    click(find(QStringLiteral("node-groups-empty-create")));
    NodeGroupDialog *editor = dialog();
    ASSERT_NE(editor, nullptr);
    QListView *view = editor->memberView();
    const QModelIndex index = editor->memberModel()->index(editor->memberModel()->rowOfKey(QStringLiteral("node-group-member-1")));
    // The amber of the second text within the rows [from, to) of the row.
    const auto amberRows = [&](int from, int to) {
      const QImage shot = view->viewport()->grab().toImage();
      const qreal scale = shot.width() / qreal(view->viewport()->width());
      // Read on each call, since the row changes its height between calls.
      const QRect row = view->visualRect(index);
      int amber = 0;
      // The band ends with the row. At a height of 60 a band up to 71 would otherwise count pixels
      // of whatever lies below.
      for (int y = row.top() + from; y < std::min(row.top() + to, row.bottom()); ++y) {
        for (int x = row.left(); x < row.right(); ++x) {
          const QColor c = shot.pixelColor(int(x * scale), int(y * scale));
          // Accepts the amber (245, 158, 11) of a 160 ms proxy latency; a failure red, with green
          // at 68, stays out.
          amber += c.red() > 180 && c.green() > 110 && c.green() < 190 && c.blue() < 80 ? 1 : 0;
        }
      }
      return amber;
    };
    settle();
    // Wide enough: one line under the name, the row at its usual height.
    EXPECT_EQ(view->visualRect(index).height(), 60);
    EXPECT_GT(amberRows(33, 51), 5);

    // A narrow editor: the second text moves to a line of its own and the row grows.
    editor->setFixedSize(300, 620);
    settle();
    EXPECT_EQ(view->visualRect(index).height(), 80);
    // The first line must have lost its amber altogether: the second text moves down by 20 pixels,
    // from the band 33-51 to 53-71, matching the growth of the row from 60 to 80.
    EXPECT_EQ(amberRows(33, 51), 0);
    EXPECT_GT(amberRows(53, 71), 5);
    EXPECT_TRUE(QImage(view->viewport()->grab().toImage()).save(
        screenshotPath(QStringLiteral("group-editor-latencies-wrapped-%1.png").arg(language))));
    editor->close();
    settle();
  }
}

// A group of thousands of members is counted on a worker. Cards counted for
// a state that has gone meanwhile (the group deleted) are not shown over it.
TEST_F(NodeGroupsScreenTest, ALargeGroupIsCountedOnAWorkerAndOnlyTheNewestStateShows) {
  // Just above the threshold, so the figures are counted on the worker whatever value the constant
  // has.
  const int count = static_cast<int>(NodesNotifier::kViewOnWorkerFrom) + 50;
  std::vector<OrderedJson> nodes;
  QList<qint64> ids;
  for (qint64 id = 1; id <= count; ++id) {
    Node node = makeNode(id, id % 10 == 0 ? "JP" : "US");
    // Ids beyond 255 cannot end an address, so the links share one address and differ by port: id
    // 300 gets port 10300.
    node.link = QStringLiteral("trojan://pw@192.0.2.1:%1#N%1").arg(10000 + id);
    nodes.push_back(node.toJson());
    ids.append(id);
  }
  test::seedNodeCache(nodesCacheProvider(c()), nodes, {});
  waitForTask(nodesProvider(c()).refresh());
  NodeGroup large = addGroup(QStringLiteral("Large"), NodeGroupStrategy::leastPing, ids);
  show();
  // settle() is not enough here, because the list appears only once the worker has delivered its
  // figures.
  ASSERT_TRUE(QTest::qWaitFor([&] { return find(QStringLiteral("node-group-list-frame"))->isVisible(); }, kEventWaitMs));
  {
    HeldWork held(QStringLiteral("Node group figures"));
    large.name = QStringLiteral("Renamed");
    // The change asks for new figures, and the held worker keeps that job from finishing until
    // release().
    nodeGroupsProvider(c()).updateGroup(large);
    ASSERT_TRUE(held.isHeld());
    // Now the pending figures describe a group that no longer exists. The empty state has to
    // appear at once, without waiting for them.
    nodeGroupsProvider(c()).deleteGroup(*large.id);
    settle();
    EXPECT_TRUE(find(QStringLiteral("node-groups-empty"))->isVisible());
    held.release();
    // First the worker finishes the outdated job, then settle() lets its result reach the page.
    // Checking earlier would pass without the late result ever having arrived.
    workerPool().waitForDone();
    settle();
    EXPECT_TRUE(find(QStringLiteral("node-groups-empty"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("node-group-list-frame"))->isVisible());
  }

  // A second large group after the discarded result shows that the page still accepts figures that
  // belong to the present state.
  const NodeGroup again = addGroup(QStringLiteral("Again"), NodeGroupStrategy::leastPing, ids);
  const QString key = QString::number(*again.id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return find<QLabel>(QStringLiteral("node-group-count-") + key) != nullptr; }, kEventWaitMs));
  EXPECT_EQ(find<QLabel>(QStringLiteral("node-group-count-") + key)->text(), QString::number(count));
  QStringList order;
  for (CountryFlag *flag : find(QStringLiteral("node-group-card-") + key)->findChildren<CountryFlag *>()) {
    order.append(flag->toolTip());
  }
  // Each tenth id is JP, and whole-number division counts them: a count of 2050 would give 205 JP
  // and 1845 US.
  EXPECT_EQ(order, (QStringList{QStringLiteral("US · %1").arg(count - count / 10), QStringLiteral("JP · %1").arg(count / 10)}));
}
