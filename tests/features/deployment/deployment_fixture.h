#pragma once

// Records shared by the deployment tests.

#include "features/deployment/models/deployment_server.h"

namespace zarv::test {

inline constexpr const char *kLinkUuid = "11111111-2222-4333-8444-555555555555";
// An X25519 private key (base64url, 43 characters) and a public key of the same form.
inline constexpr const char *kServerPrivateKey = "uOHSaxACtKa9802HKg2i08g0M_8AXjX5RGmpUiHWO1s";
inline constexpr const char *kServerPublicKey = "KO5nFPJgYAoA0xzyt_GGYZNl8L8OaU3noIR4uwG0VUo";

// The host key the scripted remote offers (ScriptedRemote::offeredKey): the
// fixture's server was trusted at an earlier first connection.
inline const QString kFixtureHostKey = QStringLiteral("SHA256:") + QString(43, QLatin1Char('A'));

inline DeploymentServer fixtureServer() {
  DeploymentServer server;
  server.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
  server.name = QStringLiteral("Home");
  server.host = QStringLiteral("203.0.113.7");
  server.username = QStringLiteral("root");
  server.password = QStringLiteral("secret");
  server.sshPort = 22;
  server.port = 443;
  server.sni = QStringLiteral("www.example.com");
  server.tlsName = QStringLiteral("vpn.example.com");
  server.tlsMode = QStringLiteral("acme");
  server.privateKey = QString::fromLatin1(kServerPrivateKey);
  server.publicKey = QString::fromLatin1(kServerPublicKey);
  server.shortId = QStringLiteral("0123abcd");
  server.status = QStringLiteral("ready");
  server.fingerprint = kFixtureHostKey;
  return server;
}

inline DeploymentLink fixtureLink(DeploymentProtocol protocol, int port, const QString &uuid = QString::fromLatin1(kLinkUuid)) {
  DeploymentLink link;
  link.name = QStringLiteral("My Link");
  link.uuid = uuid;
  link.protocol = protocol;
  link.port = port;
  link.username = QStringLiteral("zarv-u");
  return link;
}

} // namespace zarv::test
