// The remote workflows of the deployment service: full deployment, link
// generation and its retry, deletion, renaming, switching a shared link and
// registering this computer as a sharing exit. Each runs alone, reads the
// server's configuration and changes it only through the apply command,
// which refuses when the configuration changed since it was read.

#include "features/deployment/services/deployment_service.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/deployment/services/deployment_certificate_check.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "features/deployment/services/deployment_sharing_config.h"
#include "features/deployment/services/deployment_toolkit.h"

#include <QCoroTask>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace zarv {

namespace {

using namespace std::chrono_literals;

// The limit applies to each long step separately: the dependencies and the Xray installation get
// 360 s apiece, the certificate step 480 s. The remaining commands run with the connection's
// default timeout.
constexpr std::chrono::milliseconds kInstallTimeout = 360s;
constexpr std::chrono::milliseconds kTlsTimeout = 480s;

// Compared with the state of an inspected server; writtenSnapshot also uses it as a placeholder
// checksum.
const QString kMissing = QStringLiteral("missing");
const QString kActive = QStringLiteral("active");

QString unfinishedDeletionText() { return pickCurrentUtf8("Retry the unfinished deletion first", "请先重试未完成的删除"); }
QString unfinishedLinkText() { return pickCurrentUtf8("Retry the unfinished link first", "请先重试未完成的链接"); }
QString notFoundText() { return pickCurrentUtf8("Remote deployment was not found", "未找到远端部署"); }

// deleteLink stores the pending id before it contacts the server, so the id outlives a failed
// attempt. The other workflows that call this stay blocked until that deletion has been completed.
void requireNoPendingDeletion(const DeploymentServer &record) {
  if (!record.pendingDeletionId.isEmpty()) {
    throw StateError(unfinishedDeletionText());
  }
}

// X25519 keys come from Xray as unpadded base64url; WireGuard clients expect
// standard base64 with padding.
QString standardBase64(const QString &base64Url) {
  // Both alphabets encode the same bytes, so only the text changes: "-" and "_" become "+" and
  // "/", and a 32-byte key grows from 43 to 44 characters through its "=" padding.
  const QByteArray bytes =
      QByteArray::fromBase64(base64Url.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  return QString::fromLatin1(bytes.toBase64());
}

QString randomShortId() {
  QString id;
  for (int i = 0; i < 4; ++i) {
    // Each of the four random bytes becomes two hex digits, padded with a zero: 10 gives "0a", not
    // "a". Without the padding the id would not have a fixed length of eight characters.
    id += QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(256), 2, 16, QLatin1Char('0'));
  }
  return id;
}

QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// One rule per port and transport, in order: the server's port over TCP
// first, then each link's listener.
QStringList firewallCommands(const DeploymentServer &server) {
  QSet<QString> opened;
  QStringList commands;
  // Drops the transports already opened for the port and emits a command for what is left. With
  // the server on TCP 443, a Socks5 link on 443 asks for TCP and UDP but yields a rule for UDP
  // alone; a second such link yields nothing.
  const auto open = [&](int port, bool tcp, bool udp) {
    tcp = tcp && !opened.contains(QStringLiteral("tcp:%1").arg(port));
    udp = udp && !opened.contains(QStringLiteral("udp:%1").arg(port));
    if (!tcp && !udp) {
      return;
    }
    if (tcp) {
      opened.insert(QStringLiteral("tcp:%1").arg(port));
    }
    if (udp) {
      opened.insert(QStringLiteral("udp:%1").arg(port));
    }
    commands.append(DeploymentCommands::firewall(port, tcp, udp));
  };
  open(server.port, true, false);
  for (const DeploymentLink &link : server.configurationLinks()) {
    const bool udpOnly = deploymentProtocolUdpOnly(link.protocol);
    // Shadowsocks and Socks5 listeners need both transports. A protocol that is UDP-only gets no
    // TCP rule, and the rest get TCP alone.
    const bool udp = udpOnly || link.protocol == DeploymentProtocol::Ss || link.protocol == DeploymentProtocol::Socks5;
    open(deploymentLinkPort(link, server), !udpOnly, udp);
  }
  return commands;
}

// The snapshot that describes a configuration just written by this client.
DeploymentRemoteSnapshot writtenSnapshot(const QString &config, const QString &tlsMode, const QString &certName,
                                         const QString &certFingerprint) {
  DeploymentRemoteSnapshot snapshot;
  snapshot.state = kActive;
  snapshot.configText = config;
  // The checksum of the new file is not known here, so this snapshot is for updating the record.
  // It must not be passed on to applyExpected; inspect the server again before another write.
  snapshot.sha256 = kMissing;
  snapshot.tlsMode = tlsMode;
  snapshot.certName = certName;
  snapshot.certFingerprint = certFingerprint;
  return snapshot;
}

// The pointer leads into the caller's list, so it is valid only while that list lives unchanged.
// Returns null when no link has the key, and the first match when several do.
const DeploymentLink *findLink(const QList<DeploymentLink> &links, const QString &key) {
  for (const DeploymentLink &link : links) {
    if (link.identity() == key) {
      return &link;
    }
  }
  return nullptr;
}

} // namespace

// Picks the lowest free address, so one released by a deleted link is handed out again. Only
// WireGuard links count as users, because links of other protocols carry a fixed address that
// means nothing here.
QString nextDeploymentWireGuardAddress(const DeploymentServer &server) {
  QSet<QString> used;
  for (const DeploymentLink &link : server.configurationLinks()) {
    if (link.protocol == DeploymentProtocol::Wireguard) {
      used.insert(link.clientAddress);
    }
  }
  for (int i = 2; i <= 65534; ++i) {
    const QString candidate = QStringLiteral("10.66.%1.%2").arg(i / 256).arg(i % 256);
    if (!used.contains(candidate)) {
      return candidate;
    }
  }
  throw StateError(pickCurrentUtf8("No unused WireGuard client address", "没有可用的 WireGuard 客户端地址"));
}

// An empty device id means the link does not leave through a shared computer, so there is nothing
// to check. For any other id a missing check function counts as a refusal, not as consent.
void DeploymentService::requireNetworkShare(const QString &serverId, const QString &deviceId) const {
  if (deviceId.isEmpty()) {
    return;
  }
  if (!m_sharingCheck || !m_sharingCheck(serverId, deviceId)) {
    throw StateError(pickCurrentUtf8("Enable local network sharing and wait for this tunnel to be online",
                                     "请先开启共享本机网络，并等待该节点通道在线"));
  }
}

QCoro::Task<void> DeploymentService::validateCertificate(const DeploymentServer &record) {
  // The flag is shared and copied into the coroutine, so it can still be read after a wait during
  // which the service was closed. The strings are copied for a similar reason: record is a
  // reference, and the caller's object is not needed once the check is under way.
  const std::shared_ptr<bool> alive = m_alive;
  const QString cert = record.tlsCertPem;
  const QString name = record.certificateName();
  const QString key = record.tlsKeyPem;
  if (m_toolkit) {
    co_await m_toolkit->validateCertificate(cert, name, key);
  } else {
    co_await validateLocalDeploymentCertificate(cert, name, key);
  }
  if (!*alive) {
    throw closedError();
  }
}

QString DeploymentService::installXrayCommand() const {
  return m_toolkit ? m_toolkit->installXrayCommand() : DeploymentCommands::installXray();
}

// Builds the command just to learn whether its checksum is accepted; the text is thrown away. Only
// ArgumentError means "no"; another exception passes through to the caller.
bool DeploymentService::canInstallXray() const {
  try {
    (void)installXrayCommand();
    return true;
  } catch (const ArgumentError &) {
    return false;
  }
}

QString deploymentUnavailableText() {
  return pickCurrentUtf8("Deploying is not available in this build: it was made without the checksum of the Xray "
                         "installer. Nothing was sent to the server. Use an official release to deploy.",
                         "此版本未内置 Xray 安装脚本的校验值，无法部署。未向服务器发送任何内容，请使用正式发布版本进行部署。");
}

QCoro::Task<void> DeploymentService::deploy(QString serverId) {
  // Checked before the connection: without the pin the installation step
  // would refuse only after the dependencies were installed as root.
  if (!canInstallXray()) {
    throw StateError(deploymentUnavailableText());
  }
  // The lambda is itself a coroutine, and its captures live in the closure rather than in the
  // coroutine frame. The closure therefore has to stay alive until the work has ended, which holds
  // for each workflow passed to exclusive in this way.
  QCoro::Task<void> operation =
      exclusive(serverId, [this, serverId]() -> QCoro::Task<void> { co_await configure(serverId, true); });
  co_await std::move(operation);
}

// Shared body of deploy (deploy = true) and of generate and retryGeneration (deploy = false); they
// call it from inside their exclusive operation, so it does not enter exclusive again. It stores
// the running state, lets configureSteps do the work, and turns an error into a stored failure
// plus a StateError with the masked text.
QCoro::Task<void> DeploymentService::configure(QString serverId, bool deploy) {
  const std::shared_ptr<bool> alive = m_alive;
  requireNoPendingDeletion(server(serverId));
  DeploymentServerChanges start;
  if (deploy) {
    start.status = QStringLiteral("deploying");
    // A field set to an empty string clears the stored value, while a field left unset keeps it.
    // Link generation therefore does not touch the server's own status, here or in the failure
    // branch below.
    start.generationStatus = QString();
  } else {
    start.generationStatus = QStringLiteral("generating");
  }
  start.lastError = QString();
  start.log = QString();
  const DeploymentServer started = server(serverId).copyWith(start);
  co_await replace(started);

  QString failure;
  try {
    co_await configureSteps(serverId, deploy);
    co_return;
  } catch (...) {
    // Only the text is taken here, because C++ does not allow co_await inside a catch handler.
    // Storing the failure has to wait until the handler has been left.
    failure = deploymentFailureText(std::current_exception());
  }
  // Checked before the record is touched again: once the service has closed, there is nothing left
  // to store the failure in.
  if (!*alive) {
    throw closedError();
  }
  DeploymentServerChanges failed;
  if (deploy) {
    failed.status = QStringLiteral("failed");
    failed.generationStatus = QString();
  } else {
    failed.generationStatus = QStringLiteral("failed");
  }
  const QString masked = co_await storeFailure(serverId, failure, failed);
  throw StateError(masked);
}

// Order matters: local checks, connection, synchronisation with the server, installation, keys,
// certificate, configuration, firewall, and the final record last. Keys and the fingerprint are
// stored as soon as they exist, and pendingLink is cleared only at the very end, so a failure on
// the way leaves the link available for a retry.
QCoro::Task<void> DeploymentService::configureSteps(QString serverId, bool deploy) {
  const DeploymentServer initial = server(serverId);
  // A certificate supplied by the user is checked on this computer first, so a bad one fails
  // before an SSH connection is opened.
  if (initial.usesLocalCertificate()) {
    co_await validateCertificate(initial);
  }
  const QString connecting = pickCurrentUtf8("Connecting SSH", "连接 SSH");
  co_await log(serverId, connecting);
  std::shared_ptr<DeploymentConnection> connection = co_await open(serverId);
  const QString preflight = DeploymentCommands::preflight();
  co_await connection->run(preflight);

  DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
  const QString state = snapshot.state;
  // What the server really runs is merged into the record before decisions are taken from it. Code
  // after this point has to call server(serverId) again, since initial is out of date by then.
  if (state != kMissing) {
    co_await synchronize(serverId, snapshot);
  }
  // Adding a link never installs anything, so it needs a deployment that is already running. A
  // full deployment accepts a missing or inactive service and carries on.
  if (!deploy) {
    if (state == kMissing) {
      throw StateError(notFoundText());
    }
    if (state != kActive) {
      throw StateError(pickCurrentUtf8("The remote Xray service is not active or its configuration is invalid",
                                       "远端 Xray 服务未运行或配置无效"));
    }
  }

  if (deploy) {
    const QString line1 = pickCurrentUtf8("[1/5] Installing dependencies", "[1/5] 安装系统依赖");
    co_await log(serverId, line1);
    const QString dependencies = DeploymentCommands::dependencies();
    // An explicit empty input is needed only to reach the third argument, the longer timeout.
    const std::optional<QString> noInput;
    co_await connection->run(dependencies, noInput, kInstallTimeout);
    const QString line2 = pickCurrentUtf8("[2/5] Installing Xray", "[2/5] 安装 Xray");
    co_await log(serverId, line2);
    const QString install = installXrayCommand();
    const QString installed = co_await connection->run(install, noInput, kInstallTimeout);
    // The command's output has to mention Xray; a run that ended without an error but lacks the
    // word is still treated as a failed installation.
    if (!installed.contains(QLatin1String("Xray"))) {
      throw StateError(pickCurrentUtf8("Xray installation failed", "Xray 安装失败"));
    }
    // The new snapshot matters for its checksum as well as its text: the apply step compares the
    // checksum with the file on the server and would refuse with the one read before the
    // installation.
    if (state == kMissing) {
      // The installation may have created a configuration file.
      snapshot = co_await inspect(connection);
    }
  }

  // Server keys are created once. They are stored right away, before anything is written on the
  // server, so that a later attempt can go on with the same keys.
  if (!server(serverId).hasConfiguration()) {
    const QString line3 = pickCurrentUtf8("[3/5] Generating keys", "[3/5] 生成密钥");
    co_await log(serverId, line3);
    const QString keyCommand = DeploymentCommands::keys();
    const QString keyOutput = co_await connection->run(keyCommand);
    const auto [privateKey, publicKey] = parseDeploymentKeys(keyOutput);
    DeploymentServerChanges keys;
    keys.privateKey = privateKey;
    keys.publicKey = publicKey;
    keys.shortId = randomShortId();
    const DeploymentServer keyed = server(serverId).copyWith(keys);
    co_await replace(keyed);
  }

  const std::optional<DeploymentLink> pending = server(serverId).pendingLink;
  // A WireGuard link also needs a key pair for its client. It is created only while the private
  // key is empty, so a retry keeps the pair made by an earlier attempt. The pair is saved in
  // pendingLink before the configuration is built from it.
  if (pending && pending->protocol == DeploymentProtocol::Wireguard && pending->clientPrivateKey.isEmpty()) {
    const QString keyCommand = DeploymentCommands::keys();
    const QString keyOutput = co_await connection->run(keyCommand);
    const auto [privateKey, publicKey] = parseDeploymentKeys(keyOutput);
    DeploymentLink link = *pending;
    link.clientPrivateKey = standardBase64(privateKey);
    link.clientPublicKey = standardBase64(publicKey);
    DeploymentServerChanges changes;
    changes.pendingLink = link;
    const DeploymentServer keyed = server(serverId).copyWith(changes);
    co_await replace(keyed);
  }

  DeploymentServer record = server(serverId);
  const QList<DeploymentLink> wanted = record.configurationLinks();
  // A local certificate is installed even when no link uses TLS yet; with the other certificate
  // modes the step runs only if at least one wanted link has a TLS protocol.
  const bool needsTls =
      record.usesLocalCertificate() || std::any_of(wanted.cbegin(), wanted.cend(), [](const DeploymentLink &link) {
        return deploymentProtocolTls(link.protocol);
      });
  if (needsTls) {
    validateDeploymentTLS(record);
    const DeploymentTLSMode mode = record.certificateMode();
    const QString tlsLine =
        pickCurrentUtf8("Preparing TLS certificate", "处理 TLS 证书") + QStringLiteral(" · ") + deploymentTlsModeName(mode);
    co_await log(serverId, tlsLine);
    const QString tlsCommand = DeploymentCommands::certificates(record);
    // The input travels separately from the command text, and is nullopt when the command needs
    // none.
    const std::optional<QString> tlsInput = DeploymentCommands::certificateInput(record);
    const QString output = co_await connection->run(tlsCommand, tlsInput, kTlsTimeout);
    if (mode == DeploymentTLSMode::Selfsigned) {
      // The multiline option lets the marker stand on a line of its own among other output. The
      // line must hold exactly 64 lowercase hex digits; anything else ends the deployment, because
      // the self-signed certificate's fingerprint has to be in the record before the configuration
      // is built.
      static const QRegularExpression pin(QStringLiteral("^ZARV_TLS_SHA256=([a-f0-9]{64})$"),
                                          QRegularExpression::MultilineOption);
      const QRegularExpressionMatch match = pin.match(output.trimmed());
      if (!match.hasMatch()) {
        throw StateError(pickCurrentUtf8("Cannot read TLS certificate fingerprint", "无法读取证书指纹"));
      }
      DeploymentServerChanges changes;
      changes.tlsFingerprint = match.captured(1);
      const DeploymentServer pinned = server(serverId).copyWith(changes);
      co_await replace(pinned);
    }
  }

  const QString line4 = pickCurrentUtf8("[4/5] Applying and validating configuration", "[4/5] 写入并校验配置");
  co_await log(serverId, line4);
  // Read again because the steps above may have stored keys or a fingerprint that the older copy
  // lacks.
  record = server(serverId);
  QString config;
  // Three cases follow. With a configuration on the server and no pending link, the existing
  // document is kept; with a pending link, that link is added to it; with no configuration at all,
  // a whole one is built.
  if (snapshot.exists() && !record.pendingLink) {
    // A repeated deployment keeps the server's listeners and refreshes the
    // metadata; an empty listener list receives the built ones.
    OrderedJson document = decodeDeploymentConfig(snapshot.configText);
    if (document["inbounds"].empty()) {
      document["inbounds"] = json::parse(buildDeploymentConfig(record))["inbounds"];
    }
    writeDeploymentMetadata(document, record, record.links);
    config = QString::fromStdString(json::dumpCompact(document));
  } else if (snapshot.exists()) {
    const DeploymentLink link = *record.pendingLink;
    // generate has already checked the port, but synchronisation may since have brought in
    // listeners added elsewhere. The link's own identity is passed along because the record
    // already holds this link as pending, and it must not collide with itself.
    if (!record.canUsePort(link.protocol, deploymentLinkPort(link, record), link.usesLocalNetwork(), link.identity())) {
      throw StateError(
          pickCurrentUtf8("The server now uses this port for another listener", "服务器上的其他监听已占用此端口"));
    }
    // Asked again because the shared computer's tunnel may have gone offline while the server was
    // being prepared.
    requireNetworkShare(serverId, link.egressDeviceId);
    config = addDeploymentLinkToConfig(snapshot.configText, record, link);
  } else {
    // There is nothing on the server to preserve, so a pending link is treated like the finished
    // ones: the working copy takes the complete list and has no pending link left.
    DeploymentServer whole = record;
    whole.links = record.configurationLinks();
    whole.pendingLink.reset();
    config = buildDeploymentConfig(whole);
  }
  // Ties the write to the configuration read above. If another client changed it in between, the
  // command refuses and that change is not overwritten.
  const QString apply = DeploymentCommands::applyExpected(snapshot.sha256);
  co_await connection->run(apply, config);

  const QString line5 = pickCurrentUtf8("[5/5] Opening node ports", "[5/5] 放行节点端口");
  co_await log(serverId, line5);
  // Ports are opened after the configuration has been accepted, so a rejected configuration leaves
  // the firewall as it was.
  for (const QString &command : firewallCommands(server(serverId))) {
    co_await connection->run(command);
  }
  const QString line6 = pickCurrentUtf8("Ready; allow node ports in your cloud firewall", "部署完成；请确认云安全组已放行端口");
  co_await log(serverId, line6);

  record = server(serverId);
  // The record is rebuilt from the text just sent, which saves another round trip to the server.
  // The TLS values come from the record, as this run may have changed them.
  const DeploymentRemoteSnapshot written = writtenSnapshot(
      config, deploymentTlsModeName(record.certificateMode()), record.certificateName(), record.tlsFingerprint);
  DeploymentServer done = written.restore(record);
  done.status = QStringLiteral("ready");
  done.lastError.clear();
  done.generationStatus.clear();
  // From here on the link counts as a finished one, and generate accepts a new link again.
  done.pendingLink.reset();
  co_await replace(done);
}

// Creates a link in two stages: the complete link is first stored as pendingLink, then configure
// puts it on the server. The checks before that stage throw without changing the record, so a bad
// name or port leaves nothing to retry.
QCoro::Task<void> DeploymentService::generate(QString serverId, QString name, DeploymentProtocol protocol, int port,
                                              QString egressDeviceId, QString egressDeviceName) {
  QCoro::Task<void> operation = exclusive(serverId, [=, this]() -> QCoro::Task<void> {
    const DeploymentServer record = server(serverId);
    requireNoPendingDeletion(record);
    if (record.pendingLink) {
      throw StateError(unfinishedLinkText());
    }
    const QString trimmed = name.trimmed();
    if (!record.isReady() || trimmed.isEmpty()) {
      throw StateError(pickCurrentUtf8("Deploy first and enter a node name", "请先部署并填写节点名称"));
    }
    if (!record.canUsePort(protocol, port, !egressDeviceId.isEmpty())) {
      throw StateError(pickCurrentUtf8("Invalid or occupied node port", "节点端口无效或已被使用"));
    }
    if (deploymentProtocolTls(protocol)) {
      validateDeploymentTLS(record);
    }
    requireNetworkShare(serverId, egressDeviceId);

    DeploymentLink link;
    link.name = trimmed;
    link.uuid = newUuid();
    link.protocol = protocol;
    link.port = port;
    // Derived from the new uuid, so two links with the same display name still get different user
    // names.
    link.username = QStringLiteral("zarv-") + link.uuid;
    // WireGuard clients need an address of their own; the other protocols get a fixed value, which
    // the address search skips.
    link.clientAddress = protocol == DeploymentProtocol::Wireguard ? nextDeploymentWireGuardAddress(record)
                                                                   : QStringLiteral("10.66.0.2");
    link.egressDeviceId = egressDeviceId;
    link.egressDeviceName = egressDeviceName;
    link.enabled = true;
    DeploymentServerChanges changes;
    changes.pendingLink = link;
    changes.generationStatus = QStringLiteral("generating");
    // Stored before the first network step. If the connection fails, the link with its uuid, port
    // and address is still there for retryGeneration.
    const DeploymentServer withLink = record.copyWith(changes);
    co_await replace(withLink);
    co_await configure(serverId, false);
  });
  co_await std::move(operation);
}

// Repeats the server side for the stored pendingLink without making a new one, so uuid, port and
// any client keys stay the same. The sharing check comes before configure, so an offline tunnel
// does not alter the record.
QCoro::Task<void> DeploymentService::retryGeneration(QString serverId) {
  QCoro::Task<void> operation = exclusive(serverId, [this, serverId]() -> QCoro::Task<void> {
    const DeploymentServer record = server(serverId);
    if (!record.canRetryGeneration()) {
      throw StateError(pickCurrentUtf8("No link is waiting for retry", "没有待重试的链接"));
    }
    requireNetworkShare(serverId, record.pendingLink->egressDeviceId);
    co_await configure(serverId, false);
  });
  co_await std::move(operation);
}

// Records the intention, removes the link on the server, then removes it from the record. Until
// the last step the link stays in the local list, so a failure in between can be repeated with the
// same key.
QCoro::Task<void> DeploymentService::deleteLink(QString serverId, QString linkKey) {
  QCoro::Task<void> operation = exclusive(serverId, [this, alive = m_alive, serverId, linkKey]() -> QCoro::Task<void> {
    const DeploymentServer record = server(serverId);
    QList<DeploymentLink> matches;
    for (const DeploymentLink &link : record.links) {
      if (link.identity() == linkKey) {
        matches.append(link);
      }
    }
    // The link whose deletion is unfinished may be tried again; a different one has to wait until
    // that is done.
    if (!record.pendingDeletionId.isEmpty() && record.pendingDeletionId != linkKey) {
      throw StateError(unfinishedDeletionText());
    }
    if (record.pendingLink) {
      throw StateError(unfinishedLinkText());
    }
    // Exactly one match is required. With none there is nothing to delete, and with two the key
    // does not say which one is meant.
    if (matches.size() != 1 || !record.canDeleteLink(matches.first())) {
      throw StateError(pickCurrentUtf8("Link not found or cannot be deleted yet", "链接不存在或暂时无法删除"));
    }
    // A copy, because synchronisation below may replace the record's list while the link's details
    // are still needed to remove it from the configuration.
    const DeploymentLink target = matches.first();
    DeploymentServerChanges intent;
    intent.pendingDeletionId = linkKey;
    intent.deletionStatus = QStringLiteral("deleting");
    intent.lastError = QString();
    intent.log = QString();
    const DeploymentServer marked = record.copyWith(intent);
    co_await replace(marked);

    QString failure;
    try {
      const QString line7 = pickCurrentUtf8("Connecting SSH", "连接 SSH");
      co_await log(serverId, line7);
      std::shared_ptr<DeploymentConnection> connection = co_await open(serverId);
      const QString preflight = DeploymentCommands::preflight();
      co_await connection->run(preflight);
      const QString line8 = pickCurrentUtf8("Removing link from server configuration", "从服务器配置中删除链接");
      co_await log(serverId, line8);
      const DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
      if (!snapshot.exists()) {
        throw StateError(notFoundText());
      }
      co_await synchronize(serverId, snapshot);
      // Works on the synchronised record and the server's own text, so links added by another
      // client are kept.
      const QString config = removeDeploymentLinkFromConfig(snapshot.configText, server(serverId), target);
      const QString apply = DeploymentCommands::applyExpected(snapshot.sha256);
      co_await connection->run(apply, config);
      const QString line9 = pickCurrentUtf8("Link deleted from server", "已从服务器删除链接");
      co_await log(serverId, line9);
      // Deleting a link does not touch the certificate, so the TLS values read from the server are
      // carried over.
      const DeploymentRemoteSnapshot written =
          writtenSnapshot(config, snapshot.tlsMode, snapshot.certName, snapshot.certFingerprint);
      DeploymentServer done = written.restore(server(serverId));
      // The record passed to restore still contains the deleted link, so it is taken out
      // explicitly.
      done.links.removeIf([&](const DeploymentLink &link) { return link.identity() == linkKey; });
      done.pendingDeletionId.clear();
      done.deletionStatus.clear();
      done.lastError.clear();
      done.status = QStringLiteral("ready");
      co_await replace(done);
      co_return;
    } catch (...) {
      failure = deploymentFailureText(std::current_exception());
    }
    if (!*alive) {
      throw closedError();
    }
    DeploymentServerChanges failed;
    // Only the status changes. pendingDeletionId stays set, which allows the same deletion to be
    // repeated and holds back the other workflows.
    failed.deletionStatus = QStringLiteral("failed");
    const QString masked = co_await storeFailure(serverId, failure, failed);
    throw StateError(masked);
  });
  co_await std::move(operation);
}

QCoro::Task<void> DeploymentService::renameLink(QString serverId, QString linkKey, QString name) {
  QCoro::Task<void> operation =
      exclusive(serverId, [this, alive = m_alive, serverId, linkKey, name]() -> QCoro::Task<void> {
    const QString trimmed = name.trimmed();
    // The limit applies to the name as entered, including surrounding spaces, and counts UTF-16
    // units: an emoji usually takes two or more. These early checks sit outside the try block, so
    // a rejected name is not stored as a failure.
    if (trimmed.isEmpty() || name.size() > 200) {
      throw StateError(pickCurrentUtf8("Enter a link name of up to 200 characters", "请输入不超过 200 个字符的链接名称"));
    }
    const DeploymentServer record = server(serverId);
    requireNoPendingDeletion(record);
    if (record.pendingLink) {
      throw StateError(unfinishedLinkText());
    }

    QString failure;
    try {
      std::shared_ptr<DeploymentConnection> connection = co_await open(serverId);
      const QString preflight = DeploymentCommands::preflight();
      co_await connection->run(preflight);
      const DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
      if (!snapshot.exists()) {
        throw StateError(notFoundText());
      }
      co_await synchronize(serverId, snapshot);
      const DeploymentServer synced = server(serverId);
      // The link is looked up after synchronisation, since another client may have deleted it in
      // the meantime.
      if (!findLink(synced.links, linkKey)) {
        throw StateError(pickCurrentUtf8("Link no longer exists on the server", "服务器上已没有此链接"));
      }
      QList<DeploymentLink> links = synced.links;
      for (DeploymentLink &link : links) {
        if (link.identity() == linkKey) {
          link.name = trimmed;
        }
      }
      OrderedJson document = decodeDeploymentConfig(snapshot.configText);
      writeDeploymentMetadata(document, synced, links);
      const QString config = QString::fromStdString(json::dumpCompact(document));
      // A link's name is kept in the metadata alone and the listeners stay as they are, so the
      // metadata variant of the apply command is enough. It is still bound to the checksum that
      // was read.
      const QString apply = DeploymentCommands::applyMetadataOnly(snapshot.sha256);
      co_await connection->run(apply, config);
      DeploymentServerChanges changes;
      changes.links = links;
      changes.lastError = QString();
      const DeploymentServer renamed = server(serverId).copyWith(changes);
      co_await replace(renamed);
      co_return;
    } catch (...) {
      failure = deploymentFailureText(std::current_exception());
    }
    if (!*alive) {
      throw closedError();
    }
    // No status fields are passed: a failed rename says nothing about the state of the server or
    // its links.
    const QString masked = co_await storeFailure(serverId, failure);
    throw StateError(masked);
  });
  co_await std::move(operation);
}

// Switches a link that leaves through a shared computer on or off. Its checks need the
// synchronised record and so run inside the try block; a refusal is therefore stored as a failure,
// unlike the early checks of renameLink.
QCoro::Task<void> DeploymentService::setSharedLinkEnabled(QString serverId, QString linkKey, bool enabled) {
  QCoro::Task<void> operation =
      exclusive(serverId, [this, alive = m_alive, serverId, linkKey, enabled]() -> QCoro::Task<void> {
    QString failure;
    try {
      std::shared_ptr<DeploymentConnection> connection = co_await open(serverId);
      const DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
      if (snapshot.state != kActive) {
        throw StateError(pickCurrentUtf8("Node is not running", "节点未运行"));
      }
      co_await synchronize(serverId, snapshot);
      const DeploymentServer synced = server(serverId);
      requireNoPendingDeletion(synced);
      int count = 0;
      const DeploymentLink *target = nullptr;
      for (const DeploymentLink &link : synced.links) {
        if (link.identity() == linkKey) {
          ++count;
          target = &link;
        }
      }
      // The count is tested first, which keeps the null target of an unknown key from being
      // dereferenced.
      if (count != 1 || target->egressDeviceId.isEmpty()) {
        throw StateError(pickCurrentUtf8("This link does not use network sharing", "此链接未使用本机网络"));
      }
      // Changing this copy detaches it from synced.links, so the synchronised record keeps the old
      // values.
      QList<DeploymentLink> links = synced.links;
      for (DeploymentLink &link : links) {
        if (link.identity() == linkKey) {
          link.enabled = enabled;
        }
      }
      OrderedJson document = decodeDeploymentConfig(snapshot.configText);
      // The enabled flag also decides the routing, so the document changes beyond its metadata.
      // That is why the full apply command is used below and not the metadata variant.
      synchronizeSharingRoutes(document, links);
      writeDeploymentMetadata(document, synced, links);
      const QString config = QString::fromStdString(json::dumpCompact(document));
      const QString apply = DeploymentCommands::applyExpected(snapshot.sha256);
      co_await connection->run(apply, config);
      DeploymentServerChanges changes;
      changes.links = links;
      // The server was reached and changed: an earlier failure's message is over.
      changes.lastError = QString();
      const DeploymentServer switched = server(serverId).copyWith(changes);
      co_await replace(switched);
      co_return;
    } catch (...) {
      failure = deploymentFailureText(std::current_exception());
    }
    if (!*alive) {
      throw closedError();
    }
    const QString masked = co_await storeFailure(serverId, failure);
    throw StateError(masked);
  });
  co_await std::move(operation);
}

// Registers a computer as an exit on the server and returns the resulting share. Calling it again
// for a computer that is already registered leaves the server's configuration alone.
QCoro::Task<DeploymentNetworkShare> DeploymentService::prepareSharing(QString serverId, QString deviceId,
                                                                      QString deviceName, QString uuid) {
  DeploymentNetworkShare share;
  // The lambda captures this function's parameters and share by reference. That works because the
  // function stays suspended at the co_await below, with its frame intact, until the operation has
  // ended.
  QCoro::Task<void> operation = exclusive(serverId, [&, this, alive = m_alive]() -> QCoro::Task<void> {
    QString failure;
    try {
      const DeploymentServer record = server(serverId);
      requireNoPendingDeletion(record);
      if (record.pendingLink) {
        throw StateError(pickCurrentUtf8("Complete the pending link first", "请先完成待生成的链接"));
      }
      std::shared_ptr<DeploymentConnection> connection = co_await open(serverId);
      const QString versionCommand = DeploymentCommands::version();
      const QString version = co_await connection->run(versionCommand);
      // Checked before the configuration is read or changed, so a core that is too old is left
      // untouched.
      if (!supportsNetworkSharing(version)) {
        throw StateError(pickCurrentUtf8("Sharing requires Xray {version} or later. Redeploy to update the core.",
                                         "节点共享需要 Xray {version} 或更新版本，请先重新部署更新内核")
                             .replace(QStringLiteral("{version}"), QStringLiteral("26.3.27")));
      }
      const DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
      if (snapshot.state != kActive) {
        throw StateError(pickCurrentUtf8("Deploy the node before enabling sharing", "请先部署节点再开启共享"));
      }
      co_await synchronize(serverId, snapshot);
      DeploymentServer current = server(serverId);
      if (!current.hasConfiguration()) {
        const QString keyCommand = DeploymentCommands::keys();
        const QString keyOutput = co_await connection->run(keyCommand);
        const auto [privateKey, publicKey] = parseDeploymentKeys(keyOutput);
        // Unlike in configureSteps, the new keys go into the local copy only, and nothing is
        // stored before the server has accepted the configuration.
        current.privateKey = privateKey;
        current.publicKey = publicKey;
        // The first group of a uuid: "3f2a9c01-..." gives "3f2a9c01", eight hex digits like the
        // result of randomShortId.
        current.shortId = newUuid().remove(QLatin1Char('-')).left(8);
      }
      const auto [config, prepared] = prepareNetworkShare(snapshot.configText, current, deviceId, deviceName, uuid);
      // Equal text means that the registration is already in place, so both the write and the
      // firewall step are skipped. Otherwise the port is opened for TCP alone, after the write.
      if (config != snapshot.configText) {
        const QString apply = DeploymentCommands::applyExpected(snapshot.sha256);
        co_await connection->run(apply, config);
        const QString firewall = DeploymentCommands::firewall(prepared.port, true, false);
        co_await connection->run(firewall);
      }
      const DeploymentRemoteSnapshot written =
          writtenSnapshot(config, snapshot.tlsMode, snapshot.certName, snapshot.certFingerprint);
      co_await synchronize(serverId, written);
      if (!server(serverId).lastError.isEmpty()) {
        // This computer is registered on the server: the failure of an
        // earlier attempt (a missing sharing supervisor, a refused key) is over.
        DeploymentServerChanges cleared;
        cleared.lastError = QString();
        const DeploymentServer done = server(serverId).copyWith(cleared);
        co_await replace(done);
      }
      share = prepared;
      co_return;
    } catch (...) {
      failure = deploymentFailureText(std::current_exception());
    }
    if (!*alive) {
      throw closedError();
    }
    // The uuid may not be part of the stored record yet, so it is handed over as an additional
    // secret to be masked in the failure text.
    const QStringList shareSecret{uuid};
    const QString masked = co_await storeFailure(serverId, failure, DeploymentServerChanges(), shareSecret);
    throw StateError(masked);
  });
  co_await std::move(operation);
  co_return share;
}

} // namespace zarv
