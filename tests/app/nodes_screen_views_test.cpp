// The nodes page over the real node stores (a temporary settings box), the
// real connection controller and the stand-in core: the table in both modes,
// filters, tests, use, delete, reorder, the subscriptions tab and the
// hand-overs from other pages.
#include "app/app_providers.h"
#include "app/controller_nodes_connection.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/state/value_notifier.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/secure_storage.h"
#include "base/storage/storage_exception.h"
#include "features/connect/connect_providers.h"
#include "features/connect/providers/subscription_connection_label.h"
#include "features/free_subscriptions/free_subscriptions_providers.h"
#include "features/free_subscriptions/providers/sidebar_free_import_workflow.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_filter.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_page_model.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/services/node_qr_image_decoder.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/widgets/node_link_actions.h"
#include "features/nodes/widgets/nodes_table.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/keyring_test_support.h"
#include "support/maker_api_standin.h"
#include "support/mihomo_standin_env.h"
#include "support/test_environment.h"
#include "support/held_work.h"
#include "support/worker_pool_gate.h"
#include "support/node_cache_seed.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoroTask>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>

using namespace zarv;
using namespace zarv::test;

namespace {

QWidget *topLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

class NodesScreenViews : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    static int counter = 0;
    m_root = QDir(scratchDir()).filePath(QStringLiteral("nodes-page-%1").arg(++counter));
    QDir().mkpath(m_root);
    const QString scenario = QDir(m_root).filePath(QStringLiteral("scenario.json"));
    writeStandinScenario(scenario, OrderedJson{{"defaultDelay", 33}});
    qputenv("QUAB4_MIHOMO_PATH", mihomoStandinPath().toUtf8());
    qputenv(kStandinScenarioVariable, scenario.toUtf8());
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    m_store = std::make_unique<BoxStore>(QDir(m_root).filePath(QStringLiteral("boxes")));
    Box *settings = m_store->openBox(box_names::settings);
    settings->put(QStringLiteral("locale"), "en");
    const quint16 controller = freeLocalPort();
    quint16 mixed = 0;
    do {
      mixed = freeLocalPort();
    } while (mixed == controller);
    settings->put(QStringLiteral("mihomo_api_port"), static_cast<int>(controller));
    settings->put(QStringLiteral("mihomo_mixed_port"), static_cast<int>(mixed));
    settings->put(QStringLiteral("system_proxy_enabled"), false);
    for (const QLatin1String name : {box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
      m_store->openBox(name);
    }
    m_container = createAppContainer(*m_store);
    m_container->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(m_keyring));
    PageNavigator::set(&m_host, [this](const QString &location) { m_locations.append(location); });
    m_host.resize(1100, 760);
    new QVBoxLayout(&m_host);
    m_host.layout()->setContentsMargins(0, 0, 0, 0);
  }

  void TearDown() override {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        dialog->done(0);
      }
    }
    delete m_page;
    settle();
    // A connect a test started runs on past the test's last check (the core
    // is up before the connection is verified); the services it resumes into
    // go with the container, so they stay until it has ended.
    if (auto *progress = m_container->find<SubscriptionConnectionProgressProviderKey>()) {
      EXPECT_TRUE(QTest::qWaitFor([progress] { return !subscriptionConnectionActive(progress->value()); }, kEventWaitMs));
      settle();
    }
    // The IP lookups that follow a connection test each run a private core:
    // they end here, not with the test process.
    if (NodesNotifier *nodes = m_container->find<NodesProviderKey>()) {
      waitForTask(nodes->drainIPInfoLookups());
    }
    if (MihomoBridge *bridge = m_container->find<MihomoBridgeProviderKey>()) {
      try {
        waitForTask(bridge->stop());
      } catch (...) {
      }
    }
    m_container.reset();
    // Work that outlived the test comes back here, in this test, rather than
    // in whichever test shares the process next.
    settle();
    m_store.reset();
    qunsetenv("QUAB4_MIHOMO_PATH");
    qunsetenv(kStandinScenarioVariable);
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  static Node node(qint64 id, NodeProtocol protocol = NodeProtocol::trojan) {
    Node node;
    node.id = id;
    node.name = QStringLiteral("N%1").arg(id);
    node.server = QStringLiteral("127.0.0.1");
    node.port = 44300 + static_cast<int>(id);
    node.protocol = protocol;
    node.link = QStringLiteral("trojan://pw@127.0.0.1:%1#N%2").arg(node.port).arg(id);
    return node;
  }

  // Own nodes 1..3, a subscription 100 with nodes 4 and 5 and an empty one 200.
  void storeLists(const QString &subscriptionUrl = QStringLiteral("http://127.0.0.1:9/s")) {
    std::vector<OrderedJson> nodes;
    for (qint64 id = 1; id <= 5; ++id) {
      Node n = node(id, id == 2 ? NodeProtocol::hysteria2 : NodeProtocol::trojan);
      if (id == 1) {
        n.ipType = NodeIpType::idc;
      }
      nodes.push_back(n.toJson());
    }
    std::vector<OrderedJson> subscriptions;
    subscriptions.push_back({{"id", 100}, {"name", "Provider"}, {"url", subscriptionUrl.toStdString()},
                             {"node_ids", {4, 5}}});
    subscriptions.push_back({{"id", 200}, {"name", "Empty"}, {"url", "http://127.0.0.1:9/e"},
                             {"node_ids", OrderedJson::array()}});
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
    waitForTask(nodesProvider(*m_container).refresh());
    subscriptionsProvider(*m_container).reload();
  }

  NodesScreen &page() {
    if (m_page == nullptr) {
      m_page = new NodesScreen(*m_container, std::make_shared<ControllerNodesConnection>(*m_container), m_dialogs,
                               &m_host);
      m_host.layout()->addWidget(m_page);
      m_host.show();
      settle();
    }
    return *m_page;
  }
  template <typename T = QWidget> T *find(const QString &name) { return page().findChild<T *>(name); }
  NodesTable *section(qint64 id) { return find<NodesTable>(QStringLiteral("subscription-table-%1").arg(id)); }
  QString message() { return TransientMessage::current(&m_host); }
  QList<qint64> storedIds() {
    QList<qint64> ids;
    for (const Node &n : nodesProvider(*m_container).nodes()) {
      ids.append(n.id);
    }
    return ids;
  }
  // A click in the middle of a row's name cell.
  void clickRow(NodesTable *table, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTableView *view = table->view();
    const QRect cell = view->visualRect(table->model()->index(row, NodesTableModel::name));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
  }
  // A right-click as the toolkit delivers it: the press, then the context
  // menu event at the same point of the widget under the pointer, then the
  // release.
  static void rightClick(QWidget *widget, QPoint at) {
    QTest::mousePress(widget, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &menu);
    QTest::mouseRelease(widget, Qt::RightButton, {}, at);
    settle();
  }
  // Answers the open confirmation dialog.
  void answer(bool remove) {
    ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("nodes-confirm-dialog")) != nullptr; }, kEventWaitMs));
    QWidget *dialog = topLevel(QStringLiteral("nodes-confirm-dialog"));
    auto *button = dialog->findChild<QPushButton *>(remove ? QStringLiteral("nodes-confirm-delete")
                                                           : QStringLiteral("nodes-confirm-cancel"));
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    // The window manager gives the page's window back its activation.
    QApplication::setActiveWindow(&m_host);
  }

  QString m_root;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  std::shared_ptr<FakeKeyring> m_keyring = std::make_shared<FakeKeyring>();
  QWidget m_host;
  NodesScreen::Dialogs m_dialogs;
  NodesScreen *m_page = nullptr;
  QStringList m_locations;
};

TEST_F(NodesScreenViews, CountsTabsAndTheTwoTableModes) {
  storeLists();
  NodesScreen &screen = page();
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-counts"))->text(), QStringLiteral("Total 5 · 0 online"));
  auto *tabs = find<QTabBar>(QStringLiteral("nodes-tabs"));
  EXPECT_EQ(tabs->tabText(0), QStringLiteral("My nodes (3)"));
  EXPECT_EQ(tabs->tabText(1), QStringLiteral("Subscriptions (2)"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-footer"))->text(), QStringLiteral("Showing 3 / Total 3"));
  EXPECT_EQ(screen.currentTab(), 0);

  NodesTable *own = screen.ownTable();
  EXPECT_TRUE(own->model()->options().manualOrder);
  EXPECT_TRUE(own->model()->options().editable);
  EXPECT_FALSE(own->view()->isColumnHidden(NodesTableModel::handle));
  NodesTable *embedded = section(100);
  ASSERT_NE(embedded, nullptr);
  EXPECT_FALSE(embedded->model()->options().manualOrder);
  EXPECT_FALSE(embedded->model()->options().editable);
  EXPECT_TRUE(embedded->view()->isColumnHidden(NodesTableModel::handle));
  EXPECT_EQ(embedded->model()->connectionSort(), NodeLatencySort::ascending);
  EXPECT_EQ(embedded->model()->rowCount(), 2);

  // The header sorts: PING ascending, then descending.
  QHeaderView *header = own->view()->horizontalHeader();
  const QPoint ping(header->sectionViewportPosition(NodesTableModel::ping) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ping);
  EXPECT_EQ(own->model()->pingSort(), NodeLatencySort::ascending);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ping);
  EXPECT_EQ(own->model()->pingSort(), NodeLatencySort::descending);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ping);
  EXPECT_EQ(own->model()->pingSort(), NodeLatencySort::none);
}

TEST_F(NodesScreenViews, SelectionKeyboardMenuAndTheQrCode) {
  storeLists();
  NodesTable *own = page().ownTable();
  QTableView *view = own->view();
  clickRow(own, 0);
  clickRow(own, 2, Qt::ShiftModifier);
  EXPECT_EQ(own->model()->selectedNodes().size(), 3);
  clickRow(own, 1, Qt::ControlModifier);
  ASSERT_EQ(own->model()->selectedNodes().size(), 2);
  EXPECT_TRUE(view->hasFocus());

  // Ctrl+C: the links joined in visible order.
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), node(1).link + QStringLiteral("\n") + node(3).link);
  EXPECT_EQ(message(), QStringLiteral("Copied 2 node links"));
  QTest::keyClick(view, Qt::Key_Escape);
  EXPECT_TRUE(own->model()->selectedNodes().isEmpty());
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(own->model()->selectedNodes().size(), 3);

  // The context menu of an unselected row... of a selected one keeps all three.
  own->openContextMenu(2, view->mapToGlobal(QPoint(40, 60)));
  QMenu *menu = own->contextMenu();
  ASSERT_NE(menu, nullptr);
  const auto entry = [&menu](const char *name) {
    return menu->findChild<QAction *>(QStringLiteral("node-menu-") + QString::fromLatin1(name));
  };
  EXPECT_FALSE(entry("enable")->isEnabled());
  EXPECT_FALSE(entry("edit")->isEnabled());
  EXPECT_TRUE(entry("copy")->isEnabled());
  EXPECT_FALSE(entry("share")->isEnabled());
  EXPECT_TRUE(entry("ping")->isEnabled());
  EXPECT_TRUE(entry("delete")->isEnabled());
  menu->close();
  settle();
  QTest::keyClick(view, Qt::Key_Escape);
  own->openContextMenu(2, view->mapToGlobal(QPoint(40, 60)));
  menu = own->contextMenu();
  EXPECT_EQ(own->model()->selectedNodes().size(), 1);
  EXPECT_TRUE(entry("enable")->isEnabled());
  EXPECT_TRUE(entry("share")->isEnabled());
  entry("share")->trigger();
  settle();

  // The QR dialog's code reads back as the link; its copy button keeps it open.
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("node-share-qr-dialog")) != nullptr; }, kEventWaitMs));
  auto *dialog = qobject_cast<NodeLinkQrDialog *>(topLevel(QStringLiteral("node-share-qr-dialog")));
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("node-share-qr")), nullptr);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  dialog->qrImage().save(&buffer, "PNG");
  EXPECT_EQ(waitForTask(decodeNodeQrImage(png)), node(2).link);
  QGuiApplication::clipboard()->clear();
  QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("node-share-qr-copy")), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), node(2).link);
  EXPECT_TRUE(dialog->isVisible());
  QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("node-share-qr-close")), Qt::LeftButton);
  settle();
  EXPECT_EQ(topLevel(QStringLiteral("node-share-qr-dialog")), nullptr);
}

// The nodes page at the size a 1240 x 680 window gives it, left to right and
// right to left: every column and the row actions are on screen without a
// horizontal scroll bar, and the risk legend stays in its own header cell.
TEST_F(NodesScreenViews, TheTableFitsASmallWindowInBothDirections) {
  storeLists();
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    m_host.setLayoutDirection(direction);
    m_host.resize(1012, 640);
    page();
    settle();
    NodesTable *own = page().ownTable();
    QTableView *view = own->view();
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    int total = 0;
    for (int c = 0; c < NodesTableModel::columnCount_; ++c) {
      total += view->isColumnHidden(c) ? 0 : view->columnWidth(c);
    }
    EXPECT_LE(total, view->viewport()->width());
    for (int action : {NodesTable::useAction, NodesTable::testAction, NodesTable::lastAction}) {
      const QRect button = own->rowActionRect(0, static_cast<NodesTable::RowAction>(action));
      EXPECT_TRUE(view->viewport()->rect().contains(button)) << action;
    }
    QHeaderView *header = view->horizontalHeader();
    auto *legend = own->findChild<QWidget *>(QStringLiteral("node-risk-help-icon"));
    ASSERT_NE(legend, nullptr);
    const QRect legendInHeader(header->mapFrom(view, legend->geometry().topLeft()), legend->size());
    const QRect risk(header->sectionViewportPosition(NodesTableModel::risk), 0,
                     header->sectionSize(NodesTableModel::risk), header->height());
    EXPECT_TRUE(risk.contains(legendInHeader)) << int(direction);
  }
}

// A press in the actions cell beside its buttons selects the row; the menu's
// delete entry is drawn in red.
TEST_F(NodesScreenViews, ActionCellPressSelectsAndDeleteEntryIsRed) {
  storeLists();
  NodesTable *own = page().ownTable();
  QTableView *view = own->view();
  const QRect cell = view->visualRect(own->model()->index(1, NodesTableModel::actions));
  const QRect use = own->rowActionRect(1, NodesTable::useAction);
  const QPoint beside(use.center().x(), cell.top() + 3);
  ASSERT_FALSE(use.contains(beside));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, beside);
  settle();
  ASSERT_EQ(own->model()->selectedNodes().size(), 1);
  EXPECT_EQ(own->model()->selectedNodes().first().id, 2);
  EXPECT_TRUE(view->hasFocus());

  own->openContextMenu(2, view->mapToGlobal(QPoint(40, 60)));
  QMenu *menu = own->contextMenu();
  ASSERT_NE(menu, nullptr);
  settle();
  const QImage shot = menu->grab().toImage();
  const auto redPixels = [&](const char *name) {
    QAction *action = menu->findChild<QAction *>(QStringLiteral("node-menu-") + QString::fromLatin1(name));
    const QRect area = menu->actionGeometry(action);
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = shot.pixelColor(x * shot.width() / menu->width(), y * shot.height() / menu->height());
        count += c.red() > 170 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_GT(redPixels("delete"), 10);
  EXPECT_EQ(redPixels("copy"), 0);
  menu->close();
  settle();
}

// A right-click on a row (the press the toolkit turns into a context menu
// event on the viewport) selects that row, and the menu acts on it: in the
// own table "Edit" opens that node, in a subscription's table the selection
// is the clicked member. Points near a row's top edge would land on the row
// above if the position were taken for the table's own coordinates.
TEST_F(NodesScreenViews, RightClickActsOnTheRowUnderThePointer) {
  storeLists();
  QList<qint64> edited;
  m_dialogs.editNode = [&edited](QWidget *, Node node) -> QCoro::Task<void> {
    edited.append(node.id);
    co_return;
  };
  NodesScreen &screen = page();
  struct Case {
    const char *table;
    int row;
    int fromTop; // pixels below the row's top edge; -1: its centre
    qint64 expected;
  };
  const Case cases[] = {
      {"own", 1, 3, 2}, {"own", 2, 10, 3}, {"own", 2, -1, 3}, {"subscription", 1, 3, 5},
  };
  for (const Case &c : cases) {
    const bool own = QLatin1String(c.table) == QLatin1String("own");
    if (!own) {
      find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
      settle();
    }
    NodesTable *table = own ? screen.ownTable() : section(100);
    ASSERT_NE(table, nullptr) << c.table;
    QTableView *view = table->view();
    const QRect cell = view->visualRect(table->model()->index(c.row, NodesTableModel::name));
    const QPoint at(cell.center().x(), c.fromTop < 0 ? cell.center().y() : cell.top() + c.fromTop);
    rightClick(view->viewport(), at);
    QMenu *menu = table->contextMenu();
    ASSERT_NE(menu, nullptr) << c.table << " row " << c.row;
    ASSERT_TRUE(menu->isVisible());
    const QList<Node> selected = table->model()->selectedNodes();
    ASSERT_EQ(selected.size(), 1) << c.table << " row " << c.row;
    EXPECT_EQ(selected.first().id, c.expected) << c.table << " row " << c.row << " +" << c.fromTop;
    QAction *edit = menu->findChild<QAction *>(QStringLiteral("node-menu-edit"));
    EXPECT_EQ(edit != nullptr, own);
    if (edit != nullptr) {
      edited.clear();
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(edit).center());
      settle();
      EXPECT_EQ(edited, QList<qint64>{c.expected}) << "row " << c.row << " +" << c.fromTop;
    } else {
      menu->close();
      settle();
    }
    QTest::keyClick(view, Qt::Key_Escape);
  }
}

TEST_F(NodesScreenViews, DeleteAsksFirstAndReorderIsStored) {
  storeLists();
  NodesTable *own = page().ownTable();
  QTableView *view = own->view();
  clickRow(own, 1);
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("nodes-confirm-dialog")) != nullptr; }, kEventWaitMs));
  EXPECT_EQ(topLevel(QStringLiteral("nodes-confirm-dialog"))->findChild<QLabel *>(QStringLiteral("nodes-confirm-text"))->text(),
            QStringLiteral("Delete “\u2066N2\u2069”? This cannot be undone."));
  // Delete does nothing while a dialog is above the page.
  QTest::keyClick(view, Qt::Key_Delete);
  answer(false);
  EXPECT_EQ(storedIds(), (QList<qint64>{1, 2, 3, 4, 5}));
  EXPECT_EQ(topLevel(QStringLiteral("nodes-confirm-dialog")), nullptr);

  clickRow(own, 0);
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_TRUE(QTest::qWaitFor([] { return topLevel(QStringLiteral("nodes-confirm-dialog")) != nullptr; }, kEventWaitMs));
  EXPECT_EQ(topLevel(QStringLiteral("nodes-confirm-dialog"))->findChild<QLabel *>(QStringLiteral("nodes-confirm-text"))->text(),
            QStringLiteral("Delete the selected 3 nodes? This cannot be undone."));
  answer(false);
  clickRow(own, 1);
  QTest::keyClick(view, Qt::Key_Delete);
  answer(true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return storedIds() == QList<qint64>{1, 3, 4, 5}; }, kEventWaitMs));
  EXPECT_EQ(nodesCacheProvider(*m_container).readNodes().size(), 4u);

  // A drop of the second row at the top is stored as the new order.
  std::unique_ptr<QMimeData> data(own->model()->mimeData({own->model()->index(1, NodesTableModel::handle)}));
  own->model()->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex());
  // The order is written by the store's writer on a worker.
  ASSERT_TRUE(QTest::qWaitFor([this] { return storedIds() == QList<qint64>{3, 1, 4, 5}; }, kEventWaitMs));
  settle();
  EXPECT_EQ(nodesCacheProvider(*m_container).readNodes().front()["id"], 3);
  EXPECT_EQ(own->model()->nodeAt(0).id, 3);
}

TEST_F(NodesScreenViews, FiltersSearchTestsAndTheProgressBar) {
  storeLists();
  NodesScreen &screen = page();
  auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
  QTest::keyClicks(search, QStringLiteral("n3"));
  settle();
  EXPECT_EQ(screen.ownTable()->model()->rowCount(), 1);
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-footer"))->text(), QStringLiteral("Showing 1 / Total 3"));
  search->clear();
  auto chip = [this](NodesFilterChip c) {
    return find<QPushButton>(QStringLiteral("nodes-chip-%1").arg(static_cast<int>(c)));
  };
  QTest::mouseClick(chip(NodesFilterChip::hysteria2), Qt::LeftButton);
  settle();
  EXPECT_EQ(screen.ownTable()->model()->rowCount(), 1);
  EXPECT_TRUE(chip(NodesFilterChip::hysteria2)->isChecked());
  EXPECT_FALSE(chip(NodesFilterChip::all)->isChecked());
  QTest::mouseClick(chip(NodesFilterChip::idc), Qt::LeftButton);
  settle();
  EXPECT_EQ(screen.ownTable()->model()->nodeAt(0).id, 1);
  EXPECT_FALSE(nodesFilterProvider(*m_container).filter().protocol.has_value());
  QTest::mouseClick(chip(NodesFilterChip::all), Qt::LeftButton);
  settle();
  EXPECT_EQ(screen.ownTable()->model()->rowCount(), 3);

  // The progress bar follows the shared test progress.
  auto *progress = find(QStringLiteral("nodes-test-progress"));
  EXPECT_FALSE(progress->isVisible());
  nodesProvider(*m_container).setTestProgress({4, 2, 1, true, NodeTestMode::both});
  settle();
  EXPECT_TRUE(progress->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-test-progress-text"))->text(),
            QStringLiteral("Total 4 · Ping 2/4 · Connection 1/4 · 38%"));
  EXPECT_TRUE(screen.busy());
  auto *testAll = find<ToolbarButton>(QStringLiteral("nodes-test-all"));
  EXPECT_EQ(testAll->label(), QStringLiteral("Testing"));
  EXPECT_TRUE(testAll->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Nothing starts while a run is shown.
  waitForTask(screen.testAll());
  EXPECT_EQ(message(), QString());
  nodesProvider(*m_container).setTestProgress({});
  settle();
  EXPECT_FALSE(progress->isVisible());

  // Test all through the stand-in core.
  QTest::mouseClick(testAll, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return message() == QStringLiteral("Check complete"); }, kEventWaitMs));
  for (const Node &n : nodesProvider(*m_container).nodes()) {
    EXPECT_EQ(n.latencyMs, 33) << n.id;
  }
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-counts"))->text(), QStringLiteral("Total 5 · 5 online"));
}

TEST_F(NodesScreenViews, UsingANodeSwitchesOrConnects) {
  storeLists();
  NodesScreen &screen = page();
  // Selection alone while the core is starting up.
  MihomoState connecting;
  connecting.status = MihomoStatus::connecting;
  mihomoStateProvider(*m_container).setValue(connecting);
  waitForTask(screen.useNode(node(2)));
  EXPECT_EQ(message(), QStringLiteral("Switched to “\u2066N2\u2069”"));
  EXPECT_EQ(currentNodeIdProvider(*m_container).id(), 2);

  // Disconnected: select, then connect the stand-in core.
  MihomoState disconnected;
  mihomoStateProvider(*m_container).setValue(disconnected);
  waitForTask(screen.useNode(node(1)));
  EXPECT_EQ(message(), QStringLiteral("Connected to “\u2066N1\u2069”"));
  EXPECT_EQ(mihomoStateProvider(*m_container).value().status, MihomoStatus::connected);
  EXPECT_EQ(currentNodeIdProvider(*m_container).id(), 1);
  EXPECT_TRUE(screen.ownTable()->model()->isConnected(node(1)));

  // An unreachable node is not used, and nothing is said.
  Node failed = node(3);
  failed.latencyMs = 0;
  waitForTask(nodesProvider(*m_container).recordConnectionTestResults({{3, 0}}));
  settle();
  TransientMessage::show(&m_host, QString());
  waitForTask(screen.useNode(failed));
  EXPECT_EQ(currentNodeIdProvider(*m_container).id(), 1);
  EXPECT_EQ(message(), QString());
}

TEST_F(NodesScreenViews, SubscriptionSectionsRefreshDeleteAndConnect) {
  MakerApiStandin server;
  server.reply("GET", QStringLiteral("/sub"),
               MakerApiStandin::raw(200, "text/plain",
                                    "trojan://pw@127.0.0.1:44304#N4\ntrojan://pw@127.0.0.1:44306#N6\n"));
  storeLists(server.origin().toString() + QStringLiteral("/sub"));
  NodesScreen &screen = page();
  find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
  settle();
  EXPECT_EQ(screen.sectionOrder(), (QList<qint64>{100, 200}));
  // The first section starts expanded, the others collapsed.
  EXPECT_TRUE(screen.section(100)->state().expanded);
  EXPECT_FALSE(screen.section(200)->state().expanded);
  EXPECT_EQ(screen.section(100)->subtitle(), QStringLiteral("Nodes 2 · Never updated"));
  // No members: the test button is disabled.
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("subscription-test-200"))->isEnabled());
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("subscription-test-100"))->isEnabled());
  screen.toggleExpanded(200);
  EXPECT_TRUE(screen.section(200)->state().expanded);

  // Refresh from the local server.
  QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-refresh-100")), Qt::LeftButton);
  EXPECT_TRUE(screen.section(100)->state().refreshing);
  ASSERT_TRUE(QTest::qWaitFor([this] { return message() == QStringLiteral("Subscription refreshed"); }, kEventWaitMs));
  EXPECT_FALSE(screen.section(100)->state().refreshing);
  EXPECT_EQ(server.requests(QStringLiteral("/sub")).size(), 1);
  EXPECT_TRUE(screen.section(100)->state().subscription.updatedAt.has_value());
  EXPECT_EQ(screen.section(100)->state().memberCount, 2);

  // Delete asks first; cancelling keeps it.
  QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-delete-200")), Qt::LeftButton);
  answer(false);
  EXPECT_EQ(subscriptionsProvider(*m_container).subscriptions().size(), 2);
  QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-delete-200")), Qt::LeftButton);
  answer(true);
  ASSERT_TRUE(QTest::qWaitFor([this] { return subscriptionsProvider(*m_container).subscriptions().size() == 1; }, kEventWaitMs));
  settle();
  EXPECT_EQ(screen.sectionOrder(), (QList<qint64>{100}));

  // Connect goes home and connects through the subscription.
  auto *connect = find<QAbstractButton>(QStringLiteral("subscription-connect-100"));
  ASSERT_NE(connect, nullptr);
  QTest::mouseClick(connect, Qt::LeftButton);
  EXPECT_EQ(m_locations, QStringList{QStringLiteral("/home")});
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return mihomoStateProvider(*m_container).value().status == MihomoStatus::connected; }, kEventWaitMs));
}

// Deleting a subscription whose change cannot be written: the page says
// so in the user's language, and the subscription stays, listed and stored.
TEST_F(NodesScreenViews, ASubscriptionDeleteThatCannotBeWrittenIsToldOnThePage) {
  std::atomic<bool> failing{false};
  const QString reason = QStringLiteral("Cannot write \"nodes\" to the box \"nodes_cache\": database or disk is full");
  NodesService::Options options;
  options.mixedPort = 0;
  options.coreConnected = [] { return false; };
  options.beforeWrite = [&failing, reason] {
    if (failing) {
      throw StorageException(reason);
    }
  };
  m_container->overrideProvider<NodesServiceProviderKey>(
      std::make_unique<NodesService>(nodesCacheProvider(*m_container), nullptr, options));
  storeLists();
  NodesScreen &screen = page();
  find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
  settle();
  failing = true;
  struct Case {
    const char *language;
    QString failed;
  };
  const std::vector<Case> cases{{"en", QStringLiteral("Delete failed")},
                                {"zh", QStringLiteral("删除失败")},
                                {"ru", QStringLiteral("Не удалось удалить")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    AppI18n::setActiveLanguage(QString::fromLatin1(c.language));
    settle();
    TransientMessage::show(&m_host, QString());
    QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-delete-100")), Qt::LeftButton);
    answer(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !message().isEmpty(); }, kEventWaitMs));
    // A Chinese lead takes the full-width colon.
    EXPECT_EQ(message(), c.failed + (c.failed == QStringLiteral("删除失败") ? QStringLiteral("：") : QStringLiteral(": ")) +
                             reason);
    EXPECT_EQ(subscriptionsProvider(*m_container).subscriptions().size(), 2u);
    EXPECT_EQ(screen.sectionOrder(), (QList<qint64>{100, 200}));
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(nodesCacheProvider(*m_container).readSubscriptions().size(), 2u);
  EXPECT_EQ(storedIds(), (QList<qint64>{1, 2, 3, 4, 5}));
}

// The filter outlives the page; the page opened again shows the query that
// narrows its lists, and editing the field there edits that query.
TEST_F(NodesScreenViews, APageOpenedAgainShowsTheSearchInForce) {
  storeLists();
  page();
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("nodes-search")), QStringLiteral("n3"));
  settle();
  ASSERT_EQ(page().ownTable()->model()->rowCount(), 1);

  // Another page, then Nodes again.
  delete m_page;
  m_page = nullptr;
  settle();
  auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
  EXPECT_EQ(search->text(), QStringLiteral("n3"));
  EXPECT_EQ(page().ownTable()->model()->rowCount(), 1);
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-footer"))->text(), QStringLiteral("Showing 1 / Total 3"));

  // Two backspaces in the field: the lists are whole again.
  search->setFocus();
  search->end(false);
  QTest::keyClick(search, Qt::Key_Backspace);
  settle();
  EXPECT_EQ(nodesFilterProvider(*m_container).filter().query, QStringLiteral("n"));
  QTest::keyClick(search, Qt::Key_Backspace);
  settle();
  EXPECT_TRUE(nodesFilterProvider(*m_container).filter().isEmpty());
  EXPECT_EQ(page().ownTable()->model()->rowCount(), 3);

  // A query set while the page is shown (a hand-over resets it) reaches the field.
  QTest::keyClicks(search, QStringLiteral("n2"));
  settle();
  nodesFilterProvider(*m_container).setFilter(NodesFilter{});
  settle();
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_EQ(page().ownTable()->model()->rowCount(), 3);
}

TEST_F(NodesScreenViews, HandOversAreTakenOnce) {
  storeLists();
  SubscriptionsNotifier &subscriptions = subscriptionsProvider(*m_container);
  NodesFilter filter;
  filter.query = QStringLiteral("zzz");
  nodesFilterProvider(*m_container).setFilter(filter);
  subscriptions.setTestNavigation(200);
  NodesScreen &screen = page();
  settle();
  // After the first frame: the second tab, the requested subscription first
  // and expanded, the filter reset, the hand-over cleared.
  EXPECT_EQ(screen.currentTab(), 1);
  EXPECT_FALSE(subscriptions.testNavigation().has_value());
  EXPECT_EQ(screen.sectionOrder(), (QList<qint64>{200, 100}));
  EXPECT_TRUE(screen.section(200)->state().expanded);
  EXPECT_TRUE(nodesFilterProvider(*m_container).filter().isEmpty());
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("nodes-search"))->text().isEmpty());

  // A second hand-over while shown: tested once, its nodes through the stand-in core.
  find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(0);
  int starts = 0;
  // The counter lives on this stack: the connection ends with the test body.
  QObject counting;
  QObject::connect(&nodesProvider(*m_container), &NodesNotifier::testProgressChanged, &counting, [&] {
    const NodeTestProgress &progress = nodesProvider(*m_container).testProgress();
    starts += progress.isRunning && progress.pingCompleted == 0 && progress.connectionCompleted == 0 ? 1 : 0;
  });
  // A query typed on the shown page goes with the hand-over, field and filter.
  QTest::keyClicks(find<QLineEdit>(QStringLiteral("nodes-search")), QStringLiteral("n4"));
  settle();
  ASSERT_EQ(nodesFilterProvider(*m_container).filter().query, QStringLiteral("n4"));
  subscriptions.setTestNavigation(100);
  settle();
  EXPECT_FALSE(subscriptions.testNavigation().has_value());
  EXPECT_TRUE(nodesFilterProvider(*m_container).filter().isEmpty());
  EXPECT_TRUE(find<QLineEdit>(QStringLiteral("nodes-search"))->text().isEmpty());
  EXPECT_EQ(screen.currentTab(), 1);
  EXPECT_EQ(screen.sectionOrder().first(), 100);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return !screen.section(100)->state().testing && nodesProvider(*m_container).nodes().at(3).latencyMs == 33;
  }, kEventWaitMs));
  EXPECT_EQ(starts, 1);

  // The free-import hand-over: taken once, its subscriptions first, the check started.
  find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(0);
  sidebarFreeImportProvider(*m_container).setValue(SidebarFreeImportRequest{{200}});
  settle();
  EXPECT_FALSE(sidebarFreeImportProvider(*m_container).value().has_value());
  EXPECT_EQ(screen.currentTab(), 1);
  EXPECT_NE(sidebarFreeImportWorkflowProvider(*m_container).state().phase, SidebarFreeImportPhase::idle);
  EXPECT_TRUE(screen.section(200)->state().expanded);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return sidebarFreeImportWorkflowProvider(*m_container).state().phase == SidebarFreeImportPhase::failed;
  }, kEventWaitMs)); // subscription 200 has no nodes
  auto *banner = find<QWidget>(QStringLiteral("sidebar-free-import-banner"));
  EXPECT_TRUE(banner->isVisible());
}

} // namespace

// A list of thousands is split for the page on a worker: the tables get
// what the small-list path gives them, and a page closed while its worker
// runs is not touched when the worker is done.
TEST_F(NodesScreenViews, ALargeListIsSplitOnAWorkerAndAClosedPageIsLeftAlone) {
  const int count = static_cast<int>(kNodesPageListsOnWorkerFrom) + 500;
  std::vector<OrderedJson> nodes;
  OrderedJson members = OrderedJson::array();
  for (qint64 id = 1; id <= count; ++id) {
    nodes.push_back(node(id).toJson());
    if (id > count - 300) {
      members.push_back(id);
    }
  }
  std::vector<OrderedJson> subscriptions;
  subscriptions.push_back({{"id", 100}, {"name", "Provider"}, {"url", "http://127.0.0.1:9/s"}, {"node_ids", members}});
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
  waitForTask(nodesProvider(*m_container).refresh());
  subscriptionsProvider(*m_container).reload();

  {
    WorkerPoolGate gate;
    auto *closing = new NodesScreen(*m_container, nullptr, {}, &m_host);
    delete closing;
    gate.release();
    settle();
  }

  NodesTable *own = find<NodesTable>(QStringLiteral("nodes-own-table"));
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return own->model()->rowCount() == count - 300; }, kEventWaitMs));
  ASSERT_NE(section(100), nullptr);
  EXPECT_EQ(section(100)->model()->rowCount(), 300);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("nodes-counts"))->text().contains(QString::number(count)));
}

// The page splits a large list on a worker. A smaller list published while
// that runs is shown at once and stays shown when the older split is done.
TEST_F(NodesScreenViews, AnOlderSplitIsNotShownOverANewerList) {
  const int count = static_cast<int>(kNodesPageListsOnWorkerFrom) + 100;
  std::vector<OrderedJson> nodes;
  for (qint64 id = 1; id <= count; ++id) {
    nodes.push_back(node(id).toJson());
  }
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes, {});
  waitForTask(nodesProvider(*m_container).refresh());
  subscriptionsProvider(*m_container).reload();

  HeldWork held(QStringLiteral("Nodes page lists"));
  NodesScreen &screen = page();
  ASSERT_TRUE(held.isHeld());
  nodes.resize(3);
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes, {});
  waitForTask(nodesProvider(*m_container).refresh());
  settle();
  EXPECT_EQ(screen.ownTable()->model()->rowCount(), 3);
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-counts"))->text(), QStringLiteral("Total 3 · 0 online"));

  held.release();
  workerPool().waitForDone();
  settle();
  EXPECT_EQ(screen.ownTable()->model()->rowCount(), 3);
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-counts"))->text(), QStringLiteral("Total 3 · 0 online"));
  EXPECT_EQ(find<QLabel>(QStringLiteral("nodes-footer"))->text(), QStringLiteral("Showing 3 / Total 3"));
}

// The search and the chips narrow the subscriptions' sections as they do the
// own nodes; a section's header still counts all its members.
TEST_F(NodesScreenViews, TheFilterNarrowsTheSubscriptionSections) {
  storeLists();
  NodesScreen &screen = page();
  find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
  auto *search = find<QLineEdit>(QStringLiteral("nodes-search"));
  const auto sectionIds = [this] {
    QList<qint64> ids;
    for (int row = 0; row < section(100)->model()->rowCount(); ++row) {
      ids.append(section(100)->model()->nodeAt(row).id);
    }
    return ids;
  };
  const struct {
    const char *query;
    NodesFilterChip chip;
    QList<qint64> section;
    int own;
  } cases[] = {
      {"n5", NodesFilterChip::all, {5}, 0},
      {"N4", NodesFilterChip::all, {4}, 0},
      {"n", NodesFilterChip::hysteria2, {}, 1},
      {"", NodesFilterChip::trojan, {4, 5}, 2},
      {"", NodesFilterChip::all, {4, 5}, 3},
  };
  for (const auto &c : cases) {
    search->clear();
    QTest::keyClicks(search, QString::fromLatin1(c.query));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("nodes-chip-%1").arg(static_cast<int>(c.chip))), Qt::LeftButton);
    settle();
    EXPECT_EQ(sectionIds(), c.section) << c.query << static_cast<int>(c.chip);
    EXPECT_EQ(section(100)->showsEmptyState(), c.section.isEmpty()) << c.query;
    EXPECT_EQ(screen.ownTable()->model()->rowCount(), c.own) << c.query;
    EXPECT_EQ(screen.section(100)->subtitle(), QStringLiteral("Nodes 2 · Never updated")) << c.query;
  }
}

// A list of the same size with another node in a selected row's place: the
// selection and the index follow the new ids, and a click on the new row
// selects it.
TEST_F(NodesScreenViews, ANewIdInASelectedRowsPlaceIsSelectable) {
  storeLists();
  NodesTable *own = page().ownTable();
  clickRow(own, 2);
  ASSERT_EQ(own->model()->selectedNodes().size(), 1);
  ASSERT_EQ(own->model()->selectedNodes().first().id, 3);

  std::vector<OrderedJson> nodes;
  for (const qint64 id : {1, 2, 6, 4, 5}) {
    nodes.push_back(node(id).toJson());
  }
  std::vector<OrderedJson> subscriptions;
  subscriptions.push_back({{"id", 100}, {"name", "Provider"}, {"url", "http://127.0.0.1:9/s"}, {"node_ids", {4, 5}}});
  test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
  waitForTask(nodesProvider(*m_container).refresh());
  settle();
  ASSERT_EQ(own->model()->rowCount(), 3);
  EXPECT_FALSE(own->model()->isSelected(3));
  EXPECT_FALSE(own->model()->anchor().has_value());
  EXPECT_EQ(own->model()->rowOf(6), 2);

  clickRow(own, 2);
  ASSERT_EQ(own->model()->selectedNodes().size(), 1);
  EXPECT_EQ(own->model()->selectedNodes().first().id, 6);
  clickRow(own, 0, Qt::ShiftModifier);
  EXPECT_EQ(own->model()->selectedNodes().size(), 3);
}
