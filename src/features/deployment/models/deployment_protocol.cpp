/*
 * Maps the link kinds, certificate modes and login methods to their stored texts and back. What is
 * known about a link kind sits in one table, which the small query functions read through info.
 * Turning a value into text does not throw, while the way back throws FormatException for a text
 * it does not know.
 */
#include "features/deployment/models/deployment_protocol.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"

namespace zarv {

namespace {

struct ProtocolInfo {
  DeploymentProtocol value;
  const char *protocol;
  const char *label;
  bool tls;
  bool udpOnly;
};

// The rows must follow the order of the enum, because info uses the enum's number as the index: Ss
// has the value 5 and reads row 5. A new kind goes to the same place in both, or the kinds after
// it get each other's texts and flags.
constexpr ProtocolInfo kProtocols[] = {
    {DeploymentProtocol::Vless, "vless", "VLESS Vision + Reality", false, false},
    {DeploymentProtocol::VlessTls, "vless-tls", "VLESS + TLS", true, false},
    {DeploymentProtocol::Vmess, "vmess", "VMess (TCP)", false, false},
    {DeploymentProtocol::VmessTls, "vmess-tls", "VMess + TLS", true, false},
    {DeploymentProtocol::Trojan, "trojan", "Trojan + TLS", true, false},
    {DeploymentProtocol::Ss, "ss", "Shadowsocks (aes-128-gcm)", false, false},
    {DeploymentProtocol::Socks5, "socks5", "SOCKS5", false, false},
    {DeploymentProtocol::Http, "http", "HTTP", false, false},
    {DeploymentProtocol::Https, "https", "HTTPS", true, false},
    {DeploymentProtocol::Hysteria2, "hysteria2", "Hysteria2", true, true},
    {DeploymentProtocol::Wireguard, "wireguard", "WireGuard", false, true},
};

const ProtocolInfo &info(DeploymentProtocol protocol) {
  return kProtocols[static_cast<int>(protocol)];
}

} // namespace

const QList<DeploymentProtocol> &allDeploymentProtocols() {
  // Built from the table on the first call and then shared, so the list keeps the table's order.
  static const QList<DeploymentProtocol> all = [] {
    QList<DeploymentProtocol> list;
    for (const auto &entry : kProtocols) {
      list.append(entry.value);
    }
    return list;
  }();
  return all;
}

QString deploymentProtocolText(DeploymentProtocol protocol) {
  return QString::fromLatin1(info(protocol).protocol);
}

QString deploymentProtocolLabel(DeploymentProtocol protocol) {
  return QString::fromLatin1(info(protocol).label);
}

bool deploymentProtocolTls(DeploymentProtocol protocol) { return info(protocol).tls; }

bool deploymentProtocolUdpOnly(DeploymentProtocol protocol) { return info(protocol).udpOnly; }

bool deploymentProtocolUsesTcp(DeploymentProtocol protocol) { return !info(protocol).udpOnly; }

bool deploymentProtocolUsesUdp(DeploymentProtocol protocol) {
  // Shadowsocks and SOCKS5 count for TCP and UDP alike; Hysteria2 and WireGuard for UDP alone.
  return info(protocol).udpOnly || protocol == DeploymentProtocol::Ss ||
         protocol == DeploymentProtocol::Socks5;
}

DeploymentProtocol deploymentProtocolFromText(const QString &text) {
  for (const auto &entry : kProtocols) {
    // The match is exact, case included: "vless" is found, "VLESS" throws.
    if (text == QLatin1String(entry.protocol)) {
      return entry.value;
    }
  }
  throw FormatException(QStringLiteral("Unknown deployment protocol: %1").arg(text));
}

QString deploymentTlsModeName(DeploymentTLSMode mode) {
  switch (mode) {
  case DeploymentTLSMode::Selfsigned:
    return QStringLiteral("selfsigned");
  case DeploymentTLSMode::Acme:
    return QStringLiteral("acme");
  case DeploymentTLSMode::Existing:
    return QStringLiteral("existing");
  }
  return QString();
}

DeploymentTLSMode deploymentTlsModeFromName(const QString &name) {
  // Trying the modes through deploymentTlsModeName keeps the spellings in one place. A new mode
  // must join this list too, or its own name would be refused.
  for (auto mode : {DeploymentTLSMode::Selfsigned, DeploymentTLSMode::Acme, DeploymentTLSMode::Existing}) {
    if (deploymentTlsModeName(mode) == name) {
      return mode;
    }
  }
  throw FormatException(QStringLiteral("Unknown TLS certificate mode: %1").arg(name));
}

QString deploymentAuthMethodText(DeploymentAuthMethod method) {
  return method == DeploymentAuthMethod::PrivateKey ? QStringLiteral("private_key")
                                                    : QStringLiteral("password");
}

DeploymentAuthMethod deploymentAuthMethodFromText(const QString &text) {
  if (text == QLatin1String("password")) {
    return DeploymentAuthMethod::Password;
  }
  if (text == QLatin1String("private_key")) {
    return DeploymentAuthMethod::PrivateKey;
  }
  // Unlike the other two errors, this one is worded for the user, in the current language.
  throw FormatException(AppI18n::pickCurrent(QStringLiteral("Unsupported SSH authentication method"),
                                             QStringLiteral("不支持的 SSH 登录方式")));
}

} // namespace zarv
