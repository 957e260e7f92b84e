#pragma once

// What the benchmarks of the whole application share: the program composed
// as its entry composes it, one step measured while the event loop runs, and
// the user's clicks and the windows they open.

#include "app/adaptive_desktop_window.h"
#include "app/application_initializer.h"
#include "app/desktop_main_window.h"
#include "app/desktop_platform.h"
#include "app/desktop_startup.h"
#include "app/desktop_window_visibility.h"
#include "app/qt_window_manager.h"
#include "app/window_configuration.h"
#include "base/i18n/app_i18n.h"
#include "base/async/clock.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "loop_block_meter.h"
#include "platform/display_list.h"
#include "platform/launch_at_login.h"

#include <QApplication>
#include <QByteArray>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QObject>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace zarv::bench {

// Gives the benchmark an account of its own in `home`: its stores in
// Documents (whose path is returned), the application's data in data/, the
// desktop's settings in memory; nothing of the account running it is read
// or changed.
inline QString useHomeOfItsOwn(const QTemporaryDir &home) {
  qputenv("HOME", home.path().toUtf8());
  for (const char *variable : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR"}) {
    qunsetenv(variable);
  }
  qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
  qputenv("GSETTINGS_BACKEND", "memory");
  const QString documents = home.filePath(QStringLiteral("Documents"));
  QDir().mkpath(documents);
  return documents;
}

// The names and the language the application's entry gives it, English
// here, once its QApplication exists.
inline void nameAsTheApplication() {
  QApplication::setApplicationName(QStringLiteral("zarv-desktop"));
  QApplication::setQuitOnLastWindowClosed(true);
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}


// What one step cost: the longest block of the event loop, the share of the
// step in which the window was more than 50 ms late, how long it took, and
// whether it came to its end.
struct StepFigures {
  double blockMs = 0;
  // The window thread's processor time in that block, and the most it
  // spent in any one block of the step.
  double blockCpuMs = 0;
  double mostCpuMs = 0;
  // How long the window thread waited for a processor in that block.
  double blockRunQueueMs = 0;
  double lateShare = 0;
  double seconds = 0;
  bool finished = false;
  // When the longest block began and ended (see LoopBlockMeter).
  double longestFromS = 0;
  double longestToS = 0;
};

// Runs `step`, then the event loop until `done` (see runStep), measured.
inline StepFigures measureStep(const std::function<void()> &step, const std::function<bool()> &done, int limitMs) {
  LoopBlockMeter meter;
  // ZARV_BENCH_BLOCK_LOG=MS prints every block longer than MS as it ends.
  meter.logBlocksOver(qEnvironmentVariableIntValue("ZARV_BENCH_BLOCK_LOG"));
  QElapsedTimer clock;
  meter.start();
  clock.start();
  step();
  StepFigures figures;
  figures.finished = runStep(done, limitMs);
  // The 300 ms that runStep lets the loop settle are not the step's time.
  figures.seconds = clock.elapsed() / 1000.0 - 0.3;
  figures.blockMs = meter.stopMs();
  figures.blockCpuMs = meter.longestCpuMs();
  figures.mostCpuMs = meter.mostCpuMs();
  figures.blockRunQueueMs = meter.longestRunQueueMs();
  figures.lateShare = meter.lateShare();
  figures.longestFromS = meter.longestFromS();
  figures.longestToS = meter.longestToS();
  return figures;
}

// A left click in the middle of `widget` (or at `at`), as the user gives it.
inline void click(QWidget *widget, QPoint at = QPoint(-1, -1)) {
  const QPointF point = at.x() < 0 ? QPointF(widget->width() / 2.0, widget->height() / 2.0) : QPointF(at);
  QMouseEvent press(QEvent::MouseButtonPress, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, point, widget->mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// The shown top-level window named `name`, if there is one.
inline QWidget *visibleTopLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == name && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

// The machine's load average, to print beside the figures.
inline QByteArray loadAverage() {
  QFile loadFile(QStringLiteral("/proc/loadavg"));
  return loadFile.open(QIODevice::ReadOnly) ? loadFile.readAll().trimmed() : QByteArray("?");
}

// The connection log made at the start and shut down at the end, as the
// program does.
struct ConnectionLogLifetime {
  ConnectionLogLifetime() { ConnectionLog::instance(); }
  ~ConnectionLogLifetime() { ConnectionLog::instance().shutdown(); }
  ConnectionLogLifetime(const ConnectionLogLifetime &) = delete;
  ConnectionLogLifetime &operator=(const ConnectionLogLifetime &) = delete;
};

// The application as its entry composes it (the start-up view, the
// initialiser with the application's providers, the real main window and
// shell, the desktop services). Made after the QApplication.
class BenchDesktop {
public:
  BenchDesktop()
      : m_visibility(m_windowManager), m_adaptiveWindow(m_windowManager, m_displays, Clock::system()),
        m_platform{m_windowManager, m_displays,   m_visibility, m_adaptiveWindow, LaunchAtLogin::instance(),
                   Clock::system()} {
    bindMainWindowVisibility(&m_visibility);
    m_initializer = std::make_unique<ApplicationInitializer>(QApplication::arguments(), m_platform,
                                                             ApplicationInitializer::defaults());
  }
  ~BenchDesktop() { bindMainWindowVisibility(nullptr); }
  BenchDesktop(const BenchDesktop &) = delete;
  BenchDesktop &operator=(const BenchDesktop &) = delete;

  DesktopMainWindow &window() { return m_windowManager.window(); }

  // The start: the start-up view shown and the initialiser run.
  void start() {
    ApplicationInitializer *init = m_initializer.get();
    m_startup = new DesktopStartup([init]() { return init->initialize(); },
                                   []() -> QCoro::Task<void> { co_return; }, Clock::system());
    QObject::connect(m_startup, &DesktopStartup::desktopServicesFinished, [this] { m_servicesDone = true; });
    showStartupWindow(window(), m_startup);
  }

  // The state container once the desktop services have finished, else null.
  AppContainer *started() const {
    return m_servicesDone && m_startup != nullptr ? m_startup->container() : nullptr;
  }

  // The application's own shutdown, as closing its window starts it; the
  // loop ends a minute later at the latest.
  int closeAndRun() {
    QTimer::singleShot(0, &window(), [this] { window().close(); });
    QTimer::singleShot(60000, [] { QCoreApplication::quit(); });
    return QApplication::exec();
  }

private:
  // Declared first so that it goes last, as in the program: the window and
  // the state container it holds are gone before the settings boxes are.
  std::unique_ptr<ApplicationInitializer> m_initializer;
  QtWindowManager m_windowManager;
  ScreenDisplayList m_displays;
  DesktopWindowVisibility m_visibility;
  AdaptiveDesktopWindow m_adaptiveWindow;
  DesktopPlatform m_platform;
  DesktopStartup *m_startup = nullptr;
  bool m_servicesDone = false;
};

} // namespace zarv::bench
