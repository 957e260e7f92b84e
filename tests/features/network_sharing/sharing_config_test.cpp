// The sharing core's configurations, built for networks recorded from `ip -j`
// listings, and where the rules send shared traffic: nothing of this
// computer, its loopback, link-local or private networks is reachable from
// the server's clients unless the user allowed a LAN subnet, and this
// computer's own addresses not even then.

#include "features/network_sharing/services/sharing_config.h"
#include "platform/linux/linux_sharing_network.h"
#include "support/test_environment.h"

#include "../deployment/deployment_fixture.h"

#include <QFile>
#include <QHostAddress>

#include <gtest/gtest.h>

namespace zarv {
namespace {

// Returns the bytes of one recorded listing. The check is EXPECT because a fatal ASSERT cannot be
// used in a function that returns a value; a missing file therefore fails the test but still gives
// an empty listing to the caller.
QByteArray listing(const QString &folder, const char *file) {
  QFile input(test::sourcePath("tests/platform/linux/fixtures/uplink/" + folder + "/" + file));
  EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << input.fileName().toStdString();
  return input.readAll();
}

// Runs one folder of recordings through the real network selection. The address listing is used
// twice: once to choose the interface and once to collect this computer's own addresses. The
// result is filled by position, so its order must follow the fields of SharingNetwork.
SharingNetwork recordedNetwork(const QString &folder) {
  const QByteArray v4 = listing(folder, "ipv4-routes.json");
  const QByteArray v6 = listing(folder, "ipv6-routes.json");
  const QByteArray addresses = listing(folder, "addresses.json");
  const LinuxSharingNetwork chosen = selectLinuxSharingNetwork(v4, v6, addresses);
  return {chosen.interfaceName, chosen.identity, chosen.hasIPv4, chosen.hasIPv6, linuxHostAddresses(addresses)};
}

// Gives equal values at each call, so a test can call it again to work out an expected health
// domain or probe id. The two ports differ, so mixing them up shows.
DeploymentNetworkShare share() {
  DeploymentNetworkShare share;
  share.deviceId = QStringLiteral("device-1");
  share.deviceName = QStringLiteral("Desk");
  share.uuid = QStringLiteral("99999999-8888-4777-8666-555555555555");
  share.port = 24443;
  share.probePort = 24444;
  share.publicKey = QString::fromLatin1(test::kServerPublicKey);
  share.shortId = QStringLiteral("0123abcd");
  share.sni = QStringLiteral("www.example.com");
  return share;
}

// Keeps the order of the list. An entry without a tag becomes an empty string instead of being
// dropped, so later positions do not shift.
QStringList tags(const OrderedJson &list) {
  QStringList result;
  for (const auto &entry : list) {
    result << QString::fromStdString(entry.value("tag", std::string()));
  }
  return result;
}

// The outbound the first matching rule picks for shared traffic (inbound
// "share-in") to an address on an ordinary port.
QString exitFor(const OrderedJson &config, const QString &destination) {
  const QHostAddress address(destination);
  for (const auto &rule : config["routing"]["rules"]) {
    // Indexing a const object needs the key to exist, so each rule is expected to carry an
    // inboundTag list.
    const auto &inbound = rule["inboundTag"];
    if (std::find(inbound.begin(), inbound.end(), "share-in") == inbound.end() || rule.contains("port") ||
        rule.contains("domain")) {
      continue;
    }
    // A rule that gets here without an "ip" list matches every destination, and the loop below
    // then has nothing to check.
    bool matches = !rule.contains("ip");
    for (const auto &range : rule.value("ip", OrderedJson::array())) {
      matches = matches || address.isInSubnet(QHostAddress::parseSubnet(QString::fromStdString(range.get<std::string>())));
    }
    if (matches) {
      return QString::fromStdString(rule["outboundTag"].get<std::string>());
    }
  }
  // This is no outbound's tag, so a destination that no rule covers fails the comparison visibly.
  return QStringLiteral("(none)");
}

TEST(SharingConfigTest, SharedTrafficNeverReachesThisComputerOrItsNetworks) {
  const SharingNetwork network = recordedNetwork(QStringLiteral("laptop-ethernet-wifi-tun"));
  ASSERT_EQ(network.interfaceName, QStringLiteral("enp3s0"));
  ASSERT_TRUE(network.ownAddresses.contains(QStringLiteral("192.168.1.20")));
  DeploymentServer server = test::fixtureServer();
  struct Case {
    const char *destination;
    const char *withoutLan;
    const char *withLan; // LAN access to 192.168.1.0/24 allowed
  };
  const QList<Case> cases = {
      {"8.8.8.8", "physical", "physical"},
      {"2001:4860:4860::8888", "physical", "physical"},
      {"127.0.0.1", "block", "block"},
      {"::1", "block", "block"},
      {"169.254.10.1", "block", "block"},
      {"fe80::1", "block", "block"},
      {"10.1.2.3", "block", "block"},
      {"172.16.5.5", "block", "block"},
      {"100.64.0.9", "block", "block"},
      {"fd00::5", "block", "block"},
      {"192.168.1.7", "block", "physical"},
      // This computer's own addresses, global ones included.
      {"192.168.1.20", "block", "block"},
      {"2001:db8::20", "block", "block"},
  };
  // The two configurations differ only in the allowed subnets, so any difference in the exits
  // comes from them.
  const OrderedJson closed = buildSharingClientConfig(server, share(), network, {}, 4001, 4002);
  const OrderedJson lan = buildSharingClientConfig(server, share(), network, {QStringLiteral("192.168.1.0/24")}, 4001, 4002);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(exitFor(closed, QString::fromLatin1(c.destination)), QLatin1String(c.withoutLan));
    EXPECT_EQ(exitFor(lan, QString::fromLatin1(c.destination)), QLatin1String(c.withLan));
  }
  // Without LAN access no rule lets a subnet out.
  for (const auto &rule : closed["routing"]["rules"]) {
    // The table samples single addresses, while this looks at every rule. The general way out has
    // no "ip" list and so does not trip it.
    EXPECT_FALSE(rule.contains("ip") && rule["outboundTag"] == "physical") << rule.dump();
  }
}

TEST(SharingConfigTest, TheSharingConfigurationLayout) {
  const SharingNetwork network = recordedNetwork(QStringLiteral("laptop-ethernet-wifi-tun"));
  const DeploymentServer server = test::fixtureServer();
  // 4001 is the port the health outbound redirects to, and 4002 is where the local probe listens.
  // Swapping the arguments fails the checks below.
  const OrderedJson config = buildSharingClientConfig(server, share(), network, {}, 4001, 4002);
  EXPECT_EQ(config["dns"]["queryStrategy"], "UseIP");
  EXPECT_EQ(config["dns"]["servers"].size(), 2u);
  ASSERT_EQ(config["inbounds"].size(), 1u);
  const auto &probe = config["inbounds"][0];
  EXPECT_EQ(probe["tag"], "probe-local");
  EXPECT_EQ(probe["listen"], "127.0.0.1");
  EXPECT_EQ(probe["port"], 4002);
  EXPECT_EQ(probe["settings"]["address"], share().healthDomain().toStdString());
  // The order matters here: the checks below pick outbounds by position, and in Xray-style
  // configurations the first one takes traffic that no rule matches, which is "block".
  EXPECT_EQ(tags(config["outbounds"]),
            (QStringList{"block", "physical", "dns-out", "health", "channel", "probe-channel"}));
  const auto &outbounds = config["outbounds"];
  EXPECT_EQ(outbounds[1]["streamSettings"]["sockopt"]["interface"], "enp3s0");
  EXPECT_EQ(outbounds[3]["settings"]["redirect"], "127.0.0.1:4001");
  const auto &channel = outbounds[4];
  EXPECT_EQ(channel["settings"]["address"], server.host.toStdString());
  // This is the port of the share, not the server's own.
  EXPECT_EQ(channel["settings"]["port"], 24443);
  EXPECT_EQ(channel["settings"]["id"], share().uuid.toStdString());
  // Shared traffic has no listening inbound. It enters under this tag, which the routing rules and
  // exitFor match on.
  EXPECT_EQ(channel["settings"]["reverse"]["tag"], "share-in");
  EXPECT_EQ(channel["streamSettings"]["sockopt"]["interface"], "enp3s0");
  const auto &probeChannel = outbounds[5];
  EXPECT_FALSE(probeChannel["settings"].contains("reverse"));
  EXPECT_EQ(probeChannel["settings"]["id"], share().probeUuid().toStdString());
  // Comparing the whole block also covers the binding to enp3s0, so the probe leaves by the same
  // interface as the channel it stands for.
  EXPECT_EQ(probeChannel["streamSettings"], channel["streamSettings"]);
  const auto &rules = config["routing"]["rules"];
  EXPECT_EQ(rules[0]["outboundTag"], "probe-channel");
  EXPECT_EQ(rules[2]["domain"][0], ("full:" + share().healthDomain()).toStdString());
  EXPECT_EQ(rules[2]["outboundTag"], "health");
  // The port is a JSON string; a number 53 would not compare equal.
  EXPECT_EQ(rules[3]["port"], "53");
}

TEST(SharingConfigTest, ResolversFollowTheAddressFamilies) {
  const DeploymentServer server = test::fixtureServer();
  const SharingNetwork dual = recordedNetwork(QStringLiteral("laptop-ethernet-wifi-tun"));
  const SharingNetwork v6 = recordedNetwork(QStringLiteral("ipv6-only"));
  ASSERT_FALSE(v6.hasIPv4);
  // The ports 1 and 2 are arbitrary, as nothing here checks them.
  const OrderedJson sharingV6 = buildSharingClientConfig(server, share(), v6, {}, 1, 2);
  EXPECT_EQ(sharingV6["dns"]["queryStrategy"], "UseIPv6");
  EXPECT_EQ(sharingV6["dns"]["servers"].size(), 1u);
  const OrderedJson controlV6 = buildSharingControlConfig(server, v6, 3);
  EXPECT_EQ(controlV6["dns"]["queryStrategy"], "UseIPv6");
  EXPECT_EQ(controlV6["dns"]["servers"].size(), 1u);

  const OrderedJson control = buildSharingControlConfig(server, dual, 2222);
  // On the same dual-stack network the sharing configuration uses "UseIP", but the control
  // configuration keeps to IPv4.
  EXPECT_EQ(control["dns"]["queryStrategy"], "UseIPv4");
  ASSERT_EQ(control["inbounds"].size(), 1u);
  EXPECT_EQ(control["inbounds"][0]["port"], 2222);
  // The control inbound is a plain forwarder: what connects to local port 2222 goes to the
  // server's SSH port.
  EXPECT_EQ(control["inbounds"][0]["settings"]["address"], server.host.toStdString());
  EXPECT_EQ(control["inbounds"][0]["settings"]["port"], server.sshPort);
  EXPECT_EQ(tags(control["outbounds"]), QStringList{QStringLiteral("physical")});
  EXPECT_EQ(control["outbounds"][0]["streamSettings"]["sockopt"]["interface"], "enp3s0");
  // With a single outbound there is nothing to choose, so all control traffic leaves through the
  // physical interface.
  EXPECT_FALSE(control.contains("routing"));
}

} // namespace
} // namespace zarv
