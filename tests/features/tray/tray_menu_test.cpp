// The tray menu without a display: keys, the fourteen entries, the node
// menu, the refresh queue and the service over a recording tray backend.

#include "base/async/async.h"
#include "base/exceptions.h"
#include "base/text/reading_direction.h"
#include "features/tray/models/tray_menu.h"
#include "features/tray/services/tray_refresh_queue.h"
#include "features/tray/services/tray_service.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "shared/theme/app_theme.h"
#include "support/desktop_fakes.h"
#include "support/worker_pool_gate.h"

#include <QAction>
#include <QApplication>
#include <QGlyphRun>
#include <QRegularExpression>
#include <QMap>
#include <QTextLayout>
#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zarv;
using namespace zarv::test;

namespace {

Node node(qint64 id, const QString &name, int latency, const QString &country = QString()) {
  Node n;
  n.id = id;
  n.name = name;
  n.latencyMs = latency;
  n.country = country;
  n.status = NodeStatus::active;
  return n;
}

NodeSubscription subscription(qint64 id, const QString &name, QList<qint64> members) {
  NodeSubscription s;
  s.id = id;
  s.name = name;
  s.nodeIds = std::move(members);
  return s;
}

NodeGroup group(qint64 id, const QString &name) {
  NodeGroup g;
  g.id = id;
  g.name = name;
  return g;
}

// The labels as read, without the invisible isolate marks around names.
QStringList labels(const QList<TrayMenuItem> &items) {
  QStringList out;
  for (const TrayMenuItem &item : items) {
    out << (item.kind == TrayMenuItem::Kind::separator ? QStringLiteral("---")
                                                       : QString(item.label).remove(QRegularExpression(
                                                             QStringLiteral("[\u200E\u200F\u2066-\u2069]"))));
  }
  return out;
}

const TrayMenuItem &entry(const QList<TrayMenuItem> &menu, const char *key) {
  for (const TrayMenuItem &item : menu) {
    if (item.key == QLatin1String(key)) {
      return item;
    }
  }
  static TrayMenuItem none;
  ADD_FAILURE() << "no entry " << key;
  return none;
}

void settle() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::processEvents();
  }
}

} // namespace

TEST(TrayMenuKeys, KeysWithIdsReadBackOnlyUnderTheirOwnPrefix) {
  EXPECT_EQ(TrayMenuKey::selectNode(12), QStringLiteral("select_node:12"));
  EXPECT_EQ(TrayMenuKey::selectedNodeId(QStringLiteral("select_node:12")), std::optional<qint64>(12));
  EXPECT_EQ(TrayMenuKey::selectedNodeId(QStringLiteral("select_node:a")), std::nullopt);
  EXPECT_EQ(TrayMenuKey::selectedNodeId(QStringLiteral("select_node:")), std::nullopt);
  EXPECT_EQ(TrayMenuKey::selectedNodeId(TrayMenuKey::selectNodeGroup(3)), std::nullopt);
  EXPECT_EQ(TrayMenuKey::selectedNodeGroupId(TrayMenuKey::selectNodeGroup(3)), std::optional<qint64>(3));
  EXPECT_EQ(TrayMenuKey::selectedPolicyId(TrayMenuKey::selectPolicy(9)), std::optional<qint64>(9));
  EXPECT_EQ(TrayMenuKey::selectedPolicyId(QStringLiteral("select_policy:9x")), std::nullopt);
  EXPECT_EQ(TrayMenuKey::subscriptionNodes(5), QStringLiteral("subscription_nodes:5"));
}

TEST(TrayMenuNames, FlagsAreDroppedAndFlagImagesFoundOnlyForTwoLetters) {
  EXPECT_EQ(linuxTrayNodeName(QStringLiteral("🇯🇵 Tokyo ")), QStringLiteral("Tokyo"));
  EXPECT_EQ(linuxTrayNodeName(QStringLiteral("A 🇺🇸🇬🇧 B")), QStringLiteral("A  B"));
  QTemporaryDir root;
  QDir().mkpath(root.filePath(QStringLiteral("assets/flags/svg")));
  QFile gb(root.filePath(QStringLiteral("assets/flags/svg/gb.svg")));
  ASSERT_TRUE(gb.open(QIODevice::WriteOnly));
  gb.close();
  EXPECT_EQ(linuxTrayFlagPath(QStringLiteral(" UK "), root.path()), root.filePath(QStringLiteral("assets/flags/svg/gb.svg")));
  EXPECT_EQ(linuxTrayFlagPath(QStringLiteral("jp"), root.path()), std::nullopt);
  EXPECT_EQ(linuxTrayFlagPath(QStringLiteral("../gb"), root.path()), std::nullopt);
  EXPECT_EQ(linuxTrayFlagPath(QStringLiteral("g1"), root.path()), std::nullopt);
}

TEST(TrayMenuBuild, FourteenEntriesWithHeaderDurationAndConnectionEntry) {
  TrayMenuInputs in;
  in.status = MihomoStatus::connected;
  in.now = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
  in.connectedSince = in.now.addSecs(-(3600 + 120 + 3));
  in.exitName = QStringLiteral("🇯🇵 Tokyo");
  const QList<TrayMenuItem> menu = TrayMenuBuilder::build(in);
  EXPECT_EQ(labels(menu),
            (QStringList{QStringLiteral("Zarv — Connected · 01:02:03"), QStringLiteral("---"),
                         QStringLiteral("Current node: Tokyo"), QStringLiteral("Switch node"),
                         QStringLiteral("Select policy"), QStringLiteral("Process routing..."), QStringLiteral("---"),
                         QStringLiteral("System proxy: Auto"), QStringLiteral("Tunnel mode: System proxy"),
                         QStringLiteral("---"), QStringLiteral("Disconnect"), QStringLiteral("---"),
                         QStringLiteral("Show Zarv"), QStringLiteral("Quit Zarv")}));
  EXPECT_FALSE(entry(menu, "header").enabled);
  EXPECT_FALSE(entry(menu, "open_nodes").enabled);
  EXPECT_FALSE(entry(menu, "open_policy").enabled);

  in.status = MihomoStatus::disconnected;
  in.systemProxyEnabled = false;
  in.tunEnabled = true;
  in.language = QStringLiteral("zh");
  const QList<TrayMenuItem> zh = TrayMenuBuilder::build(in);
  EXPECT_EQ(zh[0].label, QStringLiteral("Zarv — 未连接"));
  EXPECT_EQ(entry(zh, "current_node").label, QStringLiteral("当前节点: ") + isolatedRun(QStringLiteral("Tokyo")));
  in.exitName.clear();
  EXPECT_EQ(entry(TrayMenuBuilder::build(in), "current_node").label, QStringLiteral("当前节点: 无"));
  EXPECT_EQ(entry(zh, "system_proxy").label, QStringLiteral("系统代理: 关闭"));
  EXPECT_EQ(entry(zh, "tunnel_mode").label, QStringLiteral("隧道模式: TUN"));
  EXPECT_EQ(entry(zh, "connect").label, QStringLiteral("一键连接"));

  // A core that recovers is still offered the disconnect; a start in the
  // future counts as zero.
  in.language = QStringLiteral("en");
  in.status = MihomoStatus::recovering;
  EXPECT_EQ(TrayMenuBuilder::build(in)[10].key, QStringLiteral("disconnect"));
  EXPECT_EQ(TrayMenuBuilder::durationText(MihomoStatus::connected, in.now.addSecs(30), in.now), QStringLiteral("00:00:00"));
  EXPECT_EQ(TrayMenuBuilder::durationText(MihomoStatus::connected, std::nullopt, in.now), QStringLiteral("00:00:00"));
  EXPECT_EQ(TrayMenuBuilder::durationText(MihomoStatus::connected, in.now.addSecs(-360000), in.now),
            QStringLiteral("100:00:00"));
}

TEST(TrayMenuBuild, NodeMenuSplitsManualSubscriptionAndGroupChoices) {
  TrayMenuInputs in;
  in.nodes = {node(1, QStringLiteral("🇯🇵 Manual"), 85), node(2, QStringLiteral("Sub A"), 40),
              node(3, QStringLiteral("Sub B"), 60)};
  in.subscriptions = {subscription(10, QStringLiteral("Work"), {3, 2}), subscription(11, QStringLiteral("Empty"), {99})};
  in.groups = {group(7, QStringLiteral("Auto")), NodeGroup{}};
  Policy policy;
  policy.id = 4;
  policy.name = QStringLiteral("Global");
  policy.emoji = QStringLiteral("🌐");
  Policy typed;
  typed.id = 5;
  typed.name = QStringLiteral("Mine");
  typed.emoji = QStringLiteral("🚀");
  in.policies = {policy, Policy{}, typed};
  in.currentNodeId = 1;
  in.activePolicyId = 4;
  QList<TrayMenuItem> menu = TrayMenuBuilder::build(in);
  const TrayMenuItem &nodes = entry(menu, "open_nodes");
  EXPECT_TRUE(nodes.enabled);
  EXPECT_EQ(labels(nodes.children),
            (QStringList{QStringLiteral("Manual nodes"), QStringLiteral("Manual · 85ms"), QStringLiteral("---"),
                         QStringLiteral("Subscriptions"), QStringLiteral("Work (2)"), QStringLiteral("Empty (0)"),
                         QStringLiteral("---"), QStringLiteral("Node groups"), QStringLiteral("Auto")}));
  EXPECT_TRUE(nodes.children[1].checked);
  EXPECT_EQ(nodes.children[1].key, QStringLiteral("select_node:1"));
  // Members in member order, but only the available ones.
  EXPECT_EQ(labels(nodes.children[4].children), (QStringList{QStringLiteral("Sub B · 60ms"), QStringLiteral("Sub A · 40ms")}));
  EXPECT_EQ(nodes.children[4].key, QStringLiteral("subscription_nodes:10"));
  EXPECT_FALSE(nodes.children[5].enabled);
  const TrayMenuItem &policies = entry(menu, "open_policy");
  EXPECT_TRUE(policies.enabled);
  ASSERT_EQ(policies.children.size(), 2);
  // The program's own mark is an emoji the desktop may not draw; a typed one is the user's.
  const QChar lrm(0x200E);
  EXPECT_EQ(policies.children[0].label, lrm + isolatedRun(QStringLiteral("Global")));
  EXPECT_EQ(policies.children[1].label,
            lrm + isolatedRun(QStringLiteral("🚀")) + QLatin1Char(' ') + isolatedRun(QStringLiteral("Mine")));
  EXPECT_TRUE(policies.children[0].checked);

  // With a group selected no node is checked, not even the current one.
  in.currentNodeGroupId = 7;
  menu = TrayMenuBuilder::build(in);
  EXPECT_FALSE(entry(menu, "open_nodes").children[1].checked);
  EXPECT_TRUE(entry(menu, "open_nodes").children[8].checked);

  // Only groups: the node menu begins with a separator and "Node groups".
  in.nodes.clear();
  in.subscriptions.clear();
  menu = TrayMenuBuilder::build(in);
  EXPECT_EQ(labels(entry(menu, "open_nodes").children),
            (QStringList{QStringLiteral("---"), QStringLiteral("Node groups"), QStringLiteral("Auto")}));
}

TEST(TrayRefreshQueue, BurstsCostOneRunAndARequestDuringARunOneMore) {
  int runs = 0;
  Completion *gate = nullptr;
  auto first = std::make_unique<Completion>();
  TrayRefreshQueue queue([&]() -> QCoro::Task<void> {
    ++runs;
    if (gate != nullptr) {
      Completion *g = gate;
      gate = nullptr;
      co_await g->wait();
    }
  });
  std::vector<std::shared_ptr<detail::Outcome<void>>> waiting;
  for (int i = 0; i < 10; ++i) {
    waiting.push_back(detail::launch(queue.request()));
  }
  settle();
  EXPECT_EQ(runs, 1);
  for (const auto &w : waiting) {
    EXPECT_TRUE(w->done.isDone());
  }

  gate = first.get();
  auto during = detail::launch(queue.request());
  settle();
  EXPECT_TRUE(queue.isRunning());
  EXPECT_EQ(runs, 2);
  auto later1 = detail::launch(queue.request());
  auto later2 = detail::launch(queue.request());
  first->finish();
  settle();
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(during->done.isDone() && later1->done.isDone() && later2->done.isDone());

  queue.dispose();
  auto after = detail::launch(queue.request());
  settle();
  EXPECT_TRUE(after->done.isDone());
  EXPECT_EQ(runs, 3);
}

TEST(TrayRefreshQueue, AFailedRunFailsEveryWaiter) {
  TrayRefreshQueue queue([]() -> QCoro::Task<void> {
    throw StateError(QStringLiteral("broken"));
    co_return;
  });
  auto a = detail::launch(queue.request());
  auto b = detail::launch(queue.request());
  settle();
  ASSERT_TRUE(a->done.isDone() && b->done.isDone());
  EXPECT_TRUE(a->error && b->error);
}

TEST(TrayServiceMenu, InitInstallsTheMenuAndClicksGoToTheirHandlers) {
  auto backend = std::make_unique<FakeTrayBackend>(true);
  FakeTrayBackend *tray = backend.get();
  TrayMenuInputs inputs;
  inputs.nodes = {node(1, QStringLiteral("One"), 20)};
  TrayService service(std::move(backend), [&inputs] { return inputs; });
  EXPECT_FALSE(service.isMenuReady());
  waitForTask(service.init());
  EXPECT_TRUE(service.isInitialised());
  EXPECT_TRUE(service.isMenuReady());
  EXPECT_EQ(tray->keys, (QStringList{QStringLiteral("header"), QStringLiteral("current_node"), QStringLiteral("open_nodes"),
                                     QStringLiteral("open_policy"), QStringLiteral("open_process_rules"),
                                     QStringLiteral("system_proxy"), QStringLiteral("tunnel_mode"), QStringLiteral("connect"),
                                     QStringLiteral("show_window"), QStringLiteral("quit")}));
  EXPECT_TRUE(tray->iconPath.endsWith(QStringLiteral("assets/tray/zarv.png")));
  ASSERT_NE(tray->find(QStringLiteral("select_node:1")), nullptr);

  QStringList clicks;
  int shows = 0;
  service.setMenuClickHandler([&clicks](const QString &key) { clicks << key; });
  service.setShowWindowHandler([&shows] { ++shows; });
  tray->click(QStringLiteral("select_node:1"));
  tray->click(QStringLiteral("show_window"));
  tray->click(QString());
  tray->leftClick();
  settle();
  EXPECT_EQ(clicks, QStringList{QStringLiteral("select_node:1")});
  EXPECT_EQ(shows, 2);

  // A right click rebuilds the menu about to open.
  const int before = tray->installs;
  inputs.nodes.append(node(2, QStringLiteral("Two"), 30));
  tray->rightClick();
  settle();
  EXPECT_EQ(tray->installs, before + 1);
  EXPECT_NE(tray->find(QStringLiteral("select_node:2")), nullptr);

  waitForTask(service.dispose());
  EXPECT_FALSE(service.isMenuReady());
  EXPECT_FALSE(tray->shown);
  waitForTask(service.refresh());
  EXPECT_EQ(tray->installs, before + 1);
}

TEST(TrayServiceMenu, WithoutATrayHostInitFailsAndTheMenuIsNeverReady) {
  TrayService service(std::make_unique<FakeTrayBackend>(false));
  EXPECT_THROW(waitForTask(service.init()), StateError);
  EXPECT_THROW(waitForTask(service.init()), StateError);
  EXPECT_FALSE(service.isMenuReady());
  // A rebuild before init does nothing.
  waitForTask(service.refresh());
  EXPECT_EQ(service.rebuilds(), 0);
}

TEST(TrayServiceMenu, AFailedRebuildKeepsThePreviousMenu) {
  auto backend = std::make_unique<FakeTrayBackend>(true);
  FakeTrayBackend *tray = backend.get();
  bool fail = false;
  TrayService service(std::move(backend), [&fail] {
    if (fail) {
      throw StateError(QStringLiteral("provider gone"));
    }
    return TrayMenuInputs{};
  });
  waitForTask(service.init());
  const QList<TrayMenuItem> before = tray->menu;
  fail = true;
  EXPECT_THROW(waitForTask(service.refresh()), StateError);
  EXPECT_EQ(tray->menu, before);
  EXPECT_TRUE(service.isMenuReady());
}

// The menu of a long node list is made on a worker; a rebuild whose menu
// comes back after its service is gone touches neither service nor queue.
TEST(TrayServiceMenu, ALongListsMenuComesFromAWorkerAndAGoneServiceIsLeftAlone) {
  TrayMenuInputs inputs;
  for (qint64 id = 1; id <= TrayService::kMenuOnWorkerFrom + 10; ++id) {
    inputs.nodes.append(node(id, QStringLiteral("N%1").arg(id), static_cast<int>(10 + id % 90)));
  }
  auto backend = std::make_unique<FakeTrayBackend>(true);
  FakeTrayBackend *tray = backend.get();
  auto service = std::make_unique<TrayService>(std::move(backend), [&inputs] { return inputs; });
  waitForTask(service->init());
  EXPECT_TRUE(service->isMenuReady());
  ASSERT_NE(tray->find(QStringLiteral("open_nodes")), nullptr);
  qsizetype choices = 0;
  for (const TrayMenuItem &item : tray->find(QStringLiteral("open_nodes"))->children) {
    choices += item.key.startsWith(QLatin1String("select_node:")) ? 1 : 0;
  }
  EXPECT_EQ(choices, inputs.nodes.size());
  // Fastest first: 10 ms for every ninetieth node.
  EXPECT_EQ(tray->find(QStringLiteral("open_nodes"))->children.at(1).key, QStringLiteral("select_node:90"));

  {
    WorkerPoolGate gate;
    service->scheduleRefresh();
    settle(); // the rebuild has handed its menu to the held worker
    service.reset();
  }
  settle();
}

namespace {

// Opens `menu` as the user does (its entries are made as it opens) and
// closes it again.
void openAndClose(QMenu *menu) {
  menu->popup(QPoint(0, 0));
  menu->close();
}

// What a menu shows once it and every part menu in it were opened.
struct Opened {
  QStringList keys;      // the nodes' keys in the order shown, through every part
  QStringList labels;    // the menu's own entries ("---" for a separator)
  QStringList checked;   // the names of the part menus shown checked, outermost first
  qsizetype largest = 0; // the most entries any one menu held
  QStringList faults;    // part names that do not count the nodes they hold
};

bool isPart(const QAction *action) {
  return action->menu() != nullptr && action->menu()->objectName() == QLatin1String("tray-menu-part");
}

// Opens `menu` and every menu in it; `position` counts the nodes of the run
// a part belongs to, as its name should.
void collect(QMenu *menu, Opened &out, qsizetype &position, bool top) {
  openAndClose(menu);
  out.largest = std::max<qsizetype>(out.largest, menu->actions().size());
  for (QAction *action : menu->actions()) {
    if (top) {
      out.labels.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    if (isPart(action)) {
      if (action->isChecked()) {
        out.checked.append(action->text());
      }
      const qsizetype first = position + 1;
      collect(action->menu(), out, position, false);
      const QString name = QStringLiteral("%1 \u2013 %2").arg(first).arg(position);
      if (action->text() != name) {
        out.faults.append(action->text() + QStringLiteral(" holds ") + name);
      }
    } else if (action->menu() == nullptr && action->objectName().startsWith(QLatin1String("select_node:"))) {
      out.keys.append(action->objectName());
      ++position;
    } else {
      position = 0; // a heading, separator or other menu ends the run
      if (action->menu() != nullptr) {
        qsizetype inner = 0;
        collect(action->menu(), out, inner, false);
      }
    }
  }
}

Opened openAll(QMenu *menu) {
  Opened out;
  qsizetype position = 0;
  collect(menu, out, position, true);
  return out;
}

TrayMenuItem nodeChoice(int id, bool checked = false) {
  TrayMenuItem choice;
  choice.kind = TrayMenuItem::Kind::check;
  choice.key = TrayMenuKey::selectNode(id);
  choice.label = QStringLiteral("Node %1").arg(id);
  choice.checked = checked;
  return choice;
}

} // namespace

// A long run of nodes in the tray is made into menu entries when it is
// opened, split into part menus of a bounded size named by the positions of
// the nodes they hold: the menu widget's cost grows with its entries. Every
// node stays there, in its order, and its entry still selects it; the part
// that holds the current node is checked, as the node is.
TEST(QtTrayMenu, ALongNodeListOpensInPartsOfBoundedSizeNamedByTheNodes) {
  struct Case {
    int nodes;
    int checked; // the id of the current node, or 0
    QStringList parts; // the names of the part menus of the first level; none when the list is held at once
  };
  const Case cases[] = {
      {100, 0, {}},
      {101, 101, {QStringLiteral("1 \u2013 50"), QStringLiteral("51 \u2013 101")}},
      {500, 250, {}},
      {501, 1, {}},
      {10001, 5002, {QStringLiteral("1 \u2013 5000"), QStringLiteral("5001 \u2013 10001")}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.nodes);
    TrayMenuItem nodes;
    nodes.kind = TrayMenuItem::Kind::submenu;
    nodes.key = QStringLiteral("open_nodes");
    nodes.label = QStringLiteral("Switch node");
    QStringList expected;
    for (int i = 1; i <= c.nodes; ++i) {
      nodes.children.append(nodeChoice(i, i == c.checked));
      expected.append(nodes.children.constLast().key);
    }
    QStringList clicked;
    std::unique_ptr<QMenu> menu =
        QtTrayBackend::buildMenu({nodes}, [&clicked](const QString &key) { clicked.append(key); });
    QMenu *sub = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"));
    ASSERT_NE(sub, nullptr);
    const Opened opened = openAll(sub);
    if (!c.parts.isEmpty()) {
      EXPECT_EQ(opened.labels, c.parts);
    } else if (c.nodes <= 100) {
      EXPECT_EQ(opened.labels.size(), c.nodes); // held at once
    }
    EXPECT_EQ(opened.keys, expected);
    EXPECT_LE(opened.largest, 100);
    EXPECT_EQ(opened.faults, QStringList());
    // One part per level is checked when the current node is in a part.
    if (c.checked != 0 && c.nodes > 100) {
      EXPECT_EQ(opened.checked.size(), c.nodes > 10000 ? 2 : 1);
      QAction *current = sub->findChild<QAction *>(TrayMenuKey::selectNode(c.checked));
      ASSERT_NE(current, nullptr);
      EXPECT_TRUE(current->isChecked());
      auto *part = qobject_cast<QMenu *>(current->parent());
      ASSERT_NE(part, nullptr);
      EXPECT_TRUE(part->menuAction()->isChecked());
    } else {
      EXPECT_EQ(opened.checked, QStringList());
    }
    // The last node's entry, wherever it is, selects it.
    QAction *last = sub->findChild<QAction *>(expected.constLast());
    ASSERT_NE(last, nullptr);
    last->trigger();
    EXPECT_EQ(clicked, QStringList{expected.constLast()});
  }
}

// The node menu as the builder makes it from a user's lists: only the runs
// of nodes are split; the headings, the subscriptions' menus and the node
// groups stay where they are, and a part's name counts the nodes of its own
// run, wherever the current node is.
TEST(QtTrayMenu, OwnNodesSubscriptionsAndGroupsKeepTheirPlacesBesideTheParts) {
  TrayMenuInputs in;
  QList<qint64> firstMembers;
  QList<qint64> secondMembers;
  for (qint64 id = 1; id <= 1131; ++id) {
    in.nodes.append(node(id, QStringLiteral("Node %1").arg(id), 50));
    if (id > 600 && id <= 1101) {
      firstMembers.append(id);
    } else if (id > 1101) {
      secondMembers.append(id);
    }
  }
  in.subscriptions = {subscription(10, QStringLiteral("Work"), firstMembers),
                      subscription(11, QStringLiteral("Home"), secondMembers)};
  in.groups = {group(7, QStringLiteral("Auto")), group(8, QStringLiteral("Fallback"))};
  struct Case {
    qint64 current;
    QStringList checked; // the checked part menus
  };
  const Case cases[] = {
      {437, {QStringLiteral("401 \u2013 500")}},
      {600, {QStringLiteral("501 \u2013 600")}},
      {601, {QStringLiteral("1 \u2013 83")}},    // the first member of "Work"
      {1101, {QStringLiteral("418 \u2013 501")}}, // its last
      {1131, {}},                               // in "Home", held at once
  };
  QStringList expectedLabels{QStringLiteral("Manual nodes")};
  for (int part = 0; part < 6; ++part) {
    expectedLabels.append(QStringLiteral("%1 \u2013 %2").arg(part * 100 + 1).arg(part * 100 + 100));
  }
  const QChar lrm(0x200E);
  expectedLabels << QStringLiteral("---") << QStringLiteral("Subscriptions")
                 << lrm + isolatedRun(QStringLiteral("Work")) + QStringLiteral(" (501)")
                 << lrm + isolatedRun(QStringLiteral("Home")) + QStringLiteral(" (30)") << QStringLiteral("---")
                 << QStringLiteral("Node groups") << lrm + isolatedRun(QStringLiteral("Auto"))
                 << lrm + isolatedRun(QStringLiteral("Fallback"));
  // Own nodes, then the first subscription's members, then the second's.
  QStringList expectedKeys;
  for (qint64 id = 1; id <= 1131; ++id) {
    expectedKeys.append(TrayMenuKey::selectNode(id));
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.current);
    in.currentNodeId = c.current;
    std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(in), [](const QString &) {});
    QMenu *nodes = menu->findChild<QMenu *>(QStringLiteral("tray-menu-open_nodes"));
    ASSERT_NE(nodes, nullptr);
    const Opened opened = openAll(nodes);
    EXPECT_EQ(opened.labels, expectedLabels);
    EXPECT_EQ(opened.keys, expectedKeys);
    EXPECT_EQ(opened.faults, QStringList());
    EXPECT_EQ(opened.checked, c.checked);
    EXPECT_LE(opened.largest, 100);
    QAction *current = nodes->findChild<QAction *>(TrayMenuKey::selectNode(c.current));
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isChecked());
  }
}
namespace {

// A node entry is its name, " · " and its latency: the name is a run of its
// own, in the direction of its first letter, so an Arabic or flag-first name
// neither pulls the figure and "ms" into its order nor reads left to right.
TEST(TrayMenuChoices, ANodeEntryKeepsItsNameApartFromItsLatency) {
  const QChar rli(0x2067), lri(0x2066), pdi(0x2069), lrm(0x200E);
  const struct {
    QString name;
    QString entry;
  } cases[] = {
      {QStringLiteral("✨ 01 دبي الإمارات"), QString(lrm) + rli + QStringLiteral("✨ 01 دبي الإمارات") + pdi + QStringLiteral(" · 120ms")},
      // The flag itself is left out of the entry, the name still reads right to left.
      {QStringLiteral("🇸🇦 الرياض 02"), QString(lrm) + rli + QStringLiteral("الرياض 02") + pdi + QStringLiteral(" · 120ms")},
      {QStringLiteral("🇯🇵 Tokyo"), QString(lrm) + lri + QStringLiteral("Tokyo") + pdi + QStringLiteral(" · 120ms")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    TrayMenuInputs in;
    in.nodes = {node(1, c.name, 120)};
    const TrayMenuChoices choices = TrayMenuBuilder::choices(in);
    ASSERT_EQ(choices.manualNodes.size(), 1);
    const QString label = choices.manualNodes[0].label;
    EXPECT_EQ(label, c.entry);
    // Laid out as a menu lays it out, "120ms" ends the line on the right.
    QTextLayout layout(label);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const int ms = label.indexOf(QStringLiteral("ms"));
    EXPECT_FALSE(label.isRightToLeft());
    EXPECT_GT(layout.lineAt(0).cursorToX(ms), layout.lineAt(0).cursorToX(label.indexOf(pdi)));
  }
}


// Where the characters of `text[from, from + length)` are drawn (the middle
// of each one's glyphs) when `text` is laid out as one line in `direction`
// (a menu entry: in the direction of its first strong character), by
// position in `text`. Spaces and marks, which draw nothing, are left out.
QMap<qsizetype, qreal> drawnAt(const QString &text, qsizetype from, qsizetype length, Qt::LayoutDirection direction) {
  QTextLayout layout(text);
  QTextOption option;
  option.setTextDirection(direction);
  layout.setTextOption(option);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QMap<qsizetype, qreal> out;
  for (qsizetype i = from; i < from + length; ++i) {
    const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                           ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                           : char32_t(text.at(i).unicode());
    const int units = c > 0xFFFF ? 2 : 1;
    if (!QChar::isSpace(c) && QChar::category(c) != QChar::Other_Format) {
      QRectF box;
      for (const QGlyphRun &run : layout.glyphRuns(static_cast<int>(i), units)) {
        box = box.united(run.boundingRect());
      }
      if (!box.isNull()) {
        out.insert(i, box.center().x());
      }
    }
    i += units - 1;
  }
  return out;
}

// A tray entry that joins a user's name with other text (a subscription's
// node count, a policy's mark, "Current node:") holds the name as a run of
// its own: laid out as the menu lays out an entry, the name reads as it does
// alone, in the direction of its first letter, and the other text stays on
// its side of it in the interface's reading order (after the name is to its
// left in Arabic), whatever letters the name holds.
TEST(TrayMenuChoices, ANameJoinedWithOtherTextKeepsItsOwnOrderAndPlace) {
  const char *names[] = {"Work", "مكتب", "🇸🇦 الرياض 02", "香港 IPLC+"};
  for (const char *language : {"en", "ar"}) {
    const Qt::LayoutDirection direction = QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    for (const char *raw : names) {
      const QString name = QString::fromUtf8(raw);
      SCOPED_TRACE(std::string(language) + " " + raw);
      TrayMenuInputs in;
      in.language = QString::fromLatin1(language);
      in.nodes = {node(1, QStringLiteral("Node"), 50)};
      in.subscriptions = {subscription(10, name, {1})};
      in.groups = {group(7, name)};
      Policy policy;
      policy.id = 4;
      policy.name = name;
      policy.emoji = QStringLiteral("🚀");
      in.policies = {policy};
      in.exitName = name;
      const QList<TrayMenuItem> menu = TrayMenuBuilder::build(in);
      const QList<TrayMenuItem> &nodeMenu = entry(menu, "open_nodes").children;
      const auto inMenu = [&nodeMenu](const QString &key) {
        for (const TrayMenuItem &item : nodeMenu) {
          if (item.key == key) {
            return item.label;
          }
        }
        ADD_FAILURE() << "no entry " << key.toStdString();
        return QString();
      };
      const struct {
        const char *entry;
        QString label;
        QString shown; // the name as the entry shows it
        QString other; // the text joined to it
        bool otherLeads;
      } entries[] = {
          {"subscription", inMenu(TrayMenuKey::subscriptionNodes(10)), name, QStringLiteral("(1)"), false},
          {"group", inMenu(TrayMenuKey::selectNodeGroup(7)), name, QString(), false},
          {"policy", entry(menu, "open_policy").children.value(0).label, name, QStringLiteral("🚀"), true},
          {"current node", entry(menu, "current_node").label, linuxTrayNodeName(name),
           entry(menu, "current_node").label.section(QLatin1Char(':'), 0, 0), true},
      };
      // The program's menu lays an entry out in the interface's direction;
      // a desktop that draws the tray menu itself may take the direction of
      // the entry's first strong character.
      for (const Qt::LayoutDirection layoutAs : {direction, Qt::LayoutDirectionAuto}) {
        for (const auto &e : entries) {
          SCOPED_TRACE(std::string(e.entry) + (layoutAs == Qt::LayoutDirectionAuto ? ", laid out by its text" : ""));
          const qsizetype nameAt = e.label.indexOf(e.shown);
          ASSERT_GE(nameAt, 0) << e.label.toStdString();
          const QMap<qsizetype, qreal> inEntry = drawnAt(e.label, nameAt, e.shown.size(), layoutAs);
          const QMap<qsizetype, qreal> alone = drawnAt(e.shown, 0, e.shown.size(), readingDirectionOf(e.shown));
          ASSERT_EQ(inEntry.size(), alone.size());
          // Every two characters of the name lie in the same order as alone.
          const QList<qreal> a = alone.values();
          const QList<qreal> b = inEntry.values();
          QStringList swapped;
          for (qsizetype i = 0; i < a.size(); ++i) {
            for (qsizetype j = i + 1; j < a.size(); ++j) {
              if (qAbs(a[i] - a[j]) > 0.5 && qAbs(b[i] - b[j]) > 0.5 && (a[i] < a[j]) != (b[i] < b[j])) {
                swapped.append(QStringLiteral("%1-%2").arg(i).arg(j));
              }
            }
          }
          EXPECT_EQ(swapped, QStringList()) << "characters of the name that swap places in " << e.label.toStdString();
          if (e.other.isEmpty()) {
            continue;
          }
          const qsizetype otherAt = e.otherLeads ? e.label.indexOf(e.other) : e.label.lastIndexOf(e.other);
          ASSERT_GE(otherAt, 0);
          const auto [nameLeft, nameRight] = std::minmax_element(b.begin(), b.end());
          // The leading side is the left in a left-to-right menu.
          const bool otherLeft = e.otherLeads == (direction == Qt::LeftToRight);
          for (qreal x : drawnAt(e.label, otherAt, e.other.size(), layoutAs)) {
            if (otherLeft) {
              EXPECT_LT(x, *nameLeft) << e.label.toStdString();
            } else {
              EXPECT_GT(x, *nameRight) << e.label.toStdString();
            }
          }
        }
      }
    }
  }
}

// A menu is as wide as its widest entry. A stored name of any length (a hand
// edit, an older version) is cut to what an entry holds, in every menu that
// shows names, so that one long name neither stretches the menu across the
// screen nor costs the window its layout; the entry still starts with the
// name and ends with "…", and a short name stays whole.
TEST(QtTrayMenu, ALongNameIsCutSoThatNoMenuIsStretchedByIt) {
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  const QString longName = QString(2 * 1000 * 1000, QLatin1Char('W'));
  TrayMenuInputs in;
  in.exitName = longName;
  in.nodes = {node(1, longName, 80), node(2, QStringLiteral("Short"), 90), node(3, longName, 95)};
  in.subscriptions = {subscription(10, longName, {3})};
  in.groups = {group(7, longName)};
  Policy policy;
  policy.id = 4;
  policy.name = longName;
  policy.emoji = longName;
  in.policies = {policy};
  const QList<TrayMenuItem> items = TrayMenuBuilder::build(in);
  std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(items, [](const QString &) {});
  for (const char *name : {"tray-menu", "tray-menu-open_nodes", "tray-menu-open_policy", "tray-menu-subscription_nodes:10"}) {
    SCOPED_TRACE(name);
    QMenu *shown = QLatin1String(name) == QLatin1String("tray-menu") ? menu.get()
                                                                     : menu->findChild<QMenu *>(QString::fromLatin1(name));
    ASSERT_NE(shown, nullptr);
    openAndClose(shown);
    // About fifty wide letters and the marks beside them.
    EXPECT_LT(shown->sizeHint().width(), 900);
    for (QAction *action : shown->actions()) {
      const QString text = action->text();
      EXPECT_LT(text.size(), 200) << text.left(60).toStdString();
      if (text.contains(QLatin1Char('W'))) {
        EXPECT_TRUE(text.contains(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW\u2026")))
            << text.toStdString();
      }
    }
  }
  const QStringList shownLabels = labels(items);
  EXPECT_TRUE(std::any_of(shownLabels.cbegin(), shownLabels.cend(),
                          [](const QString &label) { return label.startsWith(QStringLiteral("Current node: WWW")); }));
  // A short name is whole.
  TrayMenuInputs small;
  small.nodes = {node(2, QStringLiteral("Short"), 90)};
  EXPECT_EQ(QString(TrayMenuBuilder::choices(small).manualNodes.at(0).label)
                .remove(QRegularExpression(QStringLiteral("[\u200E\u200F\u2066-\u2069]"))),
            QStringLiteral("Short · 90ms"));
}

// Pictures of the tray menu for a look by eye, written only when
// ZARV_SHOTS_DIR names a folder: names of every direction beside their
// counts, marks and the current node.
TEST(QtTrayMenu, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  // The program's look and fonts, as the menu has them in the program.
  AppTheme::dark().applyToApplication(*qobject_cast<QApplication *>(QCoreApplication::instance()));
  TrayMenuInputs in;
  in.status = MihomoStatus::connected;
  in.now = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0), Qt::UTC);
  in.connectedSince = in.now.addSecs(-3723);
  in.exitName = QString::fromUtf8("🇸🇦 الرياض 02");
  in.nodes = {node(1, QString::fromUtf8("🏳️‍🌈 Pride 01"), 85), node(2, QString::fromUtf8("🇸🇦 الرياض 02"), 120),
              node(3, QString::fromUtf8("香港 (HK) 03"), 64), node(4, QStringLiteral("Tokyo 04"), 40)};
  in.subscriptions = {subscription(10, QString::fromUtf8("🇸🇦 الخليج"), {2}), subscription(11, QString::fromUtf8("香港 (HK)"), {3}),
                      subscription(12, QString::fromUtf8("🏳️‍🌈 Work"), {4})};
  in.groups = {group(7, QString::fromUtf8("مجموعة (1)")), group(8, QString::fromUtf8("🏳️‍🌈 Auto"))};
  Policy arabic;
  arabic.id = 4;
  arabic.name = QString::fromUtf8("العمل (VPN)");
  arabic.emoji = QString::fromUtf8("🚀");
  Policy chinese;
  chinese.id = 5;
  chinese.name = QString::fromUtf8("游戏 (HK)");
  chinese.emoji = QString::fromUtf8("☁️");
  in.policies = {arabic, chinese};
  in.activePolicyId = 4;
  in.currentNodeId = 2;
  for (const char *language : {"en", "zh", "ar"}) {
    in.language = QString::fromLatin1(language);
    std::unique_ptr<QMenu> menu = QtTrayBackend::buildMenu(TrayMenuBuilder::build(in), [](const QString &) {});
    // As the program sets it for its language: menus take the application's direction.
    const Qt::LayoutDirection direction = in.language == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight;
    QGuiApplication::setLayoutDirection(direction);
    for (const char *name : {"tray-menu", "tray-menu-open_nodes", "tray-menu-open_policy"}) {
      QMenu *shown = QLatin1String(name) == QLatin1String("tray-menu") ? menu.get()
                                                                       : menu->findChild<QMenu *>(QString::fromLatin1(name));
      ASSERT_NE(shown, nullptr);
      shown->setLayoutDirection(direction);
      shown->adjustSize();
      shown->grab().save(QDir(folder).filePath(QStringLiteral("%1-%2.png").arg(QLatin1String(name), in.language)));
    }
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

} // namespace
