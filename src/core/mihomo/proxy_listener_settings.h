#pragma once

// Whether the core offers its mixed (HTTP and SOCKS) proxy to other devices
// of the local network, and on which private IPv4 address. Stored as JSON
// under "proxy_listeners_v1" in the settings box; produces the listener part
// of the core's configuration document.

#include "core/json/json.h"

#include <QString>

#include <optional>

namespace zarv {

class AppStorage;

struct ProxyListenerSettings {
  static constexpr const char *kStorageKey = "proxy_listeners_v1";

  bool lanEnabled = false;
  QString lanAddress;

  // A value that is not a JSON object reads as {}; absent or null fields as
  // their defaults; a field of another type throws FormatException.
  static ProxyListenerSettings fromJson(const OrderedJson &value);
  // {"lanEnabled": …, "lanAddress": …}
  OrderedJson toJson() const;
  ProxyListenerSettings copyWith(bool enabled, std::optional<QString> address = std::nullopt) const;

  // {"mixed-port", "allow-lan": false, "bind-address": "127.0.0.1",
  // "listeners": [the LAN listener when it is on]}. A port outside 1 to
  // 65535 throws ArgumentError "port: …"; with the LAN listener on, an
  // address isLanAddress refuses throws ArgumentError "lanAddress: …".
  OrderedJson configuration(int mixedPort) const;

  // An IPv4 address in 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or
  // 169.254.0.0/16.
  static bool isLanAddress(const QString &text);

  // The stored settings (LAN off when nothing is stored) and their store.
  static ProxyListenerSettings load(const AppStorage &storage);
  static void store(AppStorage &storage, const ProxyListenerSettings &settings);

  friend bool operator==(const ProxyListenerSettings &, const ProxyListenerSettings &) = default;
};

} // namespace zarv
