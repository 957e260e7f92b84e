/*
 * Wires an AppUpdater to dependencies that a test can set up before a call and inspect after it. A
 * test makes the rig, calls offer() to put bytes on the file server and get an UpdateInfo that
 * matches them, then hands that info to the update code. Download clients come from a factory in
 * the rig, while detached launches, exits and command runs land in the recording system, where the
 * test reads them back. Changing one field of the offer, such as the hash, sets up a failure.
 */
#pragma once

// The update service wired to local stand-ins: the maker API stand-in, an
// HTTPS file server whose certificate the download client trusts, a
// recording system (environment, launcher, exit) and a temporary
// application-support directory.

#include "base/api/api_client.h"
#include "base/exceptions.h"
#include "features/updates/services/app_updater.h"
#include "features/updates/services/update_download_client.h"
#include "support/download_server_standin.h"
#include "support/fake_clock.h"
#include "support/maker_api_standin.h"
#include "support/scripted_process_runner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zarv::test {

class RecordingUpdateSystem : public UpdateSystem {
public:
  QMap<QString, QString> env;
  QStringList files;
  struct Launch {
    QString program;
    QStringList arguments;
  };
  std::vector<Launch> launches;
  bool launchSucceeds = true;
  // Empty until exitProcess() is called. That override returns, so code after the call still runs
  // in a test.
  std::optional<int> exitStatus;
  ScriptedProcessRunner processes;

  std::optional<QString> environment(const QString &name) const override {
    // A name that was never inserted gives nullopt, while one stored with an empty value gives an
    // empty string.
    if (!env.contains(name)) {
      return std::nullopt;
    }
    return env.value(name);
  }
  bool fileExists(const QString &path) const override { return files.contains(path); }
  qint64 processId() const override { return 4242; }
  bool startDetached(const QString &program, const QStringList &arguments) override {
    launches.push_back({program, arguments});
    return launchSucceeds;
  }
  void exitProcess(int status) override { exitStatus = status; }
  ProcessRunner &runner() override { return processes; }
};

inline QString sha256Of(const QByteArray &bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

struct UpdateRig {
  MakerApiStandin api;
  DownloadServerStandin files;
  QTemporaryDir support;
  FakeClock clock;
  RecordingUpdateSystem system;
  std::unique_ptr<ApiClient> client;
  std::optional<int> proxyPort; // the port the next download client is made with
  // Declared last so that it is destroyed first, while the client, system and clock passed to it
  // still exist.
  std::unique_ptr<AppUpdater> updater;

  UpdateRig() {
    ApiClient::Config config;
    config.baseUrl = api.apiBase();
    client = std::make_unique<ApiClient>(config, [] { return std::optional<QString>(); }, [] {});
    system.env.insert(QStringLiteral("APPIMAGE"), support.filePath(QStringLiteral("Zarv.AppImage")));
    // The lambdas capture this and run when called, so a proxyPort set after construction reaches
    // the next client.
    updater = std::make_unique<AppUpdater>(AppUpdater::Services{
        *client, InstalledPackage{QStringLiteral("1.0.461"), QStringLiteral("461")},
        [this] { return support.path(); },
        [this] { return std::make_unique<UpdateDownloadClient>(proxyPort, QList<QSslCertificate>{files.certificate()}); },
        system, clock});
  }

  // An offer of `body` served at `path`.
  UpdateInfo offer(const QString &path, const QByteArray &body, PackageFormat format = PackageFormat::linuxAppImage) {
    files.serve(path, body);
    UpdateInfo info;
    info.hasUpdate = true;
    info.currentVersion = QStringLiteral("1.0.461");
    info.latestVersion = QStringLiteral("1.0.500");
    info.downloadUrl = files.url(path).toString();
    info.sizeBytes = body.size();
    info.sha256 = sha256Of(body);
    info.format = format;
    return info;
  }

  // The temporary folders left under "updates".
  QStringList leftDownloads() const {
    return QDir(support.filePath(QStringLiteral("updates"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  }
};

// Exceptions not derived from std::exception pass through to the caller.
template <typename F> QString failureOf(F &&run) {
  try {
    run();
  } catch (const std::exception &error) {
    return describeException(error);
  }
  return QStringLiteral("(no failure)");
}

} // namespace zarv::test
