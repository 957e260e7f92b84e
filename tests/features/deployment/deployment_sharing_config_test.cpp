/*
 * Exercises prepareNetworkShare, which takes an Xray config as text plus a device id, name and
 * UUID, and returns the edited text together with the share's connection values. The tests feed it
 * configs from buildDeploymentConfig or small hand-written JSON, then parse the returned text to
 * check listeners, accounts and routing rules. The registration travels inside the config text, so
 * repeat calls and DeploymentRemoteSnapshot::restore work from the text an earlier call returned.
 * Refusals are checked by exception type and, for unreadable listener values, by message. A last
 * test covers the Xray version check.
 */
#include "base/exceptions.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "features/deployment/services/deployment_sharing_config.h"
#include "deployment_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::fixtureLink;
using test::fixtureServer;

TEST(DeploymentSharingConfigTest, RegistersOnceAndReturnsTheSameTextAfterwards) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("v1"))};
  const QString config = buildDeploymentConfig(server);
  const auto [first, share] =
      prepareNetworkShare(config, server, QStringLiteral("pc-1"), QStringLiteral("Desk"), QStringLiteral("rev-1"));
  EXPECT_EQ(share.port, 443); // the shared Reality listener is the entry
  // The probe port search starts from 42000, which is free here, so it is taken as is.
  EXPECT_EQ(share.probePort, 42000);
  EXPECT_EQ(share.publicKey, test::kServerPublicKey);
  EXPECT_EQ(share.sni, "www.example.com");
  EXPECT_EQ(share.shortId, "0123abcd");

  const OrderedJson document = json::parse(first.toStdString());
  // One listener was already there and one is added: the share reuses the VLESS entry at index 0
  // and appends its probe listener at index 1.
  ASSERT_EQ(document["inbounds"].size(), 2u);
  const auto &clients = document["inbounds"][0]["settings"]["clients"];
  ASSERT_EQ(clients.size(), 3u);
  // Index 0 stays with the link's own account; the reverse account follows it. Comparing the
  // compact dump also pins the member order, because OrderedJson keeps insertion order.
  EXPECT_EQ(json::dumpCompact(clients[1]),
            R"({"id":"rev-1","email":"zarv-share-device-pc-1","flow":"xtls-rprx-vision","reverse":{"tag":"zarv-share-out-pc-1"}})");
  EXPECT_EQ(clients[2]["email"], "zarv-share-probeuser-pc-1");
  EXPECT_EQ(document["inbounds"][1]["protocol"], "dokodemo-door");
  const auto &rules = document["routing"]["rules"];
  // Xray applies the first rule that matches, so the positions are checked and not just the
  // presence of each rule.
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0]["ruleTag"], "zarv-share-probe-pc-1-client");
  EXPECT_EQ(rules[1]["outboundTag"], "zarv-sharing-block");
  EXPECT_EQ(rules[2]["ruleTag"], "zarv-share-probe-pc-1");
  EXPECT_EQ(document["zarv"]["networkShares"].size(), 1u);

  // Registering again changes nothing and hands back the stored registration.
  const auto [second, again] =
      prepareNetworkShare(first, server, QStringLiteral("pc-1"), QStringLiteral("Desk"), QStringLiteral("rev-2"));
  // Compared as text, so even a reordered member or a second copy of an account or rule would fail
  // here.
  EXPECT_EQ(second, first);
  // This call offered rev-2; the UUID already registered for pc-1 wins.
  EXPECT_EQ(again.uuid, "rev-1");

  // The restored record carries the registration.
  DeploymentRemoteSnapshot snapshot;
  snapshot.state = QStringLiteral("active");
  snapshot.configText = first;
  const DeploymentServer restored = snapshot.restore(server);
  ASSERT_EQ(restored.networkShares.size(), 1);
  EXPECT_EQ(restored.links.size(), 1); // reverse and probe accounts are not links
  // Only the probe port is reported as reserved, in protocol:port form; the entry port 443 is not
  // in the list.
  EXPECT_EQ(restored.reservedPorts, QStringList{QStringLiteral("tcp:42000")});

  // The reverse account was removed on the server: the device must reconnect.
  OrderedJson changed = document;
  auto &list = changed["inbounds"][0]["settings"]["clients"];
  // Drops only the reverse account at index 1. The probe account and the networkShares entry stay,
  // so the stored registration no longer agrees with the client list.
  list.erase(list.begin() + 1);
  // The call throws and does not quietly add the account again under rev-3.
  EXPECT_THROW(prepareNetworkShare(QString::fromStdString(json::dumpCompact(changed)), server, QStringLiteral("pc-1"),
                                   QStringLiteral("Desk"), QStringLiteral("rev-3")),
               StateError);
}

TEST(DeploymentSharingConfigTest, AddsAnEntryListenerAndFindsFreePorts) {
  DeploymentServer server = fixtureServer();
  // There is no VLESS listener to share, and the first candidate ports are occupied: 24443 is
  // taken, so the entry moves to 24444; 42000 and 42001 are taken, so the probe moves to 42002.
  const std::string others =
      R"({"inbounds":[{"tag":"t","port":24443,"protocol":"trojan","settings":{"clients":[]}},)"
      R"({"tag":"a","port":42000,"protocol":"socks"},{"tag":"b","port":42001,"protocol":"socks"}]})";
  const auto [text, share] = prepareNetworkShare(QString::fromStdString(others), server, QStringLiteral("pc-2"),
                                                 QStringLiteral("Laptop"), QStringLiteral("rev"));
  EXPECT_EQ(share.port, 24444);
  EXPECT_EQ(share.probePort, 42002);
  const OrderedJson document = json::parse(text.toStdString());
  // Indexes 0 to 2 hold the listeners from the input, so the new entry comes fourth.
  EXPECT_EQ(document["inbounds"][3]["tag"], "zarv-share-entry-pc-2");
  EXPECT_EQ(document["inbounds"][3]["port"], 24444);
  // The input has no outbounds at all. Xray sends traffic that matches no rule to the first
  // outbound, so "direct" has to lead the list.
  EXPECT_EQ(document["outbounds"][0]["tag"], "direct");

  // Device ids that are refused: 65 characters long, containing an underscore, and empty.
  for (const QString &bad : {QString(65, QLatin1Char('a')), QStringLiteral("pc_1"), QString()}) {
    EXPECT_THROW(prepareNetworkShare(QString::fromStdString(others), server, bad, QStringLiteral("x"),
                                     QStringLiteral("rev")),
                 FormatException);
  }
}

// A listener's port written as text (Xray reads "port": "443" too) is read
// as its number; any other value is refused with words, not the JSON
// library's own error.
TEST(DeploymentSharingConfigTest, PortsWrittenAsTextAreReadAndOthersRefused) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("v1"))};
  OrderedJson document = json::parse(buildDeploymentConfig(server).toStdString());
  // The edits below address the entry listener by index, so its position is confirmed first.
  ASSERT_EQ(document["inbounds"][0]["protocol"], "vless");
  document["inbounds"][0]["port"] = "8443";
  // A port written as text must still count as occupied: with "42000" in use, the probe gets
  // 42001.
  document["inbounds"].push_back(json::parse(std::string(R"({"tag":"a","port":"42000","protocol":"socks"})")));
  const auto [text, share] = prepareNetworkShare(QString::fromStdString(json::dumpCompact(document)), server,
                                                 QStringLiteral("pc-3"), QStringLiteral("Desk"), QStringLiteral("rev"));
  EXPECT_EQ(share.port, 8443);
  EXPECT_EQ(share.probePort, 42001);

  // Each item is JSON source and is parsed on its own, so the quoted ones become strings and the
  // others numbers, an object or null. 70000 is above the highest port, 65535.
  for (const char *bad : {R"("443x")", R"("")", "443.5", "-1", "70000", R"({"from":1})", "null", R"("1000-2000")"}) {
    SCOPED_TRACE(bad);
    // Built afresh for each value, so one bad port cannot affect the next round.
    OrderedJson broken = json::parse(buildDeploymentConfig(server).toStdString());
    broken["inbounds"][0]["port"] = json::parse(std::string(bad));
    try {
      prepareNetworkShare(QString::fromStdString(json::dumpCompact(broken)), server, QStringLiteral("pc-3"),
                          QStringLiteral("Desk"), QStringLiteral("rev"));
      // ADD_FAILURE records the miss and lets the loop go on, where FAIL would leave the test at
      // the first one.
      ADD_FAILURE() << "accepted";
    } catch (const StateError &e) {
      EXPECT_TRUE(e.message().startsWith(QLatin1String("The port of the remote sharing listener is not a port number: ")))
          << e.message().toStdString();
    }
  }
}

// The entry listener's short ID and server name are what the computer
// connects with: a listener without them, with an empty list or with a value
// that is not text is refused with words, not the JSON library's own error.
TEST(DeploymentSharingConfigTest, RealityValuesThatCannotBeReadAreRefusedWithWords) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(DeploymentProtocol::Vless, 0, QStringLiteral("v1"))};
  const struct {
    const char *key;
    const char *value; // nullptr: the member is removed
    // The whole expected message. It ends in the compact JSON of the offending value, or "-" when
    // the member is absent, which keeps a missing member apart from an explicit null.
    const char *message;
  } cases[] = {
      {"shortIds", nullptr, "The remote sharing listener has no usable short ID: -"},
      {"shortIds", "[]", "The remote sharing listener has no usable short ID: []"},
      {"shortIds", "[7]", "The remote sharing listener has no usable short ID: [7]"},
      {"shortIds", R"("0123abcd")", R"(The remote sharing listener has no usable short ID: "0123abcd")"},
      {"shortIds", "null", "The remote sharing listener has no usable short ID: null"},
      {"serverNames", nullptr, "The remote sharing listener has no usable server name: -"},
      {"serverNames", "[]", "The remote sharing listener has no usable server name: []"},
      {"serverNames", "[null]", "The remote sharing listener has no usable server name: [null]"},
      {"serverNames", R"({"a":1})", R"(The remote sharing listener has no usable server name: {"a":1})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + (c.value ? c.value : "absent"));
    OrderedJson document = json::parse(buildDeploymentConfig(server).toStdString());
    // A reference into document, so the edits below change the text that is passed on.
    OrderedJson &reality = document["inbounds"][0]["streamSettings"]["realitySettings"];
    // Without this check, a renamed member would turn the erase into a no-op and the case would
    // test nothing.
    ASSERT_TRUE(reality.contains(c.key));
    if (c.value) {
      reality[c.key] = json::parse(std::string(c.value));
    } else {
      reality.erase(c.key);
    }
    try {
      prepareNetworkShare(QString::fromStdString(json::dumpCompact(document)), server, QStringLiteral("pc-4"),
                          QStringLiteral("Desk"), QStringLiteral("rev"));
      ADD_FAILURE() << "accepted";
    } catch (const StateError &e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
    } catch (const std::exception &e) {
      // Reports another exception type, such as the JSON library's, under the current trace and
      // carries on with the remaining cases.
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(DeploymentSharingConfigTest, XrayVersionGate) {
  // 26.3.27 is the lowest version accepted here, with 26.3.26 just below it. 27.0.0 passes
  // although its later parts are smaller, so the major number has to decide first.
  EXPECT_TRUE(supportsNetworkSharing(QStringLiteral("Xray 26.3.27 (Xray, Penetrates Everything.)")));
  EXPECT_TRUE(supportsNetworkSharing(QStringLiteral("Xray 27.0.0")));
  EXPECT_FALSE(supportsNetworkSharing(QStringLiteral("Xray 26.3.26 (Xray)")));
  // Output without a version yields false, not an exception.
  EXPECT_FALSE(supportsNetworkSharing(QStringLiteral("xray: command not found")));
}

} // namespace
} // namespace zarv
