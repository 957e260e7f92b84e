#pragma once

// The payload of the device report: this installation's device id (from the
// keyring) and a short description of the computer and of the application.
// It holds exactly the keys below; nothing else about the machine is sent.

#include "base/json/json.h"
#include "platform/package_info.h"

#include <QCoroFwd>
#include <QString>

#include <functional>
#include <optional>

namespace zarv {

class SecureStorage;

// Where the description comes from; the platform's by default. A source that
// throws counts as unavailable.
struct DeviceInfoSources {
  std::function<QString()> hostName;
  std::function<std::optional<QString>()> prettyName; // nullopt: os-release unreadable
  std::function<QString()> operatingSystemVersion;
  std::function<QString()> runtimeVersion;
  std::function<std::optional<PackageInfo>()> packageInfo;

  static DeviceInfoSources system();
};

class DeviceInfoService {
public:
  explicit DeviceInfoService(SecureStorage &secureStorage, DeviceInfoSources sources = DeviceInfoSources::system());

  // {"platform", "device_id", "install_id", "device_name", "model",
  //  "os_version", "arch", "app_version", "build_number"} in this order.
  // Fails when the device id cannot be read or created, and while the keyring
  // is locked or missing (see SecureStorage::deviceIdWithoutAsking).
  QCoro::Task<OrderedJson> buildPayload();

  // "arm64", "x86_64" or "unknown" from the runtime's version text.
  static QString archOf(const QString &runtimeVersion);

private:
  SecureStorage &m_secureStorage;
  DeviceInfoSources m_sources;
};

} // namespace zarv
