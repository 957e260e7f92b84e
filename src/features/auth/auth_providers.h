#pragma once

// The maker web API and the device report: the sign-in token and state, the
// API client built on them, the device information and the report
// scheduler, which starts when first read and stops when the container is
// disposed.

namespace zarv {

class ApiClient;
class AppContainer;
class AuthStateNotifier;
class AuthTokenNotifier;
class DeviceInfoService;
class DeviceReportScheduler;

struct AuthTokenProviderKey {
  using Type = AuthTokenNotifier;
  static constexpr const char *name = "authTokenProvider";
};
struct AuthStateProviderKey {
  using Type = AuthStateNotifier;
  static constexpr const char *name = "authStateProvider";
};
struct ApiClientProviderKey {
  using Type = ApiClient;
  static constexpr const char *name = "apiClientProvider";
};
struct DeviceInfoServiceProviderKey {
  using Type = DeviceInfoService;
  static constexpr const char *name = "deviceInfoServiceProvider";
};
struct DeviceReportSchedulerProviderKey {
  using Type = DeviceReportScheduler;
  static constexpr const char *name = "deviceReportSchedulerProvider";
};

void registerAuthProviders(AppContainer &container);

AuthTokenNotifier &authTokenProvider(AppContainer &container);
AuthStateNotifier &authStateProvider(AppContainer &container);
ApiClient &apiClientProvider(AppContainer &container);
DeviceInfoService &deviceInfoServiceProvider(AppContainer &container);
DeviceReportScheduler &deviceReportSchedulerProvider(AppContainer &container);

} // namespace zarv
