#pragma once

// One object per run that owns the end of the application: it turns the
// window's close request into hiding to the tray or shutting down, handles
// the tray menu's clicks and runs the ordered shutdown once.

#include "base/json/json.h"
#include "features/node_groups/models/node_group.h"
#include "features/nodes/models/node.h"
#include "features/policy/models/policy.h"
#include "platform/window_manager.h"

#include <QString>

#include <qcoro/qcorofwd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zarv {

class AppContainer;
class DesktopConnectionController;
class DesktopShutdown;
struct DesktopPlatform;

class AppLifecycle : public WindowListener {
public:
  // The shutdown step "proxy core" gives up waiting after this long, so the
  // application always ends: the core's own stop is bounded by its SIGTERM
  // and SIGKILL waits, the desktop proxy's switch-off by its commands' limits.
  // The step "node store" has no limit: every edit of the node list made
  // before the quit is stored (a list of a hundred thousand nodes takes
  // seconds to write), and nothing there waits on a peer.
  static constexpr std::chrono::milliseconds kProxyCoreStopLimit{15000};

  // What the lifecycle needs from the proxy core runtime and from the stores
  // of nodes, node groups and policies. defaultHooks() reads them from the
  // container as far as they exist.
  struct Hooks {
    std::function<QCoro::Task<void>()> stopProxyCore;
    // Whether the proxy core is connected or recovering.
    std::function<bool()> coreIsActive;
    // The node, the node group with this id, when there is one (a tray
    // entry names it).
    std::function<QCoro::Task<std::optional<Node>>(qint64 id)> loadNode;
    std::function<QCoro::Task<std::optional<NodeGroup>>(qint64 id)> loadNodeGroup;
    // The policy with this id, when there is one (a tray entry names it).
    std::function<QCoro::Task<std::optional<Policy>>(qint64 id)> loadPolicy;
    // Ends the process once the window is gone.
    std::function<void()> quitApplication;
  };
  static Hooks defaultHooks(AppContainer &container);

  // `navigate` opens a location of the router ("/home", "/nodes" ...).
  AppLifecycle(AppContainer &container, DesktopPlatform &platform, std::function<void(const QString &)> navigate,
               Hooks hooks);
  ~AppLifecycle() override;

  // The tray set-up of start-up: traffic recorder, network sharing, then the
  // tray icon with its menu and automatic refresh. A failure of the tray
  // itself is logged and leaves the menu not ready.
  QCoro::Task<void> init();

  void onWindowClose() override;
  void handleTrayClick(const QString &key);
  QCoro::Task<void> shutdown();
  // The shutdown on behalf of an installer: records the connection intent first.
  QCoro::Task<void> shutdownForUpdate();
  // The desktop session is ending (the session manager asks to save): the
  // node list's writes and the connection record are finished and the
  // desktop proxy is put back, since what follows may end the process
  // without a shutdown. The application goes on running: the user may still
  // cancel the logout. Never fails; a failing part is logged.
  QCoro::Task<void> finishForSessionEnd();

  bool isShuttingDown() const { return m_shuttingDown; }

  // Whether closing the window hides it to the tray: "close_to_tray" is on and
  // the tray menu is installed. Otherwise closing ends the application.
  static bool closeHidesToTray(AppContainer &container);

private:
  QCoro::Task<void> checkAndShutdown();
  DesktopShutdown &exit();
  // Shutdown steps the session's end runs too.
  QCoro::Task<void> restoreSystemProxy();
  QCoro::Task<void> finishConnectionState();
  QCoro::Task<void> finishNodeWrites();
  QCoro::Task<void> guardTrayAction(std::function<QCoro::Task<void>()> action);
  QCoro::Task<void> setConnectionFromTray(bool connect);
  QCoro::Task<void> toggleSystemProxy();
  QCoro::Task<void> selectTrayPolicy(qint64 id, DesktopConnectionController &controller);
  QCoro::Task<void> selectTrayNode(qint64 id, DesktopConnectionController &controller);
  QCoro::Task<void> selectTrayNodeGroup(qint64 id, DesktopConnectionController &controller);

  AppContainer &m_container;
  DesktopPlatform &m_platform;
  std::function<void(const QString &)> m_navigate;
  Hooks m_hooks;
  bool m_shuttingDown = false;
  std::unique_ptr<DesktopShutdown> m_exit;
};

// Does nothing on Linux: there is no installer that needs the window's help.
QCoro::Task<void> initializeWindowActivation(std::function<QCoro::Task<void>()> onUpdateShutdown = {});

} // namespace zarv
