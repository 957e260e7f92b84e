#include "app/desktop_program.h"

#include "app/adaptive_desktop_window.h"
#include "app/desktop_main_window.h"
#include "app/desktop_platform.h"
#include "app/desktop_startup.h"
#include "app/desktop_window_visibility.h"
#include "app/program_end.h"
#include "app/qt_window_manager.h"
#include "app/quit_signals.h"
#include "app/set_aside_notice.h"
#include "app/window_configuration.h"
#include "app/zarv_application.h"
#include "base/async/async.h"
#include "base/async/clock.h"
#include "base/async/worker_task.h"
#include "base/build_info.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/memory/release_memory.h"
#include "base/storage/box_store.h"
#include "features/tray/widgets/qt_tray_backend.h"
#include "platform/display_list.h"
#include "platform/launch_at_login.h"
#include "platform/linux/reduced_animations.h"

#include <QApplication>
#include <QCoroTask>
#include <QLocale>
#include <QtGui/qtguiglobal.h>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

namespace zarv {

int runDesktopProgram(int &argc, char **argv, DesktopProgramOptions options) {
  keepLargeBlocksOutOfTheHeap();
  // The application's patterns are short and run on short texts, where the
  // regular-expression interpreter keeps up with compiled code; the compiler
  // would map its own code and a writable, executable page for every pattern.
  // A user's own setting of the variable stands.
  if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT")) {
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
  }
  ZarvApplication application(argc, argv);
  // The log is created first, so that its writer prepares the redaction
  // patterns while the window comes up, and is shut down last: the lines of
  // the teardown reach the disk before the process ends.
  struct LogLifetime {
    LogLifetime() { ConnectionLog::instance(); }
    ~LogLifetime() { ConnectionLog::instance().shutdown(); }
  } logLifetime;
  QApplication::setApplicationName(QStringLiteral("zarv-desktop"));
  QApplication::setApplicationDisplayName(QStringLiteral("Zarv"));
  QApplication::setApplicationVersion(build_info::version());
  // Hiding the window to the tray must not end the application; the window's
  // own close and the shutdown decide that.
  QApplication::setQuitOnLastWindowClosed(true);

  AppI18n::setActiveLanguage(AppI18n::fromPlatformLocale(QLocale::system()));
  // Asked on a worker: the answer is in long before a page animates.
  runDetached(loadReducedAnimations(desktopReducedAnimationsSource()), QStringLiteral("Desktop animation setting"));

  TrayBackend::setDefaultFactory([] { return std::make_unique<QtTrayBackend>(); });

  // Declared first so that it goes last: the window, the start-up view and the
  // state container it holds are gone before the settings boxes are.
  std::unique_ptr<ApplicationInitializer> initializer;

  // A logout, systemd or `kill` ends the program as the tray's Quit does. A
  // quit signal before the desktop services have made the lifecycle (the
  // window not yet usable) ends the event loop at once. Its handlers outlive
  // it, so that such a signal during the teardown below (the initializer, the
  // log) does not end the process in the middle of it.
  QuitSignals quitSignals([&initializer](int signal) {
    ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("shutdown"),
                                     QuitSignals::signalName(signal) + QStringLiteral(" received: shutting down"));
    if (AppLifecycle *lifecycle = initializer ? initializer->lifecycle() : nullptr) {
      runDetached(lifecycle->shutdown(), QStringLiteral("Quit on signal"));
    } else {
      QCoreApplication::quit();
    }
  });
#if QT_CONFIG(sessionmanager)
  // The session manager goes on with the logout once this returns, and what
  // follows may end the process without a shutdown: the stores' writes and
  // the desktop proxy are finished here, on a nested loop.
  QObject::connect(
      &application, &QGuiApplication::commitDataRequest, &application,
      [&initializer](QSessionManager &) {
        if (AppLifecycle *lifecycle = initializer ? initializer->lifecycle() : nullptr) {
          waitForTask(lifecycle->finishForSessionEnd());
        }
      },
      Qt::DirectConnection);
#endif

  QtWindowManager windowManager;
  ScreenDisplayList displays;
  DesktopWindowVisibility visibility(windowManager);
  AdaptiveDesktopWindow adaptiveWindow(windowManager, displays, Clock::system());
  DesktopPlatform platform{windowManager, displays, visibility, adaptiveWindow, LaunchAtLogin::instance(),
                           Clock::system()};
  bindMainWindowVisibility(&visibility);

  initializer = std::make_unique<ApplicationInitializer>(QApplication::arguments(), platform,
                                                         std::move(options.dependencies));
  auto failureAction = [&platform]() -> QCoro::Task<void> {
    InitWindowOptions windowOptions;
    windowOptions.startupFailure = true;
    co_await initWindow(platform, windowOptions);
    co_await initializeWindowActivation();
  };
  ApplicationInitializer *init = initializer.get();
  auto *startup = new DesktopStartup([init]() { return init->initialize(); }, failureAction, Clock::system());
  if (options.servicesStarted) {
    QObject::connect(startup, &DesktopStartup::desktopServicesFinished, startup,
                     [startup, servicesStarted = std::move(options.servicesStarted)] {
                       if (AppContainer *container = startup->container()) {
                         servicesStarted(*container);
                       }
                     });
  }
  DesktopMainWindow &window = windowManager.window();
  showStartupWindow(window, startup);

  const int status = QApplication::exec();
  bindMainWindowVisibility(nullptr);
  // Values set aside that the user has not seen are told at the next start.
  keepUntoldSetAsidesForNextStart();
  // A write may still run on a worker (a start that a quit cut short leaves
  // its list's clean-up being written): it ends before anything is torn
  // down, the toolkit's own static objects (the database connections'
  // registry) included, which it still uses. A read of a large store, which
  // nothing waits for any more, is not waited for long.
  endWithoutLateWorkers(status, kWorkersAtEndGrace, [&initializer] {
    if (BoxStore *boxes = initializer ? initializer->boxStore() : nullptr) {
      boxes->closeAll();
    }
  });
  workerPool().waitForDone();
  return status;
}

} // namespace zarv
