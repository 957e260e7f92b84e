#pragma once

// The few values that must not lie in the plain settings boxes: this
// installation's device id and the records of server deployment and network
// sharing (server addresses, accounts, credentials). They live in the
// desktop keyring.
//
// Every failure of the keyring reaches the caller as a KeyringException
// carrying the keyring's own error; nothing is kept anywhere else instead.

#include <QCoroFwd>
#include <QString>

#include <memory>
#include <optional>

namespace zarv {

class Keyring;
struct KeyringStatus;

class SecureStorage {
public:
  static constexpr const char *kDeviceIdKey = "device_id";
  static constexpr const char *kDeploymentsKey = "zarv_self_hosted_deployments_v1";
  static constexpr const char *kNetworkSharingKey = "zarv_network_sharing_v1";
  // Where a network-sharing record that could not be read is kept.
  static constexpr const char *kUnreadableNetworkSharingKey = "zarv_network_sharing_v1.unreadable";

  // Over the desktop keyring.
  SecureStorage();
  explicit SecureStorage(std::shared_ptr<Keyring> keyring);
  ~SecureStorage();
  SecureStorage(const SecureStorage &) = delete;
  SecureStorage &operator=(const SecureStorage &) = delete;

  // The id of this installation: read on first use, or created (a random
  // lower-case UUID v4) and stored when there is none or it is empty. The
  // first call starts the load and every later call shares it; a failed load
  // is forgotten, so the next call tries again.
  QCoro::Task<QString> readOrCreateDeviceId();
  // The same id for work the user did not ask for (the periodic device
  // report, import statistics): only while the keyring is open, so that it
  // never makes the desktop ask for a password. Otherwise it fails with a
  // KeyringException and touches nothing.
  QCoro::Task<QString> deviceIdWithoutAsking();

  // Whether the keyring would answer without asking the user; looks at no
  // entry. Start-up uses it to leave the records alone until a feature that
  // needs them is used.
  QCoro::Task<KeyringStatus> keyringStatus();

  // The JSON texts of the deployment and network-sharing records, owned by
  // those features; nullopt when never written.
  QCoro::Task<std::optional<QString>> readDeployments();
  QCoro::Task<void> writeDeployments(QString text);
  QCoro::Task<std::optional<QString>> readNetworkSharing();
  QCoro::Task<void> writeNetworkSharing(QString text);
  QCoro::Task<void> keepUnreadableNetworkSharing(QString text);

private:
  struct DeviceIdLoad;
  static QCoro::Task<QString> sharedDeviceIdLoad(std::shared_ptr<Keyring> keyring, std::shared_ptr<DeviceIdLoad> load);
  static QCoro::Task<QString> deviceIdIfOpen(std::shared_ptr<Keyring> keyring, std::shared_ptr<DeviceIdLoad> load);

  // Shared with running calls so that they may outlive this object.
  std::shared_ptr<Keyring> m_keyring;
  // Shared too, for a device-id request that waits for the keyring's status.
  std::shared_ptr<DeviceIdLoad> m_deviceId;
};

} // namespace zarv
