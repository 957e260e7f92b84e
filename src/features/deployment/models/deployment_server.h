#pragma once

// The record of one of the user's own servers: how to reach it over SSH, the
// Reality and TLS settings of its Xray server, the state of the last
// operation, its links and the computers registered on it as sharing exits.
// A value: changes are made with copyWith or by reading edited JSON.

#include "base/json/json.h"
#include "features/deployment/models/deployment_link.h"
#include "features/deployment/models/deployment_network_share.h"
#include "features/deployment/models/deployment_protocol.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

struct DeploymentServerChanges {
  bool clearPendingLink = false;
  std::optional<QString> deletionStatus;
  std::optional<QString> fingerprint;
  std::optional<QString> generationStatus;
  std::optional<QString> lastError;
  std::optional<QList<DeploymentLink>> links;
  std::optional<QString> log;
  std::optional<QString> pendingDeletionId;
  std::optional<DeploymentLink> pendingLink;
  std::optional<QString> privateKey;
  std::optional<QString> publicKey;
  std::optional<QString> shortId;
  std::optional<QString> status;
  std::optional<QString> tlsFingerprint;
};

struct DeploymentServer {
  QString id;
  QString name;
  QString host;
  QString username;
  QString password;
  DeploymentAuthMethod authMethod = DeploymentAuthMethod::Password;
  QString sshPrivateKey;
  QString sshKeyPassphrase;
  int sshPort = 22;
  int port = 443;
  QString sni;
  QString tlsName;
  QString tlsCert;
  QString tlsKey;
  QString tlsSource = QStringLiteral("remote");
  QString tlsCertPem;
  QString tlsKeyPem;
  QString tlsCertFileName;
  QString tlsKeyFileName;
  QString tlsMode;
  QString tlsEmail;
  QString tlsFingerprint;
  QString fingerprint;
  QString privateKey;
  QString publicKey;
  QString shortId;
  QString status = QStringLiteral("pending");
  QString log;
  QString lastError;
  QList<DeploymentLink> links;
  std::optional<DeploymentLink> pendingLink;
  QString generationStatus;
  QString pendingDeletionId;
  QString deletionStatus;
  bool remoteDetected = false;
  int unsupportedInbounds = 0;
  QStringList reservedPorts;
  QList<DeploymentNetworkShare> networkShares;

  static DeploymentServer fromJson(const OrderedJson &json);
  OrderedJson toJson() const;
  DeploymentServer copyWith(const DeploymentServerChanges &changes) const;

  bool isReady() const;
  bool hasConfiguration() const { return !privateKey.isEmpty(); }
  bool canRetryGeneration() const;
  // The links the server's configuration should hold: those not being
  // deleted, then the link being generated.
  QList<DeploymentLink> configurationLinks() const;
  DeploymentTLSMode certificateMode() const;
  QString certificateName() const;
  bool usesLocalCertificate() const;

  bool canUsePort(DeploymentProtocol protocol, int port, bool useLocalNetwork,
                  const QString &excludingLinkId = QString()) const;
  bool canShareLink(const DeploymentLink &link) const;
  bool canDeleteLink(const DeploymentLink &link) const;
  // The share link; throws StateError or FormatException when it cannot be written.
  QString linkFor(const DeploymentLink &link) const;

  // The server as one link sees it: its `connection` entries written over the record.
  DeploymentServer linkServer(const DeploymentLink &link) const;
};

// The port a link listens on: its own, or the server's when it has none.
inline int deploymentLinkPort(const DeploymentLink &link, const DeploymentServer &server) {
  return link.port == 0 ? server.port : link.port;
}

// Throws FormatException with the user text of the first failed check.
void validateDeploymentServer(const DeploymentServer &server);
bool isDeploymentDomain(const QString &text);
bool isDeploymentIpAddress(const QString &text);
// Throws FormatException for a text that is neither an address nor a host name.
QString normalizeDeploymentHost(const QString &text);

} // namespace zarv
