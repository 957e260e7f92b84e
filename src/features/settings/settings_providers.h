#pragma once

// The settings page's services: the launch-at-login registration.

namespace zarv {

class AppContainer;
class StartupRegistrationService;

struct StartupRegistrationServiceProviderKey {
  using Type = StartupRegistrationService;
  static constexpr const char *name = "startupRegistrationServiceProvider";
};

void registerSettingsProviders(AppContainer &container);

StartupRegistrationService &startupRegistrationServiceProvider(AppContainer &container);

} // namespace zarv
