// How the nodes page tells its failures, through clicks on the page, with
// each failure made by the service underneath: the node store that cannot
// be read or refuses its write, a proxy core that is not there for the
// connection tests, the connection controller that cannot connect.

#include "app/app_providers.h"
#include "app/controller_nodes_connection.h"
#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/i18n/user_message.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/secure_storage.h"
#include "base/storage/set_aside_values.h"
#include "features/connect/connect_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/widgets/nodes_table.h"
#include "shared/widgets/page_navigator.h"
#include "shared/widgets/toolbar_button.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/label_lines.h"
#include "support/fake_connection_controller.h"
#include "support/keyring_test_support.h"
#include "support/maker_api_standin.h"
#include "support/node_cache_seed.h"
#include "support/scripted_process_runner.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <utility>

using namespace zarv;
using namespace zarv::test;

namespace {

const QString kWriteRefused = QStringLiteral("The disk is full");
const QString kConnectRefused = QStringLiteral("The core could not be started");
// The node tester's own words, in the interface language.
const QString kNoCore = QStringLiteral("The Mihomo core was not found, so the connection test cannot run.");

QWidget *visibleWindowNamed(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

QStringList errorLabelLines(const QLabel *label, int width) { return test::wrappedLabelLines(label, width); }

class NodesPageFailures : public ::testing::Test {
protected:
  void SetUp() override {
    AppI18n::setUnavailableLanguages({});
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    m_store = std::make_unique<BoxStore>(storeDirectory());
    m_store->openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
    for (const QLatin1String name : {box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
      m_store->openBox(name);
    }
    m_container = createAppContainer(*m_store);
    m_container->overrideProvider<SecureStorageProviderKey>(std::make_unique<SecureStorage>(m_keyring));
    m_container->overrideProvider<DesktopConnectionControllerProviderKey>([this] {
      auto controller = std::make_unique<RecordingConnectionController>();
      controller->failWith = kConnectRefused;
      return controller;
    }());
    // The store's writer refuses its writes while `m_refuseWrites` holds.
    // No ping answers, and there is no core for the real-connection tests.
    NodesService::Options options;
    options.mixedPort = 0;
    options.coreConnected = [] { return false; };
    options.processRunner = &m_ping;
    options.coreExecutable = [] { return std::optional<QString>(); };
    options.retryPause = std::chrono::milliseconds(20);
    options.beforeWrite = [this] {
      if (m_refuseWrites) {
        throw StateError(kWriteRefused);
      }
    };
    m_container->overrideProvider<NodesServiceProviderKey>(
        std::make_unique<NodesService>(nodesCacheProvider(*m_container), nullptr, options));
    PageNavigator::set(&m_host, [](const QString &) {});
    m_host.resize(1100, 760);
    new QVBoxLayout(&m_host);
    m_host.layout()->setContentsMargins(0, 0, 0, 0);
  }

  void TearDown() override {
    m_refuseWrites = false;
    makeTheListReadable();
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        dialog->done(0);
      }
    }
    delete m_page;
    settle();
    m_container.reset();
    settle();
    m_store.reset();
  }

  // Where the boxes are kept.
  virtual QString storeDirectory() { return m_dir.path(); }

  // The node box's file can no longer be opened, as when it belongs to
  // another user or its disk went away: every read of the list fails. (A
  // directory in its place fails the open the same way whoever runs the
  // test; the file itself is kept aside, untouched.)
  void makeTheListUnreadable() {
    const QString path = m_store->openBox(box_names::nodesCache)->path();
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".away")));
    ASSERT_TRUE(QDir().mkdir(path));
    m_listMadeUnreadable = path;
  }
  // The cause is gone: the file is back where it was.
  void makeTheListReadable() {
    if (m_listMadeUnreadable.isEmpty()) {
      return;
    }
    const QString path = std::exchange(m_listMadeUnreadable, QString());
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(path + QStringLiteral(".away"), path));
  }

  static void settle() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }

  static Node storedNode(qint64 id) {
    Node node;
    node.id = id;
    node.name = QStringLiteral("N%1").arg(id);
    node.server = QStringLiteral("127.0.0.1");
    node.port = 44300 + static_cast<int>(id);
    node.protocol = NodeProtocol::trojan;
    node.link = QStringLiteral("trojan://pw@127.0.0.1:%1#N%2").arg(node.port).arg(id);
    return node;
  }

  // Own nodes 1..3 and the subscription 100 with the nodes 4 and 5.
  void storeLists(const QString &subscriptionUrl) {
    std::vector<OrderedJson> nodes;
    for (qint64 id = 1; id <= 5; ++id) {
      nodes.push_back(storedNode(id).toJson());
    }
    std::vector<OrderedJson> subscriptions;
    subscriptions.push_back({{"id", 100}, {"name", "Provider"}, {"url", subscriptionUrl.toStdString()},
                             {"node_ids", {4, 5}}});
    test::seedNodeCache(nodesCacheProvider(*m_container), nodes, subscriptions);
  }

  QWidget &page() {
    if (m_page == nullptr) {
      m_page = new NodesScreen(*m_container, std::make_shared<ControllerNodesConnection>(*m_container), {}, &m_host);
      m_host.layout()->addWidget(m_page);
      m_host.show();
      settle();
    }
    return *m_page;
  }
  template <typename T = QWidget> T *find(const QString &name) { return page().findChild<T *>(name); }
  NodesTable *ownTable() { return find<NodesTable>(QStringLiteral("nodes-own-table")); }
  QString message() { return TransientMessage::current(&m_host); }
  QList<qint64> storedIds() {
    QList<qint64> ids;
    for (const OrderedJson &node : nodesCacheProvider(*m_container).readNodes()) {
      ids.append(node.value("id", qint64(0)));
    }
    return ids;
  }

  QPoint rowPoint(int row) {
    QTableView *view = ownTable()->view();
    return view->visualRect(view->model()->index(row, NodesTableModel::name)).center();
  }
  void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(ownTable()->view()->viewport(), Qt::LeftButton, modifiers, rowPoint(row));
  }
  // The row menu, as a right-click on the row opens it, and a click on one of its entries.
  void chooseFromRowMenu(int row, const char *entry) {
    QWidget *viewport = ownTable()->view()->viewport();
    const QPoint at = rowPoint(row);
    QTest::mousePress(viewport, Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QCoreApplication::sendEvent(viewport, &event);
    QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
    settle();
    QMenu *menu = ownTable()->contextMenu();
    ASSERT_NE(menu, nullptr);
    QAction *action = menu->findChild<QAction *>(QStringLiteral("node-menu-") + QLatin1String(entry));
    ASSERT_NE(action, nullptr) << entry;
    ASSERT_TRUE(action->isEnabled()) << entry;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    settle();
  }
  void pressDeleteInTheDialog() {
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindowNamed(QStringLiteral("nodes-confirm-dialog")) != nullptr; },
                                kEventWaitMs));
    QWidget *dialog = visibleWindowNamed(QStringLiteral("nodes-confirm-dialog"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("nodes-confirm-delete")), Qt::LeftButton);
    settle();
    // The window manager gives the page's window back its activation.
    QApplication::setActiveWindow(&m_host);
  }
  // The second row dropped over the first, as a drag of its handle ends.
  void dropSecondRowOnTop() {
    QTableView *view = ownTable()->view();
    std::unique_ptr<QMimeData> data(view->model()->mimeData({view->model()->index(1, NodesTableModel::handle)}));
    const QPoint at = view->visualRect(view->model()->index(0, NodesTableModel::name)).topLeft() + QPoint(30, 2);
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(at, Qt::MoveAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(view->viewport(), &drop);
    settle();
  }
  void showSubscriptionsTab() {
    find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(1);
    settle();
  }

  QTemporaryDir m_dir;
  std::unique_ptr<BoxStore> m_store;
  std::unique_ptr<AppContainer> m_container;
  std::shared_ptr<FakeKeyring> m_keyring = std::make_shared<FakeKeyring>();
  ScriptedProcessRunner m_ping{[](const RecordedCall &) { return std::optional<ProcessResult>(exited(1)); }};
  std::atomic<bool> m_refuseWrites{false};
  QWidget m_host;
  QWidget *m_page = nullptr;
  QString m_listMadeUnreadable;
};

// The same page with its boxes kept in a folder of a long name, as a home
// folder on a mounted disk may be: the reason of a failed open names the
// file, and is then longer than the error view has room for.
class NodesPageFailuresInALongPath : public NodesPageFailures {
protected:
  QString storeDirectory() override {
    // A name without a break point, longer than the view is wide.
    const QString deep = m_dir.filePath(QString(240, QLatin1Char('x')));
    EXPECT_TRUE(QDir().mkpath(deep));
    return deep;
  }
};

} // namespace

// A list that cannot be read shows why, in place of the tabs; "Retry" reads
// it again.
TEST_F(NodesPageFailures, ALoadFailureShowsItsReasonAndRetryReadsTheListAgain) {
  storeLists(QStringLiteral("http://127.0.0.1:9/s"));
  makeTheListUnreadable();
  QString reason;
  try {
    waitForTask(nodesServiceProvider(*m_container).listNodes());
  } catch (...) {
    reason = userMessage(std::current_exception());
  }
  ASSERT_FALSE(reason.isEmpty());

  page();
  ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("nodes-error"))->isVisible(); }, kEventWaitMs));
  EXPECT_FALSE(find(QStringLiteral("nodes-own-table"))->isVisible());
  const QWidget *error = find(QStringLiteral("nodes-error"));
  QStringList texts;
  for (const QLabel *label : error->findChildren<QLabel *>()) {
    texts << label->text();
  }
  EXPECT_TRUE(texts.contains(QStringLiteral("Failed to load"))) << texts.join(" | ").toStdString();
  // The reason in at most three lines; when cut, whole in the tooltip.
  const QLabel *shown = find<QLabel>(QStringLiteral("nodes-error-text"));
  EXPECT_EQ(shown->toolTip().isEmpty() ? shown->text() : shown->toolTip(), reason);
  EXPECT_TRUE(reason.startsWith(shown->text().section(QLatin1Char('\n'), 0, 0))) << shown->text().toStdString();
  EXPECT_FALSE(reason.contains(QStringLiteral("Exception"))) << reason.toStdString();
  auto *retry = find<QPushButton>(QStringLiteral("nodes-retry"));
  EXPECT_EQ(retry->text(), QStringLiteral("Retry"));

  // Still unreadable: the reason stays.
  QTest::mouseClick(retry, Qt::LeftButton);
  settle();
  ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("nodes-error"))->isVisible(); }, kEventWaitMs));

  makeTheListReadable();
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return ownTable()->isVisible(); }, kEventWaitMs));
  EXPECT_FALSE(find(QStringLiteral("nodes-error"))->isVisible());
  EXPECT_EQ(ownTable()->view()->model()->rowCount(), 3);
}

// A stored list whose text is damaged around a share link: the page opens
// without it (it never keeps the user out), the damaged text is kept under
// a name of its own, and what the user reads says in plain words what could
// not be read, where it was kept, and what to do, in the interface language.
// Neither that text nor the page holds anything of the stored link (its
// credentials); the parser's words are in the log, redacted.
TEST_F(NodesPageFailures, ADamagedListIsSetAsideAndToldInPlainWordsWithoutTheStoredLink) {
  SetAsideValues::instance().clear();
  storeLists(QStringLiteral("http://127.0.0.1:9/s"));
  const QString uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
  const QByteArray encoded = QJsonDocument(QJsonObject{{"v", "2"}, {"ps", "HK"}, {"add", "203.0.113.7"},
                                                       {"port", "443"}, {"id", uuid}, {"net", "ws"}})
                                 .toJson(QJsonDocument::Compact)
                                 .toBase64();
  // A line break inside the link's string: the parser quotes what it last read.
  const QByteArray damaged = R"([{"id": 1, "name": "HK", "link": "vmess://)" + encoded + "\n\"}]";
  Box &cache = *m_store->openBox(box_names::nodesCache);
  ASSERT_TRUE(writeBoxTexts(cache.location(), cache.writeCount(), {BoxText{QStringLiteral("nodes"), damaged, 0}}));
  const std::size_t logged = ConnectionLog::instance().entries().size();

  page();
  ASSERT_TRUE(QTest::qWaitFor([this] { return ownTable()->isVisible(); }, kEventWaitMs));
  EXPECT_FALSE(find(QStringLiteral("nodes-error"))->isVisible());
  EXPECT_EQ(ownTable()->view()->model()->rowCount(), 0);
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(setAside.front().key, QStringLiteral("nodes"));
  EXPECT_FALSE(cache.get(QStringLiteral("nodes")).has_value());
  EXPECT_TRUE(cache.keys().contains(setAside.front().keptAs));

  const QStringList secrets = {QStringLiteral("vmess"), uuid, QString::fromLatin1(encoded.left(12)),
                               QString::fromLatin1(encoded.right(12)), QStringLiteral("JSON"),
                               QStringLiteral("json.exception")};
  for (const char *code : {"en", "zh", "ar", "ru"}) {
    SCOPED_TRACE(code);
    AppI18n::setActiveLanguage(QString::fromLatin1(code));
    const QString told = setAsideValueText(setAside.front());
    for (const QString &secret : secrets) {
      EXPECT_FALSE(told.contains(secret, Qt::CaseInsensitive)) << told.toStdString();
    }
    EXPECT_TRUE(told.contains(setAside.front().keptAs) && told.contains(QStringLiteral("nodes_cache.box.sqlite")))
        << told.toStdString();
    if (QLatin1String(code) == QLatin1String("en")) {
      EXPECT_TRUE(told.startsWith(QStringLiteral("Your nodes could not be read from nodes_cache.box.sqlite, so Zarv goes on without this data.")))
          << told.toStdString();
    } else {
      EXPECT_FALSE(told.contains(QStringLiteral("could not be read"))) << told.toStdString();
    }
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));

  QCoreApplication::processEvents();
  const QString lines = ConnectionLog::instance().entries().mid(static_cast<qsizetype>(logged)).join('\n');
  EXPECT_TRUE(lines.contains(QStringLiteral("is not JSON")) && lines.contains(QStringLiteral("parse_error")))
      << lines.toStdString();
  EXPECT_FALSE(lines.contains(uuid) || lines.contains(QString::fromLatin1(encoded.left(12))))
      << lines.toStdString();
  SetAsideValues::instance().clear();
}

// A long reason takes at most three lines of the error view, cut with an
// ellipsis and whole in the tooltip, even when it has no break points.
TEST_F(NodesPageFailuresInALongPath, ALongLoadFailureIsCutAtThreeLines) {
  storeLists(QStringLiteral("http://127.0.0.1:9/s"));
  makeTheListUnreadable();
  QString reason;
  try {
    waitForTask(nodesServiceProvider(*m_container).listNodes());
  } catch (...) {
    reason = userMessage(std::current_exception());
  }

  page();
  ASSERT_TRUE(QTest::qWaitFor([this] { return find(QStringLiteral("nodes-error"))->isVisible(); }, kEventWaitMs));
  auto *text = find<QLabel>(QStringLiteral("nodes-error-text"));
  ASSERT_NE(text, nullptr);
  const QFontMetricsF metrics(text->font());
  ASSERT_GT(metrics.horizontalAdvance(reason), 3 * 320) << "a reason longer than three lines: " << reason.toStdString();
  const QStringList lines = errorLabelLines(text, 320);
  EXPECT_LE(lines.size(), 3) << text->text().toStdString();
  for (const QString &line : lines) {
    EXPECT_LE(metrics.horizontalAdvance(line), 320.5) << line.toStdString();
  }
  EXPECT_TRUE(text->text().endsWith(QStringLiteral("…"))) << text->text().toStdString();
  EXPECT_EQ(text->toolTip(), reason);
  // The label is as wide as its lines and tall enough for all of them.
  EXPECT_EQ(text->width(), 320);
  EXPECT_GE(text->height(), text->heightForWidth(320));
}

// Every action that fails says so in the message bar, the failure's own text
// after the action's words, and leaves the page ready for the next action;
// a failed use of a node is also written to the log.
TEST_F(NodesPageFailures, EachFailedActionIsToldAndThePageStaysUsable) {
  MakerApiStandin server;
  server.reply("GET", QStringLiteral("/sub"),
               MakerApiStandin::raw(200, "text/plain", "trojan://pw@127.0.0.1:44304#N4\ntrojan://pw@127.0.0.1:44305#N5\n"));
  storeLists(server.origin().toString() + QStringLiteral("/sub"));
  page();
  ASSERT_TRUE(QTest::qWaitFor([this] { return ownTable()->isVisible(); }, kEventWaitMs));
  const QList<qint64> stored = storedIds();

  struct Case {
    const char *name;
    std::function<void()> act;
    QString message;
    QString logLine; // the line the log gains, when one
  };
  const std::vector<Case> cases{
      {"using a node", [&] { chooseFromRowMenu(0, "enable"); },
       QStringLiteral("Connection failed: ") + kConnectRefused,
       QStringLiteral("Node selection/connection failed nodeId=1: Bad state: ") + kConnectRefused},
      {"testing one node",
       [&] {
         QTest::mouseClick(ownTable()->view()->viewport(), Qt::LeftButton, {},
                           ownTable()->rowActionRect(1, NodesTable::testAction).center());
       },
       QStringLiteral("Check failed: ") + kNoCore, {}},
      {"pinging a selection",
       [&] {
         clickRow(0);
         clickRow(1, Qt::ShiftModifier);
         chooseFromRowMenu(1, "ping");
       },
       QStringLiteral("Check failed: ") + kWriteRefused, {}},
      {"a connection test of a selection",
       [&] {
         clickRow(1);
         clickRow(2, Qt::ShiftModifier);
         chooseFromRowMenu(2, "connection-test");
       },
       QStringLiteral("Check failed: ") + kNoCore, {}},
      {"deleting a node",
       [&] {
         clickRow(2);
         QTest::keyClick(ownTable()->view(), Qt::Key_Delete);
         pressDeleteInTheDialog();
       },
       QStringLiteral("Delete failed: ") + kWriteRefused, {}},
      {"deleting several nodes",
       [&] {
         clickRow(0);
         clickRow(2, Qt::ShiftModifier);
         chooseFromRowMenu(2, "delete");
         ASSERT_TRUE(QTest::qWaitFor(
             [] { return visibleWindowNamed(QStringLiteral("nodes-confirm-dialog")) != nullptr; }, kEventWaitMs));
         EXPECT_EQ(visibleWindowNamed(QStringLiteral("nodes-confirm-dialog"))
                       ->findChild<QLabel *>(QStringLiteral("nodes-confirm-text"))
                       ->text(),
                   QStringLiteral("Delete the selected 3 nodes? This cannot be undone."));
         pressDeleteInTheDialog();
       },
       QStringLiteral("Delete failed: ") + kWriteRefused, {}},
      {"testing all nodes",
       [&] {
         auto *testAll = find<ToolbarButton>(QStringLiteral("nodes-test-all"));
         QTest::mouseClick(testAll, Qt::LeftButton, {}, testAll->rect().center());
       },
       QStringLiteral("Check failed: ") + kNoCore, {}},
      {"moving a node", [&] { dropSecondRowOnTop(); }, QStringLiteral("Could not save order. Please retry."), {}},
      {"refreshing a subscription",
       [&] {
         showSubscriptionsTab();
         QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-refresh-100")), Qt::LeftButton);
       },
       QStringLiteral("Refresh failed: ") + kWriteRefused, {}},
      {"testing a subscription",
       [&] {
         showSubscriptionsTab();
         QTest::mouseClick(find<QPushButton>(QStringLiteral("subscription-test-100")), Qt::LeftButton);
       },
       QStringLiteral("Check failed: ") + kNoCore, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    find<QTabBar>(QStringLiteral("nodes-tabs"))->setCurrentIndex(0);
    QTest::keyClick(ownTable()->view(), Qt::Key_Escape);
    settle();
    TransientMessage::show(&m_host, QString());
    const QStringList logBefore = ConnectionLog::instance().entries();
    m_refuseWrites = true;
    c.act();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message().isEmpty(); }, kEventWaitMs));
    EXPECT_EQ(message().toStdString(), c.message.toStdString());
    m_refuseWrites = false;

    const QStringList logAfter = ConnectionLog::instance().entries();
    const QStringList added = logAfter.mid(logBefore.size()).filter(QStringLiteral("[connection]"));
    if (c.logLine.isEmpty()) {
      EXPECT_TRUE(added.filter(QStringLiteral("Node selection")).isEmpty()) << added.join('\n').toStdString();
    } else {
      ASSERT_EQ(added.filter(QStringLiteral("Node selection")).size(), 1) << added.join('\n').toStdString();
      EXPECT_TRUE(added.filter(QStringLiteral("Node selection")).first().endsWith(QStringLiteral(" [ERROR] [connection] ") +
                                                                                c.logLine))
          << added.join('\n').toStdString();
    }
    // Nothing was stored, and nothing is left marked as running.
    EXPECT_EQ(storedIds(), stored);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return !find<ToolbarButton>(QStringLiteral("nodes-test-all"))->testAttribute(Qt::WA_TransparentForMouseEvents);
        },
        kEventWaitMs));
    EXPECT_TRUE(find(QStringLiteral("subscription-refreshing-100"))->isHidden());
    EXPECT_TRUE(find(QStringLiteral("subscription-testing-100"))->isHidden());
  }
}

// A link too long for the largest QR code: the dialog says so in place of the
// code, in the interface language and inside the code's square, and "Copy
// link" still copies the whole link and keeps the dialog open.
TEST_F(NodesPageFailures, ALinkTooLongForAQrCodeIsToldAndCanStillBeCopied) {
  Node node = storedNode(1);
  node.link = QStringLiteral("trojan://pw@127.0.0.1:44301?padding=%1#Long").arg(QString(4000, QLatin1Char('a')));
  const struct {
    const char *language;
    const char *told;
    const char *copied;
  } cases[] = {{"en", "Link too long for a QR code. Copy the link instead.", "Copied 1 node link"},
               {"zh", "链接过长，无法生成二维码，请复制链接。", "已复制 1 个节点链接"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.language);
    AppI18n::setActiveLanguage(QString::fromLatin1(c.language));
    test::seedNodeCache(nodesCacheProvider(*m_container), {node.toJson()}, {});
    page();
    ASSERT_TRUE(QTest::qWaitFor([this] { return ownTable()->isVisible() && ownTable()->view()->model()->rowCount() == 1; },
                                kEventWaitMs));
    clickRow(0);
    chooseFromRowMenu(0, "share");
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindowNamed(QStringLiteral("node-share-qr-dialog")) != nullptr; }, kEventWaitMs));
    QWidget *dialog = visibleWindowNamed(QStringLiteral("node-share-qr-dialog"));
    auto *code = dialog->findChild<QLabel *>(QStringLiteral("node-share-qr"));
    ASSERT_NE(code, nullptr);
    EXPECT_TRUE(code->pixmap().isNull()) << "no code is drawn";
    EXPECT_EQ(code->text(), QString::fromUtf8(c.told));
    EXPECT_EQ(code->size(), QSize(300, 300));
    EXPECT_LE(code->heightForWidth(300), 300) << "the text fits the square";
    EXPECT_TRUE(dialog->findChild<QLabel *>(QStringLiteral("node-share-qr-hint"))->isVisible());

    QGuiApplication::clipboard()->clear();
    auto *copy = dialog->findChild<QPushButton *>(QStringLiteral("node-share-qr-copy"));
    QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
    settle();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), node.link);
    EXPECT_TRUE(dialog->isVisible()) << "copying keeps the dialog open";
    EXPECT_EQ(TransientMessage::current(dialog), QString::fromUtf8(c.copied));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("node-share-qr-close"));
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([] { return visibleWindowNamed(QStringLiteral("node-share-qr-dialog")) == nullptr; }, kEventWaitMs));
    delete m_page;
    m_page = nullptr;
    settle();
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}
