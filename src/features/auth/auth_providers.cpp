/*
 * Registers the factories for sign-in state, the API client and device reporting, and offers a
 * typed accessor for each. The factories fetch what they need through these same accessors, so
 * dependencies are resolved by the container and not by the order of registration. The API client
 * shares the token and state notifiers with the rest of the application.
 */
#include "features/auth/auth_providers.h"

#include "base/api/api_client.h"
#include "base/api/auth_state_notifier.h"
#include "base/api/auth_token_notifier.h"
#include "base/async/clock.h"
#include "base/base_providers.h"
#include "base/container/app_container.h"
#include "features/auth/providers/device_report_provider.h"
#include "features/auth/services/device_info_service.h"
#include "features/auth/services/device_report_scheduler.h"
#include "platform/linux/linux_device_info.h"

namespace zarv {

void registerAuthProviders(AppContainer &container) {
  container.registerProvider<AuthTokenProviderKey>([](AppContainer &) { return std::make_unique<AuthTokenNotifier>(); });
  container.registerProvider<AuthStateProviderKey>([](AppContainer &) { return std::make_unique<AuthStateNotifier>(); });
  container.registerProvider<ApiClientProviderKey>([](AppContainer &c) {
    // Pointers to the container's own notifiers are captured by the callbacks below, so both
    // notifiers must outlive the client.
    AuthTokenNotifier *token = &authTokenProvider(c);
    AuthStateNotifier *state = &authStateProvider(c);
    // The token is read at each call of this function, so a later sign-in or sign-out takes effect
    // without building a new client.
    return ApiClient::create(LinuxDeviceInfo::operatingSystemVersion(), [token] { return token->token(); },
                             [token, state] {
                               // The token is cleared before the state changes, so whoever reacts
                               // to loggedOut no longer finds the old one.
                               token->setToken(std::nullopt);
                               state->setState(AuthState::loggedOut);
                             });
  });
  container.registerProvider<DeviceInfoServiceProviderKey>(
      [](AppContainer &c) { return std::make_unique<DeviceInfoService>(secureStorageProvider(c)); });
  container.registerProvider<DeviceReportSchedulerProviderKey>([](AppContainer &c) {
    auto scheduler =
        createDeviceReportScheduler(c.boxStore(), deviceInfoServiceProvider(c), deviceReportEndpoint(), Clock::system());
    // Reading the provider for the first time is what starts reporting, so something has to
    // request it. start also runs when no report host is configured; the scheduler then holds an
    // empty send function.
    scheduler->start();
    return scheduler;
  });
}

AuthTokenNotifier &authTokenProvider(AppContainer &container) { return container.get<AuthTokenProviderKey>(); }
AuthStateNotifier &authStateProvider(AppContainer &container) { return container.get<AuthStateProviderKey>(); }
ApiClient &apiClientProvider(AppContainer &container) { return container.get<ApiClientProviderKey>(); }
DeviceInfoService &deviceInfoServiceProvider(AppContainer &container) {
  return container.get<DeviceInfoServiceProviderKey>();
}
DeviceReportScheduler &deviceReportSchedulerProvider(AppContainer &container) {
  return container.get<DeviceReportSchedulerProviderKey>();
}

} // namespace zarv
