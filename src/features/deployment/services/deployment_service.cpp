/*
 * Keeps the list of deployment servers in memory and in a store reached through two injected
 * functions, and runs the operations that change a record or contact its server. Saving, removing,
 * accepting a host key and testing each pass through one gate that admits a single operation at a
 * time. Inside it, a changed list is written to the store first and replaces the one in memory
 * only after that succeeded. Operations are coroutines that may resume after the service is
 * destroyed, so they hold a shared alive flag and check it before touching members again.
 */
#include "features/deployment/services/deployment_service.h"

#include "base/exceptions.h"
#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/user_message.h"
#include "base/text/bounded_text.h"
#include "base/storage/keyring_exception.h"
#include "features/deployment/services/deployment_certificate_check.h"
#include "features/deployment/services/deployment_commands.h"
#include "features/deployment/services/deployment_remote_config.h"
#include "features/deployment/services/deployment_ssh.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTime>
#include <QUrl>

#include <stdexcept>

namespace zarv {

namespace {

// Both limits count QString characters, not bytes, and both cuts keep the end of the text, where
// the newest log lines and the final cause of an error stand.
constexpr qsizetype kLogLimit = 16000;
constexpr qsizetype kErrorLimit = 1600;

QString busyText() { return pickCurrentUtf8("Deployment service is busy or unavailable", "部署服务尚未就绪或正在操作"); }

// The service's channel as its operations see it: a command that ends after
// the service has gone reports that instead of its output or its own failure,
// so that the operation goes no further.
class ServiceChannel final : public DeploymentConnection {
public:
  ServiceChannel(std::shared_ptr<DeploymentConnection> inner, std::shared_ptr<bool> serviceAlive)
      : m_inner(std::move(inner)), m_serviceAlive(std::move(serviceAlive)) {}

  QCoro::Task<QString> run(QString command, std::optional<QString> input,
                           std::chrono::milliseconds timeout) override {
    // Copied into the coroutine's own frame, because this channel may be destroyed while the
    // command is pending and its members could not be read afterwards.
    const std::shared_ptr<DeploymentConnection> inner = m_inner;
    const std::shared_ptr<bool> serviceAlive = m_serviceAlive;
    QString output;
    std::exception_ptr failure;
    try {
      output = co_await inner->run(std::move(command), std::move(input), timeout);
    } catch (...) {
      failure = std::current_exception();
    }
    // Checked before the output or the failure is looked at, so a closed service wins over both.
    if (!*serviceAlive) {
      throw StateError(pickCurrentUtf8("Deployment service closed", "部署服务已关闭"));
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    co_return output;
  }
  void close() override { m_inner->close(); }
  QString fingerprint() const override { return m_inner->fingerprint(); }

private:
  std::shared_ptr<DeploymentConnection> m_inner;
  // Shared with the service, whose destructor sets it to false; the channel may outlive the
  // service and still read it.
  std::shared_ptr<bool> m_serviceAlive;
};

} // namespace

StateError DeploymentService::closedError() {
  return StateError(pickCurrentUtf8("Deployment service closed", "部署服务已关闭"));
}

// Handlers are tried from top to bottom, so the keyring case has to stay above the general one to
// keep its own explanation.
QString deploymentFailureText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const KeyringException &e) {
    // The keyring's own words ("Could not connect: No such file or
    // directory") do not say what is missing.
    return keyringProblemText(pickCurrentUtf8("Deployment needs the system keyring", "服务器部署需要系统密钥环"), e);
  } catch (const ZarvException &e) {
    // These messages are already the user's texts in the current language
    // ("Remote command failed (13): ...", "Remote operation timed out"); a
    // kind name in front would only be noise on the card.
    return e.message();
  } catch (const std::exception &e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

namespace {

// Splits a PEM text so that an error quoting a single line of a key can still be masked. Lines of
// 16 characters or fewer are left out, because replacing such short pieces could blank out
// ordinary words.
QStringList longLines(const QString &text) {
  QStringList lines;
  static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
  for (const QString &line : text.split(breaks, Qt::SkipEmptyParts)) {
    if (line.size() > 16) {
      lines.append(line);
    }
  }
  return lines;
}

bool isMailAddress(const QString &mail) {
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  return shape.match(mail).hasMatch() && !mail.contains(QChar(0));
}

} // namespace

DeploymentService::DeploymentService(ReadFunction read, WriteFunction write, QObject *parent)
    : QObject(parent), m_read(std::move(read)), m_write(std::move(write)) {}

DeploymentService::~DeploymentService() {
  *m_alive = false;
  // The alive flag is already false here, so an operation that resumes because of this close sees
  // that the service is gone.
  if (m_currentConnection) {
    m_currentConnection->close();
  }
}

void DeploymentService::notify() {
  if (!m_disposed) {
    Q_EMIT changed();
  }
}

// Ends the service's work while the object still exists. The alive flag stays true, so code that
// waits for a connection has to test m_disposed as well; new operations are refused and no further
// change signals go out.
void DeploymentService::dispose() {
  m_disposed = true;
  if (m_currentConnection) {
    m_currentConnection->close();
  }
}

// Returns a copy, which a caller can keep across a co_await while commit replaces the whole list.
// An unknown id throws.
DeploymentServer DeploymentService::server(const QString &id) const {
  for (const DeploymentServer &server : m_servers) {
    if (server.id == id) {
      return server;
    }
  }
  throw std::out_of_range("no such deployment server");
}

// Masks the record's credentials in an error text before it is stored or shown. The pending link
// counts as well, since its account may already be named in a failure although it is not yet in
// the list.
QString DeploymentService::safeError(const DeploymentServer &server, const QString &text) const {
  QStringList secrets;
  secrets << server.password << server.sshPrivateKey << longLines(server.sshPrivateKey) << server.sshKeyPassphrase
          << server.tlsKeyPem << longLines(server.tlsKeyPem) << server.privateKey;
  for (const DeploymentNetworkShare &share : server.networkShares) {
    secrets << share.uuid << share.probeUuid();
  }
  QList<DeploymentLink> links = server.links;
  if (server.pendingLink) {
    links.append(*server.pendingLink);
  }
  for (const DeploymentLink &link : links) {
    secrets << link.uuid << link.clientPrivateKey;
  }
  QString masked = text;
  for (const QString &secret : secrets) {
    if (secret.isEmpty()) {
      continue;
    }
    // A secret may reach an error text as it is, percent-encoded (inside a
    // URL) or base64-encoded (inside a protocol message, possibly after other
    // bytes): each of these forms goes.
    const QByteArray bytes = secret.toUtf8();
    QStringList forms = {secret, QString::fromLatin1(QUrl::toPercentEncoding(secret))};
    // Base64 turns groups of three bytes into four characters, so the same secret looks different
    // depending on how many bytes precede it. Zero, one and two leading bytes cover the three
    // possible alignments.
    for (int lead = 0; lead < 3; ++lead) {
      for (const auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        QByteArray encoded = (QByteArray(lead, '\0') + bytes).toBase64(options | QByteArray::OmitTrailingEquals);
        // Drop the characters that also depend on the bytes before and after.
        const int skip = lead == 0 ? 0 : lead + 1;
        // The last character is mixed with whatever follows unless the bytes fill whole groups.
        // For a 9-byte secret after one leading byte, 10 bytes give 14 characters; two are skipped
        // in front and one is cut at the end, which leaves 11 that depend on the secret alone.
        const int cut = (lead + bytes.size()) % 3 == 0 ? 0 : 1;
        encoded = encoded.mid(skip, encoded.size() - skip - cut);
        // Shorter fragments would match unrelated text. The secret itself is masked whatever its
        // length.
        if (encoded.size() >= 8) {
          forms.append(QString::fromLatin1(encoded));
        }
      }
    }
    for (const QString &form : forms) {
      masked.replace(form, QStringLiteral("***"));
    }
  }
  // Cut only after masking: a cut made earlier could split a secret, and the remaining half would
  // no longer match.
  if (masked.size() > kErrorLimit) {
    masked = masked.right(kErrorLimit);
  }
  return masked;
}

// Writes the complete list, then adopts it. If the write throws, m_servers is still the old list,
// so memory does not run ahead of the store. Listeners are notified after the swap and so read the
// new records.
QCoro::Task<void> DeploymentService::commit(QList<DeploymentServer> servers) {
  const std::shared_ptr<bool> alive = m_alive;
  OrderedJson array = OrderedJson::array();
  for (const DeploymentServer &server : servers) {
    array.push_back(server.toJson());
  }
  // Records that cannot be read go back as they were stored.
  for (const UnreadableRecord &record : m_unreadable) {
    // They are appended behind the readable ones, so an unreadable record that stood first in the
    // store is last after the next commit.
    array.push_back(json::parse(record.stored));
  }
  const QString text = QString::fromStdString(array.dump());
  QCoro::Task<void> writing = m_write(text);
  co_await std::move(writing);
  // m_servers belongs to the service, so it must not be assigned once the service is gone, even
  // though the write itself succeeded.
  if (!*alive) {
    throw closedError();
  }
  m_servers = std::move(servers);
  notify();
}

// Swaps one record in a copy of the list and commits that. When no entry has this id, the list is
// written back unchanged and nothing is added.
QCoro::Task<void> DeploymentService::replace(DeploymentServer server) {
  QList<DeploymentServer> next = m_servers;
  for (DeploymentServer &entry : next) {
    if (entry.id == server.id) {
      entry = server;
    }
  }
  co_await commit(std::move(next));
}

// Appends one timed line to the server's log and stores it. Each call is a full commit, so a
// failing store ends the operation that wanted to log. When the limit is passed, the cut is made
// by characters, and the oldest line left may be a partial one.
QCoro::Task<void> DeploymentService::log(QString serverId, QString message) {
  DeploymentServer record = server(serverId);
  QString next = record.log + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') +
                 message + QLatin1Char('\n');
  if (next.size() > kLogLimit) {
    next = next.right(kLogLimit);
  }
  DeploymentServerChanges changes;
  changes.log = next;
  const DeploymentServer updated = record.copyWith(changes);
  co_await replace(updated);
}

// The gate for the whole service, not for one server. The test and the setting of m_busyServerId
// have no suspension between them, so a second call from the same thread cannot slip in. It also
// refuses after a failed load, because a commit would then overwrite stored records that were not
// read.
QCoro::Task<void> DeploymentService::exclusive(QString serverId, std::function<QCoro::Task<void>()> action) {
  if (m_busyServerId || m_loading || m_loadFailure || m_disposed) {
    throw StateError(busyText());
  }
  m_busyServerId = serverId;
  notify();
  const std::shared_ptr<bool> alive = m_alive;
  std::exception_ptr failure;
  try {
    co_await action();
  } catch (...) {
    failure = std::current_exception();
  }
  // With the service gone, the busy mark and the connection are no longer there to reset; only the
  // local failure may still be used.
  if (!*alive) {
    if (failure) {
      std::rethrow_exception(failure);
    }
    throw closedError();
  }
  // The connection is closed and dropped before the busy mark goes, so the next operation does not
  // start with the previous one's channel. This happens after success and failure alike.
  if (m_currentConnection) {
    m_currentConnection->close();
  }
  m_currentConnection.reset();
  m_busyServerId.reset();
  notify();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// The injected connection function, when there is one, replaces the real SSH connection. The check
// decides on an unpinned host key.
QCoro::Task<std::shared_ptr<DeploymentConnection>> DeploymentService::connectTo(DeploymentServer record,
                                                                                DeploymentHostKeyCheck check) {
  // Named first: a temporary task inside co_await is miscompiled by GCC 12.
  QCoro::Task<std::shared_ptr<DeploymentConnection>> opening =
      m_connectionOverride ? m_connectionOverride(record, std::move(check))
                           : DeploymentSSH::connect(record, std::nullopt, std::nullopt, std::move(check));
  co_return co_await std::move(opening);
}

QCoro::Task<std::shared_ptr<DeploymentConnection>> DeploymentService::open(QString serverId) {
  const std::shared_ptr<bool> alive = m_alive;
  const DeploymentServer record = server(serverId);
  // The operations run without anyone to ask: an unpinned key is refused.
  QCoro::Task<std::shared_ptr<DeploymentConnection>> opening = connectTo(record, {});
  std::shared_ptr<DeploymentConnection> connection;
  try {
    connection = co_await std::move(opening);
  } catch (const DeploymentHostKeyChanged &changed) {
    if (*alive) {
      // Remembers the refused key by server id, so that the key offered can be shown and later
      // passed to acceptHostKey. The pinned key stays as it is.
      m_offeredHostKeys.insert(serverId, changed.offered());
    }
    throw;
  }
  // A dispose during the handshake had no m_currentConnection to close yet, so the new connection
  // has to be closed here.
  if (!*alive || m_disposed) {
    connection->close();
    throw closedError();
  }
  // From here on commands go through the wrapper, and exclusive, dispose and the destructor can
  // all reach it through m_currentConnection.
  connection = std::make_shared<ServiceChannel>(std::move(connection), alive);
  m_currentConnection = connection;
  // The first connection pins the key; a later one can only confirm it,
  // because a different key is refused before this point.
  DeploymentServerChanges changes;
  changes.fingerprint = connection->fingerprint();
  const DeploymentServer pinned = server(serverId).copyWith(changes);
  co_await replace(pinned);
  co_return connection;
}

QCoro::Task<DeploymentRemoteSnapshot> DeploymentService::inspect(std::shared_ptr<DeploymentConnection> connection) {
  const QString command = DeploymentCommands::snapshot();
  const QString output = co_await connection->run(command);
  co_return DeploymentRemoteSnapshot::parse(output);
}

// Merges what the server reports into the stored record. The snapshot is held by reference, so the
// caller must keep it until this task has finished.
QCoro::Task<void> DeploymentService::synchronize(QString serverId, const DeploymentRemoteSnapshot &snapshot,
                                                 bool completeIntents) {
  DeploymentServer restored = snapshot.restore(server(serverId));
  // A link whose generation is unfinished can already exist on the server. It stays pending and is
  // taken out of the restored links, so that it is not listed twice.
  if (restored.pendingLink) {
    const QString key = restored.pendingLink->identity();
    restored.links.removeIf([&](const DeploymentLink &link) { return link.identity() == key; });
  }
  // A deletion counts as finished only when Xray is active with this configuration and the link is
  // gone from it. In any other state the intent is kept, so it can be retried.
  if (completeIntents && snapshot.state == QLatin1String("active") && !restored.pendingDeletionId.isEmpty()) {
    const bool present = std::any_of(restored.links.cbegin(), restored.links.cend(), [&](const DeploymentLink &link) {
      return link.identity() == restored.pendingDeletionId;
    });
    if (!present) {
      restored.pendingDeletionId.clear();
      restored.deletionStatus.clear();
    }
  }
  co_await replace(restored);
}

// Masks a failure, stores it as the record's last error together with the given changes, and
// returns the masked text for the caller to throw. The extra secrets are values that the record
// itself may not hold, so they are replaced first.
QCoro::Task<QString> DeploymentService::storeFailure(QString serverId, QString failureText,
                                                   DeploymentServerChanges changes, QStringList extraSecrets) {
  const std::shared_ptr<bool> alive = m_alive;
  const DeploymentServer current = server(serverId);
  QString masked = failureText;
  for (const QString &secret : extraSecrets) {
    if (!secret.isEmpty()) {
      masked.replace(secret, QStringLiteral("***"));
    }
  }
  masked = safeError(current, masked);
  changes.lastError = masked;
  const DeploymentServer record = current.copyWith(changes);
  try {
    co_await replace(record);
  } catch (...) {
    // Only a service that still exists can take the record into memory alone; otherwise the
    // exception goes on.
    if (!*alive) {
      throw;
    }
    // The keyring refused; the user still sees the failure.
    for (DeploymentServer &entry : m_servers) {
      if (entry.id == serverId) {
        entry = record;
      }
    }
    notify();
  }
  co_return masked;
}

// Marks the list as loading before any read has begun, so exclusive refuses operations until load
// has run.
void DeploymentService::deferLoad() {
  m_loading = true;
  m_loadDeferred = true;
  notify();
}

std::optional<QString> DeploymentService::loadError() const {
  if (!m_loadFailure) {
    return std::nullopt;
  }
  return deploymentFailureText(m_loadFailure);
}

// Reads the stored list. A failure is not thrown but kept in m_loadFailure, where loadError turns
// it into text and exclusive sees it. Calling load again clears the failure and tries anew. A
// store without a value gives an empty list.
QCoro::Task<void> DeploymentService::load() {
  m_loading = true;
  m_loadDeferred = false;
  m_loadFailure = nullptr;
  notify();
  // The keyring may answer after the service is gone (the container disposed
  // at shutdown while the read was pending): nothing is left to fill then.
  QPointer<DeploymentService> self(this);
  std::optional<QString> stored;
  std::exception_ptr readFailure;
  try {
    stored = co_await m_read();
  } catch (...) {
    readFailure = std::current_exception();
  }
  if (!self) {
    co_return;
  }
  try {
    if (readFailure) {
      std::rethrow_exception(readFailure);
    }
    QList<DeploymentServer> loaded;
    std::vector<UnreadableRecord> unreadable;
    if (stored) {
      const OrderedJson array = OrderedJson::parse(stored->toStdString());
      if (!array.is_array()) {
        throw FormatException(QStringLiteral("Deployment records are not a list"));
      }
      // One record that cannot be read takes no other with it: it is kept
      // as stored and named on the page.
      for (const OrderedJson &element : array) {
        // Looked up in the stored object, because the repair step splits off a pending link only
        // for records that lack this key.
        const bool hadGenerationStatus = element.is_object() && element.contains("generationStatus");
        try {
          loaded.append(repairLoadedDeploymentServer(DeploymentServer::fromJson(element), hadGenerationStatus));
        } catch (const FormatException &error) {
          UnreadableRecord record;
          record.stored = json::dumpCompact(element);
          // Counts from one over both lists: after two readable records and one unreadable record,
          // the next bad one gets position 4.
          record.position = static_cast<int>(loaded.size() + unreadable.size()) + 1;
          if (element.is_object()) {
            if (const auto name = element.find("name"); name != element.end() && name->is_string()) {
              record.name = QString::fromStdString(name->get<std::string>());
            }
          }
          // The reader's words name a field, never its value (a credential).
          ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("deployment"),
                                           QStringLiteral("A saved server record (%1 in the list) cannot be read: %2; "
                                                          "it is kept stored unchanged and not offered")
                                               .arg(record.position)
                                               .arg(error.message()));
          unreadable.push_back(std::move(record));
        }
      }
    }
    // Both lists are replaced only after the whole array has been gone through, so a failure on
    // the way leaves the previous ones untouched.
    m_servers = std::move(loaded);
    m_unreadable = std::move(unreadable);
  } catch (...) {
    m_loadFailure = std::current_exception();
  }
  m_loading = false;
  notify();
}

// Names the records that load set aside, each by its stored name or, without one, by its position,
// such as "#3". Empty when there are none.
QString DeploymentService::unreadableNotice() const {
  if (m_unreadable.empty()) {
    return QString();
  }
  const QString language = AppI18n::activeLanguage();
  QStringList names;
  for (const UnreadableRecord &record : m_unreadable) {
    names << quoted(record.name.isEmpty() ? QStringLiteral("#%1").arg(record.position) : shownName(record.name),
                    language);
  }
  return AppI18n::pickCurrent(QStringLiteral("A saved server cannot be read: {names}. It is kept unchanged and is not "
                                             "shown until it is repaired or restored from a backup."),
                              QStringLiteral("无法读取已保存的服务器：{names}。它已原样保留，在修复或从备份恢复之前不会显示。"))
      .replace(QStringLiteral("{names}"), AppI18n::localeFor(language).createSeparatedList(names));
}

// After a restart no operation can still be running, so "deleting", "deploying" and "generating"
// all mean an interrupted one and become "failed" with a request to retry. An unfinished deletion
// is handled first and returns at once, leaving the other states alone.
DeploymentServer repairLoadedDeploymentServer(const DeploymentServer &server, bool hadGenerationStatus) {
  DeploymentServer r = server;
  if (!r.pendingDeletionId.isEmpty() && r.deletionStatus == QLatin1String("deleting")) {
    r.deletionStatus = QStringLiteral("failed");
    r.lastError = pickCurrentUtf8("Link deletion is incomplete. Please retry.", "链接删除未完成，请重试");
    return r;
  }
  // Without a generation status, the last link is taken as the one that was being made. A
  // configured server that was "deploying" with links A and B keeps A, gets B as its pending link
  // and becomes "unverified", so the next test no longer treats it as an interrupted deployment.
  if (!hadGenerationStatus && (r.status == QLatin1String("failed") || r.status == QLatin1String("deploying")) &&
      r.hasConfiguration() && !r.links.isEmpty()) {
    r.pendingLink = r.links.takeLast();
    r.generationStatus = QStringLiteral("failed");
    r.status = QStringLiteral("unverified");
  }
  if (r.status == QLatin1String("deploying")) {
    r.status = QStringLiteral("failed");
    r.lastError = pickCurrentUtf8("Previous operation interrupted; deploy again", "上次操作被中断，请重新部署");
    return r;
  }
  if (r.generationStatus == QLatin1String("generating")) {
    r.generationStatus = QStringLiteral("failed");
    r.lastError = pickCurrentUtf8("Link generation is incomplete. Please retry.", "链接生成未完成，请重试");
  }
  return r;
}

// Throws a message for the user at the first setting that does not fit the certificate mode. With
// allowIncomplete, a server whose TLS fields are all still empty passes, so it can be saved before
// TLS is set up.
void validateDeploymentTLS(const DeploymentServer &server, bool allowIncomplete) {
  DeploymentTLSMode mode;
  try {
    mode = server.certificateMode();
  } catch (const FormatException &) {
    throw StateError(pickCurrentUtf8("Unsupported certificate mode", "不支持的证书方式"));
  }
  if (mode == DeploymentTLSMode::Selfsigned) {
    normalizeDeploymentHost(server.certificateName());
    return;
  }
  if (server.tlsSource != QLatin1String("local") && server.tlsSource != QLatin1String("remote")) {
    throw StateError(pickCurrentUtf8("Unsupported certificate source", "不支持的证书来源"));
  }
  if (allowIncomplete && !server.usesLocalCertificate() && server.tlsName.isEmpty() && server.tlsCert.isEmpty() &&
      server.tlsKey.isEmpty() && server.tlsEmail.isEmpty()) {
    return;
  }
  // An IP address is refused here too; only the self-signed mode, which has returned above, does
  // without a hostname.
  if (!isDeploymentDomain(server.tlsName) || isDeploymentIpAddress(server.tlsName)) {
    throw StateError(pickCurrentUtf8("Enter a valid TLS hostname", "请填写有效的 TLS 域名"));
  }
  if (mode == DeploymentTLSMode::Acme) {
    if (!server.tlsName.contains(QLatin1Char('.')) || !isMailAddress(server.tlsEmail)) {
      throw StateError(pickCurrentUtf8("ACME requires a domain and a valid email address", "自动申请需要域名和有效邮箱"));
    }
    // Certbot's standalone mode listens on TCP 80 itself, both for issuance and for renewal. SSH,
    // the main port and each TCP link could occupy it; a link on UDP port 80 does not conflict.
    bool port80 = server.sshPort == 80 || server.port == 80;
    for (const DeploymentLink &link : server.configurationLinks()) {
      port80 = port80 || (!deploymentProtocolUdpOnly(link.protocol) && link.port == 80);
    }
    if (port80) {
      throw StateError(pickCurrentUtf8("ACME issuance and renewal require free TCP port 80", "自动申请及续期需要空闲的 TCP 80 端口"));
    }
    return;
  }
  if (server.usesLocalCertificate()) {
    if (server.tlsCertPem.isEmpty() || server.tlsKeyPem.isEmpty()) {
      throw StateError(pickCurrentUtf8("Select a local certificate and private key", "请选择本地证书及私钥"));
    }
    return;
  }
  static const QRegularExpression bad(QStringLiteral("[\\x{0}\\r\\n]"));
  // The files are read on the server, where a relative path would depend on the directory the
  // command happens to run in.
  if (!server.tlsCert.startsWith(QLatin1Char('/')) || !server.tlsKey.startsWith(QLatin1Char('/')) ||
      server.tlsCert.contains(bad) || server.tlsKey.contains(bad)) {
    throw StateError(pickCurrentUtf8("Configure remote certificate/key paths", "请填写远端证书和私钥的绝对路径"));
  }
}

// Validates first, then removes unused credentials, then adds a new record or merges into the
// stored one. The lambda works on its own copy of the record and holds the alive flag, because the
// certificate and key checks can suspend.
QCoro::Task<void> DeploymentService::save(DeploymentServer record, DeploymentHostKeyCheck check) {
  QCoro::Task<void> operation =
      exclusive(record.id, [this, alive = m_alive, record, check]() mutable -> QCoro::Task<void> {
    validateDeploymentServer(record);
    validateDeploymentTLS(record, true);
    if (record.usesLocalCertificate()) {
      const QString name = record.certificateName();
      co_await validateLocalDeploymentCertificate(record.tlsCertPem, name, record.tlsKeyPem);
    }
    // The result is dropped; the call is awaited so that a key failure stops the save before
    // anything is stored.
    co_await DeploymentSSH::identitiesFor(record);
    if (!*alive) {
      throw closedError();
    }
    // Only the credentials of the chosen certificate source and login method stay in the record,
    // so a value left from the other choice is not stored.
    if (!record.usesLocalCertificate()) {
      record.tlsCertPem.clear();
      record.tlsKeyPem.clear();
      record.tlsCertFileName.clear();
      record.tlsKeyFileName.clear();
    }
    if (record.authMethod == DeploymentAuthMethod::PrivateKey) {
      record.password.clear();
    } else {
      record.sshPrivateKey.clear();
      record.sshKeyPassphrase.clear();
    }
    const DeploymentServer *old = nullptr;
    for (const DeploymentServer &entry : m_servers) {
      if (entry.id != record.id && entry.host == record.host && entry.sshPort == record.sshPort) {
        throw StateError(pickCurrentUtf8("This server already exists", "该服务器已存在"));
      }
      if (entry.id == record.id) {
        old = &entry;
      }
    }
    if (old == nullptr) {
      // Without a check there is nobody to confirm an unknown key, so the record is saved without
      // contacting the server.
      if (check && record.fingerprint.isEmpty()) {
        record.fingerprint = co_await firstConnection(record, check);
      }
      QList<DeploymentServer> next = m_servers;
      next.append(record);
      co_await commit(std::move(next));
      co_return;
    }
    // A copy, since old points into m_servers and would dangle once a commit has replaced the
    // list.
    const DeploymentServer before = *old;
    if ((before.hasConfiguration() || before.remoteDetected) &&
        (record.host != before.host || record.sshPort != before.sshPort || record.port != before.port ||
         record.sni != before.sni)) {
      throw StateError(pickCurrentUtf8("Deployed server address and ports are locked", "已部署服务器的地址和端口不可修改"));
    }
    const bool sameMode = record.tlsMode == before.tlsMode && record.certificateMode() == before.certificateMode();
    const bool tlsChanged = record.tlsName != before.tlsName || record.tlsCert != before.tlsCert ||
                            record.tlsKey != before.tlsKey || record.tlsSource != before.tlsSource ||
                            record.tlsCertPem != before.tlsCertPem || record.tlsKeyPem != before.tlsKeyPem ||
                            !sameMode || record.tlsEmail != before.tlsEmail;
    if (tlsChanged && !before.pendingDeletionId.isEmpty()) {
      throw StateError(pickCurrentUtf8("Retry the unfinished deletion first", "请先重试未完成的删除"));
    }
    // Narrower than tlsChanged: a new ACME email changes the TLS settings but neither name nor
    // mode, so it is allowed while TLS links exist and the stored certificate fingerprint is kept.
    const bool certificateSame = record.certificateName() == before.certificateName() &&
                                 record.certificateMode() == before.certificateMode();
    if (!certificateSame) {
      for (const DeploymentLink &link : before.configurationLinks()) {
        if (deploymentProtocolTls(link.protocol)) {
          throw StateError(pickCurrentUtf8("Certificate mode and name are locked while TLS links exist",
                                           "已有 TLS 链接时，证书方式和名称不可修改"));
        }
      }
    }
    // The edited record is laid over the stored one, which keeps stored keys that the edit does
    // not write. The fields listed below belong to the operations and are then put back, so an
    // edit begun before a link was added cannot undo it. One that was absent before is erased
    // again.
    OrderedJson merged = before.toJson();
    const OrderedJson incoming = record.toJson();
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
      merged[it.key()] = it.value();
    }
    const OrderedJson kept = before.toJson();
    for (const char *key : {"links", "pendingLink", "generationStatus", "pendingDeletionId", "deletionStatus",
                            "privateKey", "publicKey", "shortId", "log", "lastError", "remoteDetected",
                            "unsupportedInbounds", "reservedPorts", "networkShares"}) {
      if (kept.contains(key)) {
        merged[key] = kept[key];
      } else {
        merged.erase(key);
      }
    }
    DeploymentServer stored = DeploymentServer::fromJson(merged);
    // On a configured server, changed TLS settings still have to be deployed, hence "pending".
    // Other edits leave the status alone.
    stored.status = tlsChanged && before.hasConfiguration() ? QStringLiteral("pending") : before.status;
    stored.tlsFingerprint = certificateSame ? before.tlsFingerprint : QString();
    // The pinned host key belongs to one host and SSH port. After a change of either it is
    // dropped, so the new machine is not compared with the old key.
    stored.fingerprint =
        record.host == before.host && record.sshPort == before.sshPort ? before.fingerprint : QString();
    if (check && stored.fingerprint.isEmpty()) {
      stored.fingerprint = co_await firstConnection(stored, check);
    }
    co_await replace(stored);
  });
  co_await std::move(operation);
}

// Connects just to learn the host key and closes at once. The connection is not held in
// m_currentConnection, so dispose cannot close it; the test after the await covers that case.
QCoro::Task<QString> DeploymentService::firstConnection(DeploymentServer record, DeploymentHostKeyCheck check) {
  QCoro::Task<std::shared_ptr<DeploymentConnection>> opening = connectTo(record, std::move(check));
  const std::shared_ptr<bool> alive = m_alive;
  std::shared_ptr<DeploymentConnection> connection = co_await std::move(opening);
  const QString fingerprint = connection->fingerprint();
  connection->close();
  if (!*alive || m_disposed) {
    throw closedError();
  }
  co_return fingerprint;
}

// Forgets the local record only. No connection is opened, so Xray and its configuration on the
// server stay as they are.
QCoro::Task<void> DeploymentService::remove(QString id) {
  QCoro::Task<void> operation = exclusive(id, [this, id]() -> QCoro::Task<void> {
    QList<DeploymentServer> next = m_servers;
    next.removeIf([&](const DeploymentServer &entry) { return entry.id == id; });
    co_await commit(std::move(next));
  });
  co_await std::move(operation);
}

QCoro::Task<void> DeploymentService::acceptHostKey(QString id, QString fingerprint) {
  QCoro::Task<void> operation = exclusive(id, [this, id, fingerprint]() -> QCoro::Task<void> {
    // A SHA-256 digest has 32 bytes, or 256 bits; at six bits per character that makes 43 base64
    // characters without padding.
    static const QRegularExpression form(QStringLiteral("^SHA256:[A-Za-z0-9+/]{43}$"));
    if (!form.match(fingerprint).hasMatch()) {
      throw ArgumentError(QStringLiteral("Not a host key fingerprint"));
    }
    DeploymentServerChanges changes;
    changes.fingerprint = fingerprint;
    // The refusal's message names the key now trusted: that fault is gone.
    // Any other message (a later failure of another kind) stays.
    const DeploymentServer current = server(id);
    // A message that contains both the old and the new fingerprint is taken for the refusal of
    // this very key.
    if (!current.fingerprint.isEmpty() && current.lastError.contains(fingerprint) &&
        current.lastError.contains(current.fingerprint)) {
      changes.lastError = QString();
    }
    const DeploymentServer accepted = current.copyWith(changes);
    co_await replace(accepted);
    // Removed only after the new pin has been stored, so a failed write leaves the offer in place
    // for another try.
    m_offeredHostKeys.remove(id);
  });
  co_await std::move(operation);
}

// Connects, checks the system, reads the remote state into the record and finally clears the last
// error. Each step stores its result, so a failure late in the run keeps the log lines and the
// synchronized links from before it.
QCoro::Task<void> DeploymentService::test(QString id) {
  QCoro::Task<void> operation = exclusive(id, [this, alive = m_alive, id]() -> QCoro::Task<void> {
    QString failure;
    try {
      std::shared_ptr<DeploymentConnection> connection = co_await open(id);
      const QString preflight = DeploymentCommands::preflight();
      const QString system = co_await connection->run(preflight);
      const QString first = QStringLiteral("SSH OK · ") + system;
      co_await log(id, first);
      const DeploymentRemoteSnapshot snapshot = co_await inspect(connection);
      co_await synchronize(id, snapshot, true);
      const QString second = QStringLiteral("Xray: %1 · %2 links").arg(snapshot.state).arg(server(id).links.size());
      co_await log(id, second);
      DeploymentServerChanges changes;
      changes.lastError = QString();
      const DeploymentServer done = server(id).copyWith(changes);
      co_await replace(done);
      co_return;
    } catch (...) {
      // Only the text is taken here, because C++ does not allow co_await inside a handler; storing
      // it has to wait until the block has ended.
      failure = deploymentFailureText(std::current_exception());
    }
    if (!*alive) {
      throw closedError();
    }
    const QString masked = co_await storeFailure(id, failure);
    throw StateError(masked);
  });
  co_await std::move(operation);
}

// Suggests a port for a new link. VLESS links share the server's main port. Other protocols first
// try a port that a link of the same protocol already has, then search for a free one, and throw
// when none is left.
int DeploymentService::nextPort(const QString &serverId, DeploymentProtocol protocol, bool useLocalNetwork) const {
  const DeploymentServer record = server(serverId);
  if (protocol == DeploymentProtocol::Vless) {
    return record.port;
  }
  for (const DeploymentLink &link : record.configurationLinks()) {
    if (link.protocol != protocol) {
      continue;
    }
    // Port 0 on a link stands for the server's main port.
    const int port = link.port == 0 ? record.port : link.port;
    if (record.canUsePort(protocol, port, useLocalNetwork)) {
      return port;
    }
  }
  // The search goes up from the main port and wraps around once. With main port 8443 it tries 8443
  // to 65535, then 1024 to 8442; with 443 the second loop has nothing to do, and ports below 1024
  // are otherwise left out.
  for (int port = record.port; port <= 65535; ++port) {
    if (record.canUsePort(protocol, port, useLocalNetwork)) {
      return port;
    }
  }
  for (int port = 1024; port < record.port; ++port) {
    if (record.canUsePort(protocol, port, useLocalNetwork)) {
      return port;
    }
  }
  throw StateError(pickCurrentUtf8("No unused node port", "没有可用的节点端口"));
}

} // namespace zarv
