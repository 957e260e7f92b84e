#include "base/storage/keyring_secret_service.h"

#include "base/storage/keyring_exception.h"
#include "base/async/first_emission.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QLibrary>
#include <QStringList>

#include <qt6keychain/keychain.h>

#include <memory>

namespace zarv {

const QString KeyringSecretService::kDefaultService = QStringLiteral("zarv-desktop");

void KeyringSecretService::loadLibraryEarly() {
  // The name and version the keyring library asks for, so that its own load
  // finds this one. Never unloaded: the keyring keeps it for the program's life.
  QLibrary library(QStringLiteral("secret-1"), 0);
  library.load();
}

namespace {

// Jobs are owned here rather than left to delete themselves, so that their
// result can still be read after `finished`; deleteLater because the job may
// still be on the stack of its own signal emission.
struct JobDeleter {
  void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};
template <typename J> using JobPtr = std::unique_ptr<J, JobDeleter>;

template <typename J> JobPtr<J> makeJob(const QString &service, const QString &key) {
  JobPtr<J> job(new J(service));
  job->setAutoDelete(false);
  job->setKey(key);
  return job;
}

// Starts the job and resumes once it has finished. QtKeychain runs its jobs
// from the event loop, but a job that finished within start() must not be
// waited for forever.
QCoro::Task<void> runJob(QKeychain::Job *job) {
  bool finishedAtStart = false;
  const QMetaObject::Connection early =
      QObject::connect(job, &QKeychain::Job::finished, job, [&finishedAtStart] { finishedAtStart = true; });
  job->start();
  QObject::disconnect(early);
  if (!finishedAtStart) {
    co_await firstEmission(job, &QKeychain::Job::finished);
  }
}

constexpr int kProbeLimitMs = 3000;

// One call on the probe's own connection; an error or a time-out comes back
// as an error message.
QCoro::Task<QDBusMessage> callOnBus(QDBusConnection bus, QDBusMessage call) {
  QDBusPendingCallWatcher watcher(bus.asyncCall(call, kProbeLimitMs));
  if (!watcher.isFinished()) {
    co_await firstEmission(&watcher, &QDBusPendingCallWatcher::finished);
  }
  co_return watcher.reply();
}

QDBusMessage busDaemonCall(const QString &method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                        QStringLiteral("org.freedesktop.DBus"), method);
}

bool replied(const QDBusMessage &reply) {
  return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}

// Whether the bus has the name now or would start its owner on the first call.
QCoro::Task<bool> nameReachable(QDBusConnection bus, QString name) {
  QDBusMessage owner = busDaemonCall(QStringLiteral("NameHasOwner"));
  owner << name;
  const QDBusMessage hasOwner = co_await callOnBus(bus, owner);
  if (replied(hasOwner) && hasOwner.arguments().first().toBool()) {
    co_return true;
  }
  const QDBusMessage activatable = co_await callOnBus(bus, busDaemonCall(QStringLiteral("ListActivatableNames")));
  co_return replied(activatable) && activatable.arguments().first().toStringList().contains(name);
}

// QtKeychain takes KDE's wallet on a KDE desktop that has one, and the Secret
// Service everywhere else; the probe looks where the entries will go.
QString kdeWalletName() {
  return qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive)
             ? QStringLiteral("org.kde.kwalletd") + qEnvironmentVariable("KDE_SESSION_VERSION", QStringLiteral("5"))
             : QString();
}

QCoro::Task<KeyringStatus> probeKdeWallet(QDBusConnection bus, QString service) {
  const QString path = QStringLiteral("/modules/") + service.section(QLatin1Char('.'), -1);
  const auto call = [&](const QString &method) {
    return QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.KWallet"), method);
  };
  const QDBusMessage enabled = co_await callOnBus(bus, call(QStringLiteral("isEnabled")));
  if (!replied(enabled) || !enabled.arguments().first().toBool()) {
    co_return KeyringStatus{KeyringAccess::missing, enabled.errorMessage()};
  }
  const QDBusMessage wallet = co_await callOnBus(bus, call(QStringLiteral("networkWallet")));
  if (!replied(wallet)) {
    co_return KeyringStatus{KeyringAccess::needsUser, wallet.errorMessage()};
  }
  QDBusMessage isOpen = call(QStringLiteral("isOpen"));
  isOpen << wallet.arguments().first().toString();
  const QDBusMessage open = co_await callOnBus(bus, isOpen);
  co_return replied(open) && open.arguments().first().toBool()
      ? KeyringStatus{}
      : KeyringStatus{KeyringAccess::needsUser, open.errorMessage()};
}

// The Secret Service's default collection, where new entries are written:
// absent (the desktop would ask for a password to create it) or locked (it
// would ask to unlock it) means the user would be asked.
QCoro::Task<KeyringStatus> probeSecretService(QDBusConnection bus) {
  const QString service = QStringLiteral("org.freedesktop.secrets");
  QCoro::Task<bool> reachable = nameReachable(bus, service);
  if (!co_await std::move(reachable)) {
    co_return KeyringStatus{KeyringAccess::missing, QStringLiteral("no Secret Service on the session bus")};
  }
  QDBusMessage readAlias = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/secrets"),
                                                          QStringLiteral("org.freedesktop.Secret.Service"),
                                                          QStringLiteral("ReadAlias"));
  readAlias << QStringLiteral("default");
  const QDBusMessage alias = co_await callOnBus(bus, readAlias);
  if (!replied(alias)) {
    // The service is named but does not answer (it failed to start).
    co_return KeyringStatus{KeyringAccess::missing, alias.errorMessage()};
  }
  const QString collection = alias.arguments().first().value<QDBusObjectPath>().path();
  if (collection.isEmpty() || collection == QLatin1String("/")) {
    co_return KeyringStatus{KeyringAccess::needsUser, QStringLiteral("no default keyring")};
  }
  QDBusMessage lockedCall = QDBusMessage::createMethodCall(
      service, collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  lockedCall << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
  const QDBusMessage locked = co_await callOnBus(bus, lockedCall);
  if (!replied(locked)) {
    co_return KeyringStatus{KeyringAccess::needsUser, locked.errorMessage()};
  }
  const bool isLocked = locked.arguments().first().value<QDBusVariant>().variant().toBool();
  co_return isLocked ? KeyringStatus{KeyringAccess::needsUser, QStringLiteral("the keyring is locked")}
                     : KeyringStatus{};
}

QCoro::Task<KeyringStatus> probeKeyring() {
  // A connection of its own, made from the environment as it is now and
  // closed again, so that a probe never holds the bus.
  static int probeCount = 0;
  const QString name = QStringLiteral("zarv-keyring-probe-%1").arg(++probeCount);
  KeyringStatus status;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    const QString wallet = kdeWalletName();
    bool useWallet = false;
    if (bus.isConnected() && !wallet.isEmpty()) {
      QCoro::Task<bool> reachable = nameReachable(bus, wallet);
      useWallet = co_await std::move(reachable);
    }
    if (!bus.isConnected()) {
      status = KeyringStatus{KeyringAccess::missing, bus.lastError().message()};
    } else if (useWallet) {
      QCoro::Task<KeyringStatus> probe = probeKdeWallet(bus, wallet);
      status = co_await std::move(probe);
    } else {
      QCoro::Task<KeyringStatus> probe = probeSecretService(bus);
      status = co_await std::move(probe);
    }
  }
  QDBusConnection::disconnectFromBus(name);
  co_return status;
}

[[noreturn]] void throwStoreError(const QKeychain::Job &job, const KeyringStatus &status) {
  QString text = job.errorString();
  if (text.isEmpty()) {
    text = QStringLiteral("keyring error %1").arg(static_cast<int>(job.error()));
  }
  KeyringException::Kind kind = KeyringException::Kind::other;
  if (job.error() == QKeychain::NoBackendAvailable || status.access == KeyringAccess::missing) {
    kind = KeyringException::Kind::missing;
  } else if (job.error() == QKeychain::AccessDenied || job.error() == QKeychain::AccessDeniedByUser) {
    kind = KeyringException::Kind::refused;
  }
  throw KeyringException(text, kind);
}

// The store's errors do not say reliably whether a keyring exists at all;
// the probe does.
QCoro::Task<void> throwClassified(const QKeychain::Job &job) {
  KeyringStatus status;
  if (job.error() == QKeychain::OtherError) {
    QCoro::Task<KeyringStatus> probe = probeKeyring();
    status = co_await std::move(probe);
  }
  throwStoreError(job, status);
}

} // namespace

KeyringSecretService::KeyringSecretService(QString service) : m_service(std::move(service)) {}

QCoro::Task<std::optional<QString>> KeyringSecretService::read(QString key) {
  auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
  co_await runJob(job.get());
  switch (job->error()) {
  case QKeychain::NoError:
    co_return job->textData();
  case QKeychain::EntryNotFound:
    co_return std::nullopt;
  default:
    break;
  }
  co_await throwClassified(*job);
  co_return std::nullopt;
}

QCoro::Task<void> KeyringSecretService::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
  job->setTextData(value);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError) {
    co_await throwClassified(*job);
  }
}

QCoro::Task<void> KeyringSecretService::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    co_await throwClassified(*job);
  }
}

QCoro::Task<KeyringStatus> KeyringSecretService::status() { return probeKeyring(); }

} // namespace zarv
