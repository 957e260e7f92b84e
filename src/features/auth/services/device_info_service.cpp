/*
 * Builds the JSON payload of the device report from the keyring's device id and a set of
 * replaceable sources describing the machine and the application. The service only starts the
 * work: the coroutine that assembles the payload gets a copy of the sources, waits for the id
 * first and then reads each source. A failed id fails the whole payload, while a failed source
 * only puts a fallback value in its field.
 */
#include "features/auth/services/device_info_service.h"

#include "base/storage/secure_storage.h"
#include "platform/linux/linux_device_info.h"

#include <QCoroTask>

#include <nlohmann/json.hpp>

namespace zarv {

namespace {

// An empty function and a throwing one both give nullopt. When T is itself an optional the result
// is nested: the outer level says whether the source worked, the inner one whether it had a value.
template <typename T, typename Fn> std::optional<T> tryRead(const Fn &source) {
  if (!source) {
    return std::nullopt;
  }
  try {
    return source();
  } catch (...) {
    return std::nullopt;
  }
}

std::string utf8(const QString &text) { return text.toStdString(); }

// Runs on after the device id arrives; holds its own copy of the sources so
// the service may go away meanwhile.
QCoro::Task<OrderedJson> assemble(QCoro::Task<QString> deviceIdTask, DeviceInfoSources sources) {
  // Awaited before any source is read, so a locked keyring or another failure leaves here as an
  // exception and no partial payload exists.
  const QString deviceId = co_await std::move(deviceIdTask);
  // The first value_or removes the level added by tryRead, the second replaces a missing name, so
  // a throwing source and an unreadable os-release both end as "linux".
  const QString model =
      tryRead<std::optional<QString>>(sources.prettyName).value_or(std::nullopt).value_or(QStringLiteral("linux"));
  const std::optional<PackageInfo> package =
      tryRead<std::optional<PackageInfo>>(sources.packageInfo).value_or(std::nullopt);

  OrderedJson payload = OrderedJson::object();
  payload["platform"] = "linux";
  payload["device_id"] = utf8(deviceId);
  payload["install_id"] = utf8(deviceId);
  payload["device_name"] = utf8(tryRead<QString>(sources.hostName).value_or(QString()));
  payload["model"] = utf8(model);
  payload["os_version"] = utf8(tryRead<QString>(sources.operatingSystemVersion).value_or(QString()));
  payload["arch"] = utf8(DeviceInfoService::archOf(tryRead<QString>(sources.runtimeVersion).value_or(QString())));
  // An empty version counts as missing and becomes "0.0.0"; the build number has no such fallback
  // and may be sent empty.
  payload["app_version"] = utf8(package && !package->version.isEmpty() ? package->version : QStringLiteral("0.0.0"));
  payload["build_number"] = utf8(package ? package->buildNumber : QString());
  co_return payload;
}

} // namespace

DeviceInfoSources DeviceInfoSources::system() {
  DeviceInfoSources sources;
  sources.hostName = [] { return LinuxDeviceInfo::hostName(); };
  sources.prettyName = [] { return LinuxDeviceInfo::prettyName(); };
  sources.operatingSystemVersion = [] { return LinuxDeviceInfo::operatingSystemVersion(); };
  sources.runtimeVersion = [] { return LinuxDeviceInfo::runtimeVersion(); };
  sources.packageInfo = [] { return std::optional<PackageInfo>(PackageInfo::current()); };
  return sources;
}

DeviceInfoService::DeviceInfoService(SecureStorage &secureStorage, DeviceInfoSources sources)
    : m_secureStorage(secureStorage), m_sources(std::move(sources)) {}

QCoro::Task<OrderedJson> DeviceInfoService::buildPayload() {
  // The report is not something the user asked for: it never makes the
  // desktop ask for the keyring's password, and waits for an open keyring.
  return assemble(m_secureStorage.deviceIdWithoutAsking(), m_sources);
}

// Each architecture needs both spellings, since "aarch64" does not contain "arm64" and "x86_64"
// does not contain "x64". For example, a text ending in "linux_x64" gives "x86_64".
QString DeviceInfoService::archOf(const QString &runtimeVersion) {
  const QString text = runtimeVersion.toLower();
  if (text.contains(QLatin1String("arm64")) || text.contains(QLatin1String("aarch64"))) {
    return QStringLiteral("arm64");
  }
  if (text.contains(QLatin1String("x64")) || text.contains(QLatin1String("x86_64"))) {
    return QStringLiteral("x86_64");
  }
  return QStringLiteral("unknown");
}

} // namespace zarv
