/*
 * Wires the update services together in the application's container. The updater and the
 * connection guard are built from other providers, and the manager is built from those two. Many
 * dependencies are passed as lambdas that look a provider up when called, so they see the state of
 * that moment. These lambdas hold a reference to the container, which must outlive the services.
 */
#include "features/updates/updates_providers.h"

#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/build_info.h"
#include "base/container/app_container.h"
#include "base/storage/app_storage.h"
#include "base/storage/application_support.h"
#include "features/auth/auth_providers.h"
#include "features/connect/connect_providers.h"
#include "features/connect/services/desktop_connection_controller.h"
#include "features/updates/services/app_updater.h"
#include "features/updates/services/update_connection_guard.h"
#include "features/updates/services/update_download_client.h"
#include "features/updates/services/update_manager.h"
#include "mihomo/mihomo_bridge.h"
#include "mihomo/mihomo_providers.h"
#include "mihomo/mihomo_state.h"

#include <QCoroTask>

namespace zarv {

void registerUpdatesProviders(AppContainer &container) {
  container.registerProvider<AppUpdaterProviderKey>([](AppContainer &c) {
    return std::make_unique<AppUpdater>(AppUpdater::Services{
        apiClientProvider(c),
        InstalledPackage{build_info::version(), build_info::buildNumber()},
        [] { return applicationSupportDirectory(); },
        // Read when a download starts: while the core carries traffic the
        // package comes through its mixed port.
        [&c]() {
          // The bridge status and the stored port are read anew for each client, so a core started
          // or stopped between two downloads changes the route of the next one. A port outside
          // 1..65535 makes the client's constructor throw.
          return createUpdateDownloadClient(AppUpdater::downloadProxyPort(mihomoBridgeProvider(c).state().status,
                                                                          appStorageProvider(c).mihomoMixedPort()));
        },
        UpdateSystem::real(),
        Clock::system(),
    });
  });
  // Status, stop and connect are looked up at each call, while the resume store and the storage
  // are fetched once, when the guard is built, and kept as references.
  container.registerProvider<UpdateConnectionGuardProviderKey>([](AppContainer &c) {
    return std::make_unique<UpdateConnectionGuard>(UpdateConnectionGuard::Services{
        [&c] { return mihomoBridgeProvider(c).state().status; },
        [&c] { return mihomoBridgeProvider(c).stop(); },
        [&c] { return desktopConnectionControllerProvider(c).connect(); },
        connectionResumeStoreProvider(c),
        appStorageProvider(c),
    });
  });
  // The manager keeps a reference to the updater and hooks that point into the guard, so both have
  // to outlive it.
  container.registerProvider<UpdateManagerProviderKey>([](AppContainer &c) {
    return std::make_unique<UpdateManager>(appUpdaterProvider(c), updateConnectionGuardProvider(c).hooks());
  });
}

// The accessors hand out references; callers do not own the service.
AppUpdater &appUpdaterProvider(AppContainer &container) { return container.get<AppUpdaterProviderKey>(); }
UpdateConnectionGuard &updateConnectionGuardProvider(AppContainer &container) {
  return container.get<UpdateConnectionGuardProviderKey>();
}
UpdateManager &updateManagerProvider(AppContainer &container) { return container.get<UpdateManagerProviderKey>(); }

} // namespace zarv
