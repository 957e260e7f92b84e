/*
 * Runs one download task at a time and lets several callers wait for its result. download() starts
 * runTask() or joins the one already running; install() goes through download() as well, so it
 * takes up a prepared package or a running transfer before it checks and installs the file.
 * Progress and the prepared file belong to the offer named by m_taskIdentity. Cancelling raises a
 * flag and signals the token, and cleanUpCancelled() wipes the state once neither a download nor
 * an installation is left. Code that resumes after a wait looks at the alive flag before it
 * touches the manager.
 */
#include "features/updates/services/update_manager.h"

#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "features/updates/services/app_updater.h"
#include "features/updates/services/update_download_client.h"
#include "features/updates/services/update_texts.h"

#include <QCoroTask>
#include <QDebug>

namespace zarv {

UpdateManager::UpdateManager(AppUpdater &updater, Hooks hooks, QObject *parent)
    : QObject(parent), m_updater(updater), m_hooks(std::move(hooks)) {}

UpdateManager::~UpdateManager() {
  *m_alive = false;
  // Comes after the flag is down: cancel() can run slots at once, and what they resume must
  // already find the manager gone.
  if (m_cancel) {
    m_cancel->cancel();
  }
}

namespace {

// Ends a task whose manager went while it waited, before it touches the
// manager again.
void ensureOwnerLives(const std::shared_ptr<bool> &alive) {
  if (!*alive) {
    throw StateError(updateText::updateCancelled);
  }
}

} // namespace

QCoro::Task<UpdateInfo> UpdateManager::check() {
  return m_check.run([this]() { return m_updater.check(); });
}

// A failed offer stays active until another download starts or a cancel clears it.
std::optional<UpdateInfo> UpdateManager::activeInfo() const {
  const bool failed = m_progress && m_progress->phase == UpdatePhase::failed;
  if (m_task || m_isInstalling || m_preparedFile || failed) {
    return m_currentInfo;
  }
  return std::nullopt;
}

std::optional<UpdateProgress> UpdateManager::progressFor(const UpdateInfo &info) const {
  if (m_taskIdentity && *m_taskIdentity == info.identity()) {
    return m_progress;
  }
  return std::nullopt;
}

bool UpdateManager::isPrepared(const UpdateInfo &info) const {
  return m_preparedFile && m_taskIdentity && *m_taskIdentity == info.identity();
}

bool UpdateManager::isRunning(const UpdateInfo &info) const {
  return m_taskIdentity && *m_taskIdentity == info.identity() && (m_task || m_isInstalling);
}

void UpdateManager::setDialogOpen(bool open) { m_dialogOpen = open; }

void UpdateManager::setProgress(UpdateProgress progress) {
  m_progress = std::move(progress);
  Q_EMIT changed();
}

// Static, with its own share of the outcome, so a waiting caller needs neither m_task, which
// runTask() clears, nor the manager itself.
QCoro::Task<QString> UpdateManager::await(std::shared_ptr<Outcome> outcome) {
  co_await outcome->done.wait();
  co_return outcome->take();
}

// Not a coroutine itself: the new state is in place before it returns, and a refusal surfaces when
// the returned task is awaited.
QCoro::Task<QString> UpdateManager::download(UpdateInfo info) {
  const QString identity = info.identity();
  if (m_task) {
    if (m_taskIdentity && *m_taskIdentity == identity) {
      return await(m_task);
    }
    return []() -> QCoro::Task<QString> { throw StateError(updateText::anotherDownload); }();
  }
  if (isPrepared(info)) {
    // The path goes in as a parameter, which the coroutine frame keeps; a capture would end with
    // the temporary lambda.
    return [](QString file) -> QCoro::Task<QString> { co_return file; }(*m_preparedFile);
  }
  m_taskIdentity = identity;
  m_currentInfo = info;
  m_cancelled = false;
  m_preparedFile.reset();
  m_cancel = std::make_shared<DownloadCancelToken>();
  m_progress = UpdateProgress::initial();
  auto outcome = std::make_shared<Outcome>();
  // Set before the work starts, because runTask() clears it at its end. The local pointer still
  // reaches the result then.
  m_task = outcome;
  Q_EMIT changed();
  Outcome::drive(outcome, [this, info, token = m_cancel]() { return runTask(info, token); });
  return await(outcome);
}

QCoro::Task<QString> UpdateManager::runTask(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token) {
  const std::shared_ptr<bool> alive = m_alive;
  std::exception_ptr failure;
  QString file;
  try {
    // The download reports progress until it ends, which may be after the
    // manager has gone (its destructor only asks it to stop). (The sink and
    // the task are kept in variables: GCC 12 may destroy a temporary of an
    // awaiting full-expression twice, and the sink holds a shared pointer.)
    m_downloadStep = UpdatePhase::downloading;
    AppUpdater::ProgressSink sink = [this, alive](const UpdateProgress &p) {
      if (*alive) {
        if (p.phase == UpdatePhase::verifying) {
          m_downloadStep = UpdatePhase::verifying;
        }
        setProgress(p);
      }
    };
    QCoro::Task<QString> downloading = m_updater.download(info, token, std::move(sink));
    file = co_await std::move(downloading);
    ensureOwnerLives(alive);
    m_preparedFile = file;
    m_progress = UpdateProgress{UpdatePhase::done, info.sizeBytes, info.sizeBytes, 0, std::nullopt};
  } catch (...) {
    failure = std::current_exception();
  }
  // With the flag down a failure is certain to be set: either the download threw or
  // ensureOwnerLives() did.
  if (!*alive) {
    std::rethrow_exception(failure);
  }
  if (failure) {
    m_progress = UpdateProgress{UpdatePhase::failed, 0, 0, 0, describeException(failure)};
  }
  m_task.reset();
  m_cancel.reset();
  // Needs m_task to be empty, hence the resets first. A cancelled download is briefly "failed"
  // above and wiped here before changed() goes out, unless an installation is waiting for it.
  cleanUpCancelled();
  Q_EMIT changed();
  if (failure) {
    std::rethrow_exception(failure);
  }
  co_return file;
}

void UpdateManager::cleanUpCancelled() {
  // While an installation runs the flag stays up, so that install() finds it at its next check.
  if (m_cancelled && !m_task && !m_isInstalling) {
    m_currentInfo.reset();
    m_taskIdentity.reset();
    m_preparedFile.reset();
    m_progress.reset();
    m_cancelled = false;
  }
}

// With nothing running this drops a prepared package or an old failure at once; otherwise the
// state goes when the running work ends.
void UpdateManager::cancelDownload() {
  m_cancelled = true;
  if (m_cancel) {
    m_cancel->cancel();
  }
  cleanUpCancelled();
  Q_EMIT changed();
}

// A second call during an installation returns at once, without error and without waiting for the
// first.
QCoro::Task<void> UpdateManager::install(UpdateInfo info) {
  if (m_isInstalling) {
    co_return;
  }
  const std::shared_ptr<bool> alive = m_alive;
  m_isInstalling = true;
  bool hookCalled = false;
  // The step the installation is in, for the log: the progress itself reads
  // "failed" once a step has failed.
  UpdatePhase reached = UpdatePhase::downloading;
  bool downloaded = false;
  std::exception_ptr failure;
  try {
    const QString file = co_await download(info);
    downloaded = true;
    ensureOwnerLives(alive);
    // Once runTask() has ended there is no token left to signal, so a later cancel shows only in
    // this flag.
    if (m_cancelled) {
      throw StateError(updateText::updateCancelled);
    }
    reached = UpdatePhase::verifying;
    setProgress(UpdateProgress{UpdatePhase::verifying, info.sizeBytes, info.sizeBytes, 0, std::nullopt});
    // The prepared file may have been downloaded long before.
    co_await m_updater.verifyPackage(file, info);
    ensureOwnerLives(alive);
    if (m_cancelled) {
      throw StateError(updateText::updateCancelled);
    }
    reached = UpdatePhase::installing;
    setProgress(UpdateProgress{UpdatePhase::installing, 0, 0, 0, std::nullopt});
    // Set before the call, so that a hook which fails halfway is undone too.
    hookCalled = true;
    if (m_hooks.beforeInstall) {
      co_await m_hooks.beforeInstall(info);
      ensureOwnerLives(alive);
    }
    // The last point where a cancel stops the installation; after this the flag is read only by
    // the clean-up.
    if (m_cancelled) {
      throw StateError(updateText::updateCancelled);
    }
    co_await m_updater.install(file, info.format);
    ensureOwnerLives(alive);
    m_preparedFile.reset();
    m_progress = UpdateProgress{UpdatePhase::done, 0, 0, 0, std::nullopt};
  } catch (...) {
    failure = std::current_exception();
  }
  // A manager that went meanwhile (the application closing) took its hooks
  // and its state with it: the failure is all that is left to hand on.
  if (!*alive) {
    std::rethrow_exception(failure);
  }
  if (failure) {
    if (!downloaded) {
      // The download covers both the transfer and its own package check, so the step comes from
      // what its sink last saw: a failure after "verifying" is logged as verifying.
      reached = m_downloadStep;
    }
    ConnectionLog::instance().record(QString::fromUtf8("ERROR"), QString::fromUtf8("update"),
                                     updatePhaseName(reached) + QString::fromUtf8(" failed: ") +
                                         describeException(failure));
    if (hookCalled && m_hooks.restoreAfterFailedInstall) {
      // A failed recovery is only logged, so the caller still gets the failure of the
      // installation.
      try {
        co_await m_hooks.restoreAfterFailedInstall();
      } catch (...) {
        qDebug().noquote() << QString::fromUtf8("Connection recovery after failed install: ") +
                                  describeException(std::current_exception());
      }
      if (!*alive) {
        std::rethrow_exception(failure);
      }
    }
    // Forgets the file after any failure, so the next attempt downloads the package again.
    m_preparedFile.reset();
    m_progress = UpdateProgress{UpdatePhase::failed, 0, 0, 0, describeException(failure)};
  }
  // Must be down before the clean-up, which does nothing while an installation is marked as
  // running.
  m_isInstalling = false;
  cleanUpCancelled();
  Q_EMIT changed();
  if (failure) {
    std::rethrow_exception(failure);
  }
}

} // namespace zarv
