#include "core/storage/secure_storage.h"

#include "core/storage/keyring.h"
#include "core/storage/keyring_secret_service.h"

#include <QCoroTask>
#include <QUuid>

#include <coroutine>
#include <exception>
#include <functional>
#include <vector>

namespace zarv {

namespace detail {

// The outcome of one run of an asynchronous operation. A QCoro::Task can be
// awaited only once; this can be awaited by any number of callers, before or
// after the run has finished.
template <typename T> struct SharedOutcome {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  void finish() {
    done = true;
    const auto ready = std::move(waiters);
    waiters.clear();
    for (const auto handle : ready) {
      handle.resume();
    }
  }
};

template <typename T> struct SharedOutcomeAwaiter {
  std::shared_ptr<SharedOutcome<T>> outcome;

  bool await_ready() const noexcept { return outcome->done; }
  void await_suspend(std::coroutine_handle<> waiter) { outcome->waiters.push_back(waiter); }
  T await_resume() const {
    if (outcome->error) {
      std::rethrow_exception(outcome->error);
    }
    return *outcome->value;
  }
};

// Keeps the first successful result of a load and lets concurrent callers
// share the load that is running. A failed load is forgotten before any of
// its callers sees the error, so whoever calls next starts a fresh one.
template <typename T> class MemoisedLoad {
public:
  QCoro::Task<T> get(std::function<QCoro::Task<T>()> start) {
    auto outcome = m_slot->current;
    if (!outcome) {
      outcome = std::make_shared<SharedOutcome<T>>();
      m_slot->current = outcome;
      drive(start(), outcome, m_slot);
    }
    SharedOutcomeAwaiter<T> awaiter{outcome};
    co_return co_await awaiter;
  }

private:
  struct Slot {
    std::shared_ptr<SharedOutcome<T>> current;
  };

  // Runs detached; holds only what it needs, so the owner may go away first.
  static QCoro::Task<void> drive(QCoro::Task<T> work, std::shared_ptr<SharedOutcome<T>> outcome,
                                 std::weak_ptr<Slot> slot) {
    try {
      outcome->value = co_await std::move(work);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    if (outcome->error) {
      if (const auto owner = slot.lock(); owner && owner->current == outcome) {
        owner->current.reset();
      }
    }
    outcome->finish();
  }

  std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};

} // namespace detail

struct SecureStorage::DeviceIdLoad : detail::MemoisedLoad<QString> {};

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
    : m_keyring(std::move(keyring)), m_deviceId(std::make_unique<DeviceIdLoad>()) {}

SecureStorage::~SecureStorage() = default;

QCoro::Task<QString> SecureStorage::readOrCreateDeviceId() {
  auto keyring = m_keyring;
  return m_deviceId->get([keyring] { return loadDeviceId(keyring); });
}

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

} // namespace zarv
