#pragma once

// The one owner of network sharing: the stored settings, the registration of
// this computer on the user's servers, one sharing process per enabled server
// and the state of each server's channel. Every change that makes running
// work stale moves the generation on, so that a step that was waiting drops
// its result (and stops a process it has just started). shutdown() stops
// sharing at exit without changing the stored setting.

#include "base/async/async.h"
#include "features/network_sharing/services/sharing_config.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace zarv {

class DeploymentService;
class SharingRuntime;
class SharingTunnel;
struct DeploymentServer;

enum class SharingChannelState { off, connecting, online, offline };

// The subnets of a LAN-access text, exactly as typed; throws FormatException
// unless every entry is a private IPv4 or unique-local IPv6 subnet.
QStringList parseSharingNetworks(const QString &text);

// The message of one of our own errors (state and format errors carry text
// meant for the user); none for any other failure.
std::optional<QString> sharingErrorMessage(std::exception_ptr error);

class NetworkSharingService : public QObject {
  Q_OBJECT
public:
  struct Keyring {
    std::function<QCoro::Task<std::optional<QString>>()> read;
    std::function<QCoro::Task<void>(QString)> write;
    std::function<QCoro::Task<QString>()> deviceId;
    // Why the keyring cannot be used now without asking the user (locked,
    // not set up, missing); none when it is open. Without it the record is
    // read at once.
    std::function<QCoro::Task<std::optional<QString>>()> blocked;
    // Keeps a stored record that cannot be read beside the entry, before the
    // first save replaces it.
    std::function<QCoro::Task<void>(QString)> keepAside;
  };

  NetworkSharingService(DeploymentService &deployment, std::shared_ptr<SharingRuntime> runtime, Keyring keyring,
                        QString hostName, QObject *parent = nullptr);
  ~NetworkSharingService() override;

  QCoro::Task<void> load();
  QCoro::Task<void> refresh();
  QCoro::Task<void> setEnabled(bool value);
  QCoro::Task<void> setNodeEnabled(QString serverId, bool value);
  QCoro::Task<void> setLanAccess(bool allow, QString subnets);
  virtual QCoro::Task<void> shutdown();
  void dispose();

  bool canUse(const QString &serverId, const QString &deviceId) const;
  SharingChannelState stateFor(const QString &serverId) const;
  bool nodeEnabled(const QString &serverId) const { return m_servers.contains(serverId); }
  std::optional<QString> errorFor(const QString &serverId) const;
  int onlineCount() const;
  bool hasUsableLocalSharingLink() const;

  bool loading() const { return m_loading; }
  // The record was left in a keyring that would have asked for a password;
  // turning sharing on reads it.
  bool deferred() const { return m_deferred; }
  bool busy() const { return m_busy; }
  bool enabled() const { return m_enabled; }
  bool allowLan() const { return m_allowLan; }
  const QString &lanNetworks() const { return m_lanNetworks; }
  const std::optional<QString> &lastError() const { return m_lastError; }
  const QString &interfaceName() const { return m_interfaceName; }
  const QString &deviceId() const { return m_deviceId; }
  const QString &hostName() const { return m_hostName; }
  const QStringList &servers() const { return m_servers; }
  bool isShutDown() const { return m_shuttingDown; }

Q_SIGNALS:
  void changed();

private:
  bool active() const;
  bool current(std::uint64_t generation) const { return active() && generation == m_generation; }
  void notify();
  void setOverride(bool on);
  QCoro::Task<void> refreshServer(QString serverId, std::uint64_t generation, SharingNetwork network,
                                  QStringList lanSubnets);
  QCoro::Task<void> stop(QString serverId);
  QCoro::Task<void> stopAll();
  QCoro::Task<void> persist();
  QCoro::Task<void> loadStored();
  QCoro::Task<void> disableRuntimeQuietly();
  void deploymentChanged();
  QCoro::Task<void> persistInBackground();
  bool hasDeployedServer(const QString &serverId) const;

  DeploymentService &m_deployment;
  std::shared_ptr<SharingRuntime> m_runtime;
  Keyring m_keyring;
  QString m_hostName;
  QString m_deviceId;
  bool m_loading = true;
  bool m_deferred = false;
  // The stored record was read (or found absent); until then nothing may be
  // written over it.
  bool m_recordRead = false;
  bool m_enabled = false;
  bool m_busy = false;
  bool m_allowLan = false;
  QString m_lanNetworks;
  std::optional<QString> m_lastError;
  QString m_interfaceName;
  QStringList m_servers;
  QHash<QString, std::shared_ptr<SharingTunnel>> m_tunnels;
  QHash<QString, SharingChannelState> m_states;
  QHash<QString, QString> m_messages;
  QTimer *m_timer = nullptr;
  bool m_disposed = false;
  bool m_shuttingDown = false;
  bool m_refreshing = false;
  std::uint64_t m_generation = 0;
  QString m_networkIdentity;
  SerialChain m_persistChain;
  // The stored text that could not be read, until it is kept aside.
  std::shared_ptr<std::optional<QString>> m_unreadable = std::make_shared<std::optional<QString>>();
  QMetaObject::Connection m_deploymentListener;
};

} // namespace zarv
