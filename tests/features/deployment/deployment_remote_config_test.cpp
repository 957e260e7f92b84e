#include "base/exceptions.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "deployment_fixture.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::fixtureLink;
using test::fixtureServer;
using P = DeploymentProtocol;

// A document another tool wrote: its own listener, outbounds, rules and
// top-level keys, and an account of its own in the shared Reality listener.
const std::string kForeign =
    R"({"log":{"loglevel":"info","access":"/var/log/xray/access.log"},"api":{"tag":"api","services":["StatsService"]},)"
    R"("inbounds":[{"tag":"foreign-socks","listen":"127.0.0.1","port":10808,"protocol":"mixed","settings":{"udp":true,"ratio":1.5}},)"
    R"({"tag":"quab4-vless-reality","listen":"::","port":443,"protocol":"vless","settings":{"clients":[{"id":"aaaa","email":"alice@example","flow":"xtls-rprx-vision"}],"decryption":"none"},)"
    R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"show":false,"dest":"www.example.com:443","xver":0,"serverNames":["www.example.com"],)"
    R"("privateKey":"uOHSaxACtKa9802HKg2i08g0M_8AXjX5RGmpUiHWO1s","shortIds":["0123abcd"]}}}],)"
    R"("outbounds":[{"protocol":"freedom","tag":"direct"},{"protocol":"blackhole","tag":"blocked"}],)"
    R"("routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["api"],"outboundTag":"api"}]},)"
    R"("stats":{},"policy":{"levels":{"0":{"statsUserUplink":true}}}})";

QString foreign() { return QString::fromStdString(kForeign); }

std::vector<std::string> topKeys(const OrderedJson &document) {
  std::vector<std::string> keys;
  for (auto it = document.begin(); it != document.end(); ++it) {
    keys.push_back(it.key());
  }
  return keys;
}

// Every part of the foreign document that the change does not own is still
// there byte for byte and in its place.
void expectForeignPartsKept(const QString &changed, bool routingKept = true) {
  const OrderedJson before = json::parse(kForeign);
  const OrderedJson after = json::parse(changed.toStdString());
  std::vector<std::string> expectedKeys = topKeys(before);
  std::vector<std::string> actualKeys = topKeys(after);
  ASSERT_GE(actualKeys.size(), expectedKeys.size());
  EXPECT_EQ(std::vector<std::string>(actualKeys.begin(), actualKeys.begin() + expectedKeys.size()), expectedKeys);
  for (const char *key : {"log", "api", "stats", "policy"}) {
    EXPECT_EQ(json::dumpCompact(after[key]), json::dumpCompact(before[key])) << key;
  }
  if (routingKept) {
    EXPECT_EQ(json::dumpCompact(after["routing"]), json::dumpCompact(before["routing"]));
    EXPECT_EQ(json::dumpCompact(after["outbounds"]), json::dumpCompact(before["outbounds"]));
  } else {
    // Sharing rules may add the block outbound, after the existing ones.
    for (std::size_t i = 0; i < before["outbounds"].size(); ++i) {
      EXPECT_EQ(json::dumpCompact(after["outbounds"][i]), json::dumpCompact(before["outbounds"][i]));
    }
  }
  EXPECT_EQ(json::dumpCompact(after["inbounds"][0]), json::dumpCompact(before["inbounds"][0]));
  // The foreign listener's own text appears unchanged in the output.
  EXPECT_NE(changed.toStdString().find(json::dumpCompact(before["inbounds"][0])), std::string::npos);
}

DeploymentRemoteSnapshot snapshotOf(const QString &config, const QString &state = QStringLiteral("active")) {
  DeploymentRemoteSnapshot snapshot;
  snapshot.state = state;
  snapshot.configText = config;
  snapshot.sha256 = QString::fromLatin1(QCryptographicHash::hash(config.toUtf8(), QCryptographicHash::Sha256).toHex());
  return snapshot;
}

TEST(DeploymentSnapshotTest, ParsesTheEightLinesAndRefusesAnyMismatch) {
  EXPECT_FALSE(DeploymentRemoteSnapshot::parse(QStringLiteral("ZARV_REMOTE_V1\nmissing")).exists());
  const QByteArray config = R"({"inbounds":[]})";
  const QString digest = QString::fromLatin1(QCryptographicHash::hash(config, QCryptographicHash::Sha256).toHex());
  const QString text = QStringLiteral("ZARV_REMOTE_V1\nactive\n%1\n%2\nselfsigned\n%3\n%4\nZARV_REMOTE_END\n")
                           .arg(digest, QString::fromLatin1(config.toBase64()), QString(64, QLatin1Char('c')),
                                QString::fromLatin1(QByteArrayLiteral("vpn.example.com").toBase64()));
  const auto snapshot = DeploymentRemoteSnapshot::parse(text);
  EXPECT_EQ(snapshot.state, "active");
  EXPECT_EQ(snapshot.configText, QString::fromUtf8(config));
  EXPECT_EQ(snapshot.certName, "vpn.example.com");
  EXPECT_EQ(snapshot.tlsMode, "selfsigned");
  for (const QString &broken : {QString(text).replace(digest, QString(64, QLatin1Char('0'))),
                                QString(text).replace(QStringLiteral("active"), QStringLiteral("running")),
                                QString(text).replace(QStringLiteral("ZARV_REMOTE_END"), QString()),
                                QStringLiteral("ZARV_REMOTE_V2\nmissing")}) {
    EXPECT_THROW(DeploymentRemoteSnapshot::parse(broken), FormatException);
  }
}

TEST(DeploymentRemoteConfigTest, BuildGroupsListenersByKindAndPort) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(P::Trojan, 8443, QStringLiteral("t1")), fixtureLink(P::Vless, 0, QStringLiteral("v1")),
                  fixtureLink(P::Trojan, 9443, QStringLiteral("t2")), fixtureLink(P::Trojan, 8443, QStringLiteral("t3"))};
  const OrderedJson config = json::parse(buildDeploymentConfig(server).toStdString());
  EXPECT_EQ(topKeys(config), (std::vector<std::string>{"log", "inbounds", "outbounds", "zarv"}));
  const auto &inbounds = config["inbounds"];
  ASSERT_EQ(inbounds.size(), 3u);
  EXPECT_EQ(json::dumpCompact(inbounds[0]["settings"]["clients"]),
            R"([{"id":"v1","email":"zarv-v1","flow":"xtls-rprx-vision"}])");
  EXPECT_EQ(json::dumpCompact(inbounds[1]),
            R"({"tag":"zarv-t1","listen":"::","port":8443,"protocol":"trojan","settings":{"clients":[{"password":"t1"},{"password":"t3"}]},)"
            R"("streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"certificates":[{"certificateFile":"/usr/local/etc/xray/zarv-tls/current/cert.pem","keyFile":"/usr/local/etc/xray/zarv-tls/current/key.pem"}]}}})");
  EXPECT_EQ(inbounds[2]["port"], 9443);
  EXPECT_EQ(json::dumpCompact(config["zarv"]["tls"]),
            R"({"name":"vpn.example.com","mode":"acme","email":"","fingerprint":""})");

  DeploymentServer noKeys = server;
  noKeys.shortId.clear();
  EXPECT_THROW(buildDeploymentConfig(noKeys), StateError);
}

TEST(DeploymentRemoteConfigTest, AddAndRemoveKeepForeignParts) {
  DeploymentServer server = fixtureServer();
  const DeploymentLink trojan = fixtureLink(P::Trojan, 8443, QStringLiteral("t1"));
  const QString added = addDeploymentLinkToConfig(foreign(), server, trojan);
  expectForeignPartsKept(added);
  const OrderedJson document = json::parse(added.toStdString());
  ASSERT_EQ(document["inbounds"].size(), 3u);
  EXPECT_EQ(document["inbounds"][2]["tag"], "zarv-t1");
  EXPECT_EQ(document["zarv"]["links"].size(), 1u);

  server.links = {trojan};
  const DeploymentLink vless = fixtureLink(P::Vless, 0, QStringLiteral("v1"));
  const QString withVless = addDeploymentLinkToConfig(added, server, vless);
  expectForeignPartsKept(withVless);
  const OrderedJson second = json::parse(withVless.toStdString());
  EXPECT_EQ(second["inbounds"].size(), 3u);
  EXPECT_EQ(second["inbounds"][1]["settings"]["clients"].size(), 2u);
  EXPECT_EQ(second["inbounds"][1]["settings"]["clients"][1]["id"], "v1");

  // The same account again: the input comes back untouched.
  server.links = {trojan, vless};
  EXPECT_EQ(addDeploymentLinkToConfig(withVless, server, vless), withVless);
  const DeploymentLink alice = fixtureLink(P::Vless, 0, QStringLiteral("aaaa"));
  EXPECT_EQ(addDeploymentLinkToConfig(foreign(), fixtureServer(), alice), foreign());

  const QString removed = removeDeploymentLinkFromConfig(withVless, server, trojan);
  expectForeignPartsKept(removed);
  const OrderedJson third = json::parse(removed.toStdString());
  EXPECT_EQ(third["inbounds"].size(), 2u);
  EXPECT_EQ(third["zarv"]["links"].size(), 1u);
  EXPECT_EQ(third["zarv"]["links"][0]["uuid"], "v1");

  // Removing the last accounts of the shared Reality listener removes it too.
  server.links = {vless};
  const QString noVless = removeDeploymentLinkFromConfig(removed, server, vless);
  const QString noListener = removeDeploymentLinkFromConfig(noVless, server, alice);
  const OrderedJson last = json::parse(noListener.toStdString());
  ASSERT_EQ(last["inbounds"].size(), 1u);
  EXPECT_EQ(json::dumpCompact(last["inbounds"][0]), json::dumpCompact(json::parse(kForeign)["inbounds"][0]));
}

TEST(DeploymentRemoteConfigTest, AddRefusesAmbiguousOrUnmanagedListeners) {
  const DeploymentServer server = fixtureServer();
  const std::string twice =
      R"({"inbounds":[{"port":8443,"protocol":"trojan","streamSettings":{"security":"tls"},"settings":{"clients":[]}},)"
      R"({"port":"8443","protocol":"trojan","streamSettings":{"security":"tls"},"settings":{"clients":[]}}]})";
  EXPECT_THROW(addDeploymentLinkToConfig(QString::fromStdString(twice), server, fixtureLink(P::Trojan, 8443)),
               StateError);
  const std::string websocket =
      R"({"inbounds":[{"port":8443,"protocol":"trojan","streamSettings":{"network":"ws","security":"tls"},"settings":{"clients":[]}}]})";
  EXPECT_THROW(addDeploymentLinkToConfig(QString::fromStdString(websocket), server, fixtureLink(P::Trojan, 8443)),
               StateError);
  EXPECT_THROW(addDeploymentLinkToConfig(QStringLiteral("{\"inbounds\":{}}"), server, fixtureLink(P::Trojan, 8443)),
               FormatException);
}

TEST(DeploymentRemoteConfigTest, LocalNetworkLinksGetRoutingRules) {
  DeploymentServer server = fixtureServer();
  DeploymentLink shared = fixtureLink(P::Trojan, 8443, QStringLiteral("t1"));
  shared.egressDeviceId = QStringLiteral("pc-1");
  server.links = {shared};
  QString added = addDeploymentLinkToConfig(foreign(), server, shared);
  expectForeignPartsKept(added, false);
  OrderedJson document = json::parse(added.toStdString());
  const auto &rules = document["routing"]["rules"];
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(json::dumpCompact(rules[0]),
            R"({"type":"field","ruleTag":"zarv-sharing-link-t1","inboundTag":["zarv-t1"],"outboundTag":"zarv-share-out-pc-1"})");
  EXPECT_EQ(json::dumpCompact(rules[1]), R"({"type":"field","inboundTag":["api"],"outboundTag":"api"})");
  EXPECT_EQ(document["outbounds"].back()["tag"], "zarv-sharing-block");

  shared.enabled = false;
  synchronizeSharingRoutes(document, {shared});
  EXPECT_EQ(document["routing"]["rules"][0]["outboundTag"], "zarv-sharing-block");
  EXPECT_EQ(document["routing"]["rules"].size(), 2u);

  // A second account in the same listener cannot be routed on its own.
  const DeploymentLink plain = fixtureLink(P::Trojan, 8443, QStringLiteral("t2"));
  EXPECT_THROW(addDeploymentLinkToConfig(added, server, plain), StateError);
  try {
    addDeploymentLinkToConfig(added, server, plain);
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "Shared-network links require a dedicated port");
  }

  // With no Local-network link left, the rules go away again.
  synchronizeSharingRoutes(document, {});
  EXPECT_EQ(document["routing"]["rules"].size(), 1u);
}

TEST(DeploymentRestoreTest, ForeignDocumentWithoutMetadata) {
  DeploymentServer local = fixtureServer();
  local.privateKey.clear();
  local.publicKey.clear();
  const DeploymentServer restored = snapshotOf(foreign()).restore(local);
  EXPECT_TRUE(restored.remoteDetected);
  EXPECT_EQ(restored.status, "ready");
  EXPECT_EQ(restored.unsupportedInbounds, 1);
  EXPECT_EQ(restored.reservedPorts, (QStringList{QStringLiteral("tcp:10808"), QStringLiteral("udp:10808")}));
  EXPECT_EQ(restored.privateKey, test::kServerPrivateKey);
  EXPECT_EQ(restored.publicKey, test::kServerPublicKey);
  EXPECT_EQ(restored.tlsCert, kDeploymentCertFile);
  ASSERT_EQ(restored.links.size(), 1);
  EXPECT_EQ(restored.links[0].name, "alice@example");
  EXPECT_EQ(restored.links[0].remoteId, "aaaa");
  EXPECT_EQ(restored.links[0].inboundTag, "quab4-vless-reality");
  EXPECT_FALSE(restored.links[0].shareUnavailable);
  EXPECT_TRUE(restored.isReady());
  EXPECT_TRUE(restored.canShareLink(restored.links[0]));

  EXPECT_EQ(snapshotOf(foreign(), QStringLiteral("invalid")).restore(local).status, "unverified");
  const DeploymentServer missing = DeploymentRemoteSnapshot().restore(restored);
  EXPECT_EQ(missing.status, "pending");
  EXPECT_TRUE(missing.links.isEmpty());
  EXPECT_TRUE(missing.privateKey.isEmpty());
}

TEST(DeploymentRestoreTest, NamesProbesAndUnexportableAccounts) {
  const std::string document =
      R"({"inbounds":[{"tag":"r","port":443,"protocol":"vless","settings":{"clients":[{"id":"x1","email":"zarv-x1","flow":"xtls-rprx-vision"},{"id":"x2"},{"id":"","email":"empty"}]},)"
      R"("streamSettings":{"security":"reality","realitySettings":{"serverNames":["www.example.com"],"privateKey":"uOHSaxACtKa9802HKg2i08g0M_8AXjX5RGmpUiHWO1s","shortIds":["ab"]}}},)"
      R"({"tag":"zarv-share-probe-pc","listen":"127.0.0.1","port":42000,"protocol":"dokodemo-door"},)"
      R"({"tag":"old","port":9000,"protocol":"vmess","settings":{"clients":[{"id":"m1","alterId":64}]}},)"
      R"({"tag":"ws","port":9001,"protocol":"trojan","streamSettings":{"network":"ws","security":"tls"},"settings":{"clients":[{"password":"p"}]}}],"zarv":{"version":1}})";
  const DeploymentServer restored = snapshotOf(QString::fromStdString(document)).restore(fixtureServer());
  ASSERT_EQ(restored.links.size(), 4);
  EXPECT_EQ(restored.links[0].name, "VLESS Vision + Reality · 443 · 1");
  EXPECT_FALSE(restored.links[0].shareUnavailable);
  EXPECT_EQ(restored.links[1].name, "VLESS Vision + Reality · 443 · 2");
  EXPECT_TRUE(restored.links[1].shareUnavailable); // no Vision flow
  EXPECT_TRUE(restored.links[2].shareUnavailable); // alterId 64
  EXPECT_TRUE(restored.links[3].shareUnavailable); // WebSocket transport
  EXPECT_EQ(restored.unsupportedInbounds, 2);       // the empty id and the WebSocket listener
  EXPECT_EQ(restored.reservedPorts, (QStringList{QStringLiteral("tcp:42000"), QStringLiteral("tcp:9001")}));

  const std::string future = R"({"inbounds":[],"zarv":{"version":2}})";
  EXPECT_THROW(snapshotOf(QString::fromStdString(future)).restore(fixtureServer()), FormatException);
}

TEST(DeploymentRestoreTest, MetadataBringsBackNamesAndSharingTargets) {
  DeploymentServer server = fixtureServer();
  DeploymentLink shared = fixtureLink(P::Trojan, 8443, QStringLiteral("t1"));
  shared.name = QStringLiteral("Office");
  shared.egressDeviceId = QStringLiteral("pc-1");
  shared.egressDeviceName = QStringLiteral("Desk");
  DeploymentLink wireguard = fixtureLink(P::Wireguard, 51820, QStringLiteral("w1"));
  wireguard.clientPrivateKey = QString::fromLatin1(test::kServerPrivateKey);
  wireguard.clientPublicKey = QStringLiteral("KO5nFPJgYAoA0xzyt/GGYZNl8L8OaU3noIR4uwG0VUo=");
  server.links = {shared, fixtureLink(P::Vless, 0, QStringLiteral("v1")), wireguard};
  const QString config = buildDeploymentConfig(server);

  DeploymentServer blank = fixtureServer();
  blank.links.clear();
  const DeploymentServer restored = snapshotOf(config).restore(blank);
  ASSERT_EQ(restored.links.size(), 3);
  EXPECT_EQ(restored.links[0].name, "My Link"); // the Reality listener comes first
  EXPECT_EQ(restored.links[1].name, "Office");
  EXPECT_EQ(restored.links[1].identity(), "t1");
  EXPECT_EQ(restored.links[1].egressDeviceName, "Desk");
  EXPECT_EQ(restored.links[2].uuid, "w1");
  EXPECT_EQ(restored.links[2].clientPrivateKey, test::kServerPrivateKey); // its public key matches the peer
  EXPECT_EQ(restored.links[2].clientAddress, "10.66.0.2");
  EXPECT_EQ(restored.unsupportedInbounds, 0);
  EXPECT_TRUE(restored.reservedPorts.isEmpty());
}

TEST(DeploymentRemoteConfigTest, X25519PublicKey) {
  EXPECT_EQ(deploymentPublicKey(QString::fromLatin1(test::kServerPrivateKey)), test::kServerPublicKey);
  EXPECT_THROW(deploymentPublicKey(QStringLiteral("c2hvcnQ")), FormatException);
  EXPECT_THROW(deploymentPublicKey(QStringLiteral("!!")), FormatException);
}

} // namespace
} // namespace zarv
