#include "features/deployment/deployment_providers.h"

#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/deployment/services/deployment_toolkit.h"

namespace zarv {

void registerDeploymentProviders(AppContainer &container) {
  container.registerProvider<DeploymentToolkitProviderKey>([](AppContainer &c) {
    return std::make_unique<DeploymentToolkit>(&appStorageProvider(c));
  });
}

DeploymentToolkit &deploymentToolkitProvider(AppContainer &container) {
  return container.get<DeploymentToolkitProviderKey>();
}

} // namespace zarv
