#pragma once

// Asks the maker's web API whether a newer build of the installed package
// exists, downloads the offered package under "updates" in the
// application-support directory, checks its size and SHA-256, and installs
// it. Keeps no state between calls; the update task belongs to UpdateManager.

#include "features/updates/models/update_info.h"
#include "mihomo/mihomo_status.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T> class Task;
}

namespace zarv {

class ApiClient;
class Clock;
class DownloadCancelToken;
class ProcessRunner;
class UpdateDownloadClient;

struct InstalledPackage {
  QString version;
  QString buildNumber;
};

// The operating system as installing sees it. Tests stand in for the
// launcher and for the exit.
class UpdateSystem {
public:
  virtual ~UpdateSystem() = default;
  virtual std::optional<QString> environment(const QString &name) const;
  virtual bool fileExists(const QString &path) const;
  virtual qint64 processId() const;
  // Starts a program detached from this process.
  virtual bool startDetached(const QString &program, const QStringList &arguments);
  // Ends this process at once, without the ordered shutdown.
  virtual void exitProcess(int status);
  virtual ProcessRunner &runner();

  static UpdateSystem &real();
};

class AppUpdater {
public:
  using ClientFactory = std::function<std::unique_ptr<UpdateDownloadClient>()>;
  using ProgressSink = std::function<void(const UpdateProgress &)>;

  struct Services {
    ApiClient &api;
    InstalledPackage package;
    std::function<QString()> supportDirectory;
    ClientFactory makeClient;
    UpdateSystem &system;
    Clock &clock;
  };

  // Arguments of the detached relauncher: it waits until this process is
  // gone, then starts the installed AppImage with "--updated".
  static const QString kRelaunchScript;

  explicit AppUpdater(Services services);

  // The proxy port of a download started in this core state: the mixed
  // port while the core carries traffic, else none (direct).
  static std::optional<int> downloadProxyPort(MihomoStatus status, int mixedPort);

  PackageFormat detectFormat() const;
  QCoro::Task<UpdateInfo> check();
  // The downloaded and verified package file.
  QCoro::Task<QString> download(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token, ProgressSink onProgress);
  // Hashes the file on a worker thread, reading it piece by piece.
  static QCoro::Task<void> verifyPackage(QString file, UpdateInfo info);
  QCoro::Task<void> install(QString file, PackageFormat format);

private:
  Services m_services;
};

} // namespace zarv
