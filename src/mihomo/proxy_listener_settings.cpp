/*
 * Converts the LAN listener settings from and to their stored form and turns them into the core's
 * listener options. Reading is lenient and doesn't judge the address; configuration() is where it
 * gets checked, and a bad one matters there only while sharing is on.
 */
#include "mihomo/proxy_listener_settings.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <array>

namespace zarv {

ProxyListenerSettings ProxyListenerSettings::fromJson(const OrderedJson &value) {
  ProxyListenerSettings settings;
  if (!value.is_object()) {
    return settings;
  }
  const auto enabled = value.find("lanEnabled");
  if (enabled != value.end() && enabled->is_boolean()) {
    settings.lanEnabled = enabled->get<bool>();
  }
  const auto address = value.find("lanAddress");
  if (address != value.end() && address->is_string()) {
    settings.lanAddress = QString::fromStdString(address->get<std::string>());
  }
  return settings;
}

OrderedJson ProxyListenerSettings::toJson() const {
  OrderedJson map = OrderedJson::object();
  map["lanEnabled"] = lanEnabled;
  map["lanAddress"] = lanAddress.toStdString();
  return map;
}

// Without an address the present one is kept, so sharing can be switched off and on again without
// entering it anew.
ProxyListenerSettings ProxyListenerSettings::copyWith(bool enabled, const std::optional<QString> &address) const {
  ProxyListenerSettings copy = *this;
  copy.lanEnabled = enabled;
  if (address) {
    copy.lanAddress = *address;
  }
  return copy;
}

OrderedJson ProxyListenerSettings::configuration(int mixedPort) const {
  if (mixedPort < 1 || mixedPort > 65535) {
    throw ArgumentError(QStringLiteral("port: %1").arg(mixedPort));
  }
  if (lanEnabled && !isLanAddress(lanAddress)) {
    throw ArgumentError(QStringLiteral("lanAddress: %1").arg(lanAddress));
  }
  OrderedJson map = OrderedJson::object();
  map["mixed-port"] = mixedPort;
  map["allow-lan"] = false;
  map["bind-address"] = "127.0.0.1";
  OrderedJson listeners = OrderedJson::array();
  if (lanEnabled) {
    OrderedJson lan = OrderedJson::object();
    lan["name"] = "zarv-lan-proxy";
    lan["type"] = "mixed";
    lan["listen"] = lanAddress.toStdString();
    lan["port"] = mixedPort;
    lan["udp"] = true;
    lan["users"] = OrderedJson::array();
    listeners.push_back(std::move(lan));
  }
  // With sharing off the key is still present and holds an empty list.
  map["listeners"] = std::move(listeners);
  return map;
}

bool ProxyListenerSettings::isLanAddress(const QString &text) {
  // split() keeps empty parts: "10..0.1" has four and fails on the empty one, "10.0.0.1." has five
  // and fails on the count.
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) {
    return false;
  }
  std::array<int, 4> octets{};
  for (int i = 0; i < 4; ++i) {
    const QString &part = parts[i];
    // At most three characters, all ASCII digits, so toInt() below can neither fail nor overflow;
    // signs and blanks are refused.
    if (part.isEmpty() || part.size() > 3) {
      return false;
    }
    for (const QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
        return false;
      }
    }
    octets[i] = part.toInt();
    if (octets[i] > 255) {
      return false;
    }
  }
  return octets[0] == 10 || (octets[0] == 172 && octets[1] >= 16 && octets[1] <= 31) ||
         (octets[0] == 192 && octets[1] == 168) || (octets[0] == 169 && octets[1] == 254);
}

} // namespace zarv
