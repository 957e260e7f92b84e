/*
 * Builds the network sharing service on first demand from the container's storage, deployment and
 * permission providers, and starts loading its saved settings straight away. The service gets the
 * secure storage only as a set of callbacks, so it depends on no storage class itself. The
 * callbacks hold plain pointers into the container's objects, which therefore have to outlive the
 * service.
 */
#include "features/network_sharing/network_sharing_providers.h"

#include "base/async/async.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "base/storage/keyring.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/deployment_providers.h"
#include "features/network_sharing/services/network_sharing_service.h"
#include "features/network_sharing/services/sharing_runtime.h"
#include "platform/linux/linux_core_permissions.h"
#include "platform/linux/process_runner.h"
#include "platform/platform_providers.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QSysInfo>

namespace zarv {

namespace {

// Any status but ready yields an engaged optional holding the status detail, and load() then
// leaves the record unread. A ready keyring yields nullopt, and reading goes ahead.
QCoro::Task<std::optional<QString>> sharingKeyringBlockedReason(SecureStorage *storage) {
  const KeyringStatus status = co_await storage->keyringStatus();
  if (status.access == KeyringAccess::ready) {
    co_return std::nullopt;
  }
  co_return status.detail;
}

} // namespace

void registerNetworkSharingProviders(AppContainer &container) {
  container.registerProvider<NetworkSharingProviderKey>([](AppContainer &c) {
    SecureStorage *storage = &secureStorageProvider(c);
    DeploymentService &deployment = deploymentProvider(c);
    LinuxCorePermissions *permissions = &corePermissionsProvider(c);
    // Shared rather than owned by the service alone, because the connection override given to the
    // deployment service keeps its own reference to the runtime.
    auto runtime = std::make_shared<LinuxSharingRuntime>(
        SystemProcessRunner::instance(),
        [permissions](QString path) { return permissions->ensureSharingAccess(std::move(path)); },
        QCoreApplication::applicationDirPath());
    NetworkSharingService::Keyring keyring{
        [storage] { return storage->readNetworkSharing(); },
        [storage](QString text) { return storage->writeNetworkSharing(std::move(text)); },
        [storage] { return storage->readOrCreateDeviceId(); },
        [storage] { return sharingKeyringBlockedReason(storage); },
        [storage](QString text) { return storage->keepUnreadableNetworkSharing(std::move(text)); },
    };
    auto service = std::make_unique<NetworkSharingService>(deployment, std::move(runtime), std::move(keyring),
                                                           QSysInfo::machineHostName());
    // The provider does not wait for the keyring, so a caller can receive the service before its
    // settings are in and learns the outcome from changed().
    runDetached(service->load(), QStringLiteral("Network sharing load"));
    return service;
  });
}

NetworkSharingService &networkSharingProvider(AppContainer &container) {
  return container.get<NetworkSharingProviderKey>();
}

bool networkSharingSupportedProvider(AppContainer &) { return true; }

} // namespace zarv
