#pragma once

// Deployment of the user's own proxy servers.

namespace zarv {

class AppContainer;
class DeploymentToolkit;
class DeploymentService;

struct DeploymentToolkitProviderKey {
  using Type = DeploymentToolkit;
  static constexpr const char *name = "deploymentToolkitProvider";
};

struct DeploymentProviderKey {
  using Type = DeploymentService;
  static constexpr const char *name = "deploymentProvider";
};

void registerDeploymentProviders(AppContainer &container);

DeploymentToolkit &deploymentToolkitProvider(AppContainer &container);
// The service of the user's servers; its first load starts on creation.
DeploymentService &deploymentProvider(AppContainer &container);

} // namespace zarv
