#include "app/app_lifecycle.h"

#include "features/dashboard/dashboard_providers.h"
#include "features/node_groups/node_groups_providers.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_state.h"
#include "mihomo/mihomo_state_notifier.h"
#include "features/policy/models/policy.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "app/desktop_platform.h"
#include "app/desktop_shutdown.h"
#include "app/desktop_window_visibility.h"
#include "app/startup_task.h"
#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box_store.h"
#include "base/storage/box_write_queue.h"
#include "base/storage/nodes_cache.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/tray/services/tray_service.h"
#include "platform/linux/system_proxy.h"
#include "base/base_providers.h"
#include "features/connect/connect_providers.h"
#include "features/network_sharing/network_sharing_providers.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/node_list_view.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/nodes/services/nodes_service.h"
#include "features/node_groups/providers/node_groups_notifier.h"
#include "features/policy/policy_providers.h"
#include "features/traffic/traffic_providers.h"
#include "features/tray/tray_providers.h"
#include "mihomo/mihomo_providers.h"
#include "platform/platform_providers.h"

#include <QPointer>
#include <QCoreApplication>
#include <QCoroTask>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zarv {

namespace {

// Closes the boxes. Changes held back by another program's lock land (or
// are given up at their limit) first, while the window's thread goes on:
// the close would wait for them on this thread.
QCoro::Task<void> closeBoxes(BoxStore &store) {
  const std::vector<std::shared_ptr<BoxWriteQueue>> held = store.heldBackWrites();
  if (!held.empty()) {
    // (Kept in a variable: GCC 12 may destroy temporaries of an awaiting
    // full-expression twice.)
    const auto settle = [held] {
      for (const std::shared_ptr<BoxWriteQueue> &queue : held) {
        queue->waitUntilSettled();
      }
      return true;
    };
    co_await onWorker(settle);
  }
  store.closeAll();
}

// The id after a prefix, when the whole rest of the key is a decimal integer.
std::optional<qint64> idAfter(const QString &key, QLatin1String prefix) {
  if (!key.startsWith(prefix)) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 id = key.mid(prefix.size()).toLongLong(&ok);
  return ok ? std::optional<qint64>(id) : std::nullopt;
}

} // namespace

AppLifecycle::Hooks AppLifecycle::defaultHooks(AppContainer &container) {
  Hooks hooks;
  // Shutdown stops the core through its bridge, whose stop also turns the
  // desktop system proxy off. Connection control stops it when it exists, so
  // that a connect in progress (a subscription trying its nodes) ends there
  // instead of starting the core again.
  hooks.stopProxyCore = [&container]() -> QCoro::Task<void> {
    if (CoreConnectionController *controller = container.find<CoreConnectionControllerProviderKey>()) {
      co_await controller->stopForShutdown();
      co_return;
    }
    co_await DesktopShutdown::stopIfCreated<MihomoBridgeProviderKey>(
        container, [](MihomoBridge &bridge) { return bridge.stop(); });
  };
  hooks.coreIsActive = [&container] {
    if (!container.find<MihomoBridgeProviderKey>()) {
      return false; // no core ever started in this run
    }
    const MihomoStatus status = mihomoStateProvider(container).value().status;
    return status == MihomoStatus::connected || status == MihomoStatus::recovering;
  };
  // From the published list's index: the tray's entries come from that list,
  // and reading the stored list would parse every node on the window's
  // thread to find one. The node is handed over as it is.
  hooks.loadNode = [&container](qint64 id) -> QCoro::Task<std::optional<Node>> {
    std::optional<Node> found;
    const std::shared_ptr<const NodeListView> view = nodesProvider(container).view();
    if (const Node *node = view->find(id)) {
      found = *node;
    }
    co_return found;
  };
  // The one group chosen, as held: turning every group into its map (each
  // with its members) took time growing with the groups on the window's
  // thread.
  hooks.loadNodeGroup = [&container](qint64 id) -> QCoro::Task<std::optional<NodeGroup>> {
    // (The list is read on a worker: its read is waited for.)
    QPointer<NodeGroupsNotifier> groups(&nodeGroupsProvider(container));
    co_await groups->loaded();
    co_return groups ? groups->group(id) : std::nullopt;
  };
  // From the published list: a policy is handed over as it is, never turned
  // into its map and back (a name of megabytes took the window's thread
  // hundreds of milliseconds for each policy held).
  hooks.loadPolicy = [&container](qint64 id) -> QCoro::Task<std::optional<Policy>> {
    std::optional<Policy> found;
    if (const std::optional<QList<Policy>> policies = policyListProvider(container).value()) {
      const auto it = std::find_if(policies->cbegin(), policies->cend(),
                                   [id](const Policy &policy) { return policy.id == id; });
      if (it != policies->cend()) {
        found = *it;
      }
    }
    co_return found;
  };
  hooks.quitApplication = [] { QCoreApplication::quit(); };
  return hooks;
}

AppLifecycle::AppLifecycle(AppContainer &container, DesktopPlatform &platform,
                           std::function<void(const QString &)> navigate, Hooks hooks)
    : m_container(container), m_platform(platform), m_navigate(std::move(navigate)), m_hooks(std::move(hooks)) {}

AppLifecycle::~AppLifecycle() { m_platform.windowManager.removeListener(this); }

bool AppLifecycle::closeHidesToTray(AppContainer &container) {
  return appStorageProvider(container).closeToTray() && trayServiceProvider(container).isMenuReady();
}

QCoro::Task<void> AppLifecycle::init() {
  AppContainer &container = m_container;
  Clock &clock = m_platform.clock;
  // Keeps the network adapters awake where the platform needs it (none here).
  networkPowerProvider(container);
  std::function<QCoro::Task<void>()> startRecorder = [&container]() -> QCoro::Task<void> {
    trafficRecorderProvider(container);
    // The recorder and the dashboard learn which node each outbound name of
    // the running document stands for.
    connectionDashboardFeedProvider(container);
    co_return;
  };
  co_await runDesktopStartupTask<void>(QStringLiteral("traffic recorder"), startRecorder, kStartupTaskTimeout, clock);
  std::function<QCoro::Task<void>()> loadSharing = [&container]() -> QCoro::Task<void> {
    networkSharingProvider(container);
    co_return;
  };
  co_await runDesktopStartupTask<void>(QStringLiteral("network sharing"), loadSharing, kStartupTaskTimeout, clock);

  try {
    TrayService &tray = trayServiceProvider(container);
    tray.setMenuClickHandler([this](const QString &key) { handleTrayClick(key); });
    DesktopWindowVisibility &visibility = m_platform.visibility;
    tray.setShowWindowHandler([&visibility] { runDetached(visibility.show(), QStringLiteral("Tray show window")); });
    co_await tray.init();
    trayAutoRefreshProvider(container);
  } catch (...) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("startup"),
                                     QStringLiteral("Tray initialization failed: ") +
                                         describeException(std::current_exception()));
  }
}

void AppLifecycle::onWindowClose() {
  if (m_shuttingDown) {
    return;
  }
  runDetached(checkAndShutdown(), QStringLiteral("Window close"));
}

QCoro::Task<void> AppLifecycle::checkAndShutdown() {
  if (closeHidesToTray(m_container)) {
    co_await m_platform.visibility.hideToTray();
  } else {
    co_await shutdown();
  }
}

DesktopShutdown &AppLifecycle::exit() {
  if (!m_exit) {
    AppContainer &container = m_container;
    DesktopPlatform &platform = m_platform;
    Hooks &hooks = m_hooks;
    DesktopShutdown::Steps steps;
    steps.emplace_back(QStringLiteral("proxy core"), [&hooks, &platform]() {
      return withTimeout(hooks.stopProxyCore(), kProxyCoreStopLimit, QStringLiteral("Stopping the proxy core"),
                         platform.clock);
    });
    // A node test in progress must not leave its private core running.
    steps.emplace_back(QStringLiteral("node test cores"), []() { return stopNodeProbeCores(); });
    steps.emplace_back(QStringLiteral("network sharing"), [&container]() {
      return DesktopShutdown::stopIfCreated<NetworkSharingProviderKey>(
          container, [](NetworkSharingService &sharing) { return sharing.shutdown(); });
    });
    steps.emplace_back(QStringLiteral("system proxy"), [this]() { return restoreSystemProxy(); });
    steps.emplace_back(QStringLiteral("tray"), [&container]() {
      return DesktopShutdown::stopIfCreated<TrayServiceProviderKey>(container,
                                                                   [](TrayService &tray) { return tray.dispose(); });
    });
    steps.emplace_back(QStringLiteral("connection state"), [this]() { return finishConnectionState(); });
    steps.emplace_back(QStringLiteral("node store"), [this]() { return finishNodeWrites(); });
    // The policy lists' writes run on a worker, one after another: the last
    // one queued ends after every other. Once the boxes are closed below, a
    // worker's write is refused.
    steps.emplace_back(QStringLiteral("policy store"), [&container]() {
      return DesktopShutdown::stopIfCreated<PolicyListProviderKey>(
          container, [](PolicyListNotifier &policies) { return policies.lastWrite().stored(); });
    });
    steps.emplace_back(QStringLiteral("providers"), [&container]() -> QCoro::Task<void> {
      container.dispose();
      co_return;
    });
    steps.emplace_back(QStringLiteral("local storage"),
                       [&container]() -> QCoro::Task<void> { return closeBoxes(container.boxStore()); });
    auto hide = [&platform]() { return platform.visibility.beginShutdown(); };
    auto destroy = [&platform, &hooks]() -> QCoro::Task<void> {
      std::exception_ptr failure;
      try {
        co_await platform.windowManager.setPreventClose(false);
      } catch (...) {
        failure = std::current_exception();
      }
      try {
        co_await platform.windowManager.destroy();
      } catch (...) {
        if (!failure) {
          failure = std::current_exception();
        }
      }
      // The process ends with the window, whatever the window manager said.
      if (hooks.quitApplication) {
        hooks.quitApplication();
      }
      if (failure) {
        std::rethrow_exception(failure);
      }
    };
    m_exit = std::make_unique<DesktopShutdown>(hide, std::move(steps), destroy);
  }
  return *m_exit;
}

QCoro::Task<void> AppLifecycle::restoreSystemProxy() {
  return DesktopShutdown::stopIfCreated<SystemProxyProviderKey>(m_container,
                                                               [](SystemProxy &proxy) { return proxy.disable(); });
}

QCoro::Task<void> AppLifecycle::finishConnectionState() {
  return DesktopShutdown::stopIfCreated<ConnectionResumeStoreProviderKey>(
      m_container, [](ConnectionResumeStore &store) { return store.writeQueue(); });
}

QCoro::Task<void> AppLifecycle::finishNodeWrites() {
  // Every edit queued so far, and those queued while it waits, is written
  // and answered to whoever asked for it before the providers go. A read of
  // the list under way (the start's, of a large store) is not waited for.
  return DesktopShutdown::stopIfCreated<NodesServiceProviderKey>(
      m_container, [](NodesService &service) { return service.whenEditsDone(); });
}

QCoro::Task<void> AppLifecycle::finishForSessionEnd() {
  ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("shutdown"),
                                   QStringLiteral("The desktop session is ending: finishing the stores' writes and "
                                                  "restoring the system proxy"));
  // Not once the shutdown has disposed the providers: it ran these steps.
  if (m_container.isDisposed()) {
    co_return;
  }
  const std::pair<const char *, QCoro::Task<void> (AppLifecycle::*)()> parts[] = {
      {"node store", &AppLifecycle::finishNodeWrites},
      {"connection state", &AppLifecycle::finishConnectionState},
      {"system proxy", &AppLifecycle::restoreSystemProxy},
  };
  for (const auto &[name, part] : parts) {
    try {
      co_await (this->*part)();
    } catch (...) {
      ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("shutdown"),
                                       QString::fromLatin1(name) + QStringLiteral(" failed: ") +
                                           describeException(std::current_exception()));
    }
    if (m_container.isDisposed()) {
      co_return; // a shutdown ran meanwhile and finished the rest
    }
  }
}

QCoro::Task<void> AppLifecycle::shutdown() {
  m_shuttingDown = true;
  co_await exit().run();
}

QCoro::Task<void> AppLifecycle::shutdownForUpdate() {
  if (m_shuttingDown) {
    co_await exit().run();
    co_return;
  }
  m_shuttingDown = true;
  std::exception_ptr failure;
  try {
    const bool connected = m_hooks.coreIsActive();
    co_await connectionResumeStoreProvider(m_container).preserveForInstallerShutdown(connected);
  } catch (...) {
    failure = std::current_exception();
  }
  co_await shutdown();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

void AppLifecycle::handleTrayClick(const QString &key) {
  if (m_shuttingDown) {
    return;
  }
  DesktopConnectionController *controller = nullptr;
  auto controllerOf = [this, &controller]() -> DesktopConnectionController & {
    if (!controller) {
      controller = &desktopConnectionControllerProvider(m_container);
    }
    return *controller;
  };

  if (const auto id = idAfter(key, QLatin1String("select_node:"))) {
    DesktopConnectionController &c = controllerOf();
    runDetached(guardTrayAction([this, id = *id, &c]() { return selectTrayNode(id, c); }),
                QStringLiteral("Tray node selection"));
  } else if (const auto id = idAfter(key, QLatin1String("select_node_group:"))) {
    DesktopConnectionController &c = controllerOf();
    runDetached(guardTrayAction([this, id = *id, &c]() { return selectTrayNodeGroup(id, c); }),
                QStringLiteral("Tray node group selection"));
  } else if (const auto id = idAfter(key, QLatin1String("select_policy:"))) {
    DesktopConnectionController &c = controllerOf();
    runDetached(guardTrayAction([this, id = *id, &c]() {
      return selectTrayPolicy(id, c);
    }), QStringLiteral("Tray policy selection"));
  } else if (key == QLatin1String("show_window")) {
    runDetached(m_platform.visibility.show(), QStringLiteral("Tray show window"));
  } else if (key == QLatin1String("open_nodes") || key == QLatin1String("open_policy") ||
             key == QLatin1String("open_process_rules")) {
    runDetached(m_platform.visibility.show(), QStringLiteral("Tray show window"));
    const QString location = key == QLatin1String("open_nodes")    ? QStringLiteral("/nodes")
                             : key == QLatin1String("open_policy") ? QStringLiteral("/policy")
                                                                   : QStringLiteral("/process-rules");
    m_navigate(location);
  } else if (key == QLatin1String("connect") || key == QLatin1String("disconnect")) {
    const bool connect = key == QLatin1String("connect");
    runDetached(guardTrayAction([this, connect]() { return setConnectionFromTray(connect); }),
                QStringLiteral("Tray connection switch"));
  } else if (key == QLatin1String("system_proxy")) {
    runDetached(guardTrayAction([this]() { return toggleSystemProxy(); }), QStringLiteral("Tray system proxy switch"));
  } else if (key == QLatin1String("quit")) {
    runDetached(shutdown(), QStringLiteral("Tray quit"));
  }
  // Any other key (a submenu such as "subscription_nodes:") does nothing.
}

QCoro::Task<void> AppLifecycle::guardTrayAction(std::function<QCoro::Task<void>()> action) {
  bool failed = false;
  try {
    co_await action();
  } catch (...) {
    // The home page shows the connection's state and error.
    failed = true;
  }
  if (failed && !m_shuttingDown) {
    co_await m_platform.visibility.show();
    m_navigate(QStringLiteral("/home"));
  }
}

QCoro::Task<void> AppLifecycle::setConnectionFromTray(bool connect) {
  co_await m_platform.visibility.show();
  m_navigate(QStringLiteral("/home"));
  DesktopConnectionController &controller = desktopConnectionControllerProvider(m_container);
  if (connect) {
    co_await controller.connect();
  } else {
    co_await controller.disconnect();
  }
}

QCoro::Task<void> AppLifecycle::toggleSystemProxy() {
  const bool enabled = appStorageProvider(m_container).systemProxyEnabled();
  co_await desktopConnectionControllerProvider(m_container).setSystemProxyEnabled(!enabled);
  co_await trayServiceProvider(m_container).refresh();
}

QCoro::Task<void> AppLifecycle::selectTrayPolicy(qint64 id, DesktopConnectionController &controller) {
  std::optional<Policy> policy = co_await m_hooks.loadPolicy(id);
  if (policy) { // none when it was deleted meanwhile
    co_await controller.activatePolicy(std::move(*policy));
  }
}

QCoro::Task<void> AppLifecycle::selectTrayNode(qint64 id, DesktopConnectionController &controller) {
  std::optional<Node> node = co_await m_hooks.loadNode(id);
  if (node) { // none when it was deleted meanwhile
    co_await controller.activateNode(std::move(*node));
  }
}

QCoro::Task<void> AppLifecycle::selectTrayNodeGroup(qint64 id, DesktopConnectionController &controller) {
  std::optional<NodeGroup> group = co_await m_hooks.loadNodeGroup(id);
  if (group) { // none when it was deleted meanwhile
    co_await controller.activateNodeGroup(std::move(*group));
  }
}

QCoro::Task<void> initializeWindowActivation(std::function<QCoro::Task<void>()> onUpdateShutdown) {
  Q_UNUSED(onUpdateShutdown);
  co_return;
}

} // namespace zarv
