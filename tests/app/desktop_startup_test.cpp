#include "app/app_providers.h"
#include "app/app_routes.h"
#include "app/route_error_page.h"
#include "app/application_initializer.h"
#include "app/desktop_startup.h"
#include "app/desktop_shell.h"
#include "app/quab4_app.h"
#include "app/set_aside_notice.h"
#include "app/settings_reset_notice.h"
#include "app/window_configuration.h"
#include "base/async/worker_task.h"
#include "base/container/app_container.h"
#include "base/i18n/app_i18n.h"
#include "base/json/json.h"
#include "base/storage/app_storage.h"
#include "base/storage/application_support.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "support/raw_box_entries.h"
#include "support/desktop_fakes.h"
#include "support/event_wait.h"
#include "support/freed_memory_poison.h"
#include "support/test_environment.h"
#include "support/worker_pool_gate.h"
#include "features/tray/services/tray_service.h"
#include "features/auth/services/device_report_scheduler.h"
#include "features/free_subscriptions/services/free_onboarding.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/installed_apps_provider.h"
#include "base/base_providers.h"
#include "features/auth/auth_providers.h"
#include "features/tray/tray_providers.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/proxy_listener_settings_notifier.h"
#include "mihomo/mihomo_state_notifier.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <map>
#include <optional>

using namespace zarv;
using namespace zarv::test;
using namespace std::chrono_literals;

namespace {

struct DisposalMarker {
  explicit DisposalMarker(std::shared_ptr<bool> flag) : disposed(std::move(flag)) {}
  ~DisposalMarker() { *disposed = true; }
  std::shared_ptr<bool> disposed;
};
struct DisposalMarkerKey {
  using Type = DisposalMarker;
  static constexpr const char *name = "disposalMarker";
};

} // namespace

namespace {

// Counts the paint events of the widget it watches.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    paints += event->type() == QEvent::Paint ? 1 : 0;
    return false;
  }
};

// A tray whose set-up never finishes.
class HangingTrayService : public TrayService {
public:
  HangingTrayService() : TrayService(std::make_unique<FakeTrayBackend>(true)) {}
  QCoro::Task<void> init() override { co_await m_never.wait(); }

private:
  Completion m_never;
};

class StartupTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake.windowManager.visible = false;
    fake.displays.list = {makeDisplay(QStringLiteral("one"), {0, 0, 1920, 1040})};
    deps = ApplicationInitializer::defaults();
    deps.probeLanguages = [this]() -> QCoro::Task<void> {
      if (probeGate) {
        co_await probeGate->wait();
      }
    };
    deps.installDiagnostics = [this]() -> QCoro::Task<void> {
      ++diagnosticsRuns;
      if (hangDiagnostics) {
        co_await diagnosticsGate.wait();
      }
    };
    deps.createBoxStore = [this] { return std::make_unique<BoxStore>(dir.path()); };
    deps.initializeFreeOnboarding = [this](std::optional<QString> stored, bool fresh,
                                           std::function<void(const QString &)> persist) -> QCoro::Task<void> {
      freshFlags.push_back(fresh);
      co_await initializeFreeOnboarding(stored, fresh, persist);
    };
    deps.createContainer = [this](BoxStore &boxes) {
      auto container = createAppContainer(boxes);
      if (hangTray) {
        container->overrideProvider<TrayServiceProviderKey>(std::make_unique<HangingTrayService>());
      } else {
        container->overrideProvider<TrayServiceProviderKey>(
            std::make_unique<TrayService>(std::make_unique<FakeTrayBackend>(trayHost)));
      }
      // The initializer owns the container, so the test learns of its disposal
      // through a provider that disposal destroys.
      auto disposed = std::make_shared<bool>(false);
      container->overrideProvider<DisposalMarkerKey>(std::make_unique<DisposalMarker>(disposed));
      containerDisposed.push_back(disposed);
      return container;
    };
    deps.createApp = [this](AppContainer &, DesktopPlatform &) {
      if (failCreateApp > 0) {
        --failCreateApp;
        throw StateError(QStringLiteral("root view refused"));
      }
      AppView view;
      view.widget = std::make_unique<QWidget>();
      view.widget->setObjectName(QStringLiteral("rootView"));
      view.navigate = [this](const QString &location) { locations << location; };
      return view;
    };
    deps.lifecycleHooks = [this](AppContainer &container) {
      AppLifecycle::Hooks hooks = AppLifecycle::defaultHooks(container);
      hooks.quitApplication = [this] { ++quits; };
      return hooks;
    };
  }

  void TearDown() override {
    view.reset();
    initializer.reset();
  }

  // Writes settings before start-up, as an earlier run would have.
  void storeSetting(const char *key, bool value) {
    BoxStore boxes(dir.path());
    boxes.openBox(box_names::settings)->put(QString::fromLatin1(key), OrderedJson(value));
    boxes.closeAll();
  }
  // A settings box that is not a database; answers its bytes (none when it
  // could not be written).
  QByteArray writeUnreadableSettingsBox() {
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i) {
      garbage[i] = static_cast<char>((i * 131 + 7) % 253);
    }
    QFile file(QDir(dir.path()).filePath(QStringLiteral("settings.box.sqlite")));
    if (!file.open(QIODevice::WriteOnly) || file.write(garbage) != garbage.size()) {
      return {};
    }
    return garbage;
  }
  QMessageBox *resetNotice() const {
    return view->window()->findChild<QMessageBox *>(QStringLiteral("settingsResetNotice"));
  }
  void storeRawSetting(const char *key, const char *jsonText) {
    BoxStore boxes(dir.path());
    boxes.openBox(box_names::settings)->put(QString::fromLatin1(key), json::parse(std::string(jsonText)));
    boxes.closeAll();
  }

  void start(QStringList arguments = {}) {
    initializer = std::make_unique<ApplicationInitializer>(arguments, fake.platform, deps);
    DesktopPlatform &platform = fake.platform;
    auto failureAction = [&platform]() -> QCoro::Task<void> {
      InitWindowOptions options;
      options.startupFailure = true;
      co_await initWindow(platform, options);
      co_await initializeWindowActivation();
    };
    ApplicationInitializer *init = initializer.get();
    view = std::make_unique<DesktopStartup>([init]() { return init->initialize(); }, failureAction, fake.clock);
    QObject::connect(view.get(), &DesktopStartup::desktopServicesFinished, [this] { servicesFinished = true; });
    view->resize(640, 400);
    view->show();
  }

  bool waitForServices() { return QTest::qWaitFor([this] { return servicesFinished; }, kEventWaitMs); }
  QLabel *message() const { return view->findChild<QLabel *>(QStringLiteral("startupMessage")); }
  QPushButton *retryButton() const { return view->findChild<QPushButton *>(QStringLiteral("startupRetryButton")); }
  QWidget *spinner() const { return view->findChild<QWidget *>(QStringLiteral("startupSpinner")); }
  QWidget *rootView() const { return view->findChild<QWidget *>(QStringLiteral("rootView")); }

  QTemporaryDir dir;
  FakePlatform fake;
  LogCapture log;
  ApplicationInitializer::Dependencies deps;
  std::unique_ptr<ApplicationInitializer> initializer;
  std::unique_ptr<DesktopStartup> view;
  std::vector<std::shared_ptr<bool>> containerDisposed;
  std::vector<bool> freshFlags;
  QStringList locations;
  std::shared_ptr<Completion> probeGate;
  Completion diagnosticsGate;
  int diagnosticsRuns = 0;
  bool hangDiagnostics = false;
  bool hangTray = false;
  bool trayHost = true;
  int failCreateApp = 0;
  int quits = 0;
  bool servicesFinished = false;
};

// The text of the notice that saved data was reset, once it shows over the
// window; empty when it does not.
QString resetNoticeText(QWidget *window) {
  QMessageBox *notice = nullptr;
  const bool shown = QTest::qWaitFor(
      [&] { return (notice = window->findChild<QMessageBox *>(QStringLiteral("settingsResetNotice"))) != nullptr; }, 3000);
  return shown ? notice->text() : QString();
}

} // namespace

TEST_F(StartupTest, RunsTheNamedStepsInOrderAndShowsTheRootView) {
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_EQ(log.lines(QStringLiteral("startup")),
            (QStringList{
                // First, before anything that can fail.
                "[INFO] [startup] system proxy recovery started",
                "[INFO] [startup] system proxy recovery completed",
                "[INFO] [startup] diagnostics started",
                "[INFO] [startup] diagnostics completed",
                "[INFO] [startup] local storage started",
                "[INFO] [startup] local storage completed",
                "[INFO] [startup] node test folders started",
                "[INFO] [startup] node test folders completed",
                "[INFO] [startup] desktop services started",
                "[INFO] [startup] automatic connection started",
                "[INFO] [startup] automatic connection completed",
                "[INFO] [startup] window configuration started",
                "[INFO] [startup] primary display started",
                "[INFO] [startup] primary display completed",
                "[INFO] [startup] window configuration completed",
                "[INFO] [startup] tray initialization started",
                "[INFO] [startup] traffic recorder started",
                "[INFO] [startup] traffic recorder completed",
                "[INFO] [startup] network sharing started",
                "[INFO] [startup] network sharing completed",
                "[INFO] [startup] tray initialization completed",
                "[INFO] [startup] window activation started",
                "[INFO] [startup] window activation completed",
                "[INFO] [startup] desktop services completed",
            }));
  ASSERT_NE(rootView(), nullptr);
  EXPECT_TRUE(rootView()->isVisible());
  EXPECT_FALSE(message()->isVisible());
  AppContainer &container = *view->container();
  // No host of the maker's service is configured here: the device report is
  // off, and nothing opened the keyring.
  EXPECT_FALSE(deviceReportSchedulerProvider(container).dueTime().has_value());
  EXPECT_TRUE(trayServiceProvider(container).isMenuReady());
  EXPECT_TRUE(fake.windowManager.visible);
  EXPECT_TRUE(fake.windowManager.preventClose);
  EXPECT_EQ(fake.windowManager.lastOptions.size, QSizeF(1440, 920));
  for (const QLatin1String name :
       {box_names::settings, box_names::nodesCache, box_names::subscriptions, box_names::processRules}) {
    EXPECT_TRUE(initializer->boxStore()->isOpen(name)) << name.data();
  }
  // A fresh installation stores the pending first-use offer.
  EXPECT_EQ(freshFlags, std::vector<bool>{true});
  EXPECT_EQ(appStorageProvider(container).get<QString>(QStringLiteral("free_onboarding_v1")), "pending");
}

TEST_F(StartupTest, FoldersThatNodeTestCoresLeftBehindAreRemoved) {
  // As a crash during a node test leaves them: the core's document holds
  // a controller secret and the nodes' passwords.
  const QString root = nodeProbeWorkRoot();
  const QStringList left{QDir(root).filePath(QStringLiteral("zarv-node-probe-Crash1")),
                         QDir(root).filePath(QStringLiteral("zarv-ip-probe-Crash2"))};
  for (const QString &folder : left) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile document(QDir(folder).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
  }
  start();
  ASSERT_TRUE(waitForServices());
  for (const QString &folder : left) {
    EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString();
  }
}

// "Starting Zarv…" is on screen while the initialiser works: its first step
// runs only after the start-up view has been painted.
TEST_F(StartupTest, TheInitializerRunsAfterTheFirstFrameOfTheStartUpView) {
  PaintCounter frame;
  std::optional<int> paintsAtFirstStep;
  deps.probeLanguages = [&]() -> QCoro::Task<void> {
    paintsAtFirstStep = frame.paints;
    co_return;
  };
  bool firstFrameSignalled = false;
  start();
  QObject::connect(view.get(), &DesktopStartup::firstFrameShown, [&] {
    firstFrameSignalled = true;
    EXPECT_FALSE(paintsAtFirstStep.has_value());
  });
  view->findChild<QWidget *>(QStringLiteral("desktopStartupFrame"))->installEventFilter(&frame);
  EXPECT_FALSE(paintsAtFirstStep.has_value());
  ASSERT_TRUE(waitForServices());
  ASSERT_TRUE(paintsAtFirstStep.has_value());
  EXPECT_GT(*paintsAtFirstStep, 0);
  EXPECT_TRUE(firstFrameSignalled);
}

// The application's own window is built in turns too (the shell, then its
// first page): when start-up shows it, it shows a page. It is laid out in
// the start-up view's place in a turn before it shows, not in the turn
// that shows and draws it.
TEST_F(StartupTest, TheWindowShowsItsFirstPageWhenStartUpShowsIt) {
  // Whether the start-up view was still the one shown when the window was
  // first laid out, and at what size.
  struct FirstLayout : QObject {
    std::optional<bool> startUpViewShown;
    QSize size;
    bool eventFilter(QObject *watched, QEvent *event) override {
      auto *window = static_cast<QWidget *>(watched);
      if (event->type() == QEvent::Resize && !startUpViewShown) {
        auto *stack = window->parentWidget() != nullptr ? window->parentWidget()->findChild<QStackedLayout *>() : nullptr;
        startUpViewShown = stack != nullptr && stack->currentWidget() != window;
        size = static_cast<QResizeEvent *>(event)->size();
      }
      return false;
    }
  } firstLayout;
  deps.createApp = [&firstLayout, make = ApplicationInitializer::defaults().createApp](AppContainer &container,
                                                                                       DesktopPlatform &platform) {
    AppView app = make(container, platform);
    app.widget->installEventFilter(&firstLayout);
    return app;
  };
  bool pageAtShow = false;
  start();
  QObject::connect(view.get(), &DesktopStartup::appShown, [this, &pageAtShow] {
    auto *app = view->findChild<Quab4App *>();
    pageAtShow = app != nullptr && app->shell()->currentPage() != nullptr;
  });
  ASSERT_TRUE(waitForServices());
  EXPECT_TRUE(pageAtShow);
  auto *app = view->findChild<Quab4App *>();
  ASSERT_NE(app, nullptr);
  app->removeEventFilter(&firstLayout);
  ASSERT_TRUE(firstLayout.startUpViewShown.has_value());
  EXPECT_TRUE(*firstLayout.startUpViewShown);
  EXPECT_EQ(firstLayout.size, view->size());
  ASSERT_NE(app->shell()->currentPage(), nullptr);
  EXPECT_FALSE(app->shell()->currentPageKey().isEmpty());
}

// Before it shows, the window is drawn unseen a part at a time, each part in
// a turn of its own (the loop runs in between), so that its first real
// drawing finds glyphs, fonts and icons ready; then it is drawn for real.
TEST_F(StartupTest, TheWindowIsDrawnUnseenAPartATurnBeforeItShows) {
  struct Paints : QObject {
    int turns = 0;
    bool turnPosted = false;
    // The widget's name, the turn and whether its window was shown.
    struct Paint {
      QString name;
      int turn;
      bool shown;
    };
    std::vector<Paint> paints;
    bool eventFilter(QObject *watched, QEvent *event) override {
      auto *widget = qobject_cast<QWidget *>(watched);
      if (event->type() != QEvent::Paint || widget == nullptr) {
        return false;
      }
      Quab4App *app = nullptr;
      for (QWidget *up = widget; up != nullptr && app == nullptr; up = up->parentWidget()) {
        app = qobject_cast<Quab4App *>(up);
      }
      if (app == nullptr) {
        return false;
      }
      paints.push_back({widget->objectName(), turns, app->isVisible()});
      // Runs once the loop turns again.
      if (!turnPosted) {
        turnPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
              ++turns;
              turnPosted = false;
            },
            Qt::QueuedConnection);
      }
      return false;
    }
    // The first paint of the widget named `name` shown or not.
    std::optional<Paint> first(const QString &name, bool shown) const {
      for (const Paint &paint : paints) {
        if (paint.name == name && paint.shown == shown) {
          return paint;
        }
      }
      return std::nullopt;
    }
  } paints;
  deps.createApp = ApplicationInitializer::defaults().createApp;
  qApp->installEventFilter(&paints);
  start();
  const bool started = waitForServices();
  qApp->removeEventFilter(&paints);
  ASSERT_TRUE(started);

  const auto titleBar = paints.first(QStringLiteral("shell-title-bar"), false);
  const auto sidebar = paints.first(QStringLiteral("sidebar"), false);
  ASSERT_TRUE(titleBar.has_value());
  ASSERT_TRUE(sidebar.has_value());
  EXPECT_NE(titleBar->turn, sidebar->turn);
  // Every unseen paint came before the first real one.
  const auto firstShown = std::find_if(paints.paints.cbegin(), paints.paints.cend(),
                                       [](const Paints::Paint &paint) { return paint.shown; });
  ASSERT_NE(firstShown, paints.paints.cend());
  EXPECT_TRUE(std::none_of(firstShown, paints.paints.cend(), [](const Paints::Paint &paint) { return !paint.shown; }));
  EXPECT_TRUE(paints.first(QStringLiteral("sidebar"), true).has_value());
}

// Start-up opens the boxes, makes the services and builds the window in
// separate turns of the event loop, and starts the desktop services on a
// later turn still. An initialiser destroyed between two turns ends the
// start there: nothing reads the freed initialiser or its boxes, and a
// container already made is disposed of.
TEST_F(StartupTest, AnInitializerGoneBetweenTurnsEndsTheStartWithoutTouchingIt) {
  enum class Gone { AfterLocalStorage, AfterTheContainer, BeforeTheDesktopServices };
  for (const Gone gone : {Gone::AfterLocalStorage, Gone::AfterTheContainer, Gone::BeforeTheDesktopServices}) {
    SCOPED_TRACE(gone == Gone::AfterLocalStorage    ? "after local storage"
                 : gone == Gone::AfterTheContainer ? "after the container"
                                                   : "before the desktop services");
    const std::size_t containers = containerDisposed.size();
    const int failures = log.lines(QStringLiteral("startup")).filter(QStringLiteral("[ERROR]")).size();
    bool appBuilt = false;
    servicesFinished = false;
    // A posted call runs before the timer that ends the turn. The workers are
    // held until it has run: a read on a worker that finished at once would
    // let start-up go on without a turn of the loop.
    std::shared_ptr<test::WorkerPoolGate> workersHeld;
    auto destroyLater = [this, &workersHeld] {
      workersHeld = std::make_shared<test::WorkerPoolGate>();
      QMetaObject::invokeMethod(
          qApp,
          [this, &workersHeld] {
            initializer.reset();
            workersHeld.reset();
          },
          Qt::QueuedConnection);
    };
    ApplicationInitializer::Dependencies kept = deps;
    if (gone == Gone::AfterLocalStorage) {
      deps.initializeFreeOnboarding = [destroyLater](std::optional<QString>, bool,
                                                     std::function<void(const QString &)>) -> QCoro::Task<void> {
        destroyLater();
        co_return;
      };
    } else if (gone == Gone::AfterTheContainer) {
      deps.createContainer = [destroyLater, make = kept.createContainer](BoxStore &boxes) {
        destroyLater();
        return make(boxes);
      };
    }
    deps.createApp = [&appBuilt, make = kept.createApp](AppContainer &container, DesktopPlatform &platform) {
      appBuilt = true;
      return make(container, platform);
    };
    {
      test::FreedMemoryPoison poison(0xA5);
      start();
      if (gone == Gone::BeforeTheDesktopServices) {
        // The window is shown; the desktop services wait for their turn.
        QObject::connect(view.get(), &DesktopStartup::appShown, [this] { initializer.reset(); });
        ASSERT_TRUE(waitForServices());
      } else {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
              return log.lines(QStringLiteral("startup")).filter(QStringLiteral("[ERROR]")).size() > failures;
            },
            kEventWaitMs));
      }
    }
    if (gone == Gone::BeforeTheDesktopServices) {
      EXPECT_TRUE(appBuilt);
      EXPECT_FALSE(view->isFailed());
      const QStringList lines = log.lines(QStringLiteral("startup"));
      EXPECT_TRUE(lines.contains(
          QStringLiteral("[WARNING] [startup] desktop services failed: start-up was abandoned")))
          << lines.join(QLatin1Char('\n')).toStdString();
      EXPECT_FALSE(lines.contains(QStringLiteral("[INFO] [startup] automatic connection started")));
    } else {
      EXPECT_FALSE(appBuilt);
      EXPECT_TRUE(view->isFailed());
    }
    if (gone == Gone::AfterLocalStorage) {
      EXPECT_EQ(containerDisposed.size(), containers);
    } else {
      ASSERT_EQ(containerDisposed.size(), containers + 1);
      EXPECT_TRUE(*containerDisposed.back());
    }
    view.reset();
    deps = kept;
  }
}

TEST_F(StartupTest, TheApplicationSupportFolderIsMadeTheUsersAlone) {
  const QString support = applicationSupportDirectory();
  for (const int before : {-1, 0755}) {
    QDir(support).removeRecursively();
    if (before >= 0) {
      QDir().mkpath(support);
      ASSERT_EQ(::chmod(QFile::encodeName(support).constData(), mode_t(before)), 0);
    }
    servicesFinished = false;
    start();
    ASSERT_TRUE(waitForServices());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(support).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u) << before;
    TearDown();
  }
}

TEST_F(StartupTest, DiagnosticsAreNotAwaitedAndTimeOutAfterFiveSeconds) {
  hangDiagnostics = true;
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_NE(rootView(), nullptr);
  EXPECT_FALSE(log.lines().join('\n').contains("diagnostics failed"));
  fake.clock.advance(5000ms);
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().join('\n').contains("diagnostics failed"); }, kEventWaitMs));
  const QStringList lines = log.lines(QStringLiteral("startup"));
  EXPECT_TRUE(lines.last().startsWith("[WARNING] [startup] diagnostics failed: ")) << lines.last().toStdString();
}

TEST_F(StartupTest, AFailedStartShowsTheErrorScreenAndRetryRecoversWithTheFirstOutcomes) {
  failCreateApp = 1;
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }, kEventWaitMs));
  EXPECT_EQ(message()->text(), "Zarv could not start. Please retry.");
  EXPECT_TRUE(retryButton()->isVisible());
  EXPECT_EQ(retryButton()->text(), "Retry");
  EXPECT_FALSE(retryButton()->icon().isNull());
  EXPECT_FALSE(spinner()->isVisible());
  ASSERT_EQ(containerDisposed.size(), 1u);
  EXPECT_TRUE(*containerDisposed[0]); // disposed before the failure reached the view
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return log.lines().contains("[INFO] [startup] startup error window completed"); }, kEventWaitMs));
  EXPECT_TRUE(log.lines().contains("[ERROR] [startup] Bad state: root view refused"));
  EXPECT_EQ(fake.windowManager.lastOptions.size, QSizeF(440, 260));
  EXPECT_FALSE(fake.windowManager.lastOptions.titleBarHidden);
  EXPECT_FALSE(fake.windowManager.preventClose);

  // Retry: back to "Starting Zarv…" with the spinner until the attempt is done.
  probeGate = std::make_shared<Completion>();
  QTest::mouseClick(retryButton(), Qt::LeftButton);
  EXPECT_FALSE(view->isFailed());
  EXPECT_EQ(message()->text(), "Starting Zarv…");
  EXPECT_TRUE(spinner()->isVisible());
  EXPECT_FALSE(retryButton()->isVisible());
  probeGate->finish();
  ASSERT_TRUE(waitForServices());
  EXPECT_NE(rootView(), nullptr);

  // The boxes exist by now, yet the installation still counts as fresh, and
  // the diagnostics of the first attempt were not run again.
  EXPECT_EQ(freshFlags, (std::vector<bool>{true, true}));
  EXPECT_EQ(diagnosticsRuns, 1);
  EXPECT_EQ(log.lines().filter("diagnostics started").size(), 2);
}

// A data folder that cannot be made (a part of its path is a file): the
// start-up screen names the folder, why and what to do, in the interface
// language; the system's words are in the log. Retry starts once the file is
// gone.
TEST_F(StartupTest, ADataFolderThatCannotBeMadeIsNamedWithWhyAndWhatToDo) {
  const QString blocker = QDir(dir.path()).filePath(QStringLiteral("Documents"));
  {
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString folder = blocker + QStringLiteral("/zarv");
  deps.createBoxStore = [folder] { return std::make_unique<BoxStore>(folder); };
  const QString before = AppI18n::activeLanguage();
  struct Restore {
    QString code;
    ~Restore() { AppI18n::setActiveLanguage(code); }
  } restore{before};
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }, kEventWaitMs));
  EXPECT_EQ(message()->text(), "Zarv cannot create its data folder " + folder + ": " + blocker +
                                   " is a file, not a folder. Move that file away, then retry.");
  EXPECT_TRUE(retryButton()->isVisible());
  EXPECT_FALSE(log.lines().filter(QStringLiteral("Cannot create the directory ") + folder).isEmpty())
      << log.lines().join('\n').toStdString();

  // Each language says it in its own words, around the same paths.
  const QString shots = qEnvironmentVariable("ZARV_SHOTS_DIR");
  for (const char *code : {"zh", "ar", "ru", "en"}) {
    SCOPED_TRACE(code);
    AppI18n::setActiveLanguage(QString::fromLatin1(code));
    QTest::mouseClick(retryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isFailed(); }, kEventWaitMs));
    const QString told = message()->text();
    EXPECT_TRUE(told.contains(folder) && told.contains(blocker)) << told.toStdString();
    EXPECT_TRUE(QLatin1String(code) == QLatin1String("en") || !told.contains(QStringLiteral("Move that file")))
        << told.toStdString();
    if (shots.isEmpty()) {
      continue;
    }
    for (const QSize size : {QSize(784, 584), QSize(1280, 720), QSize(1440, 920)}) {
      view->resize(size);
      QCoreApplication::processEvents();
      view->grab().save(QDir(shots).filePath(
          QStringLiteral("startup-data-folder-%1-%2x%3.png").arg(QLatin1String(code)).arg(size.width()).arg(size.height())));
    }
  }

  ASSERT_TRUE(QFile::remove(blocker));
  QTest::mouseClick(retryButton(), Qt::LeftButton);
  ASSERT_TRUE(waitForServices());
  EXPECT_NE(rootView(), nullptr);
  EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST_F(StartupTest, TheFreshInstallTestLooksForContentInAnyOfTheThreeBoxes) {
  struct Case {
    QLatin1String box;
    bool written;
    bool fresh;
  };
  for (const Case &c : {Case{box_names::subscriptions, true, false}, Case{box_names::subscriptions, false, true},
                        Case{box_names::processRules, true, true}}) {
    SCOPED_TRACE(std::string(c.box.data()) + (c.written ? " written" : " empty"));
    QTemporaryDir other;
    BoxStore seeded(other.path());
    Box *box = seeded.openBox(c.box);
    if (c.written) {
      box->put(QStringLiteral("k"), 1);
    }
    seeded.closeAll();
    BoxStore *made = nullptr;
    deps.createBoxStore = [&other, &made] {
      auto store = std::make_unique<BoxStore>(other.path());
      made = store.get();
      return store;
    };
    ApplicationInitializer init({}, fake.platform, deps);
    auto containerOf = [](ApplicationInitializer &i) -> QCoro::Task<std::shared_ptr<AppContainer>> {
      DesktopStartupResult result = co_await i.initialize();
      co_return result.container;
    };
    std::shared_ptr<AppContainer> container = waitForTask(containerOf(init));
    EXPECT_EQ(init.freshInstall(), c.fresh);
    // The test opens the stored boxes after the worker read them for damage:
    // none is read whole again on the window's thread.
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->filesReadOnOpening(), 0);
    container->dispose();
  }
}

// A first start killed right after the settings box file appeared (or out of
// disk before its first write) left empty box files: the next start is still
// the first, and the first-use offer is still made.
TEST_F(StartupTest, AnInterruptedFirstStartStillGetsTheFirstUseOffer) {
  {
    BoxStore interrupted(dir.path());
    interrupted.openBox(box_names::settings);
    interrupted.openBox(box_names::nodesCache);
    interrupted.closeAll();
  }
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_EQ(freshFlags, std::vector<bool>{true});
  EXPECT_EQ(appStorageProvider(*view->container()).get<QString>(QStringLiteral("free_onboarding_v1")), "pending");
}

// A settings box that is not a database no longer keeps the user out: it is
// moved aside with its bytes, logged under its new name, the start goes on
// with an empty box, and the user is told once which settings were reset.
TEST_F(StartupTest, AnUnreadableSettingsBoxIsSetAsideAndTheUserIsToldOnce) {
  const QByteArray garbage = writeUnreadableSettingsBox();
  ASSERT_FALSE(garbage.isEmpty());
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_FALSE(view->isFailed());
  EXPECT_NE(rootView(), nullptr);
  EXPECT_EQ(freshFlags, std::vector<bool>{false}) << "the unreadable box held an earlier run's settings";

  const QStringList moved = QDir(dir.path()).entryList({QStringLiteral("settings.box.sqlite.unreadable-*")}, QDir::Files);
  ASSERT_EQ(moved.size(), 1);
  QFile kept(QDir(dir.path()).filePath(moved.first()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  const QStringList warnings = log.lines(QStringLiteral("startup")).filter(QStringLiteral("[WARNING]"));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings.first().contains(moved.first())) << warnings.first().toStdString();
  EXPECT_TRUE(warnings.first().contains(QStringLiteral("\"settings\"")));

  QMessageBox *notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (notice = view->window()->findChild<QMessageBox *>(QStringLiteral("settingsResetNotice"))); },
      kEventWaitMs));
  EXPECT_TRUE(notice->isVisible());
  // Everything that lived in the box is named, not only the settings page.
  for (const char *reset : {"App settings", "Node groups", "Custom policies and changes to built-in policies",
                            "Traffic usage history"}) {
    EXPECT_TRUE(notice->text().contains(QString::fromUtf8(reset))) << notice->text().toStdString();
  }
  EXPECT_FALSE(notice->text().contains(QStringLiteral("Nodes and subscriptions")));
  QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("settingsResetNoticeOk")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !view->window()->findChild<QMessageBox *>(QStringLiteral("settingsResetNotice")); }, kEventWaitMs));

  // The next start finds a readable box: nothing is moved, nothing is told.
  view.reset();
  initializer.reset();
  servicesFinished = false;
  start();
  ASSERT_TRUE(waitForServices());
  QTest::qWait(50);
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("settings.box.sqlite.unreadable-*")}, QDir::Files).size(), 1);
  EXPECT_EQ(view->window()->findChild<QMessageBox *>(QStringLiteral("settingsResetNotice")), nullptr);
}

// The window's own configuration shows, raises and activates it. Without a
// window manager a notice opened before that ends up below the window, whose
// clicks its modality then refuses: it opens only after the configuration,
// raised and active.
TEST_F(StartupTest, TheResetNoticeOpensAfterTheWindowIsConfiguredRaisedAndActive) {
  ASSERT_FALSE(writeUnreadableSettingsBox().isEmpty());
  // While the configuration has not finished, there is no notice.
  fake.windowManager.hanging.insert(QStringLiteral("focus"));
  start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return fake.windowManager.calls.contains(QStringLiteral("focus")); }, kEventWaitMs));
  QTest::qWait(100);
  EXPECT_NE(rootView(), nullptr);
  EXPECT_EQ(resetNotice(), nullptr);
  view.reset();
  initializer.reset();

  // The window raises and activates itself when it is focused; the notice
  // opens after that, above it, and takes the activation.
  ASSERT_FALSE(writeUnreadableSettingsBox().isEmpty());
  fake.windowManager.hanging.clear();
  fake.windowManager.calls.clear();
  fake.windowManager.onCall = [this](const QString &name) {
    if (name == QLatin1String("focus") && view) {
      view->raise();
      view->activateWindow();
    }
  };
  start();
  ASSERT_TRUE(waitForServices());
  QMessageBox *notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = resetNotice()) != nullptr; }, kEventWaitMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == notice; }, kEventWaitMs))
      << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString() : "none");
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->isActiveWindow());
  QTest::mouseClick(notice->findChild<QPushButton *>(QStringLiteral("settingsResetNoticeOk")), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return resetNotice() == nullptr; }, kEventWaitMs));
  fake.windowManager.onCall = nullptr;
}

// A nodes box damaged inside opens and fails only when the node list is read:
// it is found at start-up, set aside, logged and told, instead of every node
// and subscription failing later with nothing in the log.
TEST_F(StartupTest, ADamagedNodesBoxIsSetAsideLoggedAndTold) {
  const QString file = QDir(dir.path()).filePath(QStringLiteral("nodes_cache.box.sqlite"));
  {
    BoxStore earlier(dir.path());
    OrderedJson nodes = OrderedJson::array();
    for (int i = 0; i < 2000; ++i) {
      nodes.push_back({{"id", i + 1}, {"name", "node " + std::to_string(i)}, {"link", std::string(60, 'x')}});
    }
    earlier.openBox(QStringLiteral("nodes_cache"))->put(QStringLiteral("nodes"), nodes);
    earlier.closeAll();
  }
  {
    QFile damaged(file);
    ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
    damaged.seek(QFileInfo(file).size() / 2 / 4096 * 4096);
    damaged.write(QByteArray(4096, '\0'));
  }

  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_FALSE(view->isFailed());
  const QStringList moved =
      QDir(dir.path()).entryList({QStringLiteral("nodes_cache.box.sqlite.unreadable-*")}, QDir::Files);
  ASSERT_EQ(moved.size(), 1);
  const QStringList warnings = log.lines(QStringLiteral("startup")).filter(QStringLiteral("[WARNING]"));
  ASSERT_EQ(warnings.size(), 1);
  EXPECT_TRUE(warnings.first().contains(QStringLiteral("\"nodes_cache\""))) << warnings.first().toStdString();
  EXPECT_TRUE(warnings.first().contains(moved.first())) << warnings.first().toStdString();

  const QString told = resetNoticeText(view->window());
  EXPECT_TRUE(told.contains(QStringLiteral("Nodes and subscriptions"))) << told.toStdString();
  EXPECT_FALSE(told.contains(QStringLiteral("App settings")));
}

// A nodes box cut to 0 bytes while the settings hold data lost every node: it
// is set aside and told, not opened as an empty list.
TEST_F(StartupTest, ANodesBoxCutToNothingIsSetAsideAndTold) {
  {
    BoxStore earlier(dir.path());
    earlier.openBox(QStringLiteral("settings"))->put(QStringLiteral("mihomo_mixed_port"), 7891);
    earlier.openBox(QStringLiteral("nodes_cache"))->put(QStringLiteral("nodes"), OrderedJson::array());
    earlier.closeAll();
  }
  ASSERT_TRUE(QFile::resize(QDir(dir.path()).filePath(QStringLiteral("nodes_cache.box.sqlite")), 0));

  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_FALSE(view->isFailed());
  EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("nodes_cache.box.sqlite.unreadable-*")}, QDir::Files).size(), 1);
  const QString told = resetNoticeText(view->window());
  EXPECT_TRUE(told.contains(QStringLiteral("Nodes and subscriptions"))) << told.toStdString();
  EXPECT_FALSE(told.contains(QStringLiteral("App settings")));
}

// The notice names what the user knows, in the interface language.
TEST(SettingsResetNotice, NamesTheResetDataInTheInterfaceLanguage) {
  const QString before = AppI18n::activeLanguage();
  AppI18n::setActiveLanguage(QStringLiteral("de"));
  EXPECT_EQ(resetSettingsLabels({QStringLiteral("settings"), QStringLiteral("subscriptions"), QStringLiteral("process_rules")}),
            (QStringList{"App-Einstellungen", "Knotengruppen",
                         "Eigene Richtlinien und Änderungen an integrierten Richtlinien", "Verlauf der Datennutzung",
                         "Prozess-Routing-Regeln"}));
  QWidget parent;
  QWidget *notice = showSettingsResetNotice(&parent, {QStringLiteral("nodes_cache")});
  ASSERT_NE(notice, nullptr);
  // Titled for what was set aside.
  EXPECT_EQ(notice->windowTitle(), QStringLiteral("Knoten und Abonnements wurden zurückgesetzt"));
  EXPECT_TRUE(static_cast<QMessageBox *>(notice)->text().contains(QStringLiteral("Knoten und Abonnements")));
  // Only the empty marker box was reset: nothing to tell.
  EXPECT_EQ(showSettingsResetNotice(&parent, {QStringLiteral("subscriptions")}), nullptr);
  AppI18n::setActiveLanguage(before);
}

TEST(SettingsResetNotice, TheTitleNamesWhatWasSetAside) {
  const QString before = AppI18n::activeLanguage();
  const struct {
    QStringList boxes;
    const char *language;
    const char *title;
  } cases[] = {
      {{"settings"}, "en", "Settings were reset"},
      {{"nodes_cache"}, "en", "Nodes and subscriptions were reset"},
      {{"nodes_cache", "subscriptions"}, "en", "Nodes and subscriptions were reset"},
      {{"process_rules"}, "en", "Process routing rules were reset"},
      {{"settings", "nodes_cache"}, "en", "Saved data was reset"},
      {{"nodes_cache"}, "zh", "节点和订阅已重置"},
      {{"nodes_cache"}, "ar", "تمت إعادة تعيين العُقد والاشتراكات"},
      {{"settings", "process_rules"}, "ru", "Сохранённые данные сброшены"},
  };
  QWidget parent;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.boxes.join(QLatin1Char(',')).toStdString() + " " + c.language);
    AppI18n::setActiveLanguage(QString::fromLatin1(c.language));
    QWidget *notice = showSettingsResetNotice(&parent, c.boxes);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QString::fromUtf8(c.title));
    delete notice;
  }
  AppI18n::setActiveLanguage(before);
}

// The notice turns whole with the interface: in Arabic the warning sign
// stands at the right, where the text starts, and the button at the left; in
// English the other way round.
TEST(SettingsResetNotice, TurnsWholeWithTheInterface) {
  const QString before = AppI18n::activeLanguage();
  for (const char *language : {"en", "ar"}) {
    SCOPED_TRACE(language);
    const bool rtl = QLatin1String(language) == QLatin1String("ar");
    AppI18n::setActiveLanguage(QString::fromLatin1(language));
    // As the window sets it for the whole application.
    QGuiApplication::setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    QWidget parent;
    parent.resize(1240, 680);
    parent.show();
    QWidget *notice = showSettingsResetNotice(&parent, {QStringLiteral("nodes_cache")});
    ASSERT_NE(notice, nullptr);
    QTest::qWait(50);
    const auto box = [notice](const char *name) {
      auto *widget = notice->findChild<QWidget *>(QString::fromLatin1(name));
      return widget == nullptr ? QRect() : QRect(widget->mapTo(notice, QPoint(0, 0)), widget->size());
    };
    const QRect icon = box("qt_msgboxex_icon_label");
    const QRect text = box("qt_msgbox_label");
    const QRect ok = box("settingsResetNoticeOk");
    ASSERT_TRUE(icon.isValid() && text.isValid() && ok.isValid());
    if (rtl) {
      EXPECT_GT(icon.left(), text.right());
      EXPECT_LT(ok.center().x(), notice->width() / 2);
    } else {
      EXPECT_LT(icon.right(), text.left());
      EXPECT_GT(ok.center().x(), notice->width() / 2);
    }
    notice->grab().save(screenshotPath(QStringLiteral("reset-notice-%1.png").arg(QLatin1String(language))));
    delete notice;
  }
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  AppI18n::setActiveLanguage(before);
}

struct MinimizedCase {
  const char *name;
  bool startMinimized;
  const char *argument;
  bool minimizedStep;
};

class StartMinimizedTest : public StartupTest, public ::testing::WithParamInterface<MinimizedCase> {};

TEST_P(StartMinimizedTest, StartsMinimisedOnlyWhenNotRestartedByAnUpdate) {
  const MinimizedCase &c = GetParam();
  storeSetting("start_minimized", c.startMinimized);
  QStringList arguments{QStringLiteral("zarv-desktop")};
  if (*c.argument) {
    arguments << QString::fromLatin1(c.argument);
  }
  start(arguments);
  ASSERT_TRUE(waitForServices());
  const QStringList minimizedLines = log.lines().filter(QStringLiteral("start minimized"));
  if (c.minimizedStep) {
    EXPECT_EQ(minimizedLines, (QStringList{"[INFO] [startup] start minimized started",
                                           "[INFO] [startup] start minimized completed"}));
    EXPECT_FALSE(fake.windowManager.calls.contains("show"));
    EXPECT_TRUE(fake.windowManager.minimized);
    EXPECT_FALSE(fake.windowManager.skipTaskbar);
  } else {
    EXPECT_TRUE(minimizedLines.isEmpty());
    EXPECT_TRUE(fake.windowManager.visible);
    EXPECT_FALSE(fake.windowManager.minimized);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartMinimizedTest,
                         ::testing::Values(MinimizedCase{"setting on", true, "", true},
                                           MinimizedCase{"setting on, restarted by an update", true, "--updated", false},
                                           MinimizedCase{"setting off", false, "", false}));

// A host of the maker's service is configured, so that the device report,
// the last step, shows that it ran by scheduling a report. Nothing listens
// there, and the report is due only after these tests have ended.
class ApiHostForTest {
public:
  ApiHostForTest() { qputenv("ZARV_API_BASE_URL", "https://127.0.0.1:1"); }
  ~ApiHostForTest() { qunsetenv("ZARV_API_BASE_URL"); }
};

struct WrongTypeCase {
  const char *key;
  const char *json;
  // What the notice calls the setting.
  const char *item;
  // The start stores its own value of it again (a text): the first-use state.
  bool rewrittenByTheStart = false;
};

class WronglyTypedSettingTest : public StartupTest, public ::testing::WithParamInterface<WrongTypeCase> {};

// A value written by hand or by another program reads as the setting's
// default: the application starts, the tray and the window come up, and
// closing the window hides it to the tray. The value is not left for the
// next change of the setting to overwrite: it is set aside, kept as it was
// stored, logged under its key and told over the window under the name the
// user knows, as text that is not JSON is.
TEST_P(WronglyTypedSettingTest, StartsAsWithTheDefaultAndTellsTheUserWhatWasSetAside) {
  const WrongTypeCase &c = GetParam();
  SetAsideValues::instance().clear();
  storeRawSetting(c.key, c.json);
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_FALSE(view->isFailed());
  ASSERT_NE(rootView(), nullptr);
  EXPECT_TRUE(rootView()->isVisible());
  const QStringList lines = log.lines();
  EXPECT_TRUE(lines.contains("[INFO] [startup] tray initialization completed"));
  EXPECT_TRUE(lines.contains("[INFO] [startup] window activation completed"));
  EXPECT_TRUE(fake.windowManager.visible);

  fake.windowManager.userCloses();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fake.windowManager.visible; }, kEventWaitMs));
  EXPECT_FALSE(fake.windowManager.destroyed);
  EXPECT_EQ(quits, 0);

  // Read by the start, or by the close.
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_EQ(setAside.front().key, QLatin1String(c.key));
  QMessageBox *notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (notice = view->window()->findChild<QMessageBox *>(QStringLiteral("setAsideValueNotice"))); },
      kEventWaitMs));
  EXPECT_TRUE(notice->text().startsWith(QString::fromUtf8(c.item) + QStringLiteral(" could not be read")))
      << notice->text().toStdString();
  EXPECT_TRUE(notice->text().contains(setAside.front().keptAs)) << notice->text().toStdString();
  const QStringList warnings =
      log.lines().filter(QStringLiteral("[WARNING] [application] The value of \"%1\" in the box \"settings\"").arg(c.key));
  ASSERT_EQ(warnings.size(), 1) << log.lines().join('\n').toStdString();
  EXPECT_TRUE(warnings.front().contains(setAside.front().keptAs));
  TearDown();
  BoxStore boxes(dir.path());
  Box *settings = boxes.openBox(box_names::settings);
  if (c.rewrittenByTheStart) {
    EXPECT_TRUE(settings->get(QLatin1String(c.key)).value_or(OrderedJson()).is_string());
  } else {
    EXPECT_FALSE(settings->get(QLatin1String(c.key)).has_value());
  }
  EXPECT_EQ(json::dumpCompact(settings->get(setAside.front().keptAs).value_or(OrderedJson())), c.json);
  boxes.closeAll();
  SetAsideValues::instance().clear();
}

INSTANTIATE_TEST_SUITE_P(Cases, WronglyTypedSettingTest,
                         ::testing::Values(WrongTypeCase{"locale", "5", "The setting “Display language”"},
                                           WrongTypeCase{"start_minimized", R"("no")", "The setting “Start in tray”"},
                                           WrongTypeCase{"close_to_tray", R"("true")", "The setting “Close to tray”"},
                                           WrongTypeCase{"auto_connect_on_start", R"("yes")", "The setting “Connect automatically”"},
                                           // Read by the start's first-use decision, which would write over it.
                                           WrongTypeCase{"free_onboarding_v1", "42", "One of Zarv's internal settings", true}));

TEST_F(StartupTest, ATrayThatNeverFinishesTimesOutAndTheLaterStepsStillRun) {
  ApiHostForTest host;
  hangTray = true;
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines().contains("[INFO] [startup] network sharing completed"); }, kEventWaitMs));
  EXPECT_FALSE(servicesFinished);
  fake.clock.advance(5000ms);
  ASSERT_TRUE(waitForServices());
  const QStringList lines = log.lines(QStringLiteral("startup"));
  const QStringList failed = lines.filter(QStringLiteral("tray initialization failed: "));
  ASSERT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed[0].startsWith("[WARNING] [startup] tray initialization failed: "));
  EXPECT_TRUE(lines.contains("[INFO] [startup] window activation completed"));
  EXPECT_TRUE(deviceReportSchedulerProvider(*view->container()).dueTime().has_value());
  EXPECT_FALSE(trayServiceProvider(*view->container()).isMenuReady());
}

TEST_F(StartupTest, AFailingAutomaticConnectionStopsNothingElse) {
  ApiHostForTest host;
  storeSetting("auto_connect_on_start", true);
  start();
  ASSERT_TRUE(waitForServices());
  const QStringList lines = log.lines(QStringLiteral("startup"));
  // Nothing is selected: the connect fails, shows as the core's error state,
  // and the step itself ends normally.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return log.lines(QStringLiteral("startup")).contains("[INFO] [startup] automatic connection completed"); },
      kEventWaitMs));
  EXPECT_EQ(mihomoStateProvider(*view->container()).value().status, MihomoStatus::error);
  EXPECT_EQ(mihomoStateProvider(*view->container()).value().errorMessage,
            QStringLiteral("FormatException: Select a node or node group first / 请先选择节点或节点组"));
  EXPECT_TRUE(lines.contains("[INFO] [startup] window configuration completed"));
  EXPECT_TRUE(lines.contains("[INFO] [startup] tray initialization completed"));
  EXPECT_TRUE(deviceReportSchedulerProvider(*view->container()).dueTime().has_value());
}

TEST_F(StartupTest, WithoutATrayHostClosingTheWindowShutsDown) {
  trayHost = false;
  start();
  ASSERT_TRUE(waitForServices());
  EXPECT_TRUE(log.lines().filter("Tray initialization failed: ").size() == 1);
  AppContainer *container = view->container();
  fake.windowManager.userCloses();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake.windowManager.destroyed; }, kEventWaitMs));
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(container->isDisposed());
  EXPECT_FALSE(initializer->boxStore()->isOpen(box_names::settings));
}

TEST(SettingsResetNotice, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  const QString before = AppI18n::activeLanguage();
  for (const char *language : {"en", "zh", "ar"}) {
    AppI18n::setActiveLanguage(QString::fromLatin1(language));
    QWidget parent;
    parent.setLayoutDirection(QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    parent.resize(1240, 680);
    parent.show();
    QWidget *notice = showSettingsResetNotice(&parent, {QStringLiteral("settings"), QStringLiteral("nodes_cache")});
    ASSERT_NE(notice, nullptr);
    notice->setLayoutDirection(parent.layoutDirection());
    QTest::qWait(100);
    notice->grab().save(QDir(folder).filePath(QStringLiteral("reset-notice-%1.png").arg(QLatin1String(language))));
    delete notice;
  }
  AppI18n::setActiveLanguage(before);
}

namespace {

// One stored key of one store, as a user's machine holds it after a real
// run, and the ways it gets damaged (a crash of an older version, a disk
// error, an edit by hand).
struct StoredKey {
  const char *box;
  const char *key;
  const char *value;
};

const std::vector<StoredKey> &storedKeys() {
  static const std::vector<StoredKey> keys{
      {"settings", "locale", R"("en")"},
      {"settings", "system_proxy_enabled", "false"},
      {"settings", "tun_enabled", "false"},
      {"settings", "process_rules_enabled", "true"},
      {"settings", "mihomo_mixed_port", "17890"},
      {"settings", "start_minimized", "false"},
      {"settings", "auto_connect_on_start", "false"},
      {"settings", "launch_at_startup", "false"},
      {"settings", "close_to_tray", "true"},
      {"settings", "auto_check_update", "false"},
      {"settings", "auto_download_update", "false"},
      {"settings", "last_node_id", "1"},
      {"settings", "last_policy_id", "1001"},
      {"settings", "last_node_group_id", "5001"},
      {"settings", "front_proxy_by_outbound", R"({"out":1})"},
      {"settings", "desktop_custom_policies_v1",
       R"([{"id":1001,"name":"Mine","description":"","emoji":"⚡","is_builtin":false,"rules":[{"type":"DOMAIN-SUFFIX","match_value":"example.com","outbound":"DIRECT"}]}])"},
      {"settings", "desktop_builtin_policy_overrides_v1", "[]"},
      {"settings", "desktop_node_groups_v1", R"([{"id":5001,"name":"Group","node_ids":[1]}])"},
      {"settings", "desktop_traffic_usage_v2", R"({"days":{"2026-01-01":{"up":10,"down":20}},"legacy":{"totalUsed":0,"days":{}}})"},
      {"settings", "proxy_listeners_v1", R"({"lanEnabled":false,"lanAddress":""})"},
      {"settings", "selected_subscription_source", R"("own")"},
      {"nodes_cache", "nodes",
       R"([{"id":1,"name":"Tokyo","country":"JP","protocol":"socks5","ip_type":"unknown","risk_score":null,"ip_source":"","server":"127.0.0.1","port":1081,"monthly_limit":0,"monthly_used":0,"expires_at":null,"link":"socks5://u:p@127.0.0.1:1081#Tokyo","ping_latency":-1,"connection_latency":-1,"connection_tested_at":null,"connection_test_url":"","latency":-1,"status":"unknown"}])"},
      {"nodes_cache", "subscriptions", R"([{"id":7,"name":"Sub","url":"http://127.0.0.1:9/s","node_ids":[]}])"},
      {"nodes_cache", "node_order", "[1]"},
      {"process_rules", "rules",
       R"([{"id":"r1","app_name":"curl","match_type":"process_name","match_value":"curl","action":"direct","enabled":true,"order":0}])"},
      {"process_rules", "installed_apps_cache", "[]"},
      {"process_rules", "installed_apps_cache_version", "3"},
  };
  return keys;
}

struct DamageKind {
  const char *label;
  // The damaged text for a stored value.
  std::function<QByteArray(const QByteArray &)> damage;
  // Whether the text is JSON no more: then it is set aside and named.
  bool unreadable;
};

const std::vector<DamageKind> &damageKinds() {
  static const std::vector<DamageKind> kinds{
      {"truncated", [](const QByteArray &text) { return text.left(std::max<qsizetype>(1, text.size() / 2)); }, true},
      {"not JSON", [](const QByteArray &) { return QByteArrayLiteral("yes"); }, true},
      {"wrong type", [](const QByteArray &text) { return text.startsWith('"') ? QByteArray("42") : QByteArray(R"("x")"); },
       false},
      {"missing field",
       [](const QByteArray &text) { return text.startsWith('[') ? QByteArray("[{}]") : QByteArray("{}"); }, false},
      // Cut inside a character (东 is E4 B8 9C): bytes that are no UTF-8,
      // which only a move of the bytes as they are keeps.
      {"cut inside a character",
       [](const QByteArray &text) { return text.left(std::max<qsizetype>(1, text.size() / 2)) + "\xe4\xb8"; }, true},
  };
  return kinds;
}

// One case of the table: a stored key (a row of storedKeys()) damaged in one
// way (a row of damageKinds()). Each is a test of its own, so that ctest runs
// them side by side and each stays far inside its time limit.
struct DamageCase {
  std::size_t key;
  std::size_t kind;
};

// "settings/locale, not JSON" where a failure names the case.
void PrintTo(const DamageCase &c, std::ostream *out) {
  *out << storedKeys()[c.key].box << '/' << storedKeys()[c.key].key << ", " << damageKinds()[c.kind].label;
}

// Every stored key with every damage that applies to it: a scalar has no
// fields, so its wrong type is its only other damage.
std::vector<DamageCase> damageCases() {
  std::vector<DamageCase> cases;
  for (std::size_t key = 0; key < storedKeys().size(); ++key) {
    const char first = storedKeys()[key].value[0];
    for (std::size_t kind = 0; kind < damageKinds().size(); ++kind) {
      if (std::string(damageKinds()[kind].label) == "missing field" && first != '[' && first != '{') {
        continue;
      }
      cases.push_back({key, kind});
    }
  }
  return cases;
}

// "settings_locale_not_JSON": the box, the key and the damage, as a test's name may spell them.
std::string damageCaseName(const ::testing::TestParamInfo<DamageCase> &info) {
  std::string name = std::string(storedKeys()[info.param.key].box) + "_" + storedKeys()[info.param.key].key + "_" +
                     damageKinds()[info.param.kind].label;
  for (char &c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

class DamagedStoresTest : public StartupTest {
protected:
  void writeStores() {
    BoxStore boxes(dir.path());
    for (const StoredKey &stored : storedKeys()) {
      boxes.openBox(QString::fromLatin1(stored.box))
          ->put(QString::fromLatin1(stored.key), json::parse(std::string(stored.value)));
    }
    boxes.openBox(box_names::subscriptions);
    boxes.closeAll();
  }
  void writeRaw(const char *box, const char *key, const QByteArray &text) {
    BoxStore boxes(dir.path());
    Box *opened = boxes.openBox(QString::fromLatin1(box));
    ASSERT_TRUE(writeBoxTexts(opened->location(), opened->writeCount(), {BoxText{QString::fromLatin1(key), text, 0}}));
    boxes.closeAll();
  }
  // The stored text of every key of every box, as the bytes on disk.
  std::map<QString, QByteArray> rawStores() {
    std::map<QString, QByteArray> all;
    for (const char *name : {"settings", "nodes_cache", "process_rules"}) {
      const QString path = QDir(dir.path()).filePath(QStringLiteral("%1.box.sqlite").arg(QLatin1String(name)));
      for (const auto &[key, value] : test::rawBoxEntries(path)) {
        all[QLatin1String(name) + QLatin1Char('/') + key] = value;
      }
    }
    return all;
  }
  // Starts as the user does and opens every page; the failures, empty when
  // none.
  QStringList startAndOpenEveryPage() {
    QStringList failures;
    start();
    if (!waitForServices() || view->isFailed()) {
      failures << QStringLiteral("the start failed: ") +
                      (message() != nullptr ? message()->text() : QStringLiteral("(no message)"));
      return failures;
    }
    AppContainer *container = view->container();
    for (const AppRoute &route : appRoutes()) {
      std::unique_ptr<QWidget> page(buildRoutePage(route.pathText(), *container));
      if (qobject_cast<RouteErrorPage *>(page.get()) != nullptr) {
        failures << QStringLiteral("the page %1 could not be built").arg(route.pathText());
      }
    }
    // The scan of the installed applications that a page started runs on a
    // worker and stores what it found when it ends: that end is awaited, so
    // every start leaves the same stores.
    try {
      waitForTask(installedAppsProvider(*container).value());
    } catch (...) {
      // A failed scan stores nothing.
    }
    // The nodes store's first read, and the setting aside of what it cannot
    // use, run on a worker that a loaded machine may finish after all of
    // the above: awaited too.
    if (!QTest::qWaitFor([] { return workerPool().activeThreadCount() == 0; }, kEventWaitMs)) {
      failures << QStringLiteral("the workers never finished");
    }
    return failures;
  }
  // The keys that a start with nothing damaged writes, to tell start-up's
  // own writes from changes the damage made; learnt once per process.
  QSet<QString> undamagedStartWrites() {
    static std::optional<QSet<QString>> known;
    if (known) {
      return *known;
    }
    writeStores();
    const std::map<QString, QByteArray> written = rawStores();
    const QStringList failures = startAndOpenEveryPage();
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    TearDown();
    QSet<QString> keys;
    for (const auto &[key, text] : rawStores()) {
      const auto before = written.find(key);
      if (before == written.end() || before->second != text) {
        keys.insert(key);
      }
    }
    known = keys;
    return keys;
  }

};

class DamagedStoredValueTest : public DamagedStoresTest, public ::testing::WithParamInterface<DamageCase> {};

} // namespace

// Every stored key of every store, damaged one at a time in each way users'
// machines hold: the program starts, every page opens, a damaged setting
// reads as its default, a value that is not JSON any more is set aside
// under a name the notice gives (its text kept byte for byte), and nothing
// else stored changes.
TEST_P(DamagedStoredValueTest, OneDamagedKeyNeverStopsTheStartNorAPageNorChangesAnythingElse) {
  const StoredKey &stored = storedKeys()[GetParam().key];
  const DamageKind &kind = damageKinds()[GetParam().kind];
  const QSet<QString> startWrites = undamagedStartWrites();
  for (const QString &file : QDir(dir.path()).entryList(QDir::Files)) {
    QFile::remove(QDir(dir.path()).filePath(file));
  }
  SetAsideValues::instance().clear();
  servicesFinished = false;
  const QString name = QStringLiteral("%1/%2").arg(QLatin1String(stored.box), QLatin1String(stored.key));
  SCOPED_TRACE((name + QStringLiteral(", ") + QLatin1String(kind.label)).toStdString());
  writeStores();
  const QByteArray damaged = kind.damage(QByteArray(stored.value));
  writeRaw(stored.box, stored.key, damaged);
  const std::map<QString, QByteArray> before = rawStores();

  const QStringList failures = startAndOpenEveryPage();
  EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();

  // A value that is read at start or by a page and is of no use is set
  // aside: named over the window (which store, which item, under which
  // name) and kept byte for byte. One nothing reads yet stays as it is.
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_LE(setAside.size(), 1u);
  if (kind.unreadable && stored.box == std::string("nodes_cache")) {
    EXPECT_EQ(setAside.size(), 1u) << "the nodes store is read at every start";
  }
  if (setAside.size() == 1) {
    EXPECT_EQ(setAside.front().key, QLatin1String(stored.key));
    QMessageBox *notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (notice = view->window()->findChild<QMessageBox *>(QStringLiteral("setAsideValueNotice"))); },
        kEventWaitMs));
    EXPECT_TRUE(notice->text().contains(setAside.front().keptAs)) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("%1.box.sqlite").arg(QLatin1String(stored.box))));
  }
  TearDown();
  std::map<QString, QByteArray> after = rawStores();
  const bool list = stored.value[0] == '[' || stored.value[0] == '{';
  if (setAside.size() == 1) {
    const QString kept = QLatin1String(stored.box) + QLatin1Char('/') + setAside.front().keptAs;
    if (setAside.front().entries) {
      // The entries that could not be used, kept as a list of their own.
      EXPECT_EQ(json::parse(after[kept].toStdString()).size(), 1u) << after[kept].toStdString();
    } else {
      EXPECT_EQ(after[kept], damaged) << "the stored text is kept as it was";
    }
    after.erase(kept);
  } else if (list) {
    // A list or map is never dropped: kept as it is, or rewritten only
    // as any start rewrites it. (A setting may be written by the
    // program itself: its default, or a value it keeps in step.)
    const auto now = after.find(name);
    EXPECT_TRUE(startWrites.contains(name) || (now != after.end() && now->second == damaged))
        << "never dropped: " << (now == after.end() ? std::string("absent") : now->second.toStdString());
  }
  // What follows from the damage itself and nothing else: the user
  // order names no node that was set aside, and process routing with
  // no rule left is off (as when the last rule is deleted).
  const std::map<QString, QString> consequences{{QStringLiteral("nodes_cache/nodes"), QStringLiteral("nodes_cache/node_order")},
                                                {QStringLiteral("process_rules/rules"),
                                                 QStringLiteral("settings/process_rules_enabled")}};
  // Nothing else changes: every other key is as before, but for what
  // any start writes.
  for (const auto &[key, text] : before) {
    const auto consequence = consequences.find(name);
    if (key == name || startWrites.contains(key) ||
        (consequence != consequences.end() && consequence->second == key)) {
      continue;
    }
    const auto now = after.find(key);
    EXPECT_TRUE(now != after.end() && now->second == text)
        << key.toStdString() << " was " << text.toStdString() << ", now "
        << (now == after.end() ? std::string("absent") : now->second.toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKeyEveryDamage, DamagedStoredValueTest, ::testing::ValuesIn(damageCases()),
                         damageCaseName);

namespace {

// A settings file as this version writes it, or from before the generation
// and the counts were kept (or written by hand).
class OversizedSettingsTest : public DamagedStoresTest, public ::testing::WithParamInterface<bool> {};

} // namespace

// Small settings stored with megabytes (a hand edit, another program): the
// start and every page go on, each such value is set aside before the window
// reads it (before the state the window reads is made), named over the
// window and kept byte for byte, and reads as its default. Also from a
// settings file without the tables later versions added.
TEST_P(OversizedSettingsTest, SmallSettingsStoredWithMegabytesAreSetAsideAtTheStartAndTold) {
  const std::map<std::string, QByteArray> oversized{
      {"front_proxy_by_outbound", R"({"out":1,"pad":")" + QByteArray(2 * 1024 * 1024, 'f') + R"("})"},
      {"proxy_listeners_v1", R"({"lanEnabled":true,"lanAddress":")" + QByteArray(1024 * 1024, '1') + R"("})"},
      {"tun_enabled", '"' + QByteArray(100 * 1024, 't') + '"'},
      // Of the right type: nothing but the start's pass finds them early.
      {"locale", '"' + QByteArray(100 * 1024, 'l') + '"'},
      {"free_onboarding_v1", '"' + QByteArray(100 * 1024, 'o') + '"'},
      {"outlet_geolocation_origin", "\"https://" + QByteArray(100 * 1024, 'g') + '"'},
      {"desktop_connection_session", R"({"connected":true,"pad":")" + QByteArray(100 * 1024, 's') + R"("})"},
      {"selected_subscription_source", '"' + QByteArray(300 * 1024, 'k') + '"'},
      {"desktop_traffic_usage_v2", R"({"days":{},"pad":")" + QByteArray(5 * 1024 * 1024, 'u') + R"("})"},
  };
  SetAsideValues::instance().clear();
  writeStores();
  for (const auto &[key, text] : oversized) {
    writeRaw("settings", key.c_str(), text);
  }
  if (!GetParam()) {
    const QString name = QStringLiteral("older-settings");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(QDir(dir.path()).filePath(QStringLiteral("settings.box.sqlite")));
      ASSERT_TRUE(db.open());
      QSqlQuery query(db);
      ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE box_generation")));
      ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE map_counts")));
      query.finish();
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
  }
  // What was set aside by the time the state the window reads is made.
  QSet<QString> setAsideBeforeTheState;
  const auto makeContainer = deps.createContainer;
  deps.createContainer = [&setAsideBeforeTheState, makeContainer](BoxStore &boxes) {
    for (const SetAsideValue &value : SetAsideValues::instance().all()) {
      setAsideBeforeTheState.insert(value.key);
    }
    return makeContainer(boxes);
  };

  const QStringList failures = startAndOpenEveryPage();
  ASSERT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
  AppContainer &container = *view->container();
  EXPECT_FALSE(appStorageProvider(container).tunEnabled());
  EXPECT_EQ(appStorageProvider(container).frontProxyNodeId(QStringLiteral("out")), std::nullopt);
  EXPECT_FALSE(proxyListenerSettingsProvider(container).value().lanEnabled);
  const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
  ASSERT_EQ(setAside.size(), oversized.size());
  QMessageBox *notice = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (notice = view->window()->findChild<QMessageBox *>(QStringLiteral("setAsideValueNotice"))); },
      kEventWaitMs));
  const QString told = notice->text();
  TearDown();
  const std::map<QString, QByteArray> after = rawStores();
  for (const SetAsideValue &value : setAside) {
    SCOPED_TRACE(value.key.toStdString());
    ASSERT_EQ(oversized.count(value.key.toStdString()), 1u);
    EXPECT_TRUE(setAsideBeforeTheState.contains(value.key)) << "set aside by the start, before anything read it";
    EXPECT_TRUE(told.contains(value.keptAs)) << told.toStdString();
    EXPECT_EQ(after.at(QStringLiteral("settings/") + value.keptAs), oversized.at(value.key.toStdString()));
    // The start writes its own first-use state and connection record again.
    const auto now = after.find(QStringLiteral("settings/") + value.key);
    if (value.key == QLatin1String("free_onboarding_v1") || value.key == QLatin1String("desktop_connection_session")) {
      EXPECT_TRUE(now == after.end() || now->second != oversized.at(value.key.toStdString()));
    } else {
      EXPECT_TRUE(now == after.end());
    }
  }
  SetAsideValues::instance().clear();
}

INSTANTIATE_TEST_SUITE_P(Stores, OversizedSettingsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return std::string(info.param ? "AsWritten" : "WithoutTheLaterTables");
                         });

// The notice of values set aside, as the user sees it over the window.
TEST(SetAsideValueNotice, Screenshots) {
  const QString folder = qEnvironmentVariable("ZARV_SHOTS_DIR");
  if (folder.isEmpty()) {
    GTEST_SKIP() << "ZARV_SHOTS_DIR not set";
  }
  const QString before = AppI18n::activeLanguage();
  for (const char *language : {"en", "zh", "ar"}) {
    AppI18n::setActiveLanguage(QString::fromLatin1(language));
    SetAsideValues::instance().clear();
    QWidget parent;
    parent.setLayoutDirection(QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);
    parent.resize(1240, 680);
    parent.show();
    watchSetAsideValues(&parent);
    SetAsideValues::instance().record(SetAsideValue{QStringLiteral("nodes_cache"),
                                                    QStringLiteral("/home/user/Documents/nodes_cache.box.sqlite"),
                                                    QStringLiteral("subscriptions"),
                                                    QStringLiteral("subscriptions.unreadable-20261216-134500"),
                                                    QStringLiteral("not JSON")});
    SetAsideValues::instance().record(SetAsideValue{QStringLiteral("settings"),
                                                    QStringLiteral("/home/user/Documents/settings.box.sqlite"),
                                                    QStringLiteral("system_proxy_enabled"),
                                                    QStringLiteral("system_proxy_enabled.unreadable-20261216-134500"),
                                                    QStringLiteral("not JSON")});
    QMessageBox *notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (notice = parent.findChild<QMessageBox *>(QStringLiteral("setAsideValueNotice"))) != nullptr; },
        kEventWaitMs));
    notice->setLayoutDirection(parent.layoutDirection());
    QTest::qWait(100);
    notice->grab().save(QDir(folder).filePath(QStringLiteral("set-aside-notice-%1.png").arg(QLatin1String(language))));
    delete notice;
  }
  SetAsideValues::instance().clear();
  AppI18n::setActiveLanguage(before);
}
