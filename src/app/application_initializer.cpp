#include "app/app_providers.h"
#include "app/application_initializer.h"

#include "app/desktop_platform.h"
#include "app/desktop_services.h"
#include "app/desktop_window_visibility.h"
#include "app/diagnostics.h"
#include "app/set_aside_notice.h"
#include "app/unsaved_changes_notice.h"
#include "app/settings_reset_notice.h"
#include "app/startup_task.h"
#include "base/async/clock.h"
#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/container/app_container.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language_notifier.h"
#include "platform/linux/initialize_linux_languages.h"
#include "base/storage/app_storage.h"
#include "base/storage/application_support.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/fresh_install.h"
#include "base/storage/keyring_secret_service.h"
#include "shared/theme/app_theme.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/setting_bounds.h"
#include "features/nodes/nodes_providers.h"
#include "features/nodes/services/node_connectivity_tester.h"
#include "features/policy/policy_providers.h"
#include "features/policy/providers/policy_list_notifier.h"
#include "features/process_rules/process_rules_providers.h"
#include "features/process_rules/providers/process_rules_notifier.h"
#include "features/process_rules/services/process_rules_service.h"
#include "features/tray/services/tray_service.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/private_directory.h"
#include "platform/linux/process_runner.h"
#include "platform/window_manager.h"
#include "features/free_subscriptions/services/free_onboarding.h"

#include <QCoroTask>
#include <QApplication>
#include <QImageReader>
#include <QStyle>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QWidget>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_router.h"
#include "app/quab4_app.h"
#include "base/base_providers.h"
#include "features/tray/tray_providers.h"
#include "platform/platform_providers.h"

namespace zarv {

namespace {

void recordStartup(const QString &message) {
  ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("startup"), message);
}

// Start-up opens the boxes, makes the services and builds the window in
// separate turns of the event loop: the start-up view keeps painting and
// answering between them instead of freezing for the whole of it. Throws
// when the initialiser went away meanwhile.
void requireInitializer(const std::weak_ptr<bool> &initializer) {
  if (initializer.expired()) {
    throw std::runtime_error("start-up was abandoned");
  }
}

// Libraries opened on first use by what the window's first turns do (the
// keyring's Secret Service library for the stored secrets, the TLS backend for
// the first outside request of the home page): each takes milliseconds to
// load, which a worker spends at start instead of the window's thread in the
// middle of building and drawing the first page.
void loadLibrariesEarly() {
  KeyringSecretService::loadLibraryEarly();
  // The TLS backend, and the default configuration every request copies
  // (the ciphers it offers, the certificate folders), made on first use.
  if (QSslSocket::supportsSsl()) {
    QSslConfiguration::defaultConfiguration();
  }
}

QCoro::Task<void> nextLoopTurn(std::weak_ptr<bool> initializer) {
  co_await sleepFor(Clock::system(), std::chrono::milliseconds(0));
  requireInitializer(initializer);
}

// The image readers, a library each, are loaded the first time a picture is
// read from a file (a text field's clear button, a style's icon), in the
// middle of whichever page or dialog first shows one; the style's common
// icons are read from their files once too. Loaded at start, in a turn of
// their own, before any page is built.
void loadImageReaders() {
  QImageReader::supportedImageFormats();
  QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton);
}

// One fallback font face at a time once the first page shows, apart enough
// that none falls into the same turn as the start's last frames. Nothing to
// do once the application is gone.
QCoro::Task<void> openFallbackFaces() {
  for (int part = 0;; ++part) {
    co_await sleepFor(Clock::system(), std::chrono::milliseconds(400));
    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr ||
        !AppTheme::openFallbackFacesEarly(part)) {
      co_return;
    }
  }
}

AppView createRootView(AppContainer &container, DesktopPlatform &platform) {
  AppView view;
  auto app = std::make_unique<Quab4App>(container, nullptr, Quab4App::FirstPage::Later);
  // The shell's window buttons act on the main window through the same
  // window manager and visibility rules as the tray and the lifecycle.
  ShellWindowActions actions;
  actions.minimize = [&platform] { runDetached(platform.visibility.minimize(), QStringLiteral("Window minimize")); };
  actions.trayMenuReady = [&container] {
    return !container.isDisposed() && trayServiceProvider(container).isMenuReady();
  };
  actions.hideToTray = [&platform]() { return platform.visibility.hideToTray(); };
  actions.closeWindow = [&platform] { runDetached(platform.windowManager.close(), QStringLiteral("Window close")); };
  app->setWindowActions(std::move(actions));
  QPointer<Quab4App> guard(app.get());
  view.navigate = [guard](const QString &location) {
    if (guard) {
      guard->router().go(location);
    }
  };
  view.prepareFirstPage = [guard] {
    if (guard) {
      guard->prepareFirstPage();
    }
  };
  view.showFirstPage = [guard] {
    if (guard) {
      guard->showFirstPage();
    }
  };
  view.widget = std::move(app);
  return view;
}

// The first-use offer's stored state. A value of another type (a number, a
// list) would be taken for none and overwritten by the decision made now: it
// is set aside and told first, as other settings are.
std::optional<QString> storedOnboardingState(Box &settings) {
  const QString key = QLatin1String(kFreeOnboardingKey);
  const std::optional<OrderedJson> stored = settings.get(key);
  if (!stored || stored->is_null()) {
    return std::nullopt;
  }
  if (stored->is_string()) {
    return QString::fromStdString(stored->get<std::string>());
  }
  try {
    settings.setAside(key, QStringLiteral("not a text"));
  } catch (const std::exception &error) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("startup"), describeException(error));
  }
  return std::nullopt;
}

} // namespace

void ApplicationInitializer::reportSetAsideBoxes(const BoxStore &boxes) {
  const auto &setAside = boxes.setAsideBoxes();
  for (std::size_t i = m_setAsideReported; i < setAside.size(); ++i) {
    ConnectionLog::instance().record(
        QStringLiteral("WARNING"), QStringLiteral("startup"),
        QStringLiteral("The box \"%1\" could not be read and starts empty; its file was kept as %2 (%3)")
            .arg(setAside[i].name, setAside[i].movedTo, setAside[i].error));
    m_pendingResetNotice->append(setAside[i].name);
  }
  m_setAsideReported = setAside.size();
}

std::function<void()> ApplicationInitializer::resetNoticeOnce(QWidget *view) {
  // A view that is gone by then (a failed start) leaves the notice to the
  // next attempt.
  return [view = QPointer<QWidget>(view), pending = m_pendingResetNotice] {
    if (!view) {
      return;
    }
    // Values set aside while the window was being built, and from now on;
    // changes that could not be stored after the program went on with them.
    watchSetAsideValues(view);
    watchUnsavedChanges(view);
    if (pending->isEmpty()) {
      return;
    }
    showSettingsResetNotice(view, *pending);
    pending->clear();
  };
}

ApplicationInitializer::Dependencies ApplicationInitializer::defaults() {
  Dependencies deps;
  deps.probeLanguages = []() { return initializeLinuxLanguages(); };
  deps.installDiagnostics = []() { return zarv::installDiagnostics(); };
  deps.recoverSystemProxy = []() -> QCoro::Task<void> {
    // The record of what to put back is a file of its own: no store is needed.
    LinuxSystemProxy proxy(SystemProcessRunner::instance(), &applicationSupportDirectory);
    co_await proxy.recoverStaleProxy();
  };
  deps.createBoxStore = [] { return std::make_unique<BoxStore>(); };
  deps.initializeFreeOnboarding = [](std::optional<QString> stored, bool fresh,
                                     std::function<void(const QString &)> persist) {
    return zarv::initializeFreeOnboarding(std::move(stored), fresh, std::move(persist));
  };
  deps.createContainer = [](BoxStore &boxes) { return createAppContainer(boxes); };
  deps.createApp = &createRootView;
  deps.lifecycleHooks = &AppLifecycle::defaultHooks;
  return deps;
}

ApplicationInitializer::ApplicationInitializer(QStringList arguments, DesktopPlatform &platform,
                                               Dependencies dependencies)
    : m_arguments(std::move(arguments)), m_platform(platform), m_deps(std::move(dependencies)) {}

ApplicationInitializer::~ApplicationInitializer() = default;

AppLifecycle *ApplicationInitializer::lifecycle() const {
  const std::shared_ptr<DesktopSession> session = m_session.lock();
  return session ? session->lifecycle.get() : nullptr;
}

QCoro::Task<void> ApplicationInitializer::diagnosticsOnce() {
  // One run per process: a retry waits on (or repeats the outcome of) the first.
  if (!m_diagnostics) {
    m_diagnostics = std::make_shared<detail::Outcome<void>>();
    detail::Outcome<void>::drive(m_diagnostics, m_deps.installDiagnostics);
  }
  auto run = m_diagnostics;
  co_await run->done.wait();
  run->take();
}

QCoro::Task<DesktopStartupResult> ApplicationInitializer::initialize() {
  runDetached(
      []() -> QCoro::Task<void> {
        co_await onWorker([] {
          loadLibrariesEarly();
          return true;
        });
      }(),
      QStringLiteral("Libraries loaded early"));
  // A desktop left proxying to a port nothing listens on cuts the user off
  // the network: it is put back before anything that can fail (the stores,
  // the keyring), so a start that then fails leaves it repaired too.
  if (m_deps.recoverSystemProxy) {
    const std::weak_ptr<bool> owner = m_alive;
    co_await runDesktopStartupTask<void>(QStringLiteral("system proxy recovery"), m_deps.recoverSystemProxy,
                                         std::nullopt, m_platform.clock);
    requireInitializer(owner);
  }
  co_await m_deps.probeLanguages();

  // The log, the core's configuration and the system proxy's restore record
  // live here: the folder is the user's alone, also when it already exists.
  try {
    ensurePrivateDirectory(applicationSupportDirectory());
  } catch (...) {
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("startup"),
                                     describeException(std::current_exception()));
  }

  std::function<QCoro::Task<void>()> diagnostics = [this]() { return diagnosticsOnce(); };
  Clock &clock = m_platform.clock;
  runDetached([](std::function<QCoro::Task<void>()> action, Clock &c) -> QCoro::Task<void> {
    co_await runDesktopStartupTask<void>(QStringLiteral("diagnostics"), action, kStartupTaskTimeout, c);
  }(diagnostics, clock),
              QStringLiteral("Diagnostics"));

  recordStartup(QStringLiteral("local storage started"));
  if (!m_boxes) {
    m_boxes = m_deps.createBoxStore();
  }
  const std::shared_ptr<BoxStore> keepBoxes = m_boxes;
  const std::weak_ptr<bool> alive = m_alive;
  BoxStore &boxes = *keepBoxes;
  // A box cut to nothing while the others hold data lost its content: it is
  // set aside and named in the notice, never taken for a first start.
  boxes.setAsideEmptiedBoxes(
      {box_names::settings, box_names::nodesCache, box_names::subscriptions, box_names::processRules});
  // Every page of the stored files is read once for damage before the boxes
  // open (the test for a first start opens them too): on a worker, since a
  // list of a hundred thousand nodes takes a while.
  const QStringList stored{box_names::settings, box_names::nodesCache, box_names::subscriptions,
                           box_names::processRules};
  // A small setting stored with megabytes is set aside there too, before
  // anything on the window's thread reads it.
  QCoro::Task<QStringList> checking =
      onWorker([files = boxes.closedFiles(stored),
                settingsBox = BoxLocation{box_names::settings, boxes.pathOf(box_names::settings)}] {
        const QStringList passing = passingFileCheck(files);
        if (passing.contains(settingsBox.path)) {
          try {
            setAsideOversizedSettings(settingsBox);
          } catch (const std::exception &error) {
            // Each such value is set aside where it is read instead.
            ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("startup"),
                                             describeException(error));
          }
        }
        return passing;
      });
  const QStringList whole = co_await std::move(checking);
  requireInitializer(alive);
  boxes.markChecked(whole);
  if (!m_freshInstall) {
    m_freshInstall = detectFreshInstall(boxes);
  }
  // A box whose file cannot be read at all would otherwise keep the user out
  // for good: it is moved aside, kept for the user, and starts empty.
  Box *settings = boxes.openBoxOrSetAside(box_names::settings);
  boxes.openBoxOrSetAside(box_names::nodesCache);
  boxes.openBoxOrSetAside(box_names::subscriptions);

  const std::optional<QString> onboarding = storedOnboardingState(*settings);
  std::function<void(const QString &)> persist = [settings](const QString &text) {
    settings->put(QLatin1String(kFreeOnboardingKey), json::fromQString(text));
  };
  co_await m_deps.initializeFreeOnboarding(onboarding, *m_freshInstall, persist);

  boxes.openBoxOrSetAside(box_names::processRules);
  reportSetAsideBoxes(boxes);
  // What the last run set aside and could not tell (it quit first).
  restoreUntoldSetAsides(boxes);
  recordStartup(QStringLiteral("local storage completed"));
  co_await nextLoopTurn(alive);

  // The container reads the boxes until it is gone, also when it outlives
  // this initialiser: it keeps them.
  std::shared_ptr<AppContainer> container(m_deps.createContainer(boxes).release(),
                                          [keepBoxes](AppContainer *made) { delete made; });
  DesktopStartupResult result;
  std::exception_ptr failure;
  try {
    AppContainer &scope = *container;
    // Folders of node-test cores that a crash or a kill left behind hold a
    // controller secret and the nodes' passwords.
    std::function<QCoro::Task<void>()> probeFolders = []() -> QCoro::Task<void> {
      removeStaleNodeProbeFolders(nodeProbeWorkRoot());
      co_return;
    };
    co_await runDesktopStartupTask<void>(QStringLiteral("node test folders"), probeFolders, kStartupTaskTimeout, clock);

    AppI18n::setActiveLanguage(appLanguageProvider(scope).value());
    // The window's sidebar and pages show the subscriptions from their first
    // build: read and parsed on a worker first.
    NodesCache &nodesCache = nodesCacheProvider(scope);
    QCoro::Task<std::pair<quint64, std::vector<OrderedJson>>> reading =
        onWorker([box = nodesCache.box()->location()] {
          std::vector<OrderedJson> subscriptions;
          const quint64 generation = NodesCache::readSubscriptions(
              box, [&subscriptions](OrderedJson &&map) { subscriptions.push_back(std::move(map)); });
          return std::pair{generation, std::move(subscriptions)};
        });
    // So do the routing policies (the window's first build shows the active
    // one) and the process rules: a stored value of any size is read and
    // parsed beside the subscriptions, never on the window's thread.
    QCoro::Task<PolicyStoresRead> readingPolicies =
        onWorker([box = appStorageProvider(scope).box()->location()] { return PolicyListNotifier::readStores(box); });
    // The first page does not wait for the process rules: they are taken
    // when they come, and Connect waits for them.
    processRulesProvider(scope).readInBackground();
    // The node list's own read (on a worker, from the next turn) runs beside
    // these rather than after the window is built: with large stores each
    // read takes a while.
    nodesProvider(scope);
    std::optional<std::pair<quint64, std::vector<OrderedJson>>> subscriptions;
    try {
      subscriptions = co_await std::move(reading);
    } catch (...) {
      // Read again where the list is first needed, which reports what is wrong.
    }
    std::optional<PolicyStoresRead> policies;
    try {
      policies = co_await std::move(readingPolicies);
    } catch (...) {
      // As above.
    }
    requireInitializer(alive);
    if (subscriptions) {
      nodesCache.keepPreread(std::move(subscriptions->second), subscriptions->first);
    }
    if (policies) {
      policyListProvider(scope).keepPreread(std::move(*policies));
    }

    // The theme polishes every widget there is (the start-up view's): a turn
    // of its own, before the window is built in the next.
    if (auto *application = qobject_cast<QApplication *>(QCoreApplication::instance())) {
      AppTheme::dark().applyToApplication(*application);
      co_await nextLoopTurn(alive);
      for (int part = 0; AppTheme::loadFontsEarly(part); ++part) {
        co_await nextLoopTurn(alive);
      }
      loadImageReaders();
      co_await nextLoopTurn(alive);
    }
    AppView view = m_deps.createApp(scope, m_platform);
    if (view.showFirstPage) {
      co_await nextLoopTurn(alive);
      if (view.prepareFirstPage) {
        view.prepareFirstPage();
        co_await nextLoopTurn(alive);
      }
      view.showFirstPage();
      co_await nextLoopTurn(alive);
      runDetached(openFallbackFaces(), QStringLiteral("Fallback font faces"));
    }
    nodesCache.dropPreread();
    policyListProvider(scope).dropPreread();
    auto session = std::make_shared<DesktopSession>(
        DesktopSession{container, m_platform, view.navigate, m_deps.lifecycleHooks(scope), nullptr});
    session->windowConfigured = resetNoticeOnce(view.widget.get());
    m_session = session;
    const QStringList arguments = m_arguments;
    result.container = container;
    result.app = std::move(view.widget);
    // Run on a later turn: an initialiser gone by then ends the start there.
    result.startDesktopServices = [session, arguments, alive]() {
      if (alive.expired()) {
        session->container->dispose();
      }
      requireInitializer(alive);
      return initializeDesktopServices(session, arguments);
    };
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    container->dispose();
    std::rethrow_exception(failure);
  }
  co_return result;
}

} // namespace zarv
