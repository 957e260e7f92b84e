// The home page off-screen with the real connection controller over the
// stand-in core: the hero button through its states, the tiles and the chart
// on live data, the pickers' guards and choices, the listener strip and its
// open-LAN notice; and, with ZARV_SHOTS_DIR set, screenshots.

#include "features/nodes/models/node_name.h"
#include "../connect/connection_fixture.h"

#include "base/base_providers.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_locale_scope.h"
#include "base/storage/app_storage.h"
#include "base/storage/nodes_cache.h"
#include "features/dashboard/dashboard_providers.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/dashboard/providers/traffic_history.h"
#include "features/home/home_providers.h"
#include "features/home/providers/lan_proxy_addresses_notifier.h"
#include "features/home/screens/dashboard_screen.h"
#include "features/home/widgets/choice_dialog.h"
#include "features/home/widgets/current_node_card.h"
#include "features/home/widgets/hero_card.h"
#include "features/home/widgets/node_picker_dialog.h"
#include "features/home/widgets/proxy_listener_controls.h"
#include "features/home/widgets/stats_tiles.h"
#include "features/home/widgets/traffic_chart.h"
#include "features/node_groups/node_groups_providers.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/policy/providers/policy_id_holder.h"
#include "mihomo/default_probe_url.h"
#include "mihomo/mihomo_state_notifier.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "mihomo/traffic_stats_notifier.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/compact_switch.h"
#include "shared/widgets/desktop_dropdown.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/setting_switch.h"
#include "shared/widgets/overflow_tooltip_text.h"
#include "shared/widgets/transient_message.h"
#include "support/event_wait.h"
#include "support/file_size_limit.h"
#include "support/node_cache_seed.h"
#include "support/freed_memory_poison.h"

#include <QScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace zarv {
namespace {

// Too large for 32 bits, so an id narrowed on its way from the stored JSON to the row's object
// name would not match.
constexpr qint64 kSubscriptionId = 1700000000000000;

// Puts the home page on top of the connection fixture. The page keeps using the container it was
// given, so the helpers take care of which of the two is replaced or destroyed first.
class DashboardScreenTest : public test::ConnectionTest {
protected:
  void SetUp() override {
    // Tests here replace the container while the page and the controller
    // still wait for something; a use of what went with it fails at once.
    m_poison.emplace();
    // The base class has to make the container before wire() can add to it.
    ConnectionTest::SetUp();
    wire();
  }
  // What the application adds to the container: the home page's providers
  // and the feed of the dashboard's node side, started as the shell does.
  void wire() {
    // To be repeated for each new container; storeNodes() makes one and calls wire() again.
    registerHomeProviders(*container);
    connectionDashboardFeedProvider(*container);
  }
  // The order matters: dialogs first, then the page, and the container only after the page's
  // deferred deletions have run. The poison goes last, so it covers the whole teardown.
  void TearDown() override {
    closeDialogs();
    m_root.reset();
    settle();
    ConnectionTest::TearDown();
    settle();
    m_poison.reset();
  }

  // processEvents() alone can leave objects handed to deleteLater() alive when no event loop is
  // running, so those events are sent explicitly. Four passes let one step trigger the next, and
  // the 20 ms limit keeps a page with steady traffic from holding a pass forever.
  static void settle() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  // Dialogs are top-level widgets and not found below m_root. Rejecting them ends them as a
  // cancelled choice.
  static void closeDialogs() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) {
        dialog->reject();
      }
    }
    settle();
  }

  // Nodes (and subscriptions) as stored, read by a fresh container.
  void storeNodes(const QList<Node> &list, const std::vector<OrderedJson> &subscriptions = {}) {
    std::vector<OrderedJson> maps;
    for (const Node &node : list) {
      maps.push_back(node.toJson());
    }
    // The old container's cache does the writing and is then dropped, so the nodes the new
    // container shows were read from storage. References taken from the old container, such as a
    // provider or a node list, are invalid afterwards.
    test::seedNodeCache(nodesCacheProvider(*container), maps, subscriptions);
    container.reset();
    makeContainer();
    wire();
    nodes();
    subscriptionsProvider(*container).reload();
  }
  // A SOCKS5 node on this machine with a port of its own: id 1 gets 3001, id 2 gets 3002. A
  // positive latency makes it look freshly tested; -1 leaves it untested.
  static Node loopbackNode(qint64 id, const QString &name, int latency) {
    Node node;
    node.id = id;
    node.name = name;
    node.protocol = NodeProtocol::socks5;
    node.server = QStringLiteral("127.0.0.1");
    node.port = static_cast<int>(3000 + id);
    node.link = QStringLiteral("socks5://u:p@127.0.0.1:%1#%2").arg(node.port).arg(name);
    node.latencyMs = latency;
    if (latency > 0) {
      node.status = NodeStatus::active;
      node.connectionTestedAt = QDateTime::currentDateTimeUtc();
      // The address of the test is stored with its result, so the latency belongs to the default
      // probe.
      node.connectionTestUrl = defaultNodeProbeUrl();
    }
    return node;
  }

  // Builds a new page and drops the old one with all its children. Pointers found in an earlier
  // page must be looked up again after this call.
  DashboardScreen &show(const QString &language = QStringLiteral("en"), QSize size = QSize(1280, 800)) {
    m_root = std::make_unique<QWidget>();
    // Set before the page is constructed, so its texts are made in this language from the start.
    DesktopLocaleScope::set(m_root.get(), language);
    m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    auto *layout = new QVBoxLayout(m_root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_page = new DashboardScreen(*container);
    layout->addWidget(m_page);
    m_root->resize(size);
    m_root->show();
    settle();
    return *m_page;
  }

  // Returns null when nothing of that name and type is below the root. Dialogs need dialog() or
  // waitForDialog() instead.
  template <typename T = QWidget> T *find(const QString &name) const { return m_root->findChild<T *>(name); }
  HeroActionButton *hero() const { return find<HeroActionButton>(QStringLiteral("dashboard-connect-action")); }
  QString message() const { return TransientMessage::current(m_root.get()); }
  // A failed ASSERT leaves this helper but not the calling test. The check for an enabled widget
  // matters because a click on a disabled one would do nothing and the test would fail later, with
  // a less clear reason.
  void click(QWidget *widget) {
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    settle();
  }
  // Looks among the visible top-level windows. A window with the right name but another type gives
  // null as well.
  template <typename T> T *dialog(const QString &name) const {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == name && widget->isVisible()) {
        return qobject_cast<T *>(widget);
      }
    }
    return nullptr;
  }
  // Returns null after the timeout.
  template <typename T> T *waitForDialog(const QString &name) {
    T *found = nullptr;
    // Callers check the dialog.
    static_cast<void>(QTest::qWaitFor([&] { return (found = dialog<T>(name)) != nullptr; }, test::kEventWaitMs));
    return found;
  }
  bool waitFor(const std::function<bool()> &condition, int ms = test::kEventWaitMs) { return QTest::qWaitFor(condition, ms); }
  OutletRow *exitRow() const { return find<OutletRow>(QStringLiteral("outlet-exit-row")); }
  // Clicks the row of a node picker's entry.
  void clickEntry(NodePickerDialog *picker, const QString &key) {
    const QModelIndex index = picker->indexOfKey(key);
    ASSERT_TRUE(index.isValid()) << key.toStdString();
    QListView *list = picker->listView();
    // visualRect() is in the coordinates of the viewport, so the click goes there and not to the
    // list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    settle();
  }
  // Entry 0 is Disabled and the addresses follow, so chooseLan(1) takes the first address. The
  // open list is found below m_root and is not a top-level window like the pickers.
  void chooseLan(int index) {
    auto *dropdown = find<DesktopDropdown>(QStringLiteral("lan-proxy-address"));
    click(dropdown);
    ASSERT_TRUE(dropdown->isOpen());
    QWidget *item = m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(index));
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    settle();
  }

  // Optional, so that SetUp and TearDown decide when it is in force, and not the lifetime of the
  // fixture.
  std::optional<test::FreedMemoryPoison> m_poison;
  std::unique_ptr<QWidget> m_root;
  // Owned by m_root through the layout, and valid until the next show() or the teardown.
  DashboardScreen *m_page = nullptr;
};

TEST_F(DashboardScreenTest, HeroButtonConnectsReconnectsAndDisconnectsThroughTheController) {
  storeNodes({loopbackNode(1, QStringLiteral("Home"), 40)});
  // Selecting a node does not connect; the button must still read Connect afterwards.
  waitForTask(controller().selectNode(nodes().nodes().first()));
  show();
  ASSERT_NE(hero(), nullptr);
  EXPECT_EQ(hero()->state().label, QStringLiteral("Connect"));
  EXPECT_TRUE(hero()->isEnabled());
  EXPECT_FALSE(hero()->state().danger);
  EXPECT_EQ(exitRow()->title(), isolatedName(QStringLiteral("Home")));

  // What the strip allows in each state the core passes through.
  struct Seen {
    MihomoStatus status;
    QString label;
    bool heroEnabled;
    bool refreshEnabled;
    bool systemProxyEnabled;
    bool tunEnabled;
  };
  // One snapshot for each change of the core's state. Connecting and disconnecting can be over
  // before a wait would see them, so they are recorded as they pass.
  QList<Seen> seen;
  // Connected after the page's own listeners, so it sees what they made of it.
  QObject::connect(&mihomoStateProvider(*container), &MihomoStateNotifier::changed, m_page, [&] {
    // Taken inside the signal, so label and switches are those of this very state. The page is the
    // context object, which ends the connection together with the page.
    seen.append({dashboardVmProvider(*container).value().status, hero()->state().label, hero()->isEnabled(),
                 find<QToolButton>(QStringLiteral("refresh-lan-addresses"))->isEnabled(),
                 find<SettingSwitch>(QStringLiteral("home-system-proxy-switch"))->control()->isEnabled(),
                 find<SettingSwitch>(QStringLiteral("home-tun-switch"))->control()->isEnabled()});
  });
  // A failure of an earlier attempt is shown until this one starts.
  lastConnectFailureProvider(*container).setValue(QStringLiteral("Bad state: earlier"));
  settle();
  EXPECT_TRUE(find<OverflowTooltipText>(QStringLiteral("home-hero-failure"))->isVisible());
  click(hero());
  // Starting an attempt clears the earlier failure at once; the check does not wait for the
  // connection.
  EXPECT_EQ(lastConnectFailureProvider(*container).value(), std::nullopt);
  ASSERT_TRUE(waitFor([&] { return status() == MihomoStatus::connected; }));
  settle();
  EXPECT_FALSE(find<OverflowTooltipText>(QStringLiteral("home-hero-failure"))->isVisible());
  EXPECT_EQ(hero()->state().label, QStringLiteral("Disconnect"));
  EXPECT_TRUE(hero()->state().danger) << "red while connected";
  // The iterator points into seen, so it must not be used after seen is cleared below.
  const auto connecting = std::find_if(seen.begin(), seen.end(),
                                       [](const Seen &s) { return s.status == MihomoStatus::connecting; });
  ASSERT_NE(connecting, seen.end());
  EXPECT_EQ(connecting->label, QStringLiteral("Connecting"));
  EXPECT_FALSE(connecting->heroEnabled);
  EXPECT_FALSE(connecting->refreshEnabled);
  EXPECT_FALSE(connecting->systemProxyEnabled);
  EXPECT_TRUE(connecting->tunEnabled) << "the TUN switch stays usable";
  EXPECT_TRUE(find<QToolButton>(QStringLiteral("refresh-lan-addresses"))->isEnabled());

  // The core reports recovering: Reconnect, blue, restarts the core.
  MihomoState recovering = mihomoStateProvider(*container).value();
  recovering.status = MihomoStatus::recovering;
  mihomoStateProvider(*container).setValue(recovering);
  settle();
  EXPECT_EQ(hero()->state().label, QStringLiteral("Reconnect"));
  EXPECT_FALSE(hero()->state().danger);
  // Drops the snapshots of the first connection; otherwise its connecting state would count as
  // proof of a restart.
  seen.clear();
  click(hero());
  ASSERT_TRUE(waitFor([&] {
    // The last snapshot is checked as well, so the wait ends on a connected state reported after
    // the click.
    return !seen.isEmpty() && seen.last().status == MihomoStatus::connected && status() == MihomoStatus::connected;
  }));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen &s) { return s.status == MihomoStatus::connecting; }))
      << "Reconnect restarted the core";
  settle();
  EXPECT_EQ(hero()->state().label, QStringLiteral("Disconnect"));

  seen.clear();
  click(hero());
  ASSERT_TRUE(waitFor([&] { return status() == MihomoStatus::disconnected; }));
  settle();
  EXPECT_EQ(hero()->state().label, QStringLiteral("Connect"));
  // Searches only what was recorded since the Disconnect click.
  const auto disconnecting = std::find_if(seen.begin(), seen.end(),
                                          [](const Seen &s) { return s.status == MihomoStatus::disconnecting; });
  ASSERT_NE(disconnecting, seen.end());
  EXPECT_EQ(disconnecting->label, QStringLiteral("Disconnecting"));
  EXPECT_FALSE(disconnecting->heroEnabled);
  EXPECT_FALSE(disconnecting->systemProxyEnabled);
}

// Answers every request with a fixed body and closes.
class BodyServer : public QObject {
public:
  explicit BodyServer(QByteArray body) : m_body(std::move(body)) {
    // Port 0 lets the system pick a free one, which port() then reports.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so the queue is emptied.
      while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The socket is its own context, so the handler disappears with it.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          if (socket->readAll().contains("\r\n\r\n")) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_body.size()) +
                          "\r\nConnection: close\r\n\r\n" + m_body);
            // Closes after the written bytes have been sent, so the body arrives in full.
            socket->disconnectFromHost();
          }
        });
        // The server would otherwise keep each finished socket until it is destroyed itself.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  quint16 port() const { return m_server.serverPort(); }

private:
  QTcpServer m_server;
  QByteArray m_body;
};

TEST_F(DashboardScreenTest, AConnectFailureReadsInTheInterfaceLanguageWithoutAClassName) {
  storeNodes({loopbackNode(1, QStringLiteral("Home"), 40)});
  // With a node selected, the attempt gets past the check for a selection and fails at the core,
  // which is the failure wanted here.
  waitForTask(controller().selectNode(nodes().nodes().first()));
  // No core anywhere: the core layer fails with its fixed message.
  qputenv("QUAB4_MIHOMO_PATH", QByteArray("/nonexistent/zarv-test/mihomo"));
  show();
  click(hero());
  ASSERT_TRUE(waitFor([&] { return !message().isEmpty(); }));
  // The whole text is compared, so a class name in front of it would fail the test.
  EXPECT_EQ(message(), QStringLiteral("The Mihomo core was not found. Reinstall the complete desktop package."));
}

// A language the store cannot save (the disk is full): the home page says so
// in the words the settings page uses, and its list goes on showing the
// stored language.
TEST_F(DashboardScreenTest, ALanguageTheStoreRefusesIsSaidAndTheListKeepsTheStoredOne) {
  show();
  auto *language = find<DesktopDropdown>(QStringLiteral("home-language-dropdown"));
  ASSERT_NE(language, nullptr);
  // Stored value and shown value are noted separately, as a refused write must leave both
  // unchanged.
  const QString stored = appStorageProvider(*container).locale();
  const QVariant shown = language->value();
  click(language);
  ASSERT_TRUE(language->isOpen());
  // Stays -1 when the list has no German entry; no item then has the resulting name, and the check
  // below stops the test.
  int german = -1;
  for (int i = 0; i < language->options().size(); ++i) {
    german = language->options()[i].value.toString() == QLatin1String("de") ? i : german;
  }
  QWidget *item = m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(german));
  ASSERT_NE(item, nullptr);
  {
    // The limit holds only inside this block. The click has to cause the write while it lasts, and
    // it is lifted before the message is read or an image saved.
    test::FileSizeLimit full;
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
  }
  settle();
  EXPECT_EQ(message(), QStringLiteral("Not saved (settings): the disk is full. Free some space and retry."));
  // The list must fall back to the old entry and not go on showing the one that was clicked.
  EXPECT_EQ(language->value(), shown);
  EXPECT_EQ(appStorageProvider(*container).locale(), stored);

  // How it reads over the page in each window size (run with ZARV_SHOTS_DIR).
  const QString shots = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (shots.isEmpty()) {
    return;
  }
  struct Restore {
    // A destructor, so the program's language is put back even when an ASSERT leaves the test
    // halfway.
    ~Restore() { AppI18n::setActiveLanguage(QStringLiteral("en")); }
  } restore;
  for (const char *code : {"en", "zh", "ar", "ru"}) {
    // The program's language, which messages follow, is the page's.
    AppI18n::setActiveLanguage(QString::fromLatin1(code));
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      show(QString::fromLatin1(code), size);
      // show() has replaced the page, so the pointers from the round before are dead and are
      // fetched anew.
      language = find<DesktopDropdown>(QStringLiteral("home-language-dropdown"));
      click(language);
      for (int i = 0; i < language->options().size(); ++i) {
        german = language->options()[i].value.toString() == QLatin1String("de") ? i : german;
      }
      item = m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(german));
      ASSERT_NE(item, nullptr);
      {
        test::FileSizeLimit full;
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
      }
      settle();
      // One image for each language and size, for example home-language-refused-en-784x584.png.
      m_root->grab().save(QDir(shots).filePath(
          QStringLiteral("home-language-refused-%1-%2x%3.png").arg(QLatin1String(code)).arg(size.width()).arg(size.height())));
    }
  }
}

// The language list reads each entry's own name first: the Arabic entry of
// an English list is drawn left to right, "العربية / Arabic", as the others.
TEST_F(DashboardScreenTest, TheLanguageListPutsEachOwnNameFirst) {
  show();
  auto *language = find<DesktopDropdown>(QStringLiteral("home-language-dropdown"));
  ASSERT_NE(language, nullptr);
  click(language);
  ASSERT_TRUE(language->isOpen());
  // Found by value and not by position, so the order of the languages may change.
  int arabic = -1;
  for (int i = 0; i < language->options().size(); ++i) {
    arabic = language->options()[i].value.toString() == QLatin1String("ar") ? i : arabic;
  }
  QWidget *item = m_root->findChild<QWidget *>(QStringLiteral("desktop-dropdown-item-%1").arg(arabic));
  ASSERT_NE(item, nullptr);
  auto *label = item->findChild<OverflowTooltipText *>(QStringLiteral("desktop-dropdown-item-label"));
  ASSERT_NE(label, nullptr);
  // Searches for the pair instead of comparing the whole text, so the label may carry characters
  // that set its direction.
  EXPECT_TRUE(label->text().contains(QStringLiteral("العربية / Arabic")));
  // The pair begins with Arabic letters, which on their own would make the whole line run right to
  // left. The label's text must therefore settle the direction itself.
  EXPECT_FALSE(label->text().isRightToLeft()) << "the line would be drawn right to left";
  const QString shots = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (!shots.isEmpty()) {
    m_root->grab().save(QDir(shots).filePath(QStringLiteral("home-language-list-en.png")));
  }
}

TEST_F(DashboardScreenTest, TilesAndChartShowTheLiveTraffic) {
  OrderedJson scenario;
  // Frequent traffic reports keep the wait for the first one short.
  scenario["trafficIntervalMs"] = 100;
  setScenario(scenario);
  storeNodes({loopbackNode(1, QStringLiteral("Home"), 40)});
  waitForTask(controller().selectNode(nodes().nodes().first()));
  show();
  auto *download = find<StatMetric>(QStringLiteral("home-stat-download"));
  auto *latency = find<StatMetric>(QStringLiteral("home-stat-latency"));
  auto *month = find<StatMetric>(QStringLiteral("home-stat-month"));
  ASSERT_TRUE(download && latency && month);
  // The latency is known from the stored node before any connection, while the download tile
  // starts at zero.
  EXPECT_EQ(latency->value(), (StatValue{QStringLiteral("40"), QStringLiteral("ms")}));
  EXPECT_EQ(latency->valueColor(), Stats2x2::toneColor(LatencyTone::good));
  EXPECT_EQ(download->value(), (StatValue{QStringLiteral("0"), QStringLiteral("B/s")}));
  EXPECT_EQ(month->value().unit, QStringLiteral("GB"));
  auto *chart = find<TrafficChart24h>(QStringLiteral("home-traffic-chart"));
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->span(), 60);

  // Every model change with traffic is on the tile as the model has it.
  int withTraffic = 0;
  int mismatches = 0;
  // Connected after the page's own listeners, which Qt calls in order of connection. The tile
  // should thus already show the value when this handler compares it with the model.
  QObject::connect(&dashboardVmProvider(*container), &DashboardVmNotifier::changed, m_page, [&] {
    const DashboardVm &vm = dashboardVmProvider(*container).value();
    if (vm.traffic.down > 0) {
      ++withTraffic;
      // Counted here and checked once after the wait, so a single tile that lags behind is not
      // lost among later matches.
      mismatches += download->value() == rateValue(vm.traffic.down) ? 0 : 1;
    }
  });
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  BodyServer server(QByteArray(256 * 1024, 'x'));
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, mixedPort);
  ASSERT_TRUE(socket.waitForConnected(test::kEventWaitMs));
  // The full URL in the request line is the form used towards an HTTP proxy, so the transfer
  // passes through the core and is counted there.
  socket.write("GET http://127.0.0.1:" + QByteArray::number(server.port()) + "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return withTraffic > 0; })) << "the core's traffic reached the model";
  EXPECT_EQ(mismatches, 0);
  TrafficHistoryNotifier &history = trafficHistoryProvider(*container);
  // The history is updated apart from the tile's model, so it gets its own wait before the chart
  // is compared with it.
  ASSERT_TRUE(waitFor([&] { return history.value().updatedAt.has_value(); }));
  settle();
  EXPECT_EQ(chart->directSeries(), history.value().direct);
  EXPECT_EQ(chart->proxySeries(), history.value().proxied);
  // Built from the history's own figures: the exact traffic differs from run to run, but tooltip
  // and history must agree.
  EXPECT_EQ(chart->toolTip(), QStringLiteral("Peak %1 · Average %2")
                                  .arg(megabytesPerSecondText(history.value().peak()),
                                       megabytesPerSecondText(history.value().average())));

  waitForTask(controller().disconnect());
  settle();
  EXPECT_EQ(chart->proxySeries(), TrafficHistory::empty().proxied) << "the chart resets with the history";
}

// A download that goes on for seconds through the mixed port, at about
// 3 MB/s: whenever the live chart shows the transfer, the Download tile and
// the model that feeds it show it too.
TEST_F(DashboardScreenTest, ASustainedDownloadIsOnTheTileWhileTheChartShowsIt) {
  storeNodes({loopbackNode(1, QStringLiteral("Home"), 40)});
  waitForTask(controller().selectNode(nodes().nodes().first()));
  show();
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  // The far end sends 300 KiB every 100 ms for as long as the test reads.
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // Null until a client connects and again once the socket is deleted; the timer below checks it
  // before each write.
  QPointer<QTcpSocket> peer;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    peer = server.nextPendingConnection();
    QObject::connect(peer, &QTcpSocket::readyRead, peer, [&] {
      peer->readAll();
      // The announced length is far more than the test reads. At 300 KiB every 100 ms, which is
      // 3,072,000 bytes a second, it would last about 325 seconds, so the transfer does not end by
      // itself.
      peer->write("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
    });
  });
  QTimer pace;
  QObject::connect(&pace, &QTimer::timeout, [&] {
    if (peer) {
      peer->write(QByteArray(300 * 1024, 'x'));
    }
  });
  pace.start(100);
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, mixedPort);
  ASSERT_TRUE(client.waitForConnected(test::kEventWaitMs));
  // The received bytes are thrown away, but they have to be read, or the buffers would grow for as
  // long as the transfer runs.
  QObject::connect(&client, &QTcpSocket::readyRead, [&] { client.readAll(); });
  client.write("GET http://127.0.0.1:" + QByteArray::number(server.serverPort()) +
               "/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

  auto *download = find<StatMetric>(QStringLiteral("home-stat-download"));
  ASSERT_NE(download, nullptr);
  TrafficHistoryNotifier &history = trafficHistoryProvider(*container);
  int charted = 0;
  // Collects each disagreement as text, so a failure names the figures and not just their number.
  QStringList missed;
  QObject::connect(&history, &TrafficHistoryNotifier::changed, m_page, [&] {
    // Samples below 0.5 MB/s are skipped: at the start the chart does not show the transfer yet,
    // and an empty series has no last value to read.
    if (history.value().proxied.isEmpty() || history.value().proxied.last() < 0.5) {
      return;
    }
    ++charted;
    const DashboardVm &vm = dashboardVmProvider(*container).value();
    // 512 * 1024 is 524,288 bytes a second, the same mark as 0.5 on the chart. The tile must also
    // match the model exactly, so this finds both a model that is behind and a tile that is.
    if (vm.traffic.down < 512 * 1024 || download->value() != rateValue(vm.traffic.down)) {
      missed << QStringLiteral("%1 MB/s charted, %2 %3 on the tile")
                    .arg(history.value().proxied.last())
                    .arg(download->value().value, download->value().unit);
    }
  });
  // Three samples, so that one lucky moment is not enough. Without this check an empty list of
  // misses would also pass when nothing was charted.
  EXPECT_TRUE(waitFor([&] { return charted >= 3; })) << "the chart showed the transfer";
  pace.stop();
  EXPECT_TRUE(missed.isEmpty()) << missed.join(QStringLiteral("; ")).toStdString();
}

TEST_F(DashboardScreenTest, NodeGroupCheckShowsCheckingAndDisablesTheButton) {
  storeNodes({loopbackNode(1, QStringLiteral("A"), -1), loopbackNode(2, QStringLiteral("B"), -1)});
  NodeGroup group;
  group.id = 5;
  group.name = QStringLiteral("Pair");
  group.nodeIds = {1, 2};
  group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/probe");
  groups = {group};
  testDelays = {{1, 0}, {2, 70}};
  // Holds the member test open, so the Checking state lasts until the test has looked at it. It is
  // set before the click that starts the check.
  testGate = std::make_shared<Completion>();
  waitForTask(controller().selectNodeGroup(group));
  show();
  EXPECT_EQ(exitRow()->caption(), QStringLiteral("Exit group"));
  click(hero());
  ASSERT_TRUE(waitFor([&] { return hero()->state().label == QStringLiteral("Checking"); }));
  EXPECT_FALSE(hero()->isEnabled());
  EXPECT_TRUE(hero()->state().busy);
  EXPECT_TRUE(find<QToolButton>(QStringLiteral("refresh-lan-addresses"))->isEnabled())
      << "a group check alone leaves the listener strip usable";
  // Lets the held test end, after which the connection goes on by itself.
  testGate->finish();
  ASSERT_TRUE(waitFor([&] { return status() == MihomoStatus::connected; }));
  settle();
  EXPECT_EQ(hero()->state().label, QStringLiteral("Disconnect"));
  EXPECT_TRUE(hero()->isEnabled());
}

TEST_F(DashboardScreenTest, SubscriptionIsPickedThenItsConnectionShowsProgressAndCancels) {
  // Written as stored JSON, with the members given by node id. Both ids must be among the nodes
  // seeded with it.
  OrderedJson subscription{{"id", kSubscriptionId},
                           {"name", "Provider"},
                           {"url", "http://127.0.0.1:9/sub"},
                           {"node_ids", {1, 2}},
                           {"auto_update_interval", 21600},
                           {"updated_at", nodeDateTimeText(QDateTime::currentDateTimeUtc()).toStdString()}};
  storeNodes({loopbackNode(1, QStringLiteral("S1"), -1), loopbackNode(2, QStringLiteral("S2"), -1)}, {subscription});
  show();
  click(find(QStringLiteral("dashboard-select-subscription")));
  auto *picker = waitForDialog<ChoiceDialog>(QStringLiteral("subscription-picker-dialog"));
  ASSERT_NE(picker, nullptr);
  ASSERT_EQ(picker->rowCount(), 1);
  EXPECT_EQ(picker->row(0)->objectName(), QStringLiteral("subscription-choice-%1").arg(kSubscriptionId));
  // Sized to its one row, not a tall, nearly empty box.
  EXPECT_LE(picker->findChild<QScrollArea *>(QStringLiteral("choice-dialog-list"))->height(),
            picker->row(0)->height() + 12);
  click(picker->row(0));
  // The choice passes through the controller and is not in place when the click returns.
  ASSERT_TRUE(waitFor([&] { return selectedSubscriptionKeyProvider(*container).value().has_value(); }));
  settle();
  EXPECT_EQ(status(), MihomoStatus::disconnected) << "selecting a subscription does not connect";
  EXPECT_EQ(find<OverflowTooltipText>(QStringLiteral("current-outlet-title"))->text(),
            QStringLiteral("Current outlet · Provider"));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("dashboard-select-subscription"))->property("active").toBool());

  // With the gate closed no member test can finish, so the progress stands at 0/2 for as long as
  // the test needs.
  testGate = std::make_shared<Completion>();
  click(hero());
  auto *cancel = find<QPushButton>(QStringLiteral("subscription-connection-cancel"));
  ASSERT_TRUE(waitFor([&] { return cancel->isVisible(); }));
  // Cancel takes the hero button's place; the two are not shown together.
  EXPECT_FALSE(hero()->isVisible());
  // The members to test are picked on a worker: "Waiting" shows until then.
  ASSERT_TRUE(waitFor([&] { return cancel->text() != QStringLiteral("Waiting · Cancel"); }));
  // Both members are stored untested, so the count starts at two.
  EXPECT_EQ(cancel->text(), QStringLiteral("Testing 0/2 · Cancel"));
  EXPECT_EQ(cancel->toolTip(), QStringLiteral("Testing 0/2"));
  click(cancel);
  ASSERT_TRUE(waitFor([&] { return hero()->isVisible(); }));
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_EQ(hero()->state().label, QStringLiteral("Connect"));
  EXPECT_EQ(status(), MihomoStatus::disconnected);
  // Releases the member tests that were held, so nothing is left waiting on the gate when the
  // fixture is torn down.
  testGate->finish();
  settle();
}

TEST_F(DashboardScreenTest, PickersShowTheirGuardsAndHandChoicesToTheController) {
  show();
  // Nothing selected: the controller's refusal reaches the message bar.
  click(hero());
  ASSERT_TRUE(waitFor([&] { return !message().isEmpty(); }));
  EXPECT_TRUE(message().contains(QStringLiteral("Select a node or node group first"))) << message().toStdString();
  // The message bar fades; the card keeps saying why it is not connected.
  auto *failure = find<OverflowTooltipText>(QStringLiteral("home-hero-failure"));
  ASSERT_NE(failure, nullptr);
  EXPECT_TRUE(failure->isVisible());
  EXPECT_TRUE(failure->text().startsWith(QStringLiteral("Connection failed: "))) << failure->text().toStdString();
  EXPECT_TRUE(failure->text().contains(QStringLiteral("Select a node or node group first")));
  // The line may be cut off on the card, so the tooltip has to carry the whole reason.
  EXPECT_EQ(failure->effectiveTooltip(), failure->text());
  struct Guard {
    const char *button;
    const char *message;
  };
  // With no nodes, groups or outlet, each of these buttons answers with a message in place of a
  // dialog. Each message differs from the one before, so an old one cannot pass for the new.
  for (const Guard &guard : {Guard{"dashboard-select-node", "Add a node first"},
                             Guard{"dashboard-select-group", "Create a node group first"},
                             Guard{"dashboard-select-front-proxy", "Select an outlet first"}}) {
    click(find(QString::fromLatin1(guard.button)));
    EXPECT_EQ(message(), QString::fromLatin1(guard.message)) << guard.button;
    EXPECT_EQ(dialog<QDialog>(QStringLiteral("node-picker-dialog")), nullptr);
  }
  click(find(QStringLiteral("dashboard-select-subscription")));
  auto *empty = waitForDialog<ChoiceDialog>(QStringLiteral("subscription-picker-dialog"));
  ASSERT_NE(empty, nullptr) << "opens with no subscription as well";
  EXPECT_EQ(empty->rowCount(), 0);
  EXPECT_EQ(empty->findChild<QLabel *>(QStringLiteral("choice-dialog-empty"))->text(),
            QStringLiteral("Import a subscription first"));
  click(empty->cancelButton());
  EXPECT_EQ(dialog<ChoiceDialog>(QStringLiteral("subscription-picker-dialog")), nullptr);

  // Replaces the container as well as the nodes; the page has to be shown again before anything is
  // looked up in it.
  storeNodes({loopbackNode(1, QStringLiteral("Alpha"), 40), loopbackNode(2, QStringLiteral("Bravo"), 80)});
  show();
  // Node: typing narrows the list to one node, Enter chooses it.
  click(find(QStringLiteral("dashboard-select-node")));
  auto *nodePicker = waitForDialog<NodePickerDialog>(QStringLiteral("node-picker-dialog"));
  ASSERT_NE(nodePicker, nullptr);
  EXPECT_EQ(nodePicker->entries().size(), 3) << "my nodes: a header and two nodes";
  QTest::keyClicks(nodePicker->searchField(), QStringLiteral("brav"));
  settle();
  // The header stays above its one remaining node, so two entries are left.
  EXPECT_EQ(nodePicker->entries().size(), 2);
  QTest::keyClick(nodePicker->searchField(), Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return currentNodeIdProvider(*container).id() == 2; }));
  settle();
  EXPECT_EQ(exitRow()->title(), isolatedName(QStringLiteral("Bravo")));

  // Front proxy: the exit itself is not offered; then cleared again.
  click(find(QStringLiteral("dashboard-select-front-proxy")));
  auto *front = waitForDialog<NodePickerDialog>(QStringLiteral("node-picker-dialog"));
  ASSERT_NE(front, nullptr);
  // Node 2 is the exit chosen just before, and it cannot be its own front proxy. The index is
  // invalid because its row is missing, not because it is disabled.
  EXPECT_FALSE(front->indexOfKey(QStringLiteral("node-picker-node-2")).isValid());
  // A click on a header must neither choose anything nor close the dialog.
  clickEntry(front, QStringLiteral("node-picker-source-mine"));
  EXPECT_TRUE(front->isVisible()) << "a header cannot be chosen";
  clickEntry(front, QStringLiteral("node-picker-node-1"));
  ASSERT_TRUE(waitFor([&] { return currentFrontProxyNodeIdProvider(*container).value() == 1; }));
  settle();
  auto *frontRow = find<OutletRow>(QStringLiteral("outlet-front-proxy-row"));
  EXPECT_TRUE(frontRow->isVisible());
  EXPECT_EQ(frontRow->title(), isolatedName(QStringLiteral("Alpha")));
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("dashboard-select-front-proxy"))->property("active").toBool());
  click(find(QStringLiteral("dashboard-select-front-proxy")));
  front = waitForDialog<NodePickerDialog>(QStringLiteral("node-picker-dialog"));
  ASSERT_NE(front, nullptr);
  // The unselected mark is looked up first and then the row that holds it, which shows that the
  // mark sits on the clearing row.
  EXPECT_EQ(front->findChild<QWidget *>(QStringLiteral("choice-unselected"))->parentWidget()->objectName(),
            QStringLiteral("node-picker-clear-front-proxy"))
      << "a front proxy is set: the \"No front proxy\" row is not marked";
  click(front->findChild<QPushButton *>(QStringLiteral("node-picker-clear-front-proxy")));
  ASSERT_TRUE(waitFor([&] { return !currentFrontProxyNodeIdProvider(*container).value().has_value(); }));
  settle();
  EXPECT_FALSE(frontRow->isVisible());

  // Group: from the group store, with the members counted.
  NodeGroup group;
  group.name = QStringLiteral("Both");
  group.nodeIds = {1, 2};
  // The store must have finished loading before a group is added to it.
  waitForTask(nodeGroupsProvider(*container).loaded());
  // create() returns the group as stored. Its id is needed below, and the fixture's groups must
  // hold the same one so that the controller finds it.
  group = nodeGroupsProvider(*container).create(group);
  groups = {group};
  click(find(QStringLiteral("dashboard-select-group")));
  auto *groupPicker = waitForDialog<ChoiceDialog>(QStringLiteral("group-picker-dialog"));
  ASSERT_NE(groupPicker, nullptr);
  ASSERT_EQ(groupPicker->rowCount(), 1);
  EXPECT_EQ(groupPicker->row(0)->findChild<QLabel *>(QStringLiteral("choice-subtitle"))->text(),
            QStringLiteral("Lowest latency · 2 nodes"));
  click(groupPicker->row(0));
  ASSERT_TRUE(waitFor([&] { return currentNodeGroupIdProvider(*container).value() == group.id; }));
  settle();
  EXPECT_EQ(exitRow()->caption(), QStringLiteral("Exit group"));
  EXPECT_EQ(exitRow()->title(), isolatedName(QStringLiteral("Both")));

  // Policy: the built-ins with rules are offered; the choice becomes active.
  click(find(QStringLiteral("dashboard-policy-button")));
  auto *policyPicker = waitForDialog<ChoiceDialog>(QStringLiteral("policy-picker-dialog"));
  ASSERT_NE(policyPicker, nullptr);
  // Row 1 is used below, so there must be at least two.
  ASSERT_GE(policyPicker->rowCount(), 2);
  QPushButton *second = policyPicker->row(1);
  // The policy's id is the part of the row's object name after the last dash.
  const qint64 id = second->objectName().section(QLatin1Char('-'), -1).toLongLong();
  click(second);
  ASSERT_TRUE(waitFor([&] { return activePolicyIdProvider(*container).value() == id; }));

  // A dismissed dialog changes nothing.
  click(find(QStringLiteral("dashboard-select-node")));
  nodePicker = waitForDialog<NodePickerDialog>(QStringLiteral("node-picker-dialog"));
  ASSERT_NE(nodePicker, nullptr);
  QTest::keyClick(nodePicker, Qt::Key_Escape);
  settle();
  // The group chosen before is still the outlet after the node picker is dismissed with Escape.
  EXPECT_EQ(currentNodeGroupIdProvider(*container).value(), group.id);
}

TEST_F(DashboardScreenTest, ListenerStripCallsTheControllerAndSaysWhenTheLanIsOpen) {
  // Set before the page is shown, so its first look at the network finds this address.
  lanAddresses = {{QStringLiteral("192.168.77.5"), QStringLiteral("eth9")}};
  show();
  const QString port = QString::number(mixedPort);
  EXPECT_EQ(find<QLabel>(QStringLiteral("local-proxy-address"))->text(), QStringLiteral("127.0.0.1:") + port);
  auto *notice = find<QWidget>(QStringLiteral("lan-proxy-open-notice"));
  auto *lanCopy = find<QToolButton>(QStringLiteral("lan-proxy-copy"));
  auto *dropdown = find<DesktopDropdown>(QStringLiteral("lan-proxy-address"));
  // Disabled and the one address make two options. The addresses arrive after the page is built,
  // hence the wait.
  ASSERT_TRUE(waitFor([&] { return dropdown->options().size() == 2; }));
  EXPECT_EQ(dropdown->displayedText(), QStringLiteral("Disabled"));
  EXPECT_FALSE(notice->isVisible());
  // There is nothing to copy while the listener is closed to the network.
  EXPECT_FALSE(lanCopy->isEnabled());

  click(find(QStringLiteral("local-proxy-copy")));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.1:") + port);
  EXPECT_EQ(message(), QStringLiteral("Copied"));

  // Opening the listener: through the controller, and the notice beside it.
  chooseLan(1);
  ASSERT_TRUE(waitFor([&] { return proxyListenerSettingsProvider(*container).value().lanEnabled; }));
  settle();
  EXPECT_EQ(bindChecks, QStringList{QStringLiteral("192.168.77.5")}) << "the controller checked the address";
  EXPECT_EQ(dropdown->displayedText(), QStringLiteral("192.168.77.5:") + port);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(find<QLabel>(QStringLiteral("lan-proxy-open-notice-text"))->text(),
            QStringLiteral("Every device on your local network can use this proxy without a password."));
  EXPECT_TRUE(lanCopy->isEnabled());
  click(lanCopy);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("192.168.77.5:") + port);

  // The address disappears: marked unavailable, still open, not copyable.
  lanAddresses.clear();
  click(find(QStringLiteral("refresh-lan-addresses")));
  // The chosen address stays in the list as a disabled option, so the count is still 2. Without it
  // the field could not show which address the setting holds.
  ASSERT_TRUE(waitFor([&] { return dropdown->options().size() == 2 && !dropdown->options()[1].enabled; }));
  EXPECT_EQ(dropdown->options()[1].label, QStringLiteral("192.168.77.5:") + port + QStringLiteral(" · Unavailable"));
  EXPECT_FALSE(lanCopy->isEnabled());
  // A missing address does not close the listener, so the notice about open access has to stay.
  EXPECT_TRUE(notice->isVisible());

  // Disabled: the listener closes, the address is kept.
  chooseLan(0);
  ASSERT_TRUE(waitFor([&] { return !proxyListenerSettingsProvider(*container).value().lanEnabled; }));
  settle();
  // Kept so that the listener can later be opened on the same address again.
  EXPECT_EQ(proxyListenerSettingsProvider(*container).value().lanAddress, QStringLiteral("192.168.77.5"));
  EXPECT_FALSE(notice->isVisible());

  // TUN only stores its setting and says when it applies.
  auto *tun = find<SettingSwitch>(QStringLiteral("home-tun-switch"));
  click(tun->control());
  ASSERT_TRUE(waitFor([&] { return storage().tunEnabled(); }));
  EXPECT_TRUE(message().startsWith(QStringLiteral("TUN takes effect on the next connection.")));
  // Switching TUN on must not start a connection.
  EXPECT_EQ(status(), MihomoStatus::disconnected);

  // The system-proxy switch goes through the controller.
  auto *systemProxy = find<SettingSwitch>(QStringLiteral("home-system-proxy-switch"));
  EXPECT_TRUE(systemProxy->value());
  click(systemProxy->control());
  ASSERT_TRUE(waitFor([&] { return !storage().systemProxyEnabled(); }));
  EXPECT_FALSE(systemProxy->value());

  // While a listener change runs, the dropdown, refresh and system proxy wait.
  proxyListenerUpdatingProvider(*container).setValue(true);
  settle();
  // The click helper requires an enabled widget, so the dropdown itself is still enabled here; it
  // takes the click and does not open.
  click(dropdown);
  EXPECT_FALSE(dropdown->isOpen());
  EXPECT_FALSE(find<QToolButton>(QStringLiteral("refresh-lan-addresses"))->isEnabled());
  EXPECT_FALSE(systemProxy->control()->isEnabled());
  EXPECT_TRUE(tun->control()->isEnabled());
  // Put back by hand, as no real change is running that would clear it.
  proxyListenerUpdatingProvider(*container).setValue(false);
  settle();
  EXPECT_TRUE(systemProxy->control()->isEnabled());
}

// A LAN address the controller cannot open (its port taken) leaves the field
// on what it was, and says beside it, in the interface language, what went
// wrong and what to change; not a toast that is gone before it is read. It
// stays until the user chooses again, and a choice that works clears it.
TEST_F(DashboardScreenTest, ARefusedLanChoiceIsToldBesideTheFieldUntilTheNextChoice) {
  lanAddresses = {{QStringLiteral("192.168.77.5"), QStringLiteral("eth9")}};
  show();
  auto *dropdown = find<DesktopDropdown>(QStringLiteral("lan-proxy-address"));
  auto *failure = find<QWidget>(QStringLiteral("lan-proxy-failure"));
  auto *failureText = find<QLabel>(QStringLiteral("lan-proxy-failure-text"));
  ASSERT_NE(failure, nullptr);
  ASSERT_TRUE(waitFor([&] { return dropdown->options().size() == 2; }));
  EXPECT_FALSE(failure->isVisible());

  // Takes the mixed port on this machine for as long as it listens, so the controller's attempt to
  // open the LAN address is refused.
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, mixedPort));
  chooseLan(1);
  ASSERT_TRUE(waitFor([&] { return failure->isVisible(); }));
  const QString port = QString::number(mixedPort);
  // The beginning and the advice are checked separately, so the port number and the rest of the
  // sentence may vary.
  EXPECT_TRUE(failureText->text().startsWith(QStringLiteral("The LAN proxy setting was not changed: LAN proxy port "))) << failureText->text().toStdString();
  EXPECT_TRUE(failureText->text().contains(QStringLiteral("choose another Mixed proxy port in Settings")))
      << failureText->text().toStdString();
  EXPECT_EQ(dropdown->displayedText(), QStringLiteral("Disabled"));
  EXPECT_FALSE(proxyListenerSettingsProvider(*container).value().lanEnabled);
  // The failure is shown beside the field, so the message bar must stay empty.
  EXPECT_TRUE(message().isEmpty()) << message().toStdString();
  // It stays across a change of language, in which it reads.
  DesktopLocaleScope::set(m_root.get(), QStringLiteral("zh"));
  QEvent change(QEvent::LanguageChange);
  // Setting the scope is followed by a LanguageChange event sent to the strip by hand. That makes
  // it write its texts again without a new page.
  QCoreApplication::sendEvent(find<QWidget>(QStringLiteral("proxy-listener-controls")), &change);
  settle();
  // The failure is translated anew, so the strip has to keep what went wrong and not just the
  // finished sentence.
  EXPECT_TRUE(failureText->text().startsWith(QStringLiteral("局域网代理未更改："))) << failureText->text().toStdString();
  DesktopLocaleScope::set(m_root.get(), QStringLiteral("en"));
  QCoreApplication::sendEvent(find<QWidget>(QStringLiteral("proxy-listener-controls")), &change);
  settle();
  // With ZARV_SHOTS_DIR set: how it looks in the page's widths and languages.
  if (const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR"); !folder.isEmpty()) {
    AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      DesktopLocaleScope::set(m_root.get(), language);
      m_root->setLayoutDirection(language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
      m_root->setPalette(AppTheme::dark().palette());
      m_root->setAutoFillBackground(true);
      for (const QSize size : {QSize(540, 584), QSize(1036, 720), QSize(1196, 920)}) {
        m_root->resize(size);
        QCoreApplication::sendEvent(find<QWidget>(QStringLiteral("proxy-listener-controls")), &change);
        settle();
        EXPECT_TRUE(failure->isVisible());
        m_root->grab().save(folder + QStringLiteral("/home-lan-refused-%1-%2.png").arg(language).arg(size.width()));
      }
    }
    // Language, direction and size go back to what show() set, because the checks after this block
    // read English text on the same page.
    DesktopLocaleScope::set(m_root.get(), QStringLiteral("en"));
    m_root->setLayoutDirection(Qt::LeftToRight);
    m_root->resize(1280, 800);
    QCoreApplication::sendEvent(find<QWidget>(QStringLiteral("proxy-listener-controls")), &change);
    settle();
  }

  // The next choice: the notice goes at once, and the port now free, the
  // listener opens.
  taken.close();
  chooseLan(1);
  // Checked before the wait for the listener: choosing again removes the old failure, whatever
  // comes of the new choice.
  EXPECT_FALSE(failure->isVisible());
  ASSERT_TRUE(waitFor([&] { return proxyListenerSettingsProvider(*container).value().lanEnabled; }));
  settle();
  EXPECT_FALSE(failure->isVisible());
  EXPECT_EQ(dropdown->displayedText(), QStringLiteral("192.168.77.5:") + port);
}

// Where the strip has the width, the TUN and system-proxy switches share the
// LAN title's row and the address field keeps its own width; where it has
// not, they go below the field. Narrower, the strip takes two rows (the
// local proxy as a column beside the LAN), then one section under the
// other. Nothing runs past the strip's edge.
TEST_F(DashboardScreenTest, ListenerStripArrangesItselfToTheWidth) {
  using Arrangement = ProxyListenerControls::Arrangement;
  struct Case {
    int width;
    Arrangement arrangement;
    // Whether the switches share the LAN title's row. This is separate from the arrangement: at
    // 900 the strip has two rows with the switches beside, at 560 two rows with them below.
    bool beside;
  };
  for (const Case c : {Case{1400, Arrangement::oneRow, true}, Case{1156, Arrangement::oneRow, true}, Case{900, Arrangement::twoRows, true},
                       Case{560, Arrangement::twoRows, false}, Case{300, Arrangement::stacked, false}}) {
    SCOPED_TRACE(c.width);
    show(QStringLiteral("en"), QSize(c.width, 800));
    auto *strip = find<ProxyListenerControls>(QStringLiteral("proxy-listener-controls"));
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->arrangement(), c.arrangement);
    EXPECT_EQ(strip->switchesBesideLan(), c.beside);
    auto *localTitle = find<QWidget>(QStringLiteral("local-proxy-section-title"));
    auto *localAddress = find<QWidget>(QStringLiteral("local-proxy-address"));
    auto *title = find<QWidget>(QStringLiteral("lan-proxy-section-title"));
    auto *dropdown = find<DesktopDropdown>(QStringLiteral("lan-proxy-address"));
    auto *tun = find<QWidget>(QStringLiteral("home-tun-control"));
    auto *systemProxy = find<QWidget>(QStringLiteral("home-system-proxy-control"));
    // The widgets have different parents, so their positions are mapped to the strip before they
    // are compared.
    const auto in = [strip](QWidget *widget) { return QRect(widget->mapTo(strip, QPoint(0, 0)), widget->size()); };
    // On one line means that the centres differ by at most 12 pixels: 40 and 50 count as level, 40
    // and 53 do not. Widgets of different heights would rarely match exactly.
    const auto level = [&](QWidget *a, QWidget *b) { return std::abs(in(a).center().y() - in(b).center().y()) <= 12; };
    // "192.168.1.1:<port>" is narrower than the field's least width.
    EXPECT_EQ(dropdown->width(), 220);
    switch (c.arrangement) {
    case Arrangement::oneRow:
      // Local address, LAN title and field on one line, in that order.
      EXPECT_TRUE(level(localAddress, title));
      EXPECT_TRUE(level(title, dropdown));
      EXPECT_LT(in(localAddress).right(), in(title).left());
      EXPECT_LT(in(title).right(), in(dropdown).left());
      break;
    // The local part is a column beside the LAN part, so titles are level with titles and the
    // address with the field.
    case Arrangement::twoRows:
      // The titles side by side, the address and the field under them.
      EXPECT_TRUE(level(localTitle, title));
      EXPECT_TRUE(level(localAddress, dropdown));
      EXPECT_GE(in(dropdown).top(), in(title).bottom());
      EXPECT_LT(in(localAddress).right(), in(dropdown).left());
      break;
    case Arrangement::stacked:
      // The LAN section under the local one.
      EXPECT_GE(in(title).top(), in(localAddress).bottom());
      EXPECT_GE(in(dropdown).top(), in(title).bottom());
      break;
    }
    if (c.beside) {
      EXPECT_TRUE(level(tun, title));
      EXPECT_TRUE(level(systemProxy, title));
    } else {
      // Without room beside the title, the order downwards is field, TUN, system proxy, with no
      // overlap.
      EXPECT_GE(in(tun).top(), in(dropdown).bottom());
      EXPECT_GE(in(systemProxy).top(), in(tun).bottom());
    }
    // The cast gives the list one element type; a DesktopDropdown pointer next to QWidget pointers
    // would not compile.
    for (QWidget *widget : {static_cast<QWidget *>(dropdown), tun, systemProxy, localAddress, title}) {
      EXPECT_LE(in(widget).right(), strip->width()) << widget->objectName().toStdString();
    }
  }
}

TEST_F(DashboardScreenTest, MapAndSpeedTestSlotsTakeTheirCards) {
  show(QStringLiteral("en"), QSize(1280, 800));
  auto *map = find<QWidget>(QStringLiteral("home-map-slot"));
  auto *speed = find<QWidget>(QStringLiteral("home-speedtest-slot"));
  ASSERT_TRUE(map && speed);
  EXPECT_TRUE(find<QLabel>(QStringLiteral("home-map-slot-empty"))->isVisible());
  // Made without a parent; the slot becomes its parent and so takes over its deletion.
  auto *card = new QLabel(QStringLiteral("map card"));
  m_page->setMapCard(card);
  m_page->setSpeedTestCard(new QLabel(QStringLiteral("speed card")));
  settle();
  EXPECT_EQ(card->parentWidget(), map);
  EXPECT_TRUE(card->isVisible());
  // The placeholder has to give way, or it would show together with the card.
  EXPECT_FALSE(find<QLabel>(QStringLiteral("home-map-slot-empty"))->isVisible());
  EXPECT_FALSE(find<QLabel>(QStringLiteral("home-speedtest-slot-empty"))->isVisible());
  // The chart and the tiles stay over the map.
  auto *area = find<QWidget>(QStringLiteral("home-map-area"));
  // The map fills the whole area and the tiles and chart lie inside it, so they are layers over
  // the map and not its neighbours.
  EXPECT_EQ(map->geometry(), area->rect());
  EXPECT_TRUE(area->rect().contains(find(QStringLiteral("home-stats"))->geometry()));
  EXPECT_TRUE(area->rect().contains(find(QStringLiteral("home-traffic-chart"))->geometry()));
  // A short window: no tiles, the chart beside the speed test at their full
  // height; shorter still, the chart in its one-line form.
  auto *chart = find<TrafficChart24h>(QStringLiteral("home-traffic-chart"));
  // At a height of 360 the tiles go first. The chart moves level with the speed test and must not
  // overlap it, but keeps its full form; at 300 it turns compact.
  m_root->resize(1280, 360);
  settle();
  EXPECT_FALSE(find(QStringLiteral("home-stats"))->isVisible());
  EXPECT_EQ(chart->y(), speed->y());
  EXPECT_FALSE(chart->geometry().intersects(speed->geometry()));
  EXPECT_FALSE(chart->isCompact());
  m_root->resize(1280, 300);
  settle();
  EXPECT_TRUE(chart->isCompact());
}

TEST_F(DashboardScreenTest, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  // Makes images for people to look at and checks little itself, so it is skipped unless a folder
  // is given.
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  OrderedJson scenario;
  scenario["trafficIntervalMs"] = 200;
  setScenario(scenario);
  Node home = loopbackNode(1, QStringLiteral("Tokyo Premium 01"), 86);
  home.country = QStringLiteral("JP");
  Node entry = loopbackNode(2, QStringLiteral("Frankfurt Entry"), 140);
  entry.country = QStringLiteral("DE");
  storeNodes({home, entry});
  lanAddresses = {{QStringLiteral("192.168.1.23"), QStringLiteral("wlp3s0")}};
  waitForTask(controller().selectNode(nodes().nodes().first()));
  for (const char *language : {"en", "zh", "ar"}) {
    const QString code = QString::fromLatin1(language);
    show(code, QSize(1366, 820));
    // The page is a bare widget here, without the main window's background; it has to paint its
    // own for the image.
    m_root->setPalette(AppTheme::dark().palette());
    m_root->setAutoFillBackground(true);
    settle();
    m_root->grab().save(folder + QStringLiteral("/home-disconnected-") + code + QStringLiteral(".png"));
    // The LAN address is test-bound only while the core is not running.
    waitForTask(controller().setProxyListeners(ProxyListenerSettings{true, QStringLiteral("192.168.1.23")}));
    // The last node becomes the front proxy, while the first stays the exit.
    waitForTask(controller().setFrontProxy(nodes().nodes().last()));
    waitForTask(controller().connect());
    // Real time for the tiles and chart to fill: at 200 ms a report this is about seven of them.
    QTest::qWait(1500);
    settle();
    m_root->grab().save(folder + QStringLiteral("/home-connected-") + code + QStringLiteral(".png"));
    click(find(QStringLiteral("dashboard-select-front-proxy")));
    // A picker that does not open costs one image and not the rest of the run.
    if (auto *picker = waitForDialog<NodePickerDialog>(QStringLiteral("node-picker-dialog"))) {
      picker->grab().save(folder + QStringLiteral("/home-front-proxy-picker-") + code + QStringLiteral(".png"));
    }
    closeDialogs();
    // The LAN listener, front proxy and connection are undone, so the next language starts from
    // the same disconnected page.
    waitForTask(controller().setProxyListeners(ProxyListenerSettings{false, QStringLiteral("192.168.1.23")}));
    waitForTask(controller().setFrontProxy(std::nullopt));
    waitForTask(controller().disconnect());
    // A failed Connect leaves its reason on the card.
    lastConnectFailureProvider(*container).setValue(
        QStringLiteral("MihomoStartException: The proxy core was not found (QUAB4_MIHOMO_PATH, data/zarv_assets)"));
    settle();
    m_root->grab().save(folder + QStringLiteral("/home-connect-failed-") + code + QStringLiteral(".png"));
    // Cleared, or the reason would still be on the card in the next language's first image.
    lastConnectFailureProvider(*container).setValue(std::nullopt);
    // The page goes while its container is still there, and the next round builds its own.
    m_root.reset();
    settle();
  }
}

} // namespace
} // namespace zarv
