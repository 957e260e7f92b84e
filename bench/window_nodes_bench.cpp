// The whole application with a large node list, in a fresh process:
// window_nodes_bench COUNT. It starts the program as its entry does (the
// start-up view, the initialiser with the application's providers, the real
// main window and shell, the desktop services) over a home folder of its own
// in which COUNT tested nodes are stored, half of them the user's own and
// half the members of one subscription, shows Home, then the
// Nodes page, and goes through what a user does with the list: Nodes opened
// again, one node added, renamed, tested (through the stand-in core named by
// QUAB4_MIHOMO_PATH) and deleted, the subscription refreshed from a loopback
// server with as many other links (every member replaced), and 5 MB of links
// pasted into Import links. Then every page, the Nodes page's second tab, a
// sort of its table and the dialogs are opened (Import links, the node
// editor, a new node group, the tray menu with the subscription's node list
// opened in it, and a part menu of each node list in it); the stand-in core is connected to one node, switched to
// another and disconnected; and last Test all is clicked on the page (every
// node pinged, each server answering after its round trip, then tested
// through the stand-in core), and while a run goes on, pages and the Nodes page's tabs
// are switched and its table scrolled. For each step it prints the longest
// block of the event loop, the share of the step in which the window was
// more than 50 ms late, how long the step took and the peak resident memory;
// for Test all also how often the page was shown progress and the list.
// Aims on a quiet machine: a longest block of 100 ms with 128,000 nodes and
// 30 ms with 1,000 and 10,000.
// ZARV_BENCH_TEST_ALL_SECONDS bounds the Test all step (default 1800): its
// figures are then those of the part measured, and the switching is done in
// the run that still goes; otherwise in a new run.
// ZARV_BENCH_SWITCH_SECONDS bounds the switching (default 30).
// ZARV_BENCH_WINDOW_STEPS picks groups of steps, comma separated (default
// all): list (the node edits, the refresh and the paste), pages (every page,
// tab and dialog opened), connect (Connect, a node switch, Disconnect),
// testall (Test all, then pages switched during a run); and, only when
// named, subscription (the subscription connected and disconnected) and
// connection (the real-connection tests of every node, without the pings
// that come first in Test all, bounded like Test all).
// ZARV_BENCH_PINGS=unknown makes every ping answer "unknown host" at once.

#include "app/app_router.h"
#include "app/desktop_main_window.h"
#include "app/quab4_app.h"
#include "app/zarv_application.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/memory/release_memory.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/providers/nodes_table_model.h"
#include "features/nodes/screens/nodes_screen.h"
#include "features/nodes/widgets/nodes_table.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/node_groups/widgets/node_group_dialog.h"
#include "features/nodes/widgets/node_parameter_dialog.h"
#include "features/tray/models/tray_menu.h"
#include "features/tray/tray_providers.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "app/desktop_shell.h"
#include "base/async/worker_task.h"
#include "mihomo/mihomo_paths.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "desktop_bench.h"
#include "local_port.h"
#include "node_list_seed.h"
#include "support/hostile_http_server.h"

#include <QAction>
#include <QApplication>
#include <QStyle>
#include <QClipboard>
#include <QMimeData>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTabBar>
#include <QTableView>
#include <QTcpServer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>

using namespace zarv;
using zarv::bench::freeLocalPort;

using zarv::bench::click;
using zarv::bench::visibleTopLevel;
using zarv::bench::statusMiB;

namespace {

constexpr qint64 kSubscriptionId = 1700000000000000;
constexpr int kStepLimitMs = 300000;

// Runs `step` and the event loop until `done`, and prints the step's figures.
void measure(const QString &title, int count, const std::function<void()> &step, const std::function<bool()> &done,
             int limitMs = kStepLimitMs) {
  const QByteArray nameBytes = title.toUtf8();
  const char *name = nameBytes.constData();
  const bench::StepFigures figures = bench::measureStep(step, done, limitMs);
  // "cpu": the window thread's own processor time in that block; "queue":
  // how long it waited for a processor in it (on a busy machine); the rest
  // was a real wait. "most cpu": the most it spent in any one block of the
  // step.
  std::printf("%7d nodes  %-30s longest block %7.1f ms (cpu %6.1f, queue %6.1f, most cpu %6.1f)  late>50ms %5.1f %%  "
              "%7.2f s  peak %7.1f MiB  load %s%s\n",
              count, name, figures.blockMs, figures.blockCpuMs, figures.blockRunQueueMs, figures.mostCpuMs,
              figures.lateShare * 100.0,
              figures.seconds, statusMiB("VmHWM:"), bench::loadAverage().split(' ').value(0).constData(),
              figures.finished ? "" : "  (did not finish)");
  std::fflush(stdout);
  // Where to look in a profile of the run.
  std::fprintf(stderr, "block of %s: %.6f..%.6f\n", name, figures.longestFromS, figures.longestToS);
}

// Whether the page shows its newest lists, every table with its rows.
bool tablesSettled(NodesScreen *root) {
  if (root == nullptr || root->preparingLists()) {
    return false;
  }
  for (NodesTable *table : root->findChildren<NodesTable *>()) {
    if (table->model()->preparingRows()) {
      return false;
    }
  }
  return true;
}

// How many of the `count` stored nodes are the subscription's: the other
// half are the user's own, so both tables of the Nodes page are filled, as
// a user's are.
int subscriptionShare(int count) { return count / 2; }

// The home folder of the run: the settings box in English, the nodes box
// with `count` tested nodes, the first half the user's own, the second the
// members of one subscription served from `url`.
bool seedHome(const QString &documents, int count, const QString &url) {
  BoxStore store(documents);
  store.openBox(box_names::settings)->put(QStringLiteral("locale"), "en");
  store.openBox(box_names::settings)->put(QStringLiteral("system_proxy_enabled"), false);
  // The core's ports, free ones: the machine may run other cores.
  store.openBox(box_names::settings)->put(QStringLiteral("mihomo_api_port"), freeLocalPort());
  store.openBox(box_names::settings)->put(QStringLiteral("mihomo_mixed_port"), freeLocalPort());
  store.openBox(box_names::subscriptions);
  store.openBox(box_names::processRules);
  QList<Node> nodes = bench::benchNodes(count);
  OrderedJson ids = OrderedJson::array();
  for (qsizetype i = count - subscriptionShare(count); i < nodes.size(); ++i) {
    ids.push_back(nodes.at(i).id);
  }
  std::vector<OrderedJson> subscriptions;
  subscriptions.push_back(
      {{"id", kSubscriptionId}, {"name", "Provider"}, {"url", url.toStdString()}, {"node_ids", std::move(ids)}});
  const bool stored = bench::storeBenchNodes(store.openBox(box_names::nodesCache), std::move(nodes), subscriptions);
  store.closeAll();
  return stored;
}

// `count` links other than the stored ones, short enough for 128,000 of
// them to stay below the download limit, named so that their country is read
// from the name (no lookup leaves the machine).
QByteArray refreshedPayload(int count) {
  QByteArray payload;
  payload.reserve(qsizetype(count) * 80);
  for (int i = 0; i < count; ++i) {
    payload += QStringLiteral("trojan://5f3c9e2a-8b1d@s%1.example.net:443?sni=www.example.com#Tokyo%20%2\n")
                   .arg(i)
                   .arg(i + 1)
                   .toUtf8();
  }
  return payload;
}

// 5 MB of links, as a user might paste them.
QString pastedLinks() {
  QString text;
  int i = 0;
  while (text.size() < 5 * 1024 * 1024) {
    text += bench::benchNodeLink(5000000 + i, QStringLiteral("Pasted %1").arg(i + 1));
    text += QLatin1Char('\n');
    ++i;
  }
  return text;
}

// Under an X server, `text` held on the clipboard by another program, as when
// the user copied it elsewhere: the window then has to fetch it from that
// program. None elsewhere, or without xclip.
std::unique_ptr<QProcess> holdOnX11Clipboard(const QString &text) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    return nullptr;
  }
  auto xclip = std::make_unique<QProcess>();
  xclip->setProcessChannelMode(QProcess::MergedChannels);
  xclip->start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                         QStringLiteral("-quiet"), QStringLiteral("-i")});
  if (!xclip->waitForStarted(5000)) {
    return nullptr;
  }
  xclip->write(text.toUtf8());
  xclip->closeWriteChannel();
  // It says that it waits for requests just before the server has its claim.
  if (!xclip->waitForReadyRead(30000)) {
    return nullptr;
  }
  QElapsedTimer claim;
  claim.start();
  while (QApplication::clipboard()->mimeData()->formats().isEmpty() && claim.elapsed() < 5000) {
    QThread::msleep(10);
  }
  return xclip;
}

using NodesPage = std::function<NodesScreen *()>;

// Whether the shell shows a page other than `before`, its change over, and a
// Nodes page its lists.
bool pageShown(DesktopShell *shell, QWidget *before, const NodesPage &page) {
  QWidget *current = shell->currentPage();
  if (current == nullptr || current == before || shell->pageTransition() != nullptr || !current->isVisible()) {
    return false;
  }
  auto *nodesPage = qobject_cast<NodesScreen *>(current);
  return nodesPage == nullptr || tablesSettled(nodesPage);
}

// Goes to `location` unmeasured and waits until it is shown.
void showRoute(AppRouter &router, DesktopShell *shell, const NodesPage &page, const QString &location) {
  if (router.location() == location) {
    return;
  }
  QWidget *before = shell->currentPage();
  router.go(location);
  bench::runStep([&] { return pageShown(shell, before, page); }, 60000);
}

// The page at `location` opened, measured.
void measurePage(const QString &name, int count, AppRouter &router, DesktopShell *shell, const NodesPage &page,
                 const QString &location) {
  if (router.location() == location) {
    showRoute(router, shell, page, location == QLatin1String("/settings") ? QStringLiteral("/home") : QStringLiteral("/settings"));
  }
  QWidget *before = nullptr;
  measure(
      name, count,
      [&] {
        before = shell->currentPage();
        router.go(location);
      },
      [&] { return pageShown(shell, before, page); });
}

// A dialog opened by `open`, measured until the top-level window named
// `name` shows with what it lists (`filled`), then closed.
void measureDialog(const QString &title, int count, const QString &name, const std::function<void()> &open,
                   const std::function<bool(QWidget *)> &filled = [](QWidget *) { return true; }) {
  measure(title, count, open, [&] {
    QWidget *dialog = visibleTopLevel(name);
    return dialog != nullptr && filled(dialog);
  });
  if (QWidget *dialog = visibleTopLevel(name)) {
    dialog->close();
  } else {
    std::fprintf(stderr, "%s did not open\n", qPrintable(name));
  }
  bench::runStep([&] { return visibleTopLevel(name) == nullptr; }, 10000);
}

// How long a pointer rests on a menu's entry before its submenu opens (the
// style's delay): the earliest a user opens the next menu of a chain.
int submenuHoverDelayMs() { return std::max(50, QApplication::style()->styleHint(QStyle::SH_Menu_SubMenuPopupDelay)); }

// The tray's node lists opened as the user goes through them, one menu at
// a time: "Switch node", then at each level the part menu that holds the
// current node (else the middle one) down to the nodes; then the same in
// the subscription's menu. Each list is one step.
void openTrayPartMenus(int count, AppContainer &container) {
  const int hoverDelayMs = submenuHoverDelayMs();
  const QString assetRoot = MihomoPaths::system().assetRoot;
  std::unique_ptr<QMenu> menu =
      QtTrayBackend::buildMenu(TrayMenuBuilder::build(readTrayMenuInputs(container, assetRoot)), [](const QString &) {});
  menu->popup(QPoint(100, 100));
  bench::runStep([&] { return menu->isVisible(); }, 10000);
  const auto partToOpen = [](QMenu *shown) -> QMenu * {
    QList<QMenu *> parts;
    for (QAction *action : shown->actions()) {
      if (action->menu() != nullptr && action->menu()->objectName() == QLatin1String("tray-menu-part")) {
        if (action->isChecked()) {
          return action->menu();
        }
        parts.append(action->menu());
      }
    }
    return parts.isEmpty() ? nullptr : parts.at(parts.size() / 2);
  };
  // Opens `list`, then a part of each level as the one before shows.
  const auto openDown = [&](const char *title, QMenu *list) {
    if (list == nullptr) {
      std::fprintf(stderr, "the tray has no menu for %s\n", title);
      return;
    }
    QMenu *shown = nullptr;
    QElapsedTimer sinceShown;
    int x = 300;
    measure(
        QString::fromLatin1(title), count,
        [&] {
          list->popup(QPoint(x, 100));
          shown = list;
          sinceShown.start();
        },
        [&] {
          if (!shown->isVisible()) {
            return false;
          }
          QMenu *part = partToOpen(shown);
          if (part == nullptr) {
            return true;
          }
          if (sinceShown.elapsed() < hoverDelayMs) {
            return false;
          }
          x += 200;
          part->popup(QPoint(x, 100));
          shown = part;
          sinceShown.start();
          return false;
        });
  };
  QMenu *nodes = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"));
  openDown("tray Switch node, a part", nodes);
  QMenu *subscription = nullptr;
  if (nodes != nullptr) {
    for (QMenu *sub : nodes->findChildren<QMenu *>()) {
      subscription = sub->objectName().startsWith(QStringLiteral("tray-menu-subscription_nodes:")) ? sub : subscription;
    }
  }
  openDown("tray subscription, a part", subscription);
  menu->close();
  bench::runStep([] { return true; }, 0);
}

// Every page, the Nodes page's tabs and a sort of its table, and the
// dialogs, with no run going.
void openEveryPageAndDialog(int count, AppContainer &container, AppRouter &router, DesktopShell *shell,
                            const NodesPage &page) {
  struct Route {
    const char *name;
    const char *location;
  };
  const Route routes[] = {
      {"page Home", "/home"},
      {"page Nodes", "/nodes"},
      {"page Node groups", "/node-groups"},
      {"page Nodes, subscriptions", "/nodes?tab=subscriptions"},
      {"page Policy", "/policy"},
      {"page Process rules", "/process-rules"},
      {"page Connections", "/connections"},
      {"page Traffic", "/traffic"},
      {"page Settings", "/settings"},
      {"page Deployment", "/deployment"},
  };
  for (const Route &route : routes) {
    measurePage(QString::fromLatin1(route.name), count, router, shell, page, QString::fromLatin1(route.location));
  }

  showRoute(router, shell, page, QStringLiteral("/nodes"));
  if (auto *tabs = page() != nullptr ? page()->findChild<QTabBar *>(QStringLiteral("nodes-tabs")) : nullptr) {
    const auto tabAt = [tabs](int index) { return tabs->tabRect(index).center(); };
    measure(
        "tab Subscriptions", count, [&] { click(tabs, tabAt(1)); },
        [&] { return tabs->currentIndex() == 1 && tablesSettled(page()); });
    measure(
        "tab Own nodes", count, [&] { click(tabs, tabAt(0)); },
        [&] { return tabs->currentIndex() == 0 && tablesSettled(page()); });
  }
  if (auto *table = page() != nullptr ? page()->findChild<NodesTable *>(QStringLiteral("nodes-own-table")) : nullptr) {
    QHeaderView *header = table->view()->horizontalHeader();
    const int column = NodesTableModel::connection;
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    measure(
        "sort by latency", count, [&] { click(header->viewport(), at); }, [&] { return tablesSettled(page()); });
  }

  measureDialog("dialog Import links", count, QStringLiteral("add-node-dialog"), [&] {
    if (auto *importLinks = page()->findChild<QAction *>(QStringLiteral("node-menu-import-links"))) {
      importLinks->trigger();
    }
  });
  const std::shared_ptr<const NodeListView> view = nodesProvider(container).view();
  if (!view->isEmpty()) {
    const Node node = view->nodes().at(view->size() / 2);
    measureDialog("dialog node editor", count, QStringLiteral("node-parameter-dialog"), [&] {
      runDetached(showEditNodeDialog(page(), container, node), QStringLiteral("bench node editor"));
    });
  }
  showRoute(router, shell, page, QStringLiteral("/node-groups"));
  if (QWidget *create = shell->currentPage()->findChild<QWidget *>(QStringLiteral("node-groups-create"))) {
    measureDialog(
        "dialog new node group", count, QStringLiteral("node-group-dialog"), [&] { click(create); },
        [](QWidget *dialog) {
          auto *groupDialog = qobject_cast<NodeGroupDialog *>(dialog);
          return groupDialog == nullptr || !groupDialog->preparingSections();
        });
  }

  // The tray menu as the tray shows it (a virtual screen has no tray): its
  // entries made from the application's state and the menu shown, then
  // "Switch node" and the subscription's node list in it opened as a
  // pointer opens them: a submenu opens when the pointer has rested on its
  // entry for the style's delay, so not before its parent has shown and
  // been drawn.
  std::unique_ptr<QMenu> menu;
  QMenu *shown = nullptr;
  QMenu *nodesMenu = nullptr;
  QElapsedTimer sinceShown;
  const int hoverDelayMs = submenuHoverDelayMs();
  measure(
      "tray menu", count,
      [&] {
        runDetached(
            [](AppContainer &container, std::unique_ptr<QMenu> &menu, QMenu *&shown,
               QElapsedTimer &sinceShown) -> QCoro::Task<void> {
              // (No temporaries in the awaited expression: this compiler
              // ends them twice there.)
              const QString assetRoot = MihomoPaths::system().assetRoot;
              TrayMenuInputs inputs = readTrayMenuInputs(container, assetRoot);
              QCoro::Task<QList<TrayMenuItem>> building =
                  onWorker([inputs = std::move(inputs)] { return TrayMenuBuilder::build(inputs); });
              const QList<TrayMenuItem> items = co_await std::move(building);
              menu = QtTrayBackend::buildMenu(items, [](const QString &) {});
              menu->popup(QPoint(100, 100));
              shown = menu.get();
              sinceShown.start();
            }(container, menu, shown, sinceShown),
            QStringLiteral("bench tray menu"));
      },
      [&] {
        if (shown == nullptr || !shown->isVisible()) {
          return false;
        }
        if (nodesMenu != nullptr) {
          return true;
        }
        if (sinceShown.elapsed() < hoverDelayMs) {
          return false;
        }
        QMenu *next = nullptr;
        if (shown == menu.get()) {
          // A long "Switch node" is filled as it opens.
          next = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"));
        } else {
          for (QMenu *sub : menu->findChildren<QMenu *>()) {
            if (sub->objectName().startsWith(QStringLiteral("tray-menu-subscription_nodes:"))) {
              nodesMenu = sub;
            }
          }
          next = nodesMenu;
        }
        if (next == nullptr) {
          std::fprintf(stderr, "the tray menu has no node list to open\n");
          return true;
        }
        next->popup(QPoint(shown->pos().x() + 200, 100));
        shown = next;
        sinceShown.start();
        return false;
      });
  if (menu) {
    menu->close();
    bench::runStep([] { return true; }, 0);
    menu.reset();
  }
  openTrayPartMenus(count, container);
}

// The stand-in core connected to one node, switched to another and
// disconnected, from Home.
void connectSwitchAndDisconnect(int count, AppContainer &container, AppRouter &router, DesktopShell *shell,
                                const NodesPage &page) {
  showRoute(router, shell, page, QStringLiteral("/home"));
  CoreConnectionController &controller = coreConnectionControllerProvider(container);
  const std::shared_ptr<const NodeListView> view = nodesProvider(container).view();
  if (view->size() < 2) {
    return;
  }
  const Node first = view->nodes().at(0);
  const Node second = view->nodes().at(view->size() / 2);
  bool finished = false;
  bench::startStep(controller.selectNode(first), finished);
  bench::runStep([&] { return finished; }, 60000);
  const auto status = [&container] { return mihomoStateProvider(container).value().status; };
  measure(
      "Connect", count, [&] { bench::startStep(controller.connect(), finished); },
      [&] { return finished && status() == MihomoStatus::connected; }, 120000);
  if (status() != MihomoStatus::connected) {
    std::fprintf(stderr, "the stand-in core did not connect\n");
  }
  measure(
      "switch node", count, [&] { bench::startStep(controller.selectNode(second), finished); },
      [&] { return finished; }, 120000);
  measure(
      "Disconnect", count, [&] { bench::startStep(controller.disconnect(), finished); },
      [&] { return finished && status() == MihomoStatus::disconnected; }, 120000);
}

// The subscription chosen on Home and connected, then disconnected: the
// connection tests the subscription's members first when their tests are
// not fresh (bounded by ZARV_BENCH_CONNECT_SECONDS, default 120).
void connectTheSubscription(int count, AppContainer &container, AppRouter &router, DesktopShell *shell,
                            const NodesPage &page) {
  showRoute(router, shell, page, QStringLiteral("/home"));
  const QList<NodeSubscription> subscriptions = subscriptionsProvider(container).subscriptions();
  if (subscriptions.isEmpty()) {
    return;
  }
  CoreConnectionController &controller = coreConnectionControllerProvider(container);
  // (The tasks may end after this function: what they set lives on.)
  static bool selected = false;
  static bool connected = false;
  static bool disconnected = false;
  bench::startStep(controller.selectSubscription(subscriptions.first()), selected);
  bench::runStep([&] { return selected; }, 60000);
  const int seconds = qEnvironmentVariableIsSet("ZARV_BENCH_CONNECT_SECONDS")
                          ? qEnvironmentVariableIntValue("ZARV_BENCH_CONNECT_SECONDS")
                          : 120;
  measure(
      "Connect subscription", count, [&] { bench::startStep(controller.connect(), connected); },
      [&] { return connected; }, seconds * 1000);
  measure(
      "Disconnect subscription", count, [&] { bench::startStep(controller.disconnect(), disconnected); },
      [&] { return disconnected; }, 120000);
}

// While a Test all runs (the one measured before, when its bound ended it
// early, or a new one): pages and the Nodes page's tabs switched and its
// table scrolled, one change every 700 ms, for ZARV_BENCH_SWITCH_SECONDS.
void switchPagesDuringARun(int count, AppContainer &container, AppRouter &router, DesktopShell *shell,
                           const NodesPage &page) {
  NodesNotifier &nodes = nodesProvider(container);
  if (!nodes.testProgress().isRunning) {
    showRoute(router, shell, page, QStringLiteral("/nodes"));
    if (QWidget *button = page() != nullptr ? page()->findChild<QWidget *>(QStringLiteral("nodes-test-all")) : nullptr) {
      click(button);
    }
    bench::runStep([&] { return nodes.testProgress().isRunning; }, 60000);
  }
  const int seconds = qEnvironmentVariableIsSet("ZARV_BENCH_SWITCH_SECONDS")
                          ? qEnvironmentVariableIntValue("ZARV_BENCH_SWITCH_SECONDS")
                          : 30;
  const QStringList cycle = {QStringLiteral("/home"),        QStringLiteral("/nodes"),
                             QStringLiteral("tab"),          QStringLiteral("scroll"),
                             QStringLiteral("/node-groups"), QStringLiteral("/policy"),
                             QStringLiteral("/nodes?tab=subscriptions"), QStringLiteral("/process-rules"),
                             QStringLiteral("/connections"), QStringLiteral("/traffic"),
                             QStringLiteral("/settings"),    QStringLiteral("/deployment")};
  int next = 0;
  int changes = 0;
  QElapsedTimer clock;
  QTimer switching;
  switching.setInterval(700);
  QObject::connect(&switching, &QTimer::timeout, [&] {
    const QString &what = cycle.at(next++ % cycle.size());
    if (qEnvironmentVariableIsSet("ZARV_BENCH_BLOCK_LOG")) {
      // In seconds since the step began, as the blocks' own lines: which
      // change a block followed.
      std::fprintf(stderr, "  change at %8.3f s: %s\n", clock.elapsed() / 1e3, qPrintable(what));
    }
    NodesScreen *nodesPage = page() != nullptr && page()->isVisible() ? page() : nullptr;
    if (what == QLatin1String("tab")) {
      if (auto *tabs = nodesPage != nullptr ? nodesPage->findChild<QTabBar *>(QStringLiteral("nodes-tabs")) : nullptr) {
        click(tabs, tabs->tabRect(1 - tabs->currentIndex()).center());
        ++changes;
      }
    } else if (what == QLatin1String("scroll")) {
      if (auto *table = nodesPage != nullptr ? nodesPage->findChild<NodesTable *>(QStringLiteral("nodes-own-table"))
                                             : nullptr) {
        QScrollBar *bar = table->view()->verticalScrollBar();
        bar->setValue(bar->value() + bar->maximum() / 7);
        ++changes;
      }
    } else if (router.location() != what) {
      router.go(what);
      ++changes;
    }
  });
  measure(
      "pages during Test all", count,
      [&] {
        clock.start();
        switching.start();
      },
      [&] { return clock.elapsed() >= seconds * 1000 || !nodes.testProgress().isRunning; }, seconds * 1000 + 1000);
  switching.stop();
  std::printf("%7d nodes  pages during Test all: %d changes, the run %s\n", count, changes,
              nodes.testProgress().isRunning ? "still going" : "ended");
  std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
  keepLargeBlocksOutOfTheHeap();
  if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) {
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const int count = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 10000;
  // A home of its own: the boxes, the application's data and its log.
  QTemporaryDir home;
  const QString documents = bench::useHomeOfItsOwn(home);
  const QString scenario = home.filePath(QStringLiteral("scenario.json"));
  {
    QFile file(scenario);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(R"({"defaultDelay": 33})");
    }
  }
  qputenv("ZARV_STANDIN_SCENARIO", scenario.toUtf8());
  // A `ping` first on PATH: servers that answer after their round trip, as
  // on a user's machine; or, with
  // ZARV_BENCH_PINGS=unknown, the tests' stand-in with no scripted host, for
  // which every host is unknown at once, so that Test all starts programs
  // as fast as they end.
  {
    const QString bin = home.filePath(QStringLiteral("bin"));
    const QString pingDir = home.filePath(QStringLiteral("ping"));
    QDir().mkpath(bin);
    QDir().mkpath(pingDir);
    const QString ping = QDir(bin).filePath(QStringLiteral("ping"));
    const bool unknownHosts = qEnvironmentVariable("ZARV_BENCH_PINGS") == QLatin1String("unknown");
    const QString standIn = QString::fromUtf8(unknownHosts ? ZARV_PING_STANDIN : ZARV_REACHABLE_PING);
    if (!QFile::copy(standIn, ping)) {
      std::fprintf(stderr, "the ping stand-in was not found at %s\n", qPrintable(standIn));
    }
    QFile::setPermissions(ping, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    qputenv("ZARV_PING_DIR", QFile::encodeName(pingDir));
  }
  if (qEnvironmentVariableIsEmpty("QUAB4_MIHOMO_PATH")) {
    std::fprintf(stderr, "QUAB4_MIHOMO_PATH names no stand-in core: the node test will fail\n");
  }

  ZarvApplication application(argc, argv);
  bench::ConnectionLogLifetime logLifetime;
  QApplication::setApplicationName(QStringLiteral("zarv-desktop"));
  QApplication::setApplicationDisplayName(QStringLiteral("Zarv"));
  QApplication::setQuitOnLastWindowClosed(true);
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  TrayBackend::setDefaultFactory([] { return std::make_unique<QtTrayBackend>(); });

  // The subscription's server runs on a thread of its own, so that the loop
  // measured is the application's alone.
  const QByteArray payload = refreshedPayload(subscriptionShare(count));
  test::HostileHttpServer server([&payload](const QByteArray &, const QByteArray &) {
    test::HostilePlan plan;
    plan.payload = payload;
    plan.contentType = "text/plain";
    return plan;
  });
  if (!seedHome(documents, count, QStringLiteral("http://127.0.0.1:%1/sub").arg(server.port()))) {
    std::fprintf(stderr, "the seed was not written\n");
    return 1;
  }
  const QString pasted = pastedLinks();
  releaseFreedMemory();

  bench::BenchDesktop desktop;
  DesktopMainWindow &window = desktop.window();

  std::printf("window_nodes_bench: %d nodes, load average %s\n", count, bench::loadAverage().constData());
  AppContainer *container = nullptr;
  NodesNotifier *nodes = nullptr;
  measure(
      "start", count, [&] { desktop.start(); },
      [&] {
        container = desktop.started();
        if (container == nullptr) {
          return false;
        }
        nodes = &nodesProvider(*container);
        return nodes->hasList() && !nodes->enriching();
      });
  if (container == nullptr || nodes == nullptr || window.findChild<Quab4App *>() == nullptr) {
    std::fprintf(stderr, "the application did not start\n");
    return 1;
  }
  AppRouter &router = window.findChild<Quab4App *>()->router();
  const auto page = [&window]() { return window.findChild<NodesScreen *>(); };

  const QStringList groups = qEnvironmentVariableIsEmpty("ZARV_BENCH_WINDOW_STEPS")
                                 ? QStringList{QStringLiteral("list"), QStringLiteral("pages"),
                                               QStringLiteral("connect"), QStringLiteral("testall")}
                                 : qEnvironmentVariable("ZARV_BENCH_WINDOW_STEPS").split(QLatin1Char(','));
  DesktopShell *shell = window.findChild<DesktopShell *>();
  const NodesPage nodesPage = page;

  if (groups.contains(QStringLiteral("list"))) {
    measure(
        "open Nodes", count, [&] { router.go(QStringLiteral("/nodes")); },
        [&] { return page() != nullptr && page()->isVisible() && tablesSettled(page()); });
    router.go(QStringLiteral("/home"));
    measure("back to Home", count, [] {}, [&] { return page() == nullptr || !page()->isVisible(); });
    measure(
        "open Nodes again", count, [&] { router.go(QStringLiteral("/nodes")); },
        [&] { return page() != nullptr && page()->isVisible() && tablesSettled(page()); });

    bool finished = false;
    const QString addedLink = QStringLiteral("trojan://bench@127.0.0.1:44399#Added");
    measure(
        "add one node", count, [&] { bench::startStep(nodes->addNode(addedLink, QStringLiteral("Added")), finished); },
        [&] { return finished && tablesSettled(page()); });
    qint64 added = 0;
    for (const Node &node : nodes->nodes()) {
      added = node.link == addedLink ? node.id : added;
    }
    measure(
        "rename one node", count,
        [&] { bench::startStep(nodes->updateNode(added, addedLink, QStringLiteral("Renamed")), finished); },
        [&] { return finished && tablesSettled(page()); });
    measure(
        "test one node", count, [&] { bench::startStep(nodes->testNode(added), finished); },
        [&] { return finished && tablesSettled(page()); });
    measure(
        "delete one node", count, [&] { bench::startStep(nodes->deleteNode(added), finished); },
        [&] { return finished && tablesSettled(page()); });
    measure(
        "refresh subscription", count,
        [&] { bench::startStep(subscriptionsProvider(*container).refreshSubscription(kSubscriptionId), finished); },
        [&] { return finished && !nodes->enriching() && tablesSettled(page()); });

    // The Import links dialog from the page's add-node menu, and a paste.
    QWidget *dialog = nullptr;
    if (auto *importLinks = page()->findChild<QAction *>(QStringLiteral("node-menu-import-links"))) {
      importLinks->trigger();
    }
    QElapsedTimer opening;
    opening.start();
    while ((dialog = visibleTopLevel(QStringLiteral("add-node-dialog"))) == nullptr && opening.elapsed() < 10000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    auto *links = dialog != nullptr ? dialog->findChild<QPlainTextEdit *>(QStringLiteral("node-import-links")) : nullptr;
    if (links != nullptr) {
      const std::unique_ptr<QProcess> otherProgram = holdOnX11Clipboard(pasted);
      if (!otherProgram) {
        QApplication::clipboard()->setText(pasted);
      }
      links->setFocus();
      measure(
          otherProgram ? "paste 5 MB from xclip" : "paste 5 MB of links", count,
          [&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
            QCoreApplication::sendEvent(links, &press);
          },
          [&] {
            const auto *reading = dialog->findChild<QLabel *>(QStringLiteral("node-import-reading"));
            const auto *counted = dialog->findChild<QLabel *>(QStringLiteral("node-import-count"));
            return (reading == nullptr || !reading->isVisible()) && counted != nullptr && !counted->text().isEmpty();
          });
      dialog->close();
    } else {
      std::fprintf(stderr, "the Import links dialog did not open\n");
    }

}

  if (groups.contains(QStringLiteral("pages"))) {
    openEveryPageAndDialog(count, *container, router, shell, nodesPage);
  }
  if (groups.contains(QStringLiteral("connect"))) {
    connectSwitchAndDisconnect(count, *container, router, shell, nodesPage);
  }
  if (groups.contains(QStringLiteral("subscription"))) {
    connectTheSubscription(count, *container, router, shell, nodesPage);
  }

  if (groups.contains(QStringLiteral("connection"))) {
    // The real-connection tests of every node alone (the second phase of
    // Test all, reached here without the pings before it): one private core
    // per batch, started, asked and stopped by the window's thread.
    showRoute(router, shell, nodesPage, QStringLiteral("/home"));
    QList<qint64> ids;
    for (const Node &node : nodes->nodes()) {
      ids.append(node.id);
    }
    bool finished = false;
    const int limitS = qEnvironmentVariableIsSet("ZARV_BENCH_TEST_ALL_SECONDS")
                           ? qEnvironmentVariableIntValue("ZARV_BENCH_TEST_ALL_SECONDS")
                           : 1800;
    measure(
        "connection tests", count, [&] { bench::startStep(nodes->testConnectionNodes(ids), finished); },
        [&] { return finished; }, limitS * 1000);
    const NodeTestProgress &progress = nodes->testProgress();
    std::printf("%7d nodes  connection tests: %d of %d tested\n", count, progress.connectionCompleted, progress.total);
    std::fflush(stdout);
  }

  if (groups.contains(QStringLiteral("testall"))) {
    showRoute(router, shell, nodesPage, QStringLiteral("/nodes"));
    // Test all, clicked on the page: the run, until its progress says it has
    // ended and the page shows the tested list.
    if (auto *testAll = page()->findChild<QWidget *>(QStringLiteral("nodes-test-all"))) {
      bool sawRun = false;
      int progressShown = 0;
      int listsShown = 0;
      QObject counting;
      QObject::connect(nodes, &NodesNotifier::testProgressChanged, &counting, [&] {
        ++progressShown;
        sawRun = sawRun || nodes->testProgress().isRunning;
      });
      QObject::connect(nodes, &NodesNotifier::changed, &counting, [&] { ++listsShown; });
      const int limitS = qEnvironmentVariableIsSet("ZARV_BENCH_TEST_ALL_SECONDS")
                             ? qEnvironmentVariableIntValue("ZARV_BENCH_TEST_ALL_SECONDS")
                             : 1800;
      QElapsedTimer running;
      measure(
          "Test all", count,
          [&] {
            running.start();
            click(testAll);
          },
          [&] { return sawRun && !nodes->testProgress().isRunning && tablesSettled(page()); }, limitS * 1000);
      const double ms = running.elapsed();
      const NodeTestProgress &progress = nodes->testProgress();
      std::printf("%7d nodes  Test all: %d of %d pinged, %d of %d tested; progress shown %d times (every %.0f ms), "
                  "list shown %d times\n",
                  count, progress.pingCompleted, progress.total, progress.connectionCompleted, progress.total,
                  progressShown, progressShown > 0 ? ms / progressShown : 0.0, listsShown);
      std::fflush(stdout);
      switchPagesDuringARun(count, *container, router, shell, nodesPage);
    } else {
      std::fprintf(stderr, "the page has no Test all\n");
    }

}

  // The application's own shutdown, as closing its window starts it.
  return desktop.closeAndRun();
}
