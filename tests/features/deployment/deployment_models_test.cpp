#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/deployment/models/deployment_server.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "deployment_fixture.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv {
namespace {

using test::fixtureLink;
using test::fixtureServer;
using P = DeploymentProtocol;

TEST(DeploymentProtocolTest, KindsCarryTheirTextsAndTransports) {
  ASSERT_EQ(allDeploymentProtocols().size(), 11);
  EXPECT_EQ(deploymentProtocolText(P::VlessTls), "vless-tls");
  EXPECT_EQ(deploymentProtocolLabel(P::Ss), "Shadowsocks (aes-128-gcm)");
  EXPECT_FALSE(deploymentProtocolTls(P::Vless));
  EXPECT_TRUE(deploymentProtocolTls(P::Hysteria2));
  EXPECT_TRUE(deploymentProtocolUsesUdp(P::Ss));
  EXPECT_TRUE(deploymentProtocolUsesUdp(P::Socks5));
  EXPECT_FALSE(deploymentProtocolUsesTcp(P::Wireguard));
  for (auto protocol : allDeploymentProtocols()) {
    EXPECT_EQ(deploymentProtocolFromText(deploymentProtocolText(protocol)), protocol);
  }
  EXPECT_THROW(deploymentProtocolFromText(QStringLiteral("vless-reality")), FormatException);
  EXPECT_THROW(deploymentTlsModeFromName(QStringLiteral("letsencrypt")), FormatException);
}

TEST(DeploymentServerJsonTest, AbsentKeysReadAsDefaults) {
  const OrderedJson server = json::parse(std::string(
      R"({"id":"a","name":"n","host":"h","username":"u","sshPort":22,"port":443,"sni":"s",
          "links":[{"name":"l","uuid":"x"}],"remoteDetected":"true"})"));
  const DeploymentServer read = DeploymentServer::fromJson(server);
  EXPECT_EQ(read.status, "pending");
  EXPECT_EQ(read.tlsSource, "remote");
  EXPECT_EQ(read.authMethod, DeploymentAuthMethod::Password);
  EXPECT_FALSE(read.remoteDetected); // only the JSON value true
  ASSERT_EQ(read.links.size(), 1);
  EXPECT_EQ(read.links[0].protocol, P::Vless);
  EXPECT_EQ(read.links[0].username, "zarv");
  EXPECT_EQ(read.links[0].clientAddress, "10.66.0.2");
  EXPECT_TRUE(read.links[0].enabled);

  OrderedJson missing = server;
  missing.erase("sni");
  EXPECT_THROW(DeploymentServer::fromJson(missing), FormatException);
  OrderedJson method = server;
  method["authMethod"] = "kerberos";
  EXPECT_THROW(DeploymentServer::fromJson(method), FormatException);
  OrderedJson reserved = server;
  reserved["reservedPorts"] = OrderedJson::array({"tcp:80", 81});
  EXPECT_THROW(DeploymentServer::fromJson(reserved), FormatException);
}

TEST(DeploymentServerJsonTest, WritesAllKeysWithLinksLastAndReadsItBack) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(P::Trojan, 8443)};
  server.pendingLink = fixtureLink(P::Vless, 0, QStringLiteral("pending"));
  const OrderedJson written = server.toJson();
  ASSERT_EQ(written.size(), 38u);
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"reservedPorts", "networkShares", "pendingLink", "links"}));
  EXPECT_EQ(json::dumpCompact(DeploymentServer::fromJson(written).toJson()), json::dumpCompact(written));

  DeploymentServerChanges cleared;
  cleared.clearPendingLink = true;
  cleared.pendingLink = fixtureLink(P::Http, 80);
  cleared.status = QStringLiteral("failed");
  const DeploymentServer changed = server.copyWith(cleared);
  EXPECT_FALSE(changed.pendingLink.has_value());
  EXPECT_EQ(changed.status, "failed");
  EXPECT_EQ(changed.links.size(), 1);
}

TEST(DeploymentServerTest, CertificateModeAndName) {
  DeploymentServer server = fixtureServer();
  server.tlsMode.clear();
  server.tlsName.clear();
  EXPECT_EQ(server.certificateMode(), DeploymentTLSMode::Selfsigned);
  EXPECT_EQ(server.certificateName(), "203.0.113.7");
  server.tlsCert = QStringLiteral("/etc/ssl/cert.pem");
  EXPECT_EQ(server.certificateMode(), DeploymentTLSMode::Existing);
  EXPECT_EQ(server.certificateName(), "");
  server.tlsSource = QStringLiteral("local");
  EXPECT_TRUE(server.usesLocalCertificate());
}

TEST(DeploymentServerTest, PortRules) {
  DeploymentServer server = fixtureServer();
  server.links = {fixtureLink(P::Trojan, 8443, QStringLiteral("t1")), fixtureLink(P::Ss, 9000, QStringLiteral("s1"))};
  server.reservedPorts = {QStringLiteral("tcp:8080"), QStringLiteral("udp:5353")};
  struct Case {
    P protocol;
    int port;
    bool localNetwork;
    bool expected;
  };
  const Case cases[] = {
      {P::Vless, 443, false, true},   {P::Vless, 8443, false, false}, {P::Vmess, 8443, false, false},
      {P::Hysteria2, 8443, false, true}, {P::Hysteria2, 9000, false, false}, {P::Trojan, 8443, false, true},
      {P::Trojan, 8443, true, false}, {P::Trojan, 22, false, false},  {P::Trojan, 443, false, false},
      {P::Hysteria2, 443, false, true}, {P::Http, 8080, false, false}, {P::Wireguard, 8080, false, true},
      {P::Wireguard, 5353, false, false}, {P::Trojan, 0, false, false}, {P::Trojan, 65536, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(server.canUsePort(c.protocol, c.port, c.localNetwork), c.expected)
        << deploymentProtocolText(c.protocol).toStdString() << " " << c.port;
  }
  EXPECT_TRUE(server.canUsePort(P::Vmess, 8443, false, QStringLiteral("t1")));
  server.links[0].egressDeviceId = QStringLiteral("pc");
  EXPECT_FALSE(server.canUsePort(P::Trojan, 8443, false));
}

struct ShareCase {
  P protocol;
  int port;
  const char *expected;
};

TEST(DeploymentShareLinkTest, EveryKindMatchesItsTable) {
  DeploymentServer server = fixtureServer();
  const ShareCase cases[] = {
      {P::Vless, 0,
       "vless://11111111-2222-4333-8444-555555555555@203.0.113.7:443?encryption=none&type=tcp&security=reality&fp=chrome"
       "&sni=www.example.com&flow=xtls-rprx-vision&pbk=KO5nFPJgYAoA0xzyt_GGYZNl8L8OaU3noIR4uwG0VUo&sid=0123abcd#My%20Link"},
      {P::VlessTls, 8443,
       "vless://11111111-2222-4333-8444-555555555555@203.0.113.7:8443?encryption=none&type=tcp&security=tls&fp=chrome"
       "&sni=vpn.example.com#My%20Link"},
      {P::Vmess, 10086,
       "vmess://eyJ2IjoiMiIsInBzIjoiTXkgTGluayIsImFkZCI6IjIwMy4wLjExMy43IiwicG9ydCI6IjEwMDg2IiwiaWQiOiIxMTExMTExMS0yMjIy"
       "LTQzMzMtODQ0NC01NTU1NTU1NTU1NTUiLCJhaWQiOiIwIiwic2N5IjoiYXV0byIsIm5ldCI6InRjcCIsInR5cGUiOiJub25lIiwidGxzIjoi"
       "Iiwic25pIjoiIn0="},
      {P::VmessTls, 8444,
       "vmess://eyJ2IjoiMiIsInBzIjoiTXkgTGluayIsImFkZCI6IjIwMy4wLjExMy43IiwicG9ydCI6Ijg0NDQiLCJpZCI6IjExMTExMTExLTIyMjIt"
       "NDMzMy04NDQ0LTU1NTU1NTU1NTU1NSIsImFpZCI6IjAiLCJzY3kiOiJhdXRvIiwibmV0IjoidGNwIiwidHlwZSI6Im5vbmUiLCJ0bHMiOiJ0"
       "bHMiLCJzbmkiOiJ2cG4uZXhhbXBsZS5jb20ifQ=="},
      {P::Trojan, 8445, "trojan://11111111-2222-4333-8444-555555555555@203.0.113.7:8445?sni=vpn.example.com#My%20Link"},
      {P::Ss, 8388, "ss://YWVzLTEyOC1nY206MTExMTExMTEtMjIyMi00MzMzLTg0NDQtNTU1NTU1NTU1NTU1@203.0.113.7:8388#My%20Link"},
      {P::Socks5, 1080, "socks5://zarv-u:11111111-2222-4333-8444-555555555555@203.0.113.7:1080#My%20Link"},
      {P::Http, 80, "http://zarv-u:11111111-2222-4333-8444-555555555555@203.0.113.7#My%20Link"},
      {P::Https, 443, "https://zarv-u:11111111-2222-4333-8444-555555555555@203.0.113.7?sni=vpn.example.com#My%20Link"},
      {P::Hysteria2, 8443,
       "hysteria2://11111111-2222-4333-8444-555555555555@203.0.113.7:8443?sni=vpn.example.com#My%20Link"},
      {P::Wireguard, 51820,
       "wireguard://aB%2Bc%2Fd%3D@203.0.113.7:51820?public-key=KO5nFPJgYAoA0xzyt%2FGGYZNl8L8OaU3noIR4uwG0VUo%3D"
       "&ip=10.66.0.2&mtu=1420&allowed-ips=0.0.0.0%2F0&udp=1#My%20Link"},
  };
  for (const auto &c : cases) {
    DeploymentLink link = fixtureLink(c.protocol, c.port);
    link.clientPrivateKey = QStringLiteral("aB+c/d=");
    EXPECT_EQ(server.linkFor(link).toStdString(), c.expected) << deploymentProtocolText(c.protocol).toStdString();
  }
}

TEST(DeploymentShareLinkTest, SelfSignedPinsIpv6AndPadding) {
  DeploymentServer server = fixtureServer();
  server.tlsMode = QStringLiteral("selfsigned");
  server.tlsName.clear();
  const DeploymentLink trojan = fixtureLink(P::Trojan, 8445);
  server.links = {trojan};
  EXPECT_FALSE(server.canShareLink(trojan));
  EXPECT_THROW(server.linkFor(trojan), StateError);

  server.tlsFingerprint = QString(32, QLatin1Char('a')) + QString(32, QLatin1Char('b'));
  EXPECT_TRUE(server.canShareLink(trojan));
  EXPECT_EQ(server.linkFor(trojan).toStdString(),
            "trojan://11111111-2222-4333-8444-555555555555@203.0.113.7:8445?sni=203.0.113.7&pinSHA256=" +
                server.tlsFingerprint.toStdString() + "#My%20Link");
  // Reality needs no certificate, so it carries no pin.
  EXPECT_EQ(server.linkFor(fixtureLink(P::Vless, 0)).indexOf(QLatin1String("pinSHA256")), -1);

  server.host = QStringLiteral("2001:db8::1");
  DeploymentLink ss = fixtureLink(P::Ss, 8388, QStringLiteral("pw12"));
  ss.name = QStringLiteral("a b#c");
  EXPECT_EQ(server.linkFor(ss), "ss://YWVzLTEyOC1nY206cHcxMg@[2001:db8::1]:8388#a%20b%23c");
}

TEST(DeploymentShareLinkTest, UnexportableAccountsFail) {
  DeploymentServer server = fixtureServer();
  DeploymentLink unavailable = fixtureLink(P::Vmess, 10086);
  unavailable.shareUnavailable = true;
  EXPECT_THROW(server.linkFor(unavailable), StateError);
  EXPECT_THROW(server.linkFor(fixtureLink(P::Wireguard, 51820)), StateError); // no client private key
  EXPECT_THROW(server.linkFor(fixtureLink(P::Trojan, 8445, QStringLiteral("pa@ss"))), FormatException);
  EXPECT_THROW(server.linkFor(fixtureLink(P::Trojan, 8445, QStringLiteral("pa/ss"))), FormatException);
  // A percent escape already in a restored credential stays as it is.
  EXPECT_TRUE(server.linkFor(fixtureLink(P::Trojan, 8445, QStringLiteral("a%41b c")))
                  .startsWith(QLatin1String("trojan://a%41b%20c@")));
}

TEST(DeploymentServerTest, ValidationAndHosts) {
  EXPECT_NO_THROW(validateDeploymentServer(fixtureServer()));
  const auto failsWith = [](DeploymentServer server, const char *text) {
    try {
      validateDeploymentServer(server);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const FormatException &error) {
      EXPECT_EQ(error.message().toStdString(), text);
    }
  };
  DeploymentServer s = fixtureServer();
  s.username = QStringLiteral("root\nid");
  failsWith(s, "Name and SSH username are required");
  s = fixtureServer();
  s.password.clear();
  failsWith(s, "SSH password is required");
  s = fixtureServer();
  s.authMethod = DeploymentAuthMethod::PrivateKey;
  s.sshPrivateKey = QString(65537, QLatin1Char('k'));
  failsWith(s, "SSH private key is required (maximum 64 KiB)");
  s = fixtureServer();
  s.sshPort = 443;
  failsWith(s, "Invalid or conflicting ports");
  s = fixtureServer();
  s.sni = QStringLiteral("1.2.3.4");
  failsWith(s, "Reality SNI must be a hostname");
  s = fixtureServer();
  s.host = QStringLiteral("bad host");
  failsWith(s, "Enter a valid IP or hostname");

  EXPECT_EQ(normalizeDeploymentHost(QStringLiteral("  [2001:db8::1] ")), "2001:db8::1");
  EXPECT_EQ(normalizeDeploymentHost(QStringLiteral("VPN.Example.COM.")), "vpn.example.com");
  EXPECT_THROW(normalizeDeploymentHost(QStringLiteral("a..b")), FormatException);
  EXPECT_FALSE(isDeploymentDomain(QString(64, QLatin1Char('a')) + QStringLiteral(".com")));
}

TEST(DeploymentServerTest, ValidationSpeaksTheInterfaceLanguage) {
  DeploymentServer server = fixtureServer();
  server.password.clear();
  for (const auto &[language, text] : {std::pair{"zh", "请填写 SSH 密码"}, std::pair{"de", "SSH-Passwort ist erforderlich"},
                                       std::pair{"ja", "SSH パスワードを入力してください"}}) {
    AppI18n::setActiveLanguage(QString::fromLatin1(language));
    try {
      validateDeploymentServer(server);
      ADD_FAILURE();
    } catch (const FormatException &error) {
      EXPECT_EQ(error.message(), QString::fromUtf8(text));
    }
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

TEST(DeploymentNetworkShareTest, DerivedNames) {
  DeploymentNetworkShare share;
  share.deviceId = QStringLiteral("pc-1");
  share.uuid = QStringLiteral("u");
  EXPECT_EQ(share.outboundTag(), "zarv-share-out-pc-1");
  EXPECT_EQ(share.probeEmail(), "zarv-share-probeuser-pc-1");
  EXPECT_TRUE(share.healthDomain().startsWith(QLatin1String("pc-1.")));
  EXPECT_TRUE(share.healthDomain().endsWith(QLatin1String(".invalid")));
  EXPECT_EQ(share.healthDomain().count(QLatin1Char('.')), 3);
  // UUID version 5 of "zarv-share-probe:u" in the URL namespace.
  EXPECT_EQ(share.probeUuid(), "e437669d-077d-5756-bb82-0b325d9183fe");
}

} // namespace
} // namespace zarv
