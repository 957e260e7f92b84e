#pragma once

// The application's one update task: one shared check, at most one package
// download, the package prepared for the offer it belongs to, the task's
// progress for the dialogs, and the installation.

#include "base/async/async.h"
#include "features/updates/models/update_info.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zarv {

class AppUpdater;
class DownloadCancelToken;

class UpdateManager : public QObject {
  Q_OBJECT
public:
  struct Hooks {
    // Called with the offer just before the package is installed.
    std::function<QCoro::Task<void>(const UpdateInfo &)> beforeInstall;
    // Called when an installation failed after beforeInstall was called.
    std::function<QCoro::Task<void>()> restoreAfterFailedInstall;
  };

  UpdateManager(AppUpdater &updater, Hooks hooks, QObject *parent = nullptr);
  ~UpdateManager() override;

  AppUpdater &updater() const { return m_updater; }

  QCoro::Task<UpdateInfo> check();
  static QString identity(const UpdateInfo &info) { return info.identity(); }
  QCoro::Task<QString> download(UpdateInfo info);
  std::optional<UpdateProgress> progressFor(const UpdateInfo &info) const;
  bool isPrepared(const UpdateInfo &info) const;
  bool isRunning(const UpdateInfo &info) const;
  void cancelDownload();
  QCoro::Task<void> install(UpdateInfo info);

  // The offer already in hand: downloading, prepared, installing or failed.
  std::optional<UpdateInfo> activeInfo() const;
  const std::optional<UpdateInfo> &currentInfo() const { return m_currentInfo; }
  const std::optional<QString> &preparedFile() const { return m_preparedFile; }
  const std::optional<UpdateProgress> &progress() const { return m_progress; }
  bool isInstalling() const { return m_isInstalling; }
  bool hasTask() const { return static_cast<bool>(m_task); }

  bool dialogOpen() const { return m_dialogOpen; }
  void setDialogOpen(bool open);
  const QSet<QString> &offeredIdentities() const { return m_offered; }
  void markOffered(const QString &identity) { m_offered.insert(identity); }

Q_SIGNALS:
  void changed();

private:
  using Outcome = detail::Outcome<QString>;
  QCoro::Task<QString> runTask(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token);
  void setProgress(UpdateProgress progress);
  void cleanUpCancelled();
  static QCoro::Task<QString> await(std::shared_ptr<Outcome> outcome);

  AppUpdater &m_updater;
  Hooks m_hooks;
  SingleFlight<UpdateInfo> m_check;
  std::shared_ptr<Outcome> m_task;
  std::optional<QString> m_taskIdentity;
  std::optional<UpdateInfo> m_currentInfo;
  std::optional<QString> m_preparedFile;
  std::shared_ptr<DownloadCancelToken> m_cancel;
  bool m_cancelled = false;
  std::optional<UpdateProgress> m_progress;
  // The last step the download reported before it ended: it checks the
  // package itself, so a failure can be of its check as well as of the
  // transfer.
  UpdatePhase m_downloadStep = UpdatePhase::downloading;
  bool m_dialogOpen = false;
  bool m_isInstalling = false;
  QSet<QString> m_offered;
  // False once the manager is gone. Its task goes on waiting for a worker
  // (the package's hash) or the network after the owner closed; when it
  // resumes it must find out before it touches the manager.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace zarv
