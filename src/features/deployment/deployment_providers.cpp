#include "features/deployment/deployment_providers.h"

#include "base/base_providers.h"
#include "base/async/async.h"
#include "base/container/app_container.h"
#include "base/storage/secure_storage.h"
#include "features/deployment/services/deployment_service.h"
#include "features/deployment/services/deployment_toolkit.h"

namespace zarv {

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
    runDetached(service->load(), QStringLiteral("Deployment records load"));
    return service;
  });
}

DeploymentService &deploymentProvider(AppContainer &container) { return container.get<DeploymentProviderKey>(); }

DeploymentToolkit &deploymentToolkitProvider(AppContainer &container) {
  return container.get<DeploymentToolkitProviderKey>();
}

} // namespace zarv
