#pragma once

// The link kinds of a deployed server, its certificate modes and SSH login
// methods. The kind's `protocol` text is both the JSON value and the share
// link's scheme, so it never changes.

#include <QList>
#include <QString>

namespace zarv {

enum class DeploymentProtocol {
  Vless,
  VlessTls,
  Vmess,
  VmessTls,
  Trojan,
  Ss,
  Socks5,
  Http,
  Https,
  Hysteria2,
  Wireguard,
};

// Every kind in list order (the order the link-type list shows).
const QList<DeploymentProtocol> &allDeploymentProtocols();

QString deploymentProtocolText(DeploymentProtocol protocol);
QString deploymentProtocolLabel(DeploymentProtocol protocol);
// The listener needs a TLS certificate (Reality never does).
bool deploymentProtocolTls(DeploymentProtocol protocol);
bool deploymentProtocolUdpOnly(DeploymentProtocol protocol);
bool deploymentProtocolUsesTcp(DeploymentProtocol protocol);
bool deploymentProtocolUsesUdp(DeploymentProtocol protocol);
// Throws FormatException for a text that is no kind's `protocol`.
DeploymentProtocol deploymentProtocolFromText(const QString &text);

enum class DeploymentTLSMode { Selfsigned, Acme, Existing };

QString deploymentTlsModeName(DeploymentTLSMode mode);
// Throws FormatException for any other name.
DeploymentTLSMode deploymentTlsModeFromName(const QString &name);

enum class DeploymentAuthMethod { Password, PrivateKey };

QString deploymentAuthMethodText(DeploymentAuthMethod method);
// Throws FormatException with the user text for an unknown method.
DeploymentAuthMethod deploymentAuthMethodFromText(const QString &text);

} // namespace zarv
