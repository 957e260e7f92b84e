/*
 * Builds the sharing core's two configurations as JSON values, with no I/O and no state kept
 * between calls. Tags tie the parts together: the rules name inbounds and outbounds by tag, so a
 * tag changed in one place must change wherever it is used. In the sharing configuration, what the
 * server sends back enters under "share-in" and runs down an ordered rule list in which the first
 * match decides. The control configuration has one inbound and one outbound and so needs no rules.
 * In both, sockets that leave this computer are bound to the given interface, and the caller picks
 * the local ports beforehand.
 */
#include "features/network_sharing/services/sharing_config.h"

#include "base/json/json.h"

#include <QHostAddress>

namespace zarv {

namespace {

// DNS over HTTPS by address literal, so resolving the resolver needs no DNS.
constexpr const char *kGlobalResolverV4 = "https://1.1.1.1/dns-query";
constexpr const char *kChinaResolverV4 = "https://223.5.5.5/dns-query";
constexpr const char *kGlobalResolverV6 = "https://[2606:4700:4700::1111]/dns-query";

// With both families present only the IPv4 pair is returned; the IPv6 resolver serves networks
// without IPv4, from which an IPv4 literal could not be reached.
OrderedJson resolvers(const SharingNetwork &network) {
  if (network.hasIPv4) {
    return OrderedJson::array({kGlobalResolverV4, kChinaResolverV4});
  }
  return OrderedJson::array({kGlobalResolverV6});
}

// Binds the socket to the physical device, so the traffic does not follow a default route that
// points elsewhere. "UseIP" has names resolved by the core's own DNS section instead of the system
// resolver.
OrderedJson interfaceOptions(const SharingNetwork &network) {
  OrderedJson sockopt = OrderedJson::object();
  sockopt["interface"] = jsonText(network.interfaceName);
  sockopt["domainStrategy"] = "UseIP";
  return sockopt;
}

// Every condition in one rule must hold for it to match, so adding a pair narrows the rule.
OrderedJson rule(const char *outbound, std::initializer_list<std::pair<const char *, OrderedJson>> match) {
  OrderedJson result = OrderedJson::object();
  result["type"] = "field";
  for (const auto &[key, value] : match) {
    result[key] = value;
  }
  result["outboundTag"] = outbound;
  return result;
}

// This computer's own addresses as host routes: the loopback and private
// ranges are refused as a whole below, but a global address of this
// computer, or one inside a LAN subnet the user allowed, would otherwise be
// reachable from the server's clients.
OrderedJson ownHostRanges(const SharingNetwork &network) {
  OrderedJson ranges = OrderedJson::array();
  for (const QString &text : network.ownAddresses) {
    // Drops the zone, which has no place in a range: "fe80::1%eth0" becomes "fe80::1".
    QString address = text.section(QLatin1Char('%'), 0, 0);
    const QHostAddress parsed(address);
    // Without this skip, text that is no address would end up as a bare "/128".
    if (parsed.isNull()) {
      continue;
    }
    const bool v4 = parsed.protocol() == QAbstractSocket::IPv4Protocol;
    const std::string range = jsonText(parsed.toString() + (v4 ? QStringLiteral("/32") : QStringLiteral("/128")));
    if (std::find(ranges.begin(), ranges.end(), range) == ranges.end()) {
      ranges.push_back(range);
    }
  }
  return ranges;
}

} // namespace

OrderedJson buildSharingClientConfig(const DeploymentServer &server, const DeploymentNetworkShare &share,
                                     const SharingNetwork &network, const QStringList &lanSubnets, int healthPort,
                                     int probePort) {
  OrderedJson config = OrderedJson::object();
  config["log"] = OrderedJson{{"loglevel", "warning"}};

  OrderedJson dns = OrderedJson::object();
  dns["tag"] = "sharing-dns";
  // Asks only for the address families the network can reach, so a name does not resolve to an
  // address with no route.
  dns["queryStrategy"] = network.hasIPv4 && network.hasIPv6 ? "UseIP" : network.hasIPv4 ? "UseIPv4" : "UseIPv6";
  dns["servers"] = resolvers(network);
  config["dns"] = std::move(dns);

  OrderedJson probeSettings = OrderedJson::object();
  // First leg of the probe loop: a connection to probePort is addressed to the health name on port
  // 80, leaves through "probe-channel", comes back from the server under "share-in" and is sent by
  // the health rule to healthPort.
  probeSettings["address"] = jsonText(share.healthDomain());
  probeSettings["port"] = 80;
  probeSettings["network"] = "tcp";
  OrderedJson probe = OrderedJson::object();
  probe["tag"] = "probe-local";
  probe["listen"] = "127.0.0.1";
  probe["port"] = probePort;
  probe["protocol"] = "dokodemo-door";
  probe["settings"] = std::move(probeSettings);
  config["inbounds"] = OrderedJson::array({std::move(probe)});

  OrderedJson outbounds = OrderedJson::array();
  // The core falls back to the first outbound when no rule matches, so "block" must stay first:
  // unmatched traffic is then dropped instead of sent out.
  outbounds.push_back(OrderedJson{{"tag", "block"}, {"protocol", "blackhole"}});
  OrderedJson physical = OrderedJson::object();
  physical["tag"] = "physical";
  physical["protocol"] = "freedom";
  physical["settings"] = OrderedJson{{"domainStrategy", "UseIP"}};
  physical["streamSettings"] = OrderedJson{{"sockopt", interfaceOptions(network)}};
  outbounds.push_back(std::move(physical));
  outbounds.push_back(OrderedJson{{"tag", "dns-out"}, {"protocol", "dns"}});
  OrderedJson health = OrderedJson::object();
  health["tag"] = "health";
  health["protocol"] = "freedom";
  // The redirect replaces the destination, so the health name never has to exist in DNS.
  health["settings"] = OrderedJson{{"redirect", jsonText(QStringLiteral("127.0.0.1:%1").arg(healthPort))}};
  outbounds.push_back(std::move(health));

  OrderedJson channelSettings = OrderedJson::object();
  channelSettings["address"] = jsonText(server.host);
  channelSettings["port"] = share.port;
  channelSettings["id"] = jsonText(share.uuid);
  channelSettings["encryption"] = "none";
  channelSettings["flow"] = "xtls-rprx-vision";
  // Connections the server opens back through this channel appear here as an inbound with this
  // tag; the "share-in" rules below depend on it.
  channelSettings["reverse"] = OrderedJson{{"tag", "share-in"}};
  OrderedJson reality = OrderedJson::object();
  reality["serverName"] = jsonText(share.sni);
  reality["fingerprint"] = "chrome";
  reality["publicKey"] = jsonText(share.publicKey);
  reality["shortId"] = jsonText(share.shortId);
  OrderedJson stream = OrderedJson::object();
  stream["network"] = "tcp";
  stream["security"] = "reality";
  stream["realitySettings"] = std::move(reality);
  stream["sockopt"] = interfaceOptions(network);
  OrderedJson channel = OrderedJson::object();
  channel["tag"] = "channel";
  channel["protocol"] = "vless";
  channel["settings"] = channelSettings;
  channel["streamSettings"] = stream;
  // Copied before the original is moved away. Without "reverse" and with its own id, the copy is
  // an ordinary client connection that carries the probe to the server.
  OrderedJson probeChannel = channel;
  probeChannel["tag"] = "probe-channel";
  probeChannel["settings"].erase("reverse");
  probeChannel["settings"]["id"] = jsonText(share.probeUuid());
  outbounds.push_back(std::move(channel));
  outbounds.push_back(std::move(probeChannel));
  config["outbounds"] = std::move(outbounds);

  const OrderedJson shareIn = OrderedJson::array({"share-in"});
  OrderedJson rules = OrderedJson::array();
  rules.push_back(rule("probe-channel", {{"inboundTag", OrderedJson::array({"probe-local"})}}));
  rules.push_back(rule("physical", {{"inboundTag", OrderedJson::array({"sharing-dns"})}}));
  // Must precede the address rules. "full:" matches the exact name only, so a subdomain of it is
  // treated as ordinary traffic.
  rules.push_back(rule("health", {{"inboundTag", shareIn},
                                  {"network", "tcp"},
                                  {"port", "80"},
                                  {"domain", OrderedJson::array({jsonText(QStringLiteral("full:") + share.healthDomain())})}}));
  rules.push_back(rule("dns-out", {{"inboundTag", shareIn}, {"port", "53"}}));
  const OrderedJson own = ownHostRanges(network);
  if (!own.empty()) {
    rules.push_back(rule("block", {{"inboundTag", shareIn}, {"ip", own}}));
  }
  if (!lanSubnets.isEmpty()) {
    OrderedJson allowed = OrderedJson::array();
    for (const QString &subnet : lanSubnets) {
      allowed.push_back(jsonText(subnet));
    }
    rules.push_back(rule("physical", {{"inboundTag", shareIn}, {"ip", allowed}}));
  }
  rules.push_back(rule("block", {{"inboundTag", shareIn},
                                 {"ip", OrderedJson::array({"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8",
                                                            "169.254.0.0/16", "172.16.0.0/12", "192.168.0.0/16",
                                                            "224.0.0.0/4", "240.0.0.0/4", "::/128", "::1/128",
                                                            "fc00::/7", "fe80::/10", "ff00::/8"})}}));
  rules.push_back(rule("physical", {{"inboundTag", shareIn}}));
  OrderedJson routing = OrderedJson::object();
  // Resolves a name as soon as an address rule has to be tested, so a name that points to a
  // private address meets the same blocks as the bare address.
  routing["domainStrategy"] = "IPOnDemand";
  routing["rules"] = std::move(rules);
  config["routing"] = std::move(routing);
  return config;
}

// Whatever connects to controlPort on the loopback is carried to the server's SSH port. The single
// outbound is also the default one, so it takes the forwarded connection and the DNS lookups
// alike.
OrderedJson buildSharingControlConfig(const DeploymentServer &server, const SharingNetwork &network,
                                      int controlPort) {
  OrderedJson config = OrderedJson::object();
  config["log"] = OrderedJson{{"loglevel", "warning"}};
  OrderedJson dns = OrderedJson::object();
  dns["tag"] = "control-dns";
  dns["queryStrategy"] = network.hasIPv4 ? "UseIPv4" : "UseIPv6";
  dns["servers"] = resolvers(network);
  config["dns"] = std::move(dns);
  OrderedJson settings = OrderedJson::object();
  settings["address"] = jsonText(server.host);
  settings["port"] = server.sshPort;
  settings["network"] = "tcp";
  OrderedJson inbound = OrderedJson::object();
  inbound["listen"] = "127.0.0.1";
  inbound["port"] = controlPort;
  inbound["tag"] = "control";
  inbound["protocol"] = "dokodemo-door";
  inbound["settings"] = std::move(settings);
  config["inbounds"] = OrderedJson::array({std::move(inbound)});
  OrderedJson physical = OrderedJson::object();
  physical["tag"] = "physical";
  physical["protocol"] = "freedom";
  physical["settings"] = OrderedJson{{"domainStrategy", "UseIP"}};
  physical["streamSettings"] = OrderedJson{{"sockopt", interfaceOptions(network)}};
  config["outbounds"] = OrderedJson::array({std::move(physical)});
  return config;
}

} // namespace zarv
