#pragma once

// The start-up initialiser: the recovery of a stale system proxy (first,
// before anything that can fail), the language probe, the log (not
// awaited), the settings boxes with the fresh-install test and the
// first-use hook, the state container and the interface language. Its failure shows the start-up error screen. The fresh-install
// answer and the diagnostics run of the first attempt are kept for retries.

#include "app/app_lifecycle.h"
#include "base/async/async.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace zarv {

class AppContainer;
class BoxStore;
struct DesktopPlatform;
struct DesktopSession;

// The root view with the way to open one of its locations.
struct AppView {
  std::unique_ptr<QWidget> widget;
  std::function<void(const QString &location)> navigate;
  // Build and show the first page, when the view left it for later turns of
  // the loop.
  std::function<void()> prepareFirstPage;
  std::function<void()> showFirstPage;
};

struct DesktopStartupResult {
  std::shared_ptr<AppContainer> container;
  std::unique_ptr<QWidget> app;
  std::function<QCoro::Task<void>()> startDesktopServices;
};

class ApplicationInitializer {
public:
  using OnboardingHook =
      std::function<QCoro::Task<void>(std::optional<QString>, bool, std::function<void(const QString &)>)>;

  // Every piece that start-up drives, replaceable in tests. defaults() gives
  // the real ones.
  struct Dependencies {
    std::function<QCoro::Task<void>()> probeLanguages;
    std::function<QCoro::Task<void>()> installDiagnostics;
    // Puts back a desktop proxy setting that an earlier run left behind
    // (killed, or ended by a logout before its shutdown finished).
    std::function<QCoro::Task<void>()> recoverSystemProxy;
    std::function<std::unique_ptr<BoxStore>()> createBoxStore;
    OnboardingHook initializeFreeOnboarding;
    std::function<std::unique_ptr<AppContainer>(BoxStore &)> createContainer;
    std::function<AppView(AppContainer &, DesktopPlatform &)> createApp;
    std::function<AppLifecycle::Hooks(AppContainer &)> lifecycleHooks;
  };
  static Dependencies defaults();

  ApplicationInitializer(QStringList arguments, DesktopPlatform &platform, Dependencies dependencies);
  ~ApplicationInitializer();

  QCoro::Task<DesktopStartupResult> initialize();

  std::optional<bool> freshInstall() const { return m_freshInstall; }
  BoxStore *boxStore() const { return m_boxes.get(); }
  // The lifecycle of the successful start, once its desktop services have
  // made it; nullptr before (and after a failed start).
  AppLifecycle *lifecycle() const;

private:
  QCoro::Task<void> diagnosticsOnce();
  // Logs the boxes set aside since the last call and keeps them for the notice.
  void reportSetAsideBoxes(const BoxStore &boxes);
  // What shows the notice of reset boxes over `view`, called once the window
  // has been configured; once: the boxes are forgotten when it was shown.
  std::function<void()> resetNoticeOnce(QWidget *view);

  QStringList m_arguments;
  DesktopPlatform &m_platform;
  Dependencies m_deps;
  // Shared with a start-up that is still building: the container it made
  // reads the boxes until it is gone.
  std::shared_ptr<BoxStore> m_boxes;
  std::optional<bool> m_freshInstall;
  std::shared_ptr<detail::Outcome<void>> m_diagnostics;
  std::size_t m_setAsideReported = 0;
  // Reset boxes the user has not been told of yet; shared with the pending notice.
  std::shared_ptr<QStringList> m_pendingResetNotice = std::make_shared<QStringList>();
  // The session of the successful start; it lives with the root view.
  std::weak_ptr<DesktopSession> m_session;
  // Expires with this initialiser, for a start-up resuming after a turn of the loop.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
