#pragma once

// Deployment of the user's own proxy servers.

namespace zarv {

class AppContainer;
class DeploymentToolkit;

struct DeploymentToolkitProviderKey {
  using Type = DeploymentToolkit;
  static constexpr const char *name = "deploymentToolkitProvider";
};

void registerDeploymentProviders(AppContainer &container);

DeploymentToolkit &deploymentToolkitProvider(AppContainer &container);

} // namespace zarv
