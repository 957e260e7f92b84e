// The whole program as the application runs it, with a node store whose
// writes wait on their worker for a while first, for tests that end it from
// outside while an edit is being written.
//
//   --write-pause <ms>  every write of the node list waits this long on its
//                       worker first, and prints "write <k>" as it starts
//   --edits <n>         once the desktop services have started, adds n
//                       nodes, one edit each, all queued at once; prints
//                       "edit <i> stored" or "edit <i> failed: <why>"
//   --proxy             first switches the desktop proxy on (127.0.0.1:7890)
//                       and prints "proxy on"
//   --end-loop          ends the event loop as soon as the first write
//                       waits, without a shutdown
//   --session-end       as soon as the first write waits, the desktop
//                       session's manager asks the program to save its data
//                       before the logout (the application's
//                       commitDataRequest with its own session manager, as
//                       the platform's session management emits it); once
//                       the program has answered, prints "session end
//                       answered" and the process ends on the spot, as a
//                       logout that goes on may end it
//   --teardown-hold     once the event loop has ended, the teardown of the
//                       start-up's pieces first prints "teardown" and waits
//                       for a line on standard input
//   --hold-worker       once the desktop services have started, a worker of
//                       the program's pool prints "worker held" and never
//                       ends, as a parse of a large stored value that cannot
//                       be stopped
//   --close-window      once the desktop services have started, closes the
//                       main window as its close button does, and prints
//                       "window closed"
//   --report-notice     once the notice of values set aside shows, prints
//                       "notice: " and its text on one line, and closes it
//                       with its OK button
//
// The edits' links are "trojan://pw@192.0.2.<i>:443#N<i>".

#include "app/app_providers.h"
#include "app/desktop_main_window.h"
#include "app/desktop_program.h"
#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/providers/nodes_notifier.h"
#include "features/nodes/services/nodes_service.h"
#include "platform/linux/system_proxy.h"
#include "platform/platform_providers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCoroTask>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSessionManager>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

using namespace zarv;

namespace {

void say(const QString &line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

QCoro::Task<void> addOne(AppContainer &container, int i) {
  const QString link = QStringLiteral("trojan://pw@192.0.2.%1:443#N%1").arg(i);
  const QString failure = co_await failureOf(nodesProvider(container).addNode(link, QString()));
  say(failure.isEmpty() ? QStringLiteral("edit %1 stored").arg(i)
                        : QStringLiteral("edit %1 failed: %2").arg(i).arg(failure));
}

QCoro::Task<void> edit(AppContainer &container, int edits, bool proxy) {
  if (proxy) {
    co_await systemProxyProvider(container).enable(QStringLiteral("127.0.0.1"), 7890);
    say(QStringLiteral("proxy on"));
  }
  for (int i = 1; i <= edits; ++i) {
    runDetached(addOne(container, i), QStringLiteral("Probe edit"));
  }
}

// What the platform's session management does when the session manager
// asks to save before a logout: the application's one session manager
// (a child of the application) goes with the application's signal.
void requestSessionEnd() {
  auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  QSessionManager *manager = application ? application->findChild<QSessionManager *>() : nullptr;
  if (!manager) {
    say(QStringLiteral("no session manager"));
    ::_exit(3);
  }
  Q_EMIT application->commitDataRequest(*manager);
  say(QStringLiteral("session end answered"));
  ::_exit(0);
}

// Goes with the start-up's pieces, after the event loop has ended.
struct TeardownHold {
  ~TeardownHold() {
    say(QStringLiteral("teardown"));
    char line[16];
    [[maybe_unused]] const char *read = std::fgets(line, sizeof line, stdin);
  }
};

// The worker never ends: the process must end without it.
void holdWorker() {
  workerPool().start([] {
    say(QStringLiteral("worker held"));
    for (;;) {
      QThread::sleep(1);
    }
  });
}

QWidget *shownTopLevel(const QString &name) {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && (widget->objectName() == name || widget->findChild<QWidget *>(name) != nullptr)) {
      return widget->objectName() == name ? widget : widget->findChild<QWidget *>(name);
    }
  }
  return nullptr;
}

void closeMainWindow() {
  for (QWidget *widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<DesktopMainWindow *>(widget) != nullptr && widget->isVisible()) {
      widget->close();
      say(QStringLiteral("window closed"));
      return;
    }
  }
  say(QStringLiteral("no window to close"));
}

void reportNotice() {
  auto *timer = new QTimer(QCoreApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    auto *notice = qobject_cast<QMessageBox *>(shownTopLevel(QStringLiteral("setAsideValueNotice")));
    if (notice == nullptr || !notice->isVisible()) {
      return;
    }
    timer->stop();
    say(QStringLiteral("notice: ") + notice->text().simplified());
    if (auto *ok = notice->findChild<QAbstractButton *>(QStringLiteral("setAsideValueNoticeOk"))) {
      ok->click();
    }
    timer->deleteLater();
  });
  timer->start();
}

} // namespace

int main(int argc, char **argv) {
  int pauseMs = 0;
  int edits = 0;
  bool proxy = false;
  bool endLoop = false;
  bool sessionEnd = false;
  bool closeWindow = false;
  bool holdsWorker = false;
  bool noticeReport = false;
  std::shared_ptr<TeardownHold> teardownHold;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write-pause") == 0 && i + 1 < argc) {
      pauseMs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--edits") == 0 && i + 1 < argc) {
      edits = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--proxy") == 0) {
      proxy = true;
    } else if (std::strcmp(argv[i], "--end-loop") == 0) {
      endLoop = true;
    } else if (std::strcmp(argv[i], "--session-end") == 0) {
      sessionEnd = true;
    } else if (std::strcmp(argv[i], "--teardown-hold") == 0) {
      teardownHold = std::make_shared<TeardownHold>();
    } else if (std::strcmp(argv[i], "--hold-worker") == 0) {
      holdsWorker = true;
    } else if (std::strcmp(argv[i], "--close-window") == 0) {
      closeWindow = true;
    } else if (std::strcmp(argv[i], "--report-notice") == 0) {
      noticeReport = true;
    }
  }

  auto writes = std::make_shared<std::atomic<int>>(0);
  DesktopProgramOptions options;
  // The start-up's pieces hold the only reference from here on.
  options.dependencies.createContainer = [pauseMs, endLoop, sessionEnd, writes,
                                          teardownHold = std::move(teardownHold)](BoxStore &boxes) {
    std::unique_ptr<AppContainer> container = createAppContainer(boxes);
    NodesService::Options nodes;
    nodes.mixedPort = 0;
    nodes.coreConnected = [] { return false; };
    nodes.beforeWrite = [pauseMs, endLoop, sessionEnd, writes] {
      const int write = ++*writes;
      say(QStringLiteral("write %1").arg(write));
      if (endLoop && write == 1) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); },
                                  Qt::QueuedConnection);
      }
      if (sessionEnd && write == 1) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &requestSessionEnd, Qt::QueuedConnection);
      }
      QThread::msleep(static_cast<unsigned long>(pauseMs));
    };
    container->overrideProvider<NodesServiceProviderKey>(
        std::make_unique<NodesService>(nodesCacheProvider(*container), nullptr, nodes));
    return container;
  };
  options.servicesStarted = [edits, proxy, closeWindow, noticeReport, holdsWorker](AppContainer &container) {
    say(QStringLiteral("services started"));
    if (holdsWorker) {
      holdWorker();
    }
    runDetached(edit(container, edits, proxy), QStringLiteral("Probe"));
    if (noticeReport) {
      reportNotice();
    }
    if (closeWindow) {
      QTimer::singleShot(0, QCoreApplication::instance(), &closeMainWindow);
    }
  };
  return runDesktopProgram(argc, argv, std::move(options));
}
