#pragma once

// The LAN listener settings, stored under "proxy_listeners_v1", and the
// listener part of the core's configuration document.

#include "base/json/json.h"

#include <QString>

#include <optional>

namespace zarv {

struct ProxyListenerSettings {
  bool lanEnabled = false;
  QString lanAddress;

  // A value that is not a map reads as an empty map; wrong-typed members read
  // as their defaults.
  static ProxyListenerSettings fromJson(const OrderedJson &value);
  OrderedJson toJson() const;
  ProxyListenerSettings copyWith(bool lanEnabled, const std::optional<QString> &lanAddress = std::nullopt) const;

  // {"mixed-port", "allow-lan": false, "bind-address": "127.0.0.1",
  // "listeners": [the LAN listener when sharing is on]}. Throws ArgumentError
  // naming "port" for a port outside 1..65535 and "lanAddress" for a LAN
  // address that is not a private IPv4 address while sharing is on.
  OrderedJson configuration(int mixedPort) const;

  // An IPv4 literal in 10/8, 172.16/12, 192.168/16 or 169.254/16.
  static bool isLanAddress(const QString &text);

  bool operator==(const ProxyListenerSettings &other) const = default;
};

} // namespace zarv
