// Uplink choice from `ip -j` listings: each fixture folder holds the three
// outputs (IPv4 default routes, IPv6 default routes, interfaces with details).

#include "base/exceptions.h"
#include "base/json/json.h"
#include "platform/linux/linux_sharing_network.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace zarv;

namespace {

struct Listing {
  QByteArray ipv4;
  QByteArray ipv6;
  QByteArray addresses;
};

QByteArray readFixture(const QString &folder, const char *file) {
  QFile input(test::sourcePath("tests/platform/linux/fixtures/uplink/" + folder + "/" + file));
  EXPECT_TRUE(input.open(QIODevice::ReadOnly)) << input.fileName().toStdString();
  return input.readAll();
}

Listing fixture(const QString &folder) {
  return {readFixture(folder, "ipv4-routes.json"), readFixture(folder, "ipv6-routes.json"),
          readFixture(folder, "addresses.json")};
}

LinuxSharingNetwork select(const Listing &listing) {
  return selectLinuxSharingNetwork(listing.ipv4, listing.ipv6, listing.addresses);
}

struct Expectation {
  const char *fixture;
  LinuxSharingNetwork network;
};

TEST(SharingUplink, ChoosesThePhysicalInterfaceOfEachFixture) {
  const std::vector<Expectation> cases = {
      // Ethernet (metric 100) over Wi-Fi (600); the TUN device and the
      // container pair hold default routes but are never chosen.
      {"laptop-ethernet-wifi-tun",
       {"enp3s0",
        "3c:52:82:aa:bb:cc|enp3s0|gateway:192.168.1.1:100|gateway:fe80::1:100|inet6:2001:db8::20/64|"
        "inet:192.168.1.20/24",
        true, true}},
      // Equal metrics: the name that sorts first.
      {"equal-metrics", {"eth0", "52:54:00:00:00:01|eth0|gateway:10.0.0.1:100|inet:10.0.0.5/24", true, false}},
      // The wired route is "linkdown"; the Wi-Fi's only IPv6 address is tentative.
      {"linkdown-and-tentative",
       {"wlp2s0", "a4:c3:f0:11:22:33|gateway:192.168.1.1:600|inet:192.168.1.30/24|wlp2s0", true, false}},
      // A route without a metric counts as 0; the unreachable route does not count.
      {"missing-metric", {"wlan0", "a4:c3:f0:11:22:33|gateway:192.168.1.1:0|inet:192.168.1.30/24|wlan0", true, false}},
      {"ipv6-only", {"eth0", "52:54:00:00:00:01|eth0|gateway:fe80::1:1024|inet6:2001:db8::5/64", false, true}},
      // Recorded on a virtual machine with ifb devices beside its uplink.
      {"recorded-container",
       {"eth0", "02:fc:00:00:00:01|eth0|gateway:192.0.2.1:0|gateway:fd00::1:1024|inet6:fd00::2/64|inet:192.0.2.2/24",
        true, true}},
  };
  for (const Expectation &expected : cases) {
    SCOPED_TRACE(expected.fixture);
    const LinuxSharingNetwork chosen = select(fixture(expected.fixture));
    EXPECT_EQ(chosen.interfaceName, expected.network.interfaceName);
    EXPECT_EQ(chosen.identity, expected.network.identity);
    EXPECT_EQ(chosen.hasIPv4, expected.network.hasIPv4);
    EXPECT_EQ(chosen.hasIPv6, expected.network.hasIPv6);
  }
}

TEST(SharingUplink, TunnelsAloneAreNoPhysicalNetwork) {
  try {
    select(fixture("only-tunnels-route"));
    FAIL() << "a tunnel was chosen";
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "No physical network");
  }
  EXPECT_THROW(selectLinuxSharingNetwork("[]", "[]", "[]"), StateError);
}

TEST(SharingUplink, IdentityFollowsAddressesButNotListingOrder) {
  const Listing base = fixture("laptop-ethernet-wifi-tun");
  const QString identity = select(base).identity;

  OrderedJson links = json::parse(base.addresses);
  std::reverse(links.begin(), links.end());
  for (auto &link : links) {
    OrderedJson &addresses = link["addr_info"];
    std::reverse(addresses.begin(), addresses.end());
  }
  OrderedJson routes = json::parse(base.ipv4);
  std::reverse(routes.begin(), routes.end());
  const Listing reordered{json::toBytes(routes), base.ipv6, json::toBytes(links)};
  EXPECT_EQ(select(reordered).interfaceName, "enp3s0");
  EXPECT_EQ(select(reordered).identity, identity);

  // A second global address on the chosen interface is a different network.
  OrderedJson grown = json::parse(base.addresses);
  for (auto &link : grown) {
    if (link["ifname"] == "enp3s0") {
      link["addr_info"].push_back({{"family", "inet"}, {"local", "192.168.1.21"}, {"prefixlen", 24}, {"scope", "global"}});
    }
  }
  const QString grownIdentity = select({base.ipv4, base.ipv6, json::toBytes(grown)}).identity;
  EXPECT_NE(grownIdentity, identity);
  EXPECT_TRUE(grownIdentity.contains("inet:192.168.1.21/24"));
}

TEST(SharingUplink, InputThatIsNotAnArrayOfObjectsIsRefused) {
  const Listing base = fixture("equal-metrics");
  for (const QByteArray bad : {"not json", "{}", "[1]", "[\"eth0\"]"}) {
    SCOPED_TRACE(bad.constData());
    EXPECT_THROW(selectLinuxSharingNetwork(bad, base.ipv6, base.addresses), FormatException);
    EXPECT_THROW(selectLinuxSharingNetwork(base.ipv4, bad, base.addresses), FormatException);
    EXPECT_THROW(selectLinuxSharingNetwork(base.ipv4, base.ipv6, bad), FormatException);
  }
  // A field of the wrong type is refused too, not read as absent.
  EXPECT_THROW(selectLinuxSharingNetwork(R"([{"dst":"default","dev":7}])", "[]", base.addresses), FormatException);
}

} // namespace
