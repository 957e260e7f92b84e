/*
 * Reads, changes, checks and stores the listener settings and turns them into the listener part of
 * the core's configuration. load and store pass through fromJson and toJson under one storage key.
 * The address is not checked on reading or storing, but in configuration, and there only while the
 * LAN listener is on, so a half-entered address can be kept as long as it is off.
 */
#include "core/mihomo/proxy_listener_settings.h"

#include "core/exceptions.h"
#include "core/storage/app_storage.h"
#include "core/storage/box.h"

#include <QHostAddress>

#include <nlohmann/json.hpp>

namespace zarv {

ProxyListenerSettings ProxyListenerSettings::fromJson(const OrderedJson &value) {
  ProxyListenerSettings settings;
  if (!value.is_object()) {
    return settings;
  }
  if (const auto enabled = value.find("lanEnabled"); enabled != value.end() && !enabled->is_null()) {
    if (!enabled->is_boolean()) {
      throw FormatException(QStringLiteral("lanEnabled is not a boolean"));
    }
    settings.lanEnabled = enabled->get<bool>();
  }
  if (const auto address = value.find("lanAddress"); address != value.end() && !address->is_null()) {
    if (!address->is_string()) {
      throw FormatException(QStringLiteral("lanAddress is not a text"));
    }
    settings.lanAddress = QString::fromStdString(address->get<std::string>());
  }
  return settings;
}

OrderedJson ProxyListenerSettings::toJson() const {
  OrderedJson json = OrderedJson::object();
  json["lanEnabled"] = lanEnabled;
  json["lanAddress"] = lanAddress.toStdString();
  return json;
}

ProxyListenerSettings ProxyListenerSettings::copyWith(bool enabled, std::optional<QString> address) const {
  ProxyListenerSettings next = *this;
  next.lanEnabled = enabled;
  // No value keeps the current address, while an empty string replaces it.
  if (address) {
    next.lanAddress = *address;
  }
  return next;
}

OrderedJson ProxyListenerSettings::configuration(int mixedPort) const {
  // The port is checked even with the LAN listener off, since the local proxy uses it as well.
  if (mixedPort < 1 || mixedPort > 65535) {
    throw ArgumentError(QStringLiteral("port: %1").arg(mixedPort));
  }
  if (lanEnabled && !isLanAddress(lanAddress)) {
    throw ArgumentError(QStringLiteral("lanAddress: %1").arg(lanAddress));
  }
  OrderedJson part = OrderedJson::object();
  part["mixed-port"] = mixedPort;
  part["allow-lan"] = false;
  part["bind-address"] = "127.0.0.1";
  OrderedJson listeners = OrderedJson::array();
  if (lanEnabled) {
    // No credentials: the listener is offered to the local network as is.
    OrderedJson lan = OrderedJson::object();
    lan["name"] = "zarv-lan-proxy";
    lan["type"] = "mixed";
    lan["listen"] = lanAddress.toStdString();
    lan["port"] = mixedPort;
    lan["udp"] = true;
    lan["users"] = OrderedJson::array();
    listeners.push_back(lan);
  }
  part["listeners"] = listeners;
  return part;
}

bool ProxyListenerSettings::isLanAddress(const QString &text) {
  QHostAddress address;
  // Only the dotted four-part form; QHostAddress would also take "10.1".
  if (text.count(QLatin1Char('.')) != 3 || !address.setAddress(text) ||
      address.protocol() != QAbstractSocket::IPv4Protocol) {
    return false;
  }
  const quint32 ip = address.toIPv4Address();
  const quint32 first = ip >> 24;
  const quint32 second = (ip >> 16) & 0xff;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) || (first == 192 && second == 168) ||
         (first == 169 && second == 254);
}

ProxyListenerSettings ProxyListenerSettings::load(const AppStorage &storage) {
  // With nothing stored, a null JSON value goes to fromJson, which is not an object and so yields
  // the defaults. A stored field of the wrong type throws from here.
  return fromJson(storage.get<OrderedJson>(QString::fromLatin1(kStorageKey)).value_or(OrderedJson()));
}

void ProxyListenerSettings::store(AppStorage &storage, const ProxyListenerSettings &settings) {
  storage.box()->put(QString::fromLatin1(kStorageKey), settings.toJson());
}

} // namespace zarv
