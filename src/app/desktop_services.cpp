/*
 * Brings up the desktop services as one coroutine whose awaited steps run strictly one after
 * another, each under a name and the platform's clock. Connection resume is detached first, so it
 * can overlap the later steps. The session is shared state: it supplies the container, platform
 * and hooks, and receives the lifecycle that the tray and activation steps use.
 */
#include "app/desktop_services.h"

#include "app/desktop_platform.h"
#include "app/desktop_window_visibility.h"
#include "app/startup_task.h"
#include "app/window_configuration.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "features/connect/services/resume_connection_after_first_frame.h"
#include "platform/window_manager.h"
#include "base/base_providers.h"
#include "features/auth/auth_providers.h"

#include <QCoroTask>

namespace zarv {

// The session is taken by value, so the coroutine's frame keeps it, and the references below,
// alive across each suspension.
QCoro::Task<void> initializeDesktopServices(std::shared_ptr<DesktopSession> session, QStringList arguments) {
  AppContainer &container = *session->container;
  DesktopPlatform &platform = session->platform;
  Clock &clock = platform.clock;

  session->lifecycle = std::make_unique<AppLifecycle>(container, platform, session->navigate, session->hooks);
  AppLifecycle *lifecycle = session->lifecycle.get();
  // The listener is a raw pointer; the session keeps owning the object.
  platform.windowManager.addListener(lifecycle);

  const bool connectAfterElevation = arguments.contains(QStringLiteral("--connect-after-elevation"));
  const bool resumeLegacy = arguments.contains(QStringLiteral("--resume-legacy-connection"));
  const bool updated = arguments.contains(QStringLiteral("--updated"));
  // Capturing the session keeps the container alive even if this coroutine ends before the resume
  // does.
  std::function<QCoro::Task<void>()> resume = [session, connectAfterElevation, resumeLegacy, updated]() {
    return resumeConnectionAfterFirstFrame(*session->container, connectAfterElevation, resumeLegacy, updated);
  };
  // Not awaited: the window and the tray come up while the connection resumes.
  runDetached(
      [](std::function<QCoro::Task<void>()> action, Clock &c) -> QCoro::Task<void> {
        // The action arrives as a parameter, not a capture: the temporary lambda dies at once,
        // while parameters live in the coroutine's frame.
        co_await runDesktopStartupTask<void>(QStringLiteral("automatic connection"), action, std::nullopt, c);
      }(resume, clock),
      QStringLiteral("Automatic connection"));

  // An update restarts the application where it was, not in the task bar.
  const bool startMinimized = appStorageProvider(container).startMinimized() && !updated;

  InitWindowOptions windowOptions;
  // With the setting on and --updated given, startMinimized is false, so the window shows and the
  // minimize step is skipped.
  windowOptions.showOnStart = !startMinimized;
  std::function<QCoro::Task<void>()> configureWindow = [&platform, windowOptions]() {
    return initWindow(platform, windowOptions);
  };
  co_await runDesktopStartupTask<void>(QStringLiteral("window configuration"), configureWindow, std::nullopt, clock);
  // Optional hook: calling an empty std::function would throw.
  if (session->windowConfigured) {
    session->windowConfigured();
  }

  std::function<QCoro::Task<void>()> initTray = [lifecycle]() { return lifecycle->init(); };
  co_await runDesktopStartupTask<void>(QStringLiteral("tray initialization"), initTray, kStartupTaskTimeout, clock);

  if (startMinimized) {
    std::function<QCoro::Task<void>()> minimize = [&platform]() { return platform.visibility.minimize(); };
    co_await runDesktopStartupTask<void>(QStringLiteral("start minimized"), minimize, kStartupTaskTimeout, clock);
  }

  std::function<QCoro::Task<void>()> activate = [lifecycle]() {
    return initializeWindowActivation([lifecycle]() { return lifecycle->shutdownForUpdate(); });
  };
  co_await runDesktopStartupTask<void>(QStringLiteral("window activation"), activate, kStartupTaskTimeout, clock);

  // The result is unused; the call itself matters.
  deviceReportSchedulerProvider(container);
}

} // namespace zarv
