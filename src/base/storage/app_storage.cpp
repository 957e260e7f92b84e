#include "base/storage/app_storage.h"

#include "base/exceptions.h"
#include "base/storage/box.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace zarv {
namespace {

const QString kLocale = QStringLiteral("locale");
const QString kSystemProxyEnabled = QStringLiteral("system_proxy_enabled");
const QString kTunEnabled = QStringLiteral("tun_enabled");
const QString kProcessRulesEnabled = QStringLiteral("process_rules_enabled");
const QString kMihomoApiPort = QStringLiteral("mihomo_api_port");
const QString kMihomoMixedPort = QStringLiteral("mihomo_mixed_port");
const QString kStartMinimized = QStringLiteral("start_minimized");
const QString kAutoConnectOnStart = QStringLiteral("auto_connect_on_start");
const QString kLaunchAtStartup = QStringLiteral("launch_at_startup");
const QString kCloseToTray = QStringLiteral("close_to_tray");
const QString kAutoCheckUpdate = QStringLiteral("auto_check_update");
const QString kAutoDownloadUpdate = QStringLiteral("auto_download_update");
const QString kLastNodeId = QStringLiteral("last_node_id");
const QString kLastPolicyId = QStringLiteral("last_policy_id");
const QString kLastNodeGroupId = QStringLiteral("last_node_group_id");
const QString kFrontProxyByOutbound = QStringLiteral("front_proxy_by_outbound");

[[noreturn]] void wrongType(const QString &key, const char *expected) {
  throw FormatException(QStringLiteral("The setting \"%1\" is not %2").arg(key, QString::fromLatin1(expected)));
}

template <typename T>
T convert(const OrderedJson &value, const QString &key);

template <>
bool convert<bool>(const OrderedJson &value, const QString &key) {
  if (!value.is_boolean()) {
    wrongType(key, "a boolean");
  }
  return value.get<bool>();
}

template <>
qint64 convert<qint64>(const OrderedJson &value, const QString &key) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      wrongType(key, "an integer in range");
    }
    return static_cast<qint64>(number);
  }
  if (!value.is_number_integer()) {
    wrongType(key, "an integer");
  }
  return value.get<qint64>();
}

template <>
int convert<int>(const OrderedJson &value, const QString &key) {
  const qint64 number = convert<qint64>(value, key);
  if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
    wrongType(key, "an integer in range");
  }
  return static_cast<int>(number);
}

template <>
double convert<double>(const OrderedJson &value, const QString &key) {
  if (!value.is_number()) {
    wrongType(key, "a number");
  }
  return value.get<double>();
}

template <>
QString convert<QString>(const OrderedJson &value, const QString &key) {
  if (!value.is_string()) {
    wrongType(key, "a text");
  }
  return QString::fromStdString(value.get_ref<const std::string &>());
}

template <>
OrderedJson convert<OrderedJson>(const OrderedJson &value, const QString &) {
  return value;
}

// A decimal integer with optional sign and surrounding blanks, as a node id
// may have been written by hand.
std::optional<qint64> parseDecimal(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  QString trimmed = text.trimmed();
  if (!pattern.match(trimmed).hasMatch()) {
    return std::nullopt;
  }
  if (trimmed.startsWith(QLatin1Char('+'))) {
    trimmed.remove(0, 1);
  }
  bool ok = false;
  const qint64 number = trimmed.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(number) : std::nullopt;
}

// A front-proxy entry as a node id: numbers are cut toward zero, anything else
// is read as decimal text; what does not convert gives nullopt.
std::optional<qint64> toNodeId(const OrderedJson &value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
      return std::nullopt;
    }
    return static_cast<qint64>(number);
  }
  if (value.is_number_integer()) {
    return value.get<qint64>();
  }
  if (value.is_number_float()) {
    const double cut = std::trunc(value.get<double>());
    // 2^63 is the first double past the range.
    if (!std::isfinite(cut) || cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<qint64>(cut);
  }
  if (value.is_null()) {
    return parseDecimal(QString());
  }
  if (value.is_string()) {
    return parseDecimal(QString::fromStdString(value.get_ref<const std::string &>()));
  }
  return parseDecimal(json::toQString(value));
}

} // namespace

AppStorage::AppStorage(Box *box) : m_box(box) {}

template <typename T>
std::optional<T> AppStorage::get(const QString &key) const {
  const std::optional<OrderedJson> value = m_box->get(key);
  if (!value || value->is_null()) {
    return std::nullopt;
  }
  return convert<T>(*value, key);
}

template std::optional<bool> AppStorage::get<bool>(const QString &) const;
template std::optional<int> AppStorage::get<int>(const QString &) const;
template std::optional<qint64> AppStorage::get<qint64>(const QString &) const;
template std::optional<double> AppStorage::get<double>(const QString &) const;
template std::optional<QString> AppStorage::get<QString>(const QString &) const;
template std::optional<OrderedJson> AppStorage::get<OrderedJson>(const QString &) const;

void AppStorage::remove(const QString &key) { m_box->remove(key); }

QString AppStorage::locale() const { return get<QString>(kLocale).value_or(QStringLiteral("system")); }
void AppStorage::setLocale(const QString &value) { m_box->put(kLocale, value.toStdString()); }

bool AppStorage::systemProxyEnabled() const { return get<bool>(kSystemProxyEnabled).value_or(true); }
void AppStorage::setSystemProxyEnabled(bool value) { m_box->put(kSystemProxyEnabled, value); }

bool AppStorage::tunEnabled() const { return get<bool>(kTunEnabled).value_or(false); }
void AppStorage::setTunEnabled(bool value) { m_box->put(kTunEnabled, value); }

bool AppStorage::processRulesEnabled() const { return get<bool>(kProcessRulesEnabled).value_or(false); }
void AppStorage::setProcessRulesEnabled(bool value) { m_box->put(kProcessRulesEnabled, value); }

int AppStorage::mihomoApiPort() const { return get<int>(kMihomoApiPort).value_or(9090); }

int AppStorage::mihomoMixedPort() const { return get<int>(kMihomoMixedPort).value_or(7890); }
void AppStorage::setMihomoMixedPort(int value) { m_box->put(kMihomoMixedPort, value); }

bool AppStorage::startMinimized() const { return get<bool>(kStartMinimized).value_or(false); }
void AppStorage::setStartMinimized(bool value) { m_box->put(kStartMinimized, value); }

bool AppStorage::autoConnectOnStart() const { return get<bool>(kAutoConnectOnStart).value_or(false); }
void AppStorage::setAutoConnectOnStart(bool value) { m_box->put(kAutoConnectOnStart, value); }

bool AppStorage::launchAtStartup() const { return get<bool>(kLaunchAtStartup).value_or(false); }
void AppStorage::setLaunchAtStartup(bool value) { m_box->put(kLaunchAtStartup, value); }

bool AppStorage::closeToTray() const { return get<bool>(kCloseToTray).value_or(true); }
void AppStorage::setCloseToTray(bool value) { m_box->put(kCloseToTray, value); }

bool AppStorage::autoCheckUpdate() const { return get<bool>(kAutoCheckUpdate).value_or(true); }
void AppStorage::setAutoCheckUpdate(bool value) { m_box->put(kAutoCheckUpdate, value); }

bool AppStorage::autoDownloadUpdate() const { return get<bool>(kAutoDownloadUpdate).value_or(false); }
void AppStorage::setAutoDownloadUpdate(bool value) { m_box->put(kAutoDownloadUpdate, value); }

namespace {
void putOrRemove(Box *box, const QString &key, std::optional<qint64> value) {
  if (value) {
    box->put(key, *value);
  } else {
    box->remove(key);
  }
}
} // namespace

std::optional<qint64> AppStorage::lastNodeId() const { return get<qint64>(kLastNodeId); }
void AppStorage::setLastNodeId(std::optional<qint64> value) { putOrRemove(m_box, kLastNodeId, value); }

std::optional<qint64> AppStorage::lastPolicyId() const { return get<qint64>(kLastPolicyId); }
void AppStorage::setLastPolicyId(std::optional<qint64> value) { putOrRemove(m_box, kLastPolicyId, value); }

std::optional<qint64> AppStorage::lastNodeGroupId() const { return get<qint64>(kLastNodeGroupId); }
void AppStorage::setLastNodeGroupId(std::optional<qint64> value) { putOrRemove(m_box, kLastNodeGroupId, value); }

std::optional<qint64> AppStorage::frontProxyNodeId(const QString &outboundKey) const {
  const std::optional<OrderedJson> stored = m_box->get(kFrontProxyByOutbound);
  if (!stored || !stored->is_object()) {
    return std::nullopt;
  }
  const auto it = stored->find(outboundKey.toStdString());
  return toNodeId(it == stored->end() ? OrderedJson() : *it);
}

void AppStorage::setFrontProxyNodeId(const QString &outboundKey, std::optional<qint64> nodeId) {
  OrderedJson map = OrderedJson::object();
  const std::optional<OrderedJson> stored = m_box->get(kFrontProxyByOutbound);
  if (stored && stored->is_object()) {
    for (const auto &[key, value] : stored->items()) {
      if (const std::optional<qint64> id = toNodeId(value)) {
        map[key] = *id;
      }
    }
  }
  const std::string key = outboundKey.toStdString();
  if (nodeId) {
    map[key] = *nodeId; // an existing entry keeps its position
  } else {
    map.erase(key);
  }
  m_box->put(kFrontProxyByOutbound, map);
}

} // namespace zarv
