/*
 * Chooses the network interface that outgoing traffic should use by cross-checking three JSON
 * listings: IPv4 routes, IPv6 routes and interface addresses. An interface has to pass the state
 * and device-kind filters, then show a default route and a usable address of the same family.
 * Those left compete on route metric, and the winner is returned with a text fingerprint built
 * from its addresses and routes. A separate function flattens the address listing into plain
 * address texts. Both work only on the bytes passed in and report a malformed listing by
 * exception.
 */
#include "platform/linux/linux_sharing_network.h"

#include "base/exceptions.h"
#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace zarv {

namespace {

// Checks the outer shape once, so callers can use find() on each entry without testing its type.
// An empty array is valid and gives an empty vector.
std::vector<OrderedJson> arrayOfObjects(const QByteArray &text, const char *what) {
  OrderedJson document = json::parse(text);
  if (!document.is_array()) {
    throw FormatException(QStringLiteral("%1 is not a JSON array").arg(QLatin1String(what)));
  }
  std::vector<OrderedJson> objects;
  for (auto &item : document) {
    if (!item.is_object()) {
      throw FormatException(QStringLiteral("%1 holds an entry that is not an object").arg(QLatin1String(what)));
    }
    objects.push_back(std::move(item));
  }
  return objects;
}

// A missing or null "flags" means the flag is not set, while another non-array value throws.
// Entries that are not text are skipped, and the match is exact, including case.
bool hasFlag(const OrderedJson &object, const char *flag) {
  const auto found = object.find("flags");
  if (found == object.end() || found->is_null()) {
    return false;
  }
  if (!found->is_array()) {
    throw FormatException(QStringLiteral("\"flags\" is not an array"));
  }
  return std::any_of(found->begin(), found->end(), [flag](const OrderedJson &item) {
    return item.is_string() && item.get<std::string>() == flag;
  });
}

// The member as text when it is a number or text ("" when missing).
QString textForm(const OrderedJson &object, const char *key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return QString();
  }
  if (found->is_string()) {
    return QString::fromStdString(found->get<std::string>());
  }
  // A number becomes its JSON digits, so a prefixlen of 24 gives "24".
  return QString::fromStdString(found->dump());
}

// A missing metric counts as 0, the most preferred value: such a route beats one with metric 100.
std::int64_t metricOf(const OrderedJson &route) {
  const std::optional<double> metric = json::optNumber(route, "metric");
  return metric ? static_cast<std::int64_t>(std::trunc(*metric)) : 0;
}

// Writes a missing metric as "0", so a listing that omits it and one that states 0 give the same
// fingerprint.
QString metricText(const OrderedJson &route) {
  const QString text = textForm(route, "metric");
  return text.isEmpty() ? QStringLiteral("0") : text;
}

// A route without a type counts as unicast. "linkdown" marks a route that stays in the table
// although its link has lost carrier, so it cannot serve as an uplink.
bool isDefaultRouteOf(const OrderedJson &route, const QString &interfaceName) {
  const std::optional<QString> type = json::optString(route, "type");
  return json::optString(route, "dst") == QStringLiteral("default") &&
         json::optString(route, "dev") == interfaceName && (!type || *type == QStringLiteral("unicast")) &&
         !hasFlag(route, "linkdown");
}

// Keeps the metric beside the result for ranking, as the returned struct does not carry it.
struct Candidate {
  std::int64_t metric;
  LinuxSharingNetwork network;
};

} // namespace

LinuxSharingNetwork selectLinuxSharingNetwork(const QByteArray &ipv4Routes, const QByteArray &ipv6Routes,
                                              const QByteArray &addresses) {
  const std::vector<OrderedJson> routes4 = arrayOfObjects(ipv4Routes, "IPv4 route listing");
  const std::vector<OrderedJson> routes6 = arrayOfObjects(ipv6Routes, "IPv6 route listing");
  const std::vector<OrderedJson> interfaces = arrayOfObjects(addresses, "address listing");

  std::optional<Candidate> best;
  for (const OrderedJson &link : interfaces) {
    const std::optional<QString> name = json::optString(link, "ifname");
    // Wi-Fi interfaces report the link type "ether" too, so this keeps them along with wired ones.
    if (!name || *name == QStringLiteral("lo") || json::optString(link, "link_type") != QStringLiteral("ether") ||
        !hasFlag(link, "UP")) {
      continue;
    }
    // Virtual devices: tunnels (the proxy core's own TUN), container pairs and the like.
    const auto linkinfo = link.find("linkinfo");
    // The link type alone is not enough, since veth and tap devices are "ether" as well. Kinds
    // outside the list, such as bridge or bond, still qualify.
    if (linkinfo != link.end() && linkinfo->is_object()) {
      const std::optional<QString> kind = json::optString(*linkinfo, "info_kind");
      static const QStringList kVirtualKinds = {QStringLiteral("tun"), QStringLiteral("wireguard"),
                                                QStringLiteral("veth"), QStringLiteral("dummy"),
                                                QStringLiteral("ifb")};
      if (kind && kVirtualKinds.contains(*kind)) {
        continue;
      }
    }

    // These pointers refer into routes4 and routes6, which must stay unmodified while they are in
    // use.
    std::vector<const OrderedJson *> defaults4;
    std::vector<const OrderedJson *> defaults6;
    for (const OrderedJson &route : routes4) {
      if (isDefaultRouteOf(route, *name)) {
        defaults4.push_back(&route);
      }
    }
    for (const OrderedJson &route : routes6) {
      if (isDefaultRouteOf(route, *name)) {
        defaults6.push_back(&route);
      }
    }

    std::vector<const OrderedJson *> usable;
    const auto addrInfo = link.find("addr_info");
    if (addrInfo != link.end() && addrInfo->is_array()) {
      for (const OrderedJson &address : *addrInfo) {
        if (!address.is_object()) {
          continue;
        }
        const auto local = address.find("local");
        // Link-local addresses have another scope and drop out here. A tentative address is still
        // under duplicate detection and cannot be used yet.
        if (json::optString(address, "scope") == QStringLiteral("global") && local != address.end() &&
            local->is_string() && !hasFlag(address, "tentative")) {
          usable.push_back(&address);
        }
      }
    }
    const auto hasFamily = [&usable](const char *family) {
      return std::any_of(usable.begin(), usable.end(), [family](const OrderedJson *address) {
        return json::optString(*address, "family") == QLatin1String(family);
      });
    };
    LinuxSharingNetwork network;
    network.interfaceName = *name;
    // A family needs both halves: an IPv6 default route with only a link-local address leaves
    // hasIPv6 false.
    network.hasIPv4 = !defaults4.empty() && hasFamily("inet");
    network.hasIPv6 = !defaults6.empty() && hasFamily("inet6");
    if (!network.hasIPv4 && !network.hasIPv6) {
      continue;
    }

    // Only routes of usable families count. With an IPv4 metric of 600 and an IPv6 metric of 100
    // but no global IPv6 address, the interface ranks at 600. At least one family is usable here,
    // so front() below has an element.
    std::vector<const OrderedJson *> counted;
    if (network.hasIPv4) {
      counted.insert(counted.end(), defaults4.begin(), defaults4.end());
    }
    if (network.hasIPv6) {
      counted.insert(counted.end(), defaults6.begin(), defaults6.end());
    }
    std::int64_t metric = metricOf(*counted.front());
    for (const OrderedJson *route : counted) {
      metric = std::min(metric, metricOf(*route));
    }

    // Sorted, so the order of the listing does not change the fingerprint.
    QStringList parts;
    parts << *name << textForm(link, "address");
    for (const OrderedJson *address : usable) {
      parts << textForm(*address, "family") + QLatin1Char(':') + textForm(*address, "local") + QLatin1Char('/') +
                   textForm(*address, "prefixlen");
    }
    // A route without gateway and metric becomes "gateway::0".
    for (const OrderedJson *route : counted) {
      parts << QStringLiteral("gateway:") + textForm(*route, "gateway") + QLatin1Char(':') + metricText(*route);
    }
    std::sort(parts.begin(), parts.end());
    network.identity = parts.join(QLatin1Char('|'));

    // The lowest metric wins, and the name breaks ties so that listing order does not matter: at
    // 100 each, "eth0" beats "wlan0".
    if (!best || metric < best->metric ||
        (metric == best->metric && network.interfaceName < best->network.interfaceName)) {
      best = Candidate{metric, network};
    }
  }
  if (!best) {
    throw StateError(QStringLiteral("No physical network"));
  }
  return best->network;
}

// Unlike the selection above, this filters by neither state, scope nor kind, so loopback,
// link-local and tentative addresses are included.
QStringList linuxHostAddresses(const QByteArray &addresses) {
  QStringList result;
  for (const OrderedJson &link : arrayOfObjects(addresses, "The address listing")) {
    const auto addrInfo = link.find("addr_info");
    if (addrInfo == link.end() || !addrInfo->is_array()) {
      continue;
    }
    for (const OrderedJson &entry : *addrInfo) {
      // An entry that is not an object, or has no "local", yields empty text and is skipped
      // instead of throwing.
      const QString local = entry.is_object() ? textForm(entry, "local") : QString();
      if (!local.isEmpty() && !result.contains(local)) {
        result.append(local);
      }
    }
  }
  return result;
}

} // namespace zarv
