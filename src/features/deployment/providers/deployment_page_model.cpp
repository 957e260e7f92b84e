/*
 * Prepares deployment records for the page and turns its input back into records. One group of
 * functions picks the texts for errors, states and test results; deploymentLinkRows joins a server
 * with the sharing state into finished rows, which the table model only stores and hands out.
 * checkDeploymentGenerate checks a request for a new link against the server. The form works as a
 * pair: forServer fills it, leaving secrets blank and showing ACME as an existing certificate, and
 * record has to undo both when the user left them untouched.
 */
#include "features/deployment/providers/deployment_page_model.h"

#include "base/exceptions.h"
#include "base/i18n/desktop_i18n_context.h"
#include "base/i18n/user_message.h"
#include "features/deployment/services/deployment_service.h"

namespace zarv {

// The pointer must hold an exception, as rethrowing a null one is undefined. A ZarvException is
// shown through its message; anything else is passed on whole.
QString deploymentErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ZarvException &e) {
    return userMessage(e.message());
  } catch (...) {
    return userMessage(std::current_exception());
  }
}

QString deploymentStatusText(const DesktopI18nContext &i18n, const QString &status) {
  if (status == QLatin1String("ready")) {
    return i18n.tr(QStringLiteral("Ready"), QStringLiteral("已部署"));
  }
  if (status == QLatin1String("unverified")) {
    return i18n.tr(QStringLiteral("Unverified"), QStringLiteral("待确认"));
  }
  if (status == QLatin1String("deploying")) {
    return i18n.tr(QStringLiteral("Deploying"), QStringLiteral("部署中"));
  }
  if (status == QLatin1String("failed")) {
    return i18n.tr(QStringLiteral("Failed"), QStringLiteral("部署失败"));
  }
  // The starting state "pending" and unknown texts both end here.
  return i18n.tr(QStringLiteral("Not deployed"), QStringLiteral("未部署"));
}

// Returns 0 for text that is not a number or overflows an int, but does no range check: " 443 "
// gives 443 and "70000" gives 70000. Callers rely on canUsePort or validateDeploymentServer to
// refuse such values.
int parseDeploymentPort(const QString &text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok, 10);
  return ok ? value : 0;
}

// The order matters: a server that is ready may also be remoteDetected, so the second text is
// right only once readiness is ruled out.
QString deploymentTestMessage(const DesktopI18nContext &i18n, const DeploymentServer &server) {
  if (server.isReady()) {
    return i18n.tr(QStringLiteral("Deployment detected; loaded {count} links"),
                   QStringLiteral("已识别部署，读取到 {count} 个链接"))
        .replace(QStringLiteral("{count}"), QString::number(server.links.size()));
  }
  if (server.remoteDetected) {
    return i18n.tr(QStringLiteral("Configuration loaded; the service is stopped or its configuration is invalid"),
                   QStringLiteral("已读取配置，服务未运行或配置无效"));
  }
  return i18n.tr(QStringLiteral("SSH check passed; no deployment found"), QStringLiteral("SSH 检测通过，未发现部署"));
}

// Trimming first keeps a final line break from giving an empty last line: "a\nb\n" gives "b". An
// empty log gives an empty text.
QString deploymentLastLogLine(const QString &log) {
  const QString trimmed = log.trimmed();
  return trimmed.section(QLatin1Char('\n'), -1);
}

// The limit grows with the text size: at a scale of 1.25 the card must be at least 1000 wide.
bool deploymentShowsHostColumn(int cardWidth, qreal textScale) {
  constexpr qreal kHostColumnFrom = 800;
  return cardWidth >= kHostColumnFrom * textScale;
}

// Must agree with the test that canShareLink and linkFor use, or a row could show the missing
// export tip and still offer sharing.
bool deploymentLinkMissingExport(const DeploymentLink &link) {
  return link.shareUnavailable || (link.protocol == DeploymentProtocol::Wireguard && link.clientPrivateKey.isEmpty());
}

// Covers the saved links only; a pending link gets no row. Sharing stays possible while the
// service is busy, but toggling, renaming and deleting need serviceIdle because they change the
// server.
QList<DeploymentLinkRow> deploymentLinkRows(const DesktopI18nContext &i18n, const DeploymentServer &server,
                                            bool serviceIdle, const DeploymentSharingView &sharing) {
  QList<DeploymentLinkRow> rows;
  const QString dot = QStringLiteral(" · ");
  for (const DeploymentLink &link : server.links) {
    DeploymentLinkRow row;
    row.key = link.identity();
    row.name = link.name;
    row.missingExport = deploymentLinkMissingExport(link);
    if (row.missingExport) {
      row.nameTip = i18n.tr(QStringLiteral("Export information is missing; this link can still be renamed or deleted"),
                            QStringLiteral("此链接缺少导出信息，仍可重命名或删除"));
    }
    row.local = link.usesLocalNetwork();
    row.enabled = link.enabled;
    if (!row.local) {
      row.network = i18n.tr(QStringLiteral("Node network"), QStringLiteral("节点网络"));
    } else {
      QString state;
      if (!link.enabled) {
        state = i18n.tr(QStringLiteral("Disabled"), QStringLiteral("已停用"));
      } else if (!sharing.deviceId.isEmpty() && link.egressDeviceId == sharing.deviceId && sharing.stateLabel) {
        state = sharing.stateLabel(server.id);
      } else {
        state = i18n.tr(QStringLiteral("Other device"), QStringLiteral("其他设备"));
      }
      row.network = i18n.tr(QStringLiteral("Local network"), QStringLiteral("本机网络")) + dot + link.egressDeviceName +
                    dot + state;
    }
    const int port = link.port == 0 ? server.port : link.port;
    row.protocol = deploymentProtocolLabel(link.protocol) + dot + QString::number(port);
    // The first test keeps an empty pendingDeletionId from matching a row whose key is empty.
    row.beingDeleted = !server.pendingDeletionId.isEmpty() && row.key == server.pendingDeletionId;
    if (row.beingDeleted) {
      // A marked link whose status is not "deleting" has stopped partway, so the tip asks for a
      // retry.
      row.protocolTip = row.protocol + QLatin1Char('\n') +
                        (server.deletionStatus == QLatin1String("deleting")
                             ? i18n.tr(QStringLiteral("Removing link from server configuration"),
                                       QStringLiteral("从服务器配置中删除链接"))
                             : i18n.tr(QStringLiteral("Link deletion is incomplete. Please retry."),
                                       QStringLiteral("链接删除未完成，请重试")));
    }
    row.canToggle = row.local && serviceIdle;
    row.canShare = server.canShareLink(link);
    // Renaming waits until no link is being generated or deleted.
    row.canRename = serviceIdle && server.pendingDeletionId.isEmpty() && !server.pendingLink;
    row.canDelete = serviceIdle && server.canDeleteLink(link);
    rows.append(row);
  }
  return rows;
}

// Rows and headers change together between the reset calls, so attached views drop their old
// indexes before reading the new data.
void DeploymentLinkTableModel::setRows(QList<DeploymentLinkRow> rows, QStringList headers) {
  beginResetModel();
  m_rows = std::move(rows);
  m_headers = std::move(headers);
  endResetModel();
}

QVariant DeploymentLinkTableModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) {
    return {};
  }
  const DeploymentLinkRow &row = m_rows.at(index.row());
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
    case NameColumn:
      return row.name;
    case NetworkColumn:
      return row.network;
    case ProtocolColumn:
      return row.protocol;
    default:
      return {};
    }
  }
  if (role == Qt::ToolTipRole) {
    switch (index.column()) {
    case NameColumn:
      // Without a special tip the full cell text is shown, which helps when the column cuts it
      // off.
      return row.nameTip.isEmpty() ? row.name : row.nameTip;
    case NetworkColumn:
      return row.network;
    case ProtocolColumn:
      return row.protocolTip.isEmpty() ? row.protocol : row.protocolTip;
    default:
      return {};
    }
  }
  return {};
}

QVariant DeploymentLinkTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < m_headers.size()) {
    return m_headers.at(section);
  }
  return {};
}

// Counts the saved links and adds one: two links on "home" suggest "home-3". A pending link is not
// counted.
QString deploymentNextLinkName(const DeploymentServer &server) {
  return server.name + QLatin1Char('-') + QString::number(server.links.size() + 1);
}

// Throws at the first failed check, so an answer that is returned has passed them all. Port text
// that cannot be read becomes 0, which canUsePort refuses. No link is excluded from the port
// check, since the new one does not exist yet.
DeploymentGenerateAnswer checkDeploymentGenerate(const DesktopI18nContext &i18n, const DeploymentServer &server,
                                                 const QString &name, DeploymentProtocol protocol,
                                                 const QString &portText, bool useLocalNetwork, bool canUseLocal) {
  DeploymentGenerateAnswer answer;
  answer.name = name.trimmed();
  if (answer.name.isEmpty()) {
    throw StateError(i18n.tr(QStringLiteral("Enter a node name"), QStringLiteral("请输入节点名称")));
  }
  if (deploymentProtocolTls(protocol)) {
    validateDeploymentTLS(server);
  }
  answer.port = parseDeploymentPort(portText);
  if (!server.canUsePort(protocol, answer.port, useLocalNetwork)) {
    throw StateError(i18n.tr(QStringLiteral("Invalid or occupied node port"), QStringLiteral("节点端口无效或已被使用")));
  }
  if (useLocalNetwork && !canUseLocal) {
    throw StateError(i18n.tr(QStringLiteral("The sharing tunnel is not online"), QStringLiteral("共享通道尚未在线")));
  }
  answer.protocol = protocol;
  answer.useLocalNetwork = useLocalNetwork;
  return answer;
}

// A new text field must be added here, in both branches of forServer where it needs a value, and
// in record.
const QStringList &DeploymentServerForm::fieldKeys() {
  static const QStringList keys = {
      QStringLiteral("name"),      QStringLiteral("host"),          QStringLiteral("username"),
      QStringLiteral("password"),  QStringLiteral("sshPrivateKey"), QStringLiteral("sshKeyPassphrase"),
      QStringLiteral("sshPort"),   QStringLiteral("port"),          QStringLiteral("sni"),
      QStringLiteral("tlsName"),   QStringLiteral("tlsEmail"),      QStringLiteral("tlsCert"),
      QStringLiteral("tlsKey")};
  return keys;
}

DeploymentServerForm DeploymentServerForm::forServer(const std::optional<DeploymentServer> &server) {
  DeploymentServerForm form;
  form.existing = server;
  auto &f = form.fields;
  if (!server) {
    for (const QString &key : fieldKeys()) {
      f.insert(key, QString());
    }
    f[QStringLiteral("username")] = QStringLiteral("root");
    f[QStringLiteral("sshPort")] = QStringLiteral("22");
    f[QStringLiteral("port")] = QStringLiteral("443");
    f[QStringLiteral("sni")] = QString::fromLatin1(kDeploymentDefaultSni);
    return form;
  }
  const DeploymentServer &s = *server;
  const DeploymentTLSMode mode = s.certificateMode();
  f[QStringLiteral("name")] = s.name;
  f[QStringLiteral("host")] = s.host;
  f[QStringLiteral("username")] = s.username;
  // Stored secrets are not shown. A blank field means unchanged, and record puts the old value
  // back.
  f[QStringLiteral("password")] = QString();
  f[QStringLiteral("sshPrivateKey")] = QString();
  f[QStringLiteral("sshKeyPassphrase")] = QString();
  f[QStringLiteral("sshPort")] = QString::number(s.sshPort);
  f[QStringLiteral("port")] = QString::number(s.port);
  f[QStringLiteral("sni")] = s.sni;
  f[QStringLiteral("tlsName")] = s.tlsName;
  f[QStringLiteral("tlsEmail")] = s.tlsEmail;
  const bool acme = mode == DeploymentTLSMode::Acme;
  f[QStringLiteral("tlsCert")] = acme && s.tlsCert.isEmpty()
                                     ? QStringLiteral("/usr/local/etc/xray/zarv-tls/current/cert.pem")
                                     : s.tlsCert;
  f[QStringLiteral("tlsKey")] =
      acme && s.tlsKey.isEmpty() ? QStringLiteral("/usr/local/etc/xray/zarv-tls/current/key.pem") : s.tlsKey;
  form.authMethod = s.authMethod;
  form.tlsMode = acme ? DeploymentTLSMode::Existing : mode;
  // Selfsigned always shows "local", whatever is stored, so this value must not be saved back
  // blindly; record guards against that.
  form.tlsSource = mode != DeploymentTLSMode::Selfsigned && s.tlsSource == QLatin1String("remote")
                       ? QStringLiteral("remote")
                       : QStringLiteral("local");
  form.tlsCertPem = s.tlsCertPem;
  form.tlsKeyPem = s.tlsKeyPem;
  form.tlsCertFileName = s.tlsCertFileName;
  form.tlsKeyFileName = s.tlsKeyFileName;
  return form;
}

// Looks at saved links only; a new server has none.
bool DeploymentServerForm::hasTlsLinks() const {
  if (!existing) {
    return false;
  }
  for (const DeploymentLink &link : existing->links) {
    if (deploymentProtocolTls(link.protocol)) {
      return true;
    }
  }
  return false;
}

// Starts from the existing record so that keys, links and status survive an edit. It throws only
// for a bad host; the other values still need validateDeploymentServer. newId is used only for a
// new server.
DeploymentServer DeploymentServerForm::record(const QString &newId) const {
  const auto field = [this](const char *key) { return fields.value(QString::fromLatin1(key)); };
  const QString newKey = field("sshPrivateKey").trimmed();
  DeploymentServer r = existing.value_or(DeploymentServer{});
  r.id = existing ? existing->id : newId;
  r.name = field("name").trimmed();
  r.host = normalizeDeploymentHost(field("host"));
  r.username = field("username").trimmed();
  r.sni = field("sni").trimmed();
  r.tlsName = field("tlsName").trimmed();
  r.tlsEmail = field("tlsEmail").trimmed();
  r.tlsCert = field("tlsCert").trimmed();
  r.tlsKey = field("tlsKey").trimmed();
  r.tlsMode = deploymentTlsModeName(tlsMode);
  // An untouched Selfsigned server keeps its stored source. If "remote" is stored, the form holds
  // "local", and without this test merely saving would change it.
  if (!existing || tlsMode != DeploymentTLSMode::Selfsigned || tlsEdited) {
    r.tlsSource = tlsSource;
  }
  r.tlsCertPem = tlsCertPem;
  r.tlsKeyPem = tlsKeyPem;
  r.tlsCertFileName = tlsCertFileName;
  r.tlsKeyFileName = tlsKeyFileName;
  // The form replaced the mode and perhaps the paths for display, so this must run after the form
  // values are copied in order to restore them.
  if (existing && existing->certificateMode() == DeploymentTLSMode::Acme && !tlsEdited) {
    // Untouched ACME settings stay as they were.
    const DeploymentServer &s = *existing;
    r.tlsName = s.tlsName;
    r.tlsCert = s.tlsCert;
    r.tlsKey = s.tlsKey;
    r.tlsSource = s.tlsSource;
    r.tlsCertPem = s.tlsCertPem;
    r.tlsKeyPem = s.tlsKeyPem;
    r.tlsCertFileName = s.tlsCertFileName;
    r.tlsKeyFileName = s.tlsKeyFileName;
    r.tlsMode = s.tlsMode;
    r.tlsEmail = s.tlsEmail;
    r.tlsFingerprint = s.tlsFingerprint;
  }
  const QString password = field("password");
  // The password is not trimmed, as spaces may belong to it.
  r.password = !password.isEmpty() ? password : (existing ? existing->password : QString());
  r.authMethod = authMethod;
  r.sshPrivateKey = newKey.isEmpty() ? (existing ? existing->sshPrivateKey : QString()) : newKey;
  const QString passphrase = field("sshKeyPassphrase");
  if (clearKeyPassphrase) {
    // A new key takes the typed passphrase even when it is blank, because the old one belonged to
    // the old key. With both fields blank the stored passphrase stays, so clearing it needs the
    // separate flag, which is tested first.
    r.sshKeyPassphrase.clear();
  } else if (!passphrase.isEmpty() || !newKey.isEmpty()) {
    r.sshKeyPassphrase = passphrase;
  } else {
    r.sshKeyPassphrase = existing ? existing->sshKeyPassphrase : QString();
  }
  r.sshPort = parseDeploymentPort(field("sshPort"));
  r.port = parseDeploymentPort(field("port"));
  return r;
}

} // namespace zarv
