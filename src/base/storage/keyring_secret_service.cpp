#include "base/storage/keyring_secret_service.h"

#include "base/storage/keyring_exception.h"

#include <QCoroSignal>
#include <QCoroTask>

#include <qt6keychain/keychain.h>

#include <memory>

namespace zarv {

const QString KeyringSecretService::kDefaultService = QStringLiteral("zarv-desktop");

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
  auto finished = qCoro(job, &QKeychain::Job::finished);
  job->start();
  QObject::disconnect(early);
  if (!finishedAtStart) {
    co_await finished;
  }
}

[[noreturn]] void throwStoreError(const QKeychain::Job &job) {
  QString text = job.errorString();
  if (text.isEmpty()) {
    text = QStringLiteral("keyring error %1").arg(static_cast<int>(job.error()));
  }
  throw KeyringException(text);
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
    throwStoreError(*job);
  }
}

QCoro::Task<void> KeyringSecretService::write(QString key, QString value) {
  auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
  job->setTextData(value);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError) {
    throwStoreError(*job);
  }
}

QCoro::Task<void> KeyringSecretService::remove(QString key) {
  auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
  co_await runJob(job.get());
  if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
    throwStoreError(*job);
  }
}

} // namespace zarv
