/*
 * Drives the real application window for the view tests: it builds a store and a container, swaps
 * in notifiers that run on the test's clock, and feeds state through the same providers the window
 * is built on. SetUp() prepares the container, app() creates the window on first use, and
 * TearDown() takes them apart in reverse order. The setters end in settle(), which runs the event
 * loop until queued work has had its turns, so a test can look at the window straight after a
 * call. A page change needs finishPageChange() instead, as it also has an animation and a cover to
 * get through.
 */
#include "app/app_providers.h"
#include "features/dashboard/dashboard_providers.h"
#include "shell_views_fixture.h"

#include "app/app_router.h"
#include "app/qt_texts_translation.h"
#include "app/desktop_sequential_page_transition.h"
#include "app/desktop_shell.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_names.h"
#include "features/dashboard/providers/connection_ticker.h"
#include "features/dashboard/providers/dashboard_vm_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/traffic/traffic_providers.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state_notifier.h"
#include "base/async/async.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/models/node.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/providers/subscriptions_notifier.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/widgets/import_subscription_dialog.h"
#include "base/base_providers.h"
#include "features/connect/connect_providers.h"
#include "features/nodes/nodes_providers.h"
#include "support/node_cache_seed.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>
#include <QEventLoop>
#include <QImage>
#include <QTest>
#include <QVariantAnimation>

namespace zarv::test {

// Measures how high the ink reaches at the left and right ends of what is drawn in the box, by
// noting the topmost ink pixel of each column. The box must be at least 2 pixels wide and high,
// since the background is read one pixel inside its corner.
InkEnds inkEnds(const QImage &image, const QRect &box) {
  const int background = qGray(image.pixel(box.left() + 1, box.top() + 1));
  QList<QPoint> tops; // (column, its highest ink)
  for (int x = box.left(); x <= box.right(); ++x) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      // Only ink lighter than the background counts: on a grey of 20 a pixel needs 91 or more.
      if (qGray(image.pixel(x, y)) - background > 70) {
        tops.append(QPoint(x, y));
        break;
      }
    }
  }
  InkEnds ends;
  // With no ink at all the default InkEnds is returned, and first() and last() below are never
  // called on an empty list.
  if (tops.isEmpty()) {
    return ends;
  }
  // y grows downwards, so starting from the bottom edge lets std::min keep the highest ink found.
  ends.leftTop = box.bottom();
  ends.rightTop = box.bottom();
  for (const QPoint &top : tops) {
    // Columns were added from left to right, so first() and last() are the outermost inked ones.
    // With ink from x = 10 to x = 50, the left end covers 10 to 13 and the right end 47 to 50.
    if (top.x() < tops.first().x() + 4) {
      ends.leftTop = std::min(ends.leftTop, top.y());
    }
    if (top.x() > tops.last().x() - 4) {
      ends.rightTop = std::min(ends.rightTop, top.y());
    }
  }
  return ends;
}

// The language is set on AppI18n, which is shared by the whole process, as well as in the storage
// of this test, so that nothing left by an earlier test shows through.
void ShellViewsTest::SetUp() {
  AppI18n::setUnavailableLanguages({});
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  m_store = std::make_unique<BoxStore>(m_dir.path());
  m_store->openBox(box_names::settings);
  m_store->openBox(box_names::nodesCache);
  m_store->openBox(box_names::processRules); // connection control reaches the process rules
  m_container = createAppContainer(*m_store);
  appStorageProvider(*m_container).setLocale(QStringLiteral("en"));
  AppContainer &c = *m_container;
  // Replaced before any window exists, so the window finds this notifier. It shares m_clock with
  // setDashboard(), which keeps connection times independent of the real clock.
  m_container->overrideProvider<DashboardVmProviderKey>(std::make_unique<DashboardVmNotifier>(
      DashboardVmNotifier::Sources{mihomoStateProvider(c), mihomoTrafficProvider(c), appStorageProvider(c),
                                   dashboardSelectionProvider(c), &activePolicyProvider(c), trafficSummaryProvider(c),
                                   m_clock}));
  // Looked up after the override, so it acts on the replacement notifier.
  dismissFailuresOnOutboundChoice(c, dashboardVmProvider(c));
  m_container->overrideProvider<ConnectionTickerProviderKey>(std::make_unique<ConnectionTicker>(m_clock));
}

// The window goes first because it was built on the container, and the container was built on the
// store. settle() in between carries out deferred deletions while the container is still alive.
void ShellViewsTest::TearDown() {
  m_app.reset();
  settle();
  m_container.reset();
  m_store.reset();
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  // The window loaded Qt's texts of its last language for the whole process.
  QtTextsTranslation::use(QStringLiteral("en"));
}

// Created on the first call, so a test can set the language or replace providers before the window
// is built. Later calls return the same window.
Quab4App &ShellViewsTest::app() {
  if (!m_app) {
    m_app = std::make_unique<Quab4App>(*m_container);
    m_app->resize(1280, 800);
    m_app->show();
    settle();
  }
  return *m_app;
}

DashboardVmNotifier &ShellViewsTest::dashboard() { return dashboardVmProvider(*m_container); }

// Swaps in a new notifier and returns that one, as the lookup comes after the override.
NodesNotifier &ShellViewsTest::holdNodesLoading() {
  m_container->overrideProvider<NodesProviderKey>(std::make_unique<NodesNotifier>(
      nodesServiceProvider(*m_container), nodesCacheProvider(*m_container), nullptr, nullptr));
  return nodesProvider(*m_container);
}

void ShellViewsTest::storeNodeLists(int nodes, int subscriptions) {
  std::vector<OrderedJson> nodeMaps;
  for (int n = 1; n <= nodes; ++n) {
    Node node;
    node.id = n;
    node.name = QStringLiteral("N%1").arg(n);
    node.link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(n);
    node.server = QStringLiteral("192.0.2.%1").arg(n);
    node.port = 443;
    nodeMaps.push_back(node.toJson());
  }
  std::vector<OrderedJson> subscriptionMaps;
  for (int s = 1; s <= subscriptions; ++s) {
    // node_ids stays empty, so none of the nodes is listed under a subscription.
    subscriptionMaps.push_back({{"id", s}, {"name", "S"}, {"url", "http://127.0.0.1/s"}, {"node_ids", OrderedJson::array()}});
  }
  test::seedNodeCache(nodesCacheProvider(*m_container), nodeMaps, subscriptionMaps);
  // The cache must be seeded before this, and the refresh is waited for before the subscriptions
  // reload.
  waitForTask(nodesProvider(*m_container).refresh());
  subscriptionsProvider(*m_container).reload();
  settle();
}

void ShellViewsTest::setDashboard(MihomoStatus status, std::chrono::seconds duration, const QString &exit,
                                  const QString &country, bool group) {
  // The real inputs: the core's state and the node selection.
  DashboardSelection selection;
  // A group takes precedence and ignores the country. Without a group, either an exit name or a
  // country is enough to select a node; with neither, the selection stays at its default.
  if (group) {
    selection.group = DashboardNodeGroup{1, exit, {}, QStringLiteral("Auto")};
  } else if (!exit.isEmpty() || !country.isEmpty()) {
    Node node;
    node.id = 1;
    node.name = exit;
    node.country = country;
    selection.node = node;
  }
  dashboardSelectionProvider(*m_container).setValue(selection);
  MihomoState state;
  state.status = status;
  if (status == MihomoStatus::connected) {
    // The start is counted back from the test's clock: 3725 seconds puts it 1 h 2 min 5 s before
    // now.
    state.connectedSince = m_clock.nowUtc().toLocalTime().addSecs(-duration.count());
  }
  mihomoStateProvider(*m_container).setValue(state);
  settle();
}

void ShellViewsTest::setLanguage(const QString &code) {
  appStorageProvider(*m_container).setLocale(code);
  settle();
}

// Runs the check 12 times, for 3 sizes in 4 languages, and leaves the window at 1440 by 920 in
// Russian. The trace adds a text such as "ar 1280x720" to a failure inside the check.
void ShellViewsTest::atEverySizeAndLanguage(const std::function<void(QSize, const QString &)> &check) {
  for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
    for (const char *code : {"en", "zh", "ar", "ru"}) {
      const QString language = QString::fromLatin1(code);
      SCOPED_TRACE(language.toStdString() + QStringLiteral(" %1x%2").arg(size.width()).arg(size.height()).toStdString());
      setLanguage(language);
      app().resize(size);
      check(size, language);
    }
  }
}

void ShellViewsTest::settle() {
  for (int i = 0; i < 3; ++i) {
    // Sent explicitly because processEvents() does not by itself deliver deleteLater() requests
    // made outside a running event loop. Several rounds are made since handling one event can post
    // others.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // What comes from a timer of a millisecond (the later parts of a page,
  // the cover going a part per turn) comes after the turn that asked.
  QTest::qSleep(2);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void ShellViewsTest::finishPageChange() {
  if (QVariantAnimation *transition = app().shell()->pageTransition()) {
    // Setting the time to the full duration applies the end value at once, without waiting for the
    // animation to play. There is nothing to skip when no transition exists.
    transition->setCurrentTime(transition->duration());
  }
  settle();
  // The cover goes a part per turn: gone before a test looks at the page.
  PageFadeCover *cover = app().shell()->pageFadeCover();
  // Keeps the event loop running while it polls, so the cover can go on uncovering, and waits for
  // at most kEventWaitMs.
  QTest::qWaitFor([cover] { return !cover->isUncovering(); }, kEventWaitMs);
}

} // namespace zarv::test
