/*
 * Supplies the container with the factory for the launch-at-login service and hands the service
 * out by its abstract type, so callers never name the XDG class; registration has to come before
 * the first lookup.
 */
#include "features/settings/settings_providers.h"

#include "base/container/app_container.h"
#include "features/settings/services/startup_registration_service.h"
#include "platform/launch_at_login.h"

namespace zarv {

void registerSettingsProviders(AppContainer &container) {
  container.registerProvider<StartupRegistrationServiceProviderKey>(
      [](AppContainer &) { return std::make_unique<XdgAutostartRegistration>(LaunchAtLogin::instance()); });
}

StartupRegistrationService &startupRegistrationServiceProvider(AppContainer &container) {
  return container.get<StartupRegistrationServiceProviderKey>();
}

} // namespace zarv
