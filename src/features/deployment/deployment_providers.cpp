#include "features/deployment/deployment_providers.h"

#include "base/base_providers.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/storage/keyring.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/services/deployment_toolkit.h"

#include <QCoroTask>
#include <QPointer>

namespace zarv {

namespace {

// The service is made at start-up (network sharing needs it): its records
// are read then only from an open keyring, so that a locked or new keyring
// does not make the desktop ask for a password before the user has asked
// for anything. The deployment page loads them when it opens.
QCoro::Task<void> loadDeploymentsWithoutAsking(QPointer<DeploymentService> service, SecureStorage *storage) {
  const KeyringStatus status = co_await storage->keyringStatus();
  if (!service) {
    co_return;
  }
  if (status.access == KeyringAccess::needsUser) {
    service->deferLoad();
    co_return;
  }
  co_await service->load();
}

} // namespace

void registerDeploymentProviders(AppContainer &container) {
  container.registerProvider<DeploymentToolkitProviderKey>([](AppContainer &c) {
    return std::make_unique<DeploymentToolkit>(&appStorageProvider(c));
  });
  container.registerProvider<DeploymentProviderKey>([](AppContainer &c) {
    SecureStorage *storage = &secureStorageProvider(c);
    DeploymentToolkit *toolkit = &deploymentToolkitProvider(c);
    auto service = std::make_unique<DeploymentService>([storage] { return storage->readDeployments(); },
                                                       [storage](QString text) { return storage->writeDeployments(std::move(text)); });
    service->setToolkit(toolkit);
    runDetached(loadDeploymentsWithoutAsking(service.get(), storage), QStringLiteral("Deployment records load"));
    return service;
  });
}

DeploymentService &deploymentProvider(AppContainer &container) { return container.get<DeploymentProviderKey>(); }

DeploymentToolkit &deploymentToolkitProvider(AppContainer &container) {
  return container.get<DeploymentToolkitProviderKey>();
}

} // namespace zarv
