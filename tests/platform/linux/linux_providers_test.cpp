// The Linux integration as the state container hands it out.

#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/storage/box_store.h"
#include "base/storage/application_support.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/windows_tun_guard.h"
#include "platform/platform_providers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zarv;

TEST(LinuxProviders, DefaultsAreTheLinuxImplementations) {
  QTemporaryDir dir;
  BoxStore store(dir.path());
  AppContainer container(store);
  registerPlatformProviders(container);

  SystemProxy &proxy = systemProxyProvider(container);
  EXPECT_EQ(&proxy, &systemProxyProvider(container));
  auto *linuxProxy = dynamic_cast<LinuxSystemProxy *>(&proxy);
  ASSERT_NE(linuxProxy, nullptr);
  EXPECT_EQ(linuxProxy->stateFile(), QDir(applicationSupportDirectory()).filePath("linux-system-proxy.json"));
  // Start-up recovery with nothing left behind completes without touching the desktop.
  ASSERT_FALSE(QFile::exists(linuxProxy->stateFile()));
  waitForTask(proxy.recoverStaleProxy());

  EXPECT_EQ(&corePermissionsProvider(container), &corePermissionsProvider(container));
  EXPECT_EQ(networkPowerProvider(container), nullptr);

  const auto locations = LinuxCorePermissions::defaultLocations();
  EXPECT_EQ(locations.installRoot, "/usr/local/lib/zarv/cores/");
  EXPECT_TRUE(locations.setupProgram.endsWith("/libexec/zarv-core-setup"));
  EXPECT_EQ(locations.stagingRoot, QDir(applicationSupportDirectory()).filePath("core-setup"));
  EXPECT_EQ(locations.trustedOwner, 0u);
}

TEST(LinuxProviders, TunGuardDoesNothingOnLinux) {
  WindowsTunGuard guard;
  waitForTask(guard.enable("", "Zarv"));
  EXPECT_TRUE(waitForTask(guard.isTunReady("Zarv")));
  waitForTask(guard.disable());
}
