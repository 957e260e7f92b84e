#pragma once

// The Xray configuration document of a deployed server and the snapshot text
// the server sends of it. Everything here is a pure function: building a
// fresh document, adding or removing one account, keeping the Local-network
// routing rules in step, writing the metadata that lets a later client
// restore the server's records, and restoring a record from the server.
// A document written by another tool keeps every listener, outbound, rule
// and top-level key these operations do not own, in its place.

#include "base/json/json.h"
#include "features/deployment/models/deployment_server.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

inline constexpr const char *kDeploymentRealityTag = "quab4-vless-reality";
inline constexpr const char *kDeploymentCertFile = "/usr/local/etc/xray/zarv-tls/current/cert.pem";
inline constexpr const char *kDeploymentKeyFile = "/usr/local/etc/xray/zarv-tls/current/key.pem";

struct DeploymentRemoteSnapshot {
  QString state = QStringLiteral("missing");
  QString configText;
  QString sha256 = QStringLiteral("missing");
  QString tlsMode;
  QString certName;
  QString certFingerprint;

  // Throws FormatException for anything but a complete, consistent snapshot.
  static DeploymentRemoteSnapshot parse(const QString &text);
  bool exists() const { return state != QLatin1String("missing"); }
  // The local record as the server describes it. Throws FormatException.
  DeploymentServer restore(const DeploymentServer &server) const;
};

// The document as an object with an "inbounds" list; throws FormatException.
OrderedJson decodeDeploymentConfig(const QString &text);
QString buildDeploymentConfig(const DeploymentServer &server);
QString addDeploymentLinkToConfig(const QString &text, const DeploymentServer &server, const DeploymentLink &link);
QString removeDeploymentLinkFromConfig(const QString &text, const DeploymentServer &server,
                                       const DeploymentLink &link);
// "outbounds" as a list, a "direct" freedom outbound when it was empty, and
// the "zarv-sharing-block" blackhole that sharing routes send refused
// destinations to (added once).
void ensureSharingBlockOutbound(OrderedJson &config);
void synchronizeSharingRoutes(OrderedJson &config, const QList<DeploymentLink> &links);
void writeDeploymentMetadata(OrderedJson &config, const DeploymentServer &server, const QList<DeploymentLink> &links);

std::optional<DeploymentProtocol> deploymentInboundProtocol(const OrderedJson &inbound);
bool deploymentInboundSupported(const OrderedJson &inbound, DeploymentProtocol kind);
// A JSON array of the inbound's account objects.
OrderedJson deploymentInboundAccounts(const OrderedJson &inbound, DeploymentProtocol kind);
QString deploymentAccountCredential(const OrderedJson &account, DeploymentProtocol kind);
// The X25519 public key of a private key, both base64url without padding.
QString deploymentPublicKey(const QString &privateKey);
// SHA-256 of the first certificate of a PEM text, lower-case hex; "" when unreadable.
QString deploymentCertificateFingerprint(const QString &pem);

// The shared Reality listener of a server with the given accounts.
OrderedJson deploymentRealityListener(const DeploymentServer &server, const OrderedJson &clients);

} // namespace zarv
