#pragma once

// The one owner of the user's server records and of the one remote channel
// that may be open at a time. Records live only in the keyring entry; every
// change rewrites the whole entry and then tells the listeners. Every
// operation that touches a server runs alone (no queue: a second one is
// refused while the first runs), and every failure text is stripped of the
// record's secrets before it is stored or shown.

#include "base/exceptions.h"
#include "features/deployment/models/deployment_server.h"
#include "features/deployment/services/deployment_connection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarv {

struct DeploymentRemoteSnapshot;
class DeploymentToolkit;

class DeploymentService : public QObject {
  Q_OBJECT
public:
  using ReadFunction = std::function<QCoro::Task<std::optional<QString>>()>;
  using WriteFunction = std::function<QCoro::Task<void>(QString)>;
  // Opens a channel to the record's server; the check is asked when the
  // record has no pinned host key (none: such a record is refused).
  using ConnectionOpener =
      std::function<QCoro::Task<std::shared_ptr<DeploymentConnection>>(DeploymentServer, DeploymentHostKeyCheck)>;
  using SharingCheck = std::function<bool(const QString &serverId, const QString &deviceId)>;

  DeploymentService(ReadFunction read, WriteFunction write, QObject *parent = nullptr);
  ~DeploymentService() override;

  const QList<DeploymentServer> &servers() const { return m_servers; }
  bool loading() const { return m_loading; }
  // What the page says of the stored records that cannot be read (a field
  // missing or of another type), in the interface language; empty when
  // every record reads. They are kept in the keyring entry as they are
  // stored (every change writes them back) and are not offered.
  QString unreadableNotice() const;
  // Why the records could not be read, in the interface language of the
  // moment it is asked for: the failure is kept, not its text.
  std::optional<QString> loadError() const;
  const std::optional<QString> &busyServerId() const { return m_busyServerId; }
  bool disposed() const { return m_disposed; }

  // Every channel is opened through the override while one is set.
  void setConnectionOverride(ConnectionOpener opener) { m_connectionOverride = std::move(opener); }
  void setSharingCheck(SharingCheck check) { m_sharingCheck = std::move(check); }
  // The local certificate check and the pinned installer come from here;
  // without one, the release's pin and the plain certificate check are used.
  void setToolkit(DeploymentToolkit *toolkit) { m_toolkit = toolkit; }

  QCoro::Task<void> load();
  // Leaves the records in the keyring for now (it would ask the user for a
  // password): the service stays loading until the deployment page asks for
  // them with load().
  void deferLoad();
  bool loadDeferred() const { return m_loadDeferred; }
  // Throws std::out_of_range for an unknown id.
  DeploymentServer server(const QString &id) const;
  // With a check, a record that has no pinned host key (a new server, or a
  // new address) is stored only after a first connection on which the user
  // trusted the server's key and the login succeeded; the pin is stored with
  // it. Without one the record is stored unpinned, and every operation on it
  // is refused until it is saved with a check.
  QCoro::Task<void> save(DeploymentServer server, DeploymentHostKeyCheck check = {});
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> test(QString id);
  // The user accepts the host key a refused connection offered: the only way
  // a stored pin is replaced by a different key.
  QCoro::Task<void> acceptHostKey(QString id, QString fingerprint);
  // The key a server offered in place of its pin at the last refused
  // connection, until it is accepted; the page asks the user about it.
  std::optional<QString> offeredHostKey(const QString &id) const {
    return m_offeredHostKeys.contains(id) ? std::optional<QString>(m_offeredHostKeys.value(id)) : std::nullopt;
  }
  int nextPort(const QString &serverId, DeploymentProtocol protocol, bool useLocalNetwork) const;
  void dispose();

  // Whether this build can install Xray on a server: it needs the pinned
  // installer checksum (the release's, or the one the settings hold).
  bool canInstallXray() const;

  // The remote workflows. Each fails with a StateError carrying the user
  // text; a remote failure is masked and kept as the record's "lastError".
  // deploy() refuses at once, before connecting and without touching the
  // record, when this build cannot install Xray.
  QCoro::Task<void> deploy(QString serverId);
  QCoro::Task<void> generate(QString serverId, QString name, DeploymentProtocol protocol, int port,
                             QString egressDeviceId, QString egressDeviceName);
  QCoro::Task<void> retryGeneration(QString serverId);
  QCoro::Task<void> deleteLink(QString serverId, QString linkKey);
  QCoro::Task<void> renameLink(QString serverId, QString linkKey, QString name);
  QCoro::Task<void> setSharedLinkEnabled(QString serverId, QString linkKey, bool enabled);
  // Registers this computer as a sharing exit of the server.
  QCoro::Task<DeploymentNetworkShare> prepareSharing(QString serverId, QString deviceId, QString deviceName,
                                                     QString uuid);

  // The failure's text with every secret of the record replaced by "***".
  QString safeError(const DeploymentServer &server, const QString &text) const;

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> exclusive(QString serverId, std::function<QCoro::Task<void>()> action);
  QCoro::Task<std::shared_ptr<DeploymentConnection>> open(QString serverId);
  QCoro::Task<std::shared_ptr<DeploymentConnection>> connectTo(DeploymentServer record, DeploymentHostKeyCheck check);
  // The key of the record's server, after the user trusted it and the login succeeded.
  QCoro::Task<QString> firstConnection(DeploymentServer record, DeploymentHostKeyCheck check);
  QCoro::Task<DeploymentRemoteSnapshot> inspect(std::shared_ptr<DeploymentConnection> connection);
  QCoro::Task<void> synchronize(QString serverId, const DeploymentRemoteSnapshot &snapshot,
                                bool completeIntents = false);
  QCoro::Task<void> log(QString serverId, QString message);
  QCoro::Task<void> replace(DeploymentServer server);
  QCoro::Task<void> commit(QList<DeploymentServer> servers);
  // Stores the masked failure as "lastError" (with the other changes) and
  // returns the text of the StateError to throw. When the keyring refuses,
  // the record changes in memory all the same.
  QCoro::Task<QString> storeFailure(QString serverId, QString text, DeploymentServerChanges changes = {},
                                    QStringList extraSecrets = {});
  QCoro::Task<void> configure(QString serverId, bool deploy);
  QCoro::Task<void> configureSteps(QString serverId, bool deploy);
  void requireNetworkShare(const QString &serverId, const QString &deviceId) const;
  QCoro::Task<void> validateCertificate(const DeploymentServer &record);
  QString installXrayCommand() const;
  void notify();
  // What an operation throws when the service went while it waited.
  static StateError closedError();

  // A stored record that cannot be read.
  struct UnreadableRecord {
    std::string stored; // as stored, as compact JSON
    QString name;       // empty when it has no text name
    int position = 0;   // from 1, in the stored list
  };

  ReadFunction m_read;
  WriteFunction m_write;
  QList<DeploymentServer> m_servers;
  std::vector<UnreadableRecord> m_unreadable;
  bool m_loading = true;
  bool m_loadDeferred = false;
  std::exception_ptr m_loadFailure;
  std::optional<QString> m_busyServerId;
  bool m_disposed = false;
  std::shared_ptr<DeploymentConnection> m_currentConnection;
  ConnectionOpener m_connectionOverride;
  SharingCheck m_sharingCheck;
  DeploymentToolkit *m_toolkit = nullptr;
  QHash<QString, QString> m_offeredHostKeys;
  // Cleared when the service goes (its container is disposed at shutdown,
  // possibly in the middle of an operation): an operation that resumes
  // afterwards ends with closedError() and touches nothing of it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Why Deploy does nothing in a build without the installer checksum, in the
// current language.
QString deploymentUnavailableText();
// Throws StateError (FormatException for a bad self-signed name) with the user text.
void validateDeploymentTLS(const DeploymentServer &server, bool allowIncomplete = false);
// The descriptive text of a failure: its kind and its message.
QString deploymentFailureText(std::exception_ptr error);
// The first WireGuard client address ("10.66.x.y") no configuration link of
// the record uses; throws StateError when all are taken.
QString nextDeploymentWireGuardAddress(const DeploymentServer &server);
// The record as loaded after an interrupted operation.
DeploymentServer repairLoadedDeploymentServer(const DeploymentServer &server, bool hadGenerationStatus);

} // namespace zarv
