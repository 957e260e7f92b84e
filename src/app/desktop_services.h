#pragma once

// The desktop services that start once the root view has drawn its first
// frame: connection resume (not awaited), window configuration, the tray,
// optionally start minimised, window activation and the device report.

#include "app/app_lifecycle.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace zarv {

class AppContainer;
struct DesktopPlatform;

// What one successful start hands to its desktop services; the lifecycle
// created by them lives here for the rest of the run.
struct DesktopSession {
  std::shared_ptr<AppContainer> container;
  DesktopPlatform &platform;
  std::function<void(const QString &)> navigate;
  AppLifecycle::Hooks hooks;
  std::unique_ptr<AppLifecycle> lifecycle;
  // Runs once the window's own configuration (which shows, raises and
  // activates it) is over: what must open above the window opens here.
  std::function<void()> windowConfigured = {};
};

QCoro::Task<void> initializeDesktopServices(std::shared_ptr<DesktopSession> session, QStringList arguments);

} // namespace zarv
