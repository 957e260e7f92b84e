#include "base/storage/secure_storage.h"

#include "base/async/async.h"
#include "base/storage/keyring.h"
#include "base/storage/keyring_exception.h"
#include "base/storage/keyring_secret_service.h"

#include <QCoroTask>
#include <QUuid>

#include <functional>

namespace zarv {

// Concurrent first callers share one load; a successful result is kept for
// the life of the storage, a failed one is forgotten so the next call retries.
struct SecureStorage::DeviceIdLoad {
  SingleFlight<QString> flight;
  std::shared_ptr<std::optional<QString>> loaded = std::make_shared<std::optional<QString>>();
};

namespace {

QCoro::Task<QString> loadDeviceId(std::shared_ptr<Keyring> keyring) {
  const QString key = QString::fromLatin1(SecureStorage::kDeviceIdKey);
  const std::optional<QString> stored = co_await keyring->read(key);
  if (stored && !stored->isEmpty()) {
    co_return *stored;
  }
  // QUuid::createUuid is a random (version 4) UUID; its text form is lower case.
  const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces);
  co_await keyring->write(key, created);
  co_return created;
}

// Both are held by value so that a running load may outlive the storage.
QCoro::Task<QString> loadAndKeepDeviceId(std::shared_ptr<Keyring> keyring,
                                         std::shared_ptr<std::optional<QString>> loaded) {
  const QString id = co_await loadDeviceId(std::move(keyring));
  *loaded = id;
  co_return id;
}

QCoro::Task<QString> alreadyLoaded(QString id) { co_return id; }

} // namespace

// The kept id, or the one load that all concurrent callers share.
QCoro::Task<QString> SecureStorage::sharedDeviceIdLoad(std::shared_ptr<Keyring> keyring,
                                                       std::shared_ptr<DeviceIdLoad> load) {
  if (*load->loaded) {
    return alreadyLoaded(**load->loaded);
  }
  std::function<QCoro::Task<QString>()> start = [keyring, loaded = load->loaded] {
    return loadAndKeepDeviceId(keyring, loaded);
  };
  return load->flight.run(std::move(start));
}

QCoro::Task<QString> SecureStorage::deviceIdIfOpen(std::shared_ptr<Keyring> keyring,
                                                   std::shared_ptr<DeviceIdLoad> load) {
  const KeyringStatus status = co_await keyring->status();
  if (status.access != KeyringAccess::ready) {
    throw KeyringException(status.detail, status.access == KeyringAccess::missing ? KeyringException::Kind::missing
                                                                                  : KeyringException::Kind::other);
  }
  co_return co_await sharedDeviceIdLoad(keyring, load);
}

namespace {

// The keyring is passed by value so that a call may outlive the storage.
QCoro::Task<std::optional<QString>> readEntry(std::shared_ptr<Keyring> keyring, const char *key) {
  co_return co_await keyring->read(QString::fromLatin1(key));
}

QCoro::Task<void> writeEntry(std::shared_ptr<Keyring> keyring, const char *key, QString text) {
  co_await keyring->write(QString::fromLatin1(key), text);
}

} // namespace

SecureStorage::SecureStorage() : SecureStorage(std::make_shared<KeyringSecretService>()) {}

SecureStorage::SecureStorage(std::shared_ptr<Keyring> keyring)
    : m_keyring(std::move(keyring)), m_deviceId(std::make_shared<DeviceIdLoad>()) {}

SecureStorage::~SecureStorage() = default;

QCoro::Task<QString> SecureStorage::readOrCreateDeviceId() { return sharedDeviceIdLoad(m_keyring, m_deviceId); }

QCoro::Task<QString> SecureStorage::deviceIdWithoutAsking() {
  if (*m_deviceId->loaded) {
    return alreadyLoaded(**m_deviceId->loaded);
  }
  // The load is started only after the look, and then shared as usual.
  return deviceIdIfOpen(m_keyring, m_deviceId);
}

QCoro::Task<KeyringStatus> SecureStorage::keyringStatus() { return m_keyring->status(); }

QCoro::Task<std::optional<QString>> SecureStorage::readDeployments() { return readEntry(m_keyring, kDeploymentsKey); }

QCoro::Task<void> SecureStorage::writeDeployments(QString text) {
  return writeEntry(m_keyring, kDeploymentsKey, std::move(text));
}

QCoro::Task<std::optional<QString>> SecureStorage::readNetworkSharing() {
  return readEntry(m_keyring, kNetworkSharingKey);
}

QCoro::Task<void> SecureStorage::writeNetworkSharing(QString text) {
  return writeEntry(m_keyring, kNetworkSharingKey, std::move(text));
}

QCoro::Task<void> SecureStorage::keepUnreadableNetworkSharing(QString text) {
  return writeEntry(m_keyring, kUnreadableNetworkSharingKey, std::move(text));
}

} // namespace zarv
