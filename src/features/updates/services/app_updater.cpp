/*
 * Finds out which package kind is installed, asks the API for an offer, fetches and checks the
 * package, and puts it in place. The steps are separate coroutines that the caller runs in order:
 * check() yields the UpdateInfo, download() turns it into a verified file, and install() takes
 * that file and does not check it again. Failures leave as exceptions; download() also reports
 * them to its progress sink. Environment, files, processes and exit go through UpdateSystem, so a
 * substitute can take their place.
 */
#include "features/updates/services/app_updater.h"

#include "base/api/api_client.h"
#include "base/async/clock.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "features/updates/services/update_download_client.h"
#include "features/updates/services/update_texts.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/replace_linux_app_image.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace zarv {

// Tells an unset variable (none) from one set to nothing (an empty text).
std::optional<QString> UpdateSystem::environment(const QString &name) const {
  if (!qEnvironmentVariableIsSet(name.toLocal8Bit().constData())) {
    return std::nullopt;
  }
  return qEnvironmentVariable(name.toLocal8Bit().constData());
}

bool UpdateSystem::fileExists(const QString &path) const { return QFileInfo::exists(path); }

qint64 UpdateSystem::processId() const { return QCoreApplication::applicationPid(); }

bool UpdateSystem::startDetached(const QString &program, const QStringList &arguments) {
  return QProcess::startDetached(program, arguments);
}

// std::_Exit runs no destructors and no atexit handlers and need not flush open streams, so
// whatever must be kept has to be written before install() gets here.
void UpdateSystem::exitProcess(int status) { std::_Exit(status); }

ProcessRunner &UpdateSystem::runner() { return SystemProcessRunner::instance(); }

UpdateSystem &UpdateSystem::real() {
  static UpdateSystem system;
  return system;
}

const QString AppUpdater::kRelaunchScript =
    QString::fromUtf8("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\" --updated");

AppUpdater::AppUpdater(Services services) : m_services(std::move(services)) {}

std::optional<int> AppUpdater::downloadProxyPort(MihomoStatus status, int mixedPort) {
  if (status == MihomoStatus::connected || status == MihomoStatus::recovering) {
    return mixedPort;
  }
  return std::nullopt;
}

PackageFormat AppUpdater::detectFormat() const {
  // Asked first because an AppImage can run on a system that also has dpkg or rpm. An empty value
  // counts as not set.
  const std::optional<QString> appImage = m_services.system.environment(QString::fromUtf8("APPIMAGE"));
  if (appImage && !appImage->isEmpty()) {
    return PackageFormat::linuxAppImage;
  }
  // With both tools present, deb wins; with neither, the result is AppImage.
  if (m_services.system.fileExists(QString::fromUtf8("/usr/bin/dpkg"))) {
    return PackageFormat::linuxDeb;
  }
  if (m_services.system.fileExists(QString::fromUtf8("/usr/bin/rpm"))) {
    return PackageFormat::linuxRpm;
  }
  return PackageFormat::linuxAppImage;
}

QCoro::Task<UpdateInfo> AppUpdater::check() {
  // A build without an update address has nothing to ask; Qt's "Protocol \"\"
  // is unknown" would only puzzle the user.
  if (m_services.api.baseUrl().host().isEmpty()) {
    throw StateError(QStringLiteral("Updates are not configured in this build"));
  }
  const PackageFormat format = detectFormat();
  // The architecture this binary was built for, which is not necessarily that of the machine.
  const QString arch = QSysInfo::buildCpuArchitecture() == QLatin1String("arm64") ? QString::fromUtf8("arm64")
                                                                                  : QString::fromUtf8("x86_64");
  const ApiQuery query{
      {QString::fromUtf8("platform"), packageFormatPlatform(format)},
      {QString::fromUtf8("arch"), arch},
      {QString::fromUtf8("format"), packageFormatText(format)},
      {QString::fromUtf8("current_version"), m_services.package.version},
      {QString::fromUtf8("build_number"), m_services.package.buildNumber},
      {QString::fromUtf8("channel"), QString::fromUtf8("stable")},
  };
  ApiRequestOptions options;
  // Asks caches on the way to check with the server, so a stored reply does not hide a new
  // release.
  options.headers.append({QByteArray("Cache-Control"), QByteArray("no-cache")});
  const QString path = QString::fromUtf8("/client/check-update");
  const OrderedJson data = co_await m_services.api.get<ApiType::object>(path, query, options);
  co_return UpdateInfo::fromJson(data, m_services.package.version, format);
}

// The offer, the token and the sink are taken by value, so they live in the coroutine's frame
// across each wait even if the caller's own copies are gone.
QCoro::Task<QString> AppUpdater::download(UpdateInfo info, std::shared_ptr<DownloadCancelToken> token,
                                          ProgressSink onProgress) {
  // An empty sink is allowed and simply gets nothing.
  auto report = [&](UpdatePhase phase, std::int64_t received, std::int64_t total, std::int64_t speed,
                    std::optional<QString> message = std::nullopt) {
    if (onProgress) {
      onProgress(UpdateProgress{phase, received, total, speed, std::move(message)});
    }
  };
  report(UpdatePhase::starting, 0, 0, 0);
  // Refused before any directory or client exists, so this path has nothing to clean up.
  if (!info.hasUpdate || info.downloadUrl.isEmpty()) {
    const StateError error(updateText::noUpdate);
    report(UpdatePhase::failed, 0, 0, 0, error.toString());
    throw error;
  }
  // Declared outside the try because the cleanup after it needs them. `directory` stays empty
  // until the directory exists, which tells the cleanup whether there is something to delete.
  QString directory;
  std::unique_ptr<UpdateDownloadClient> client;
  std::exception_ptr failure;
  QString target;
  try {
    // Downloaded code is only ever fetched over an authenticated channel.
    const QUrl url(info.downloadUrl);
    if (url.scheme() != QLatin1String("https")) {
      throw StateError(updateText::notHttps);
    }
    const QString updates = QDir(m_services.supportDirectory()).filePath(QString::fromUtf8("updates"));
    if (!QDir().mkpath(updates)) {
      throw StateError(QString::fromUtf8("Cannot create %1").arg(updates));
    }
    // Qt replaces the X's with random characters, so each download gets a new directory of its
    // own.
    QTemporaryDir temporary(QDir(updates).filePath(QString::fromUtf8("zarv-XXXXXX")));
    if (!temporary.isValid()) {
      throw StateError(temporary.errorString());
    }
    // `temporary` is destroyed at the end of the try block and would take the finished package
    // with it. From here on, a failure has to delete the directory by hand.
    temporary.setAutoRemove(false);
    directory = temporary.path();
    // The final name, such as "Zarv-Setup.deb", appears only after verification; until then the
    // data sits in the ".part" file beside it.
    target = QDir(directory).filePath(QString::fromUtf8("Zarv-Setup.") + packageFormatText(info.format));
    const QString part = target + QString::fromUtf8(".part");

    client = m_services.makeClient();
    Clock &clock = m_services.clock;
    std::int64_t lastSampleMs = clock.monotonicMs();
    std::int64_t lastSampleBytes = 0;
    std::int64_t speed = 0;
    const std::int64_t announced = info.sizeBytes;
    co_await client->download(
        url, part, token,
        [&](std::int64_t received, std::int64_t total) {
          const std::int64_t now = clock.monotonicMs();
          const std::int64_t elapsed = now - lastSampleMs;
          // The speed is renewed at most every 250 ms and reused in between, which steadies the
          // display and rules out a division by zero. 500,000 new bytes in 250 ms give 2,000,000
          // per second.
          if (elapsed >= 250) {
            speed = (received - lastSampleBytes) * 1000 / elapsed;
            lastSampleMs = now;
            lastSampleBytes = received;
          }
          // The total from the transfer goes first; the size in the offer fills in when the
          // transfer knows none.
          report(UpdatePhase::downloading, received, total >= 1 ? total : announced, speed);
        },
        announced);
    // The token is looked at after the transfer and again after hashing, as a cancel may come in
    // during either wait.
    if (token->isCancelled()) {
      token->throwCancelled();
    }
    report(UpdatePhase::verifying, QFileInfo(part).size(), info.sizeBytes, 0);
    co_await verifyPackage(part, info);
    if (token->isCancelled()) {
      token->throwCancelled();
    }
    // QFile::rename does not overwrite an existing file, so the target name has to be free.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
      throw StateError(QString::fromUtf8("Cannot rename %1").arg(part));
    }
  } catch (...) {
    // Only stored here, so that the client is closed on success and failure alike, and before the
    // directory is deleted.
    failure = std::current_exception();
  }
  if (client) {
    client->close();
  }
  if (failure) {
    if (!directory.isEmpty()) {
      QDir(directory).removeRecursively();
    }
    // Sent once the partial files are removed and before the exception goes on, so the sink hears
    // of the failure first.
    report(UpdatePhase::failed, 0, 0, 0, describeException(failure));
    std::rethrow_exception(failure);
  }
  co_return target;
}

namespace {

// The SHA-256 of a file as lower-case hexadecimal, or why it could not be
// read. Runs on a worker: a package of a gibibyte takes seconds to hash.
struct PackageDigest {
  QString hex;
  // When this is set, `hex` is empty. A read error travels back as a value, and verifyPackage
  // turns it into an exception.
  std::optional<QString> failure;
};

PackageDigest digestOf(const QString &file) {
  QFile package(file);
  if (!package.open(QIODevice::ReadOnly)) {
    return {QString(), package.errorString()};
  }
  // Streamed: the package is never in memory whole.
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Reads the device to its end and returns false if that fails.
  if (!hash.addData(&package)) {
    return {QString(), package.errorString()};
  }
  return {QString::fromLatin1(hash.result().toHex()), std::nullopt};
}

} // namespace

QCoro::Task<void> AppUpdater::verifyPackage(QString file, UpdateInfo info) {
  // QFileInfo gives size 0 for a missing file too, so missing and empty files both end as a size
  // mismatch.
  const std::int64_t length = QFileInfo(file).size();
  // An offer without a size skips the comparison and relies on the digest alone. With 1000
  // announced, a file of 999 bytes fails before any hashing.
  if (length == 0 || (info.sizeBytes > 0 && info.sizeBytes != length)) {
    throw StateError(updateText::sizeMismatch);
  }
  // The worker gets its own copy of the path and hands back the digest;
  // nothing else is shared.
  // (The future is kept in a variable: GCC 12 may destroy a temporary of an
  // awaiting full-expression twice.)
  QFuture<PackageDigest> hashing =
      QtConcurrent::run(&workerPool(), [path = QString(file.data(), file.size())] { return digestOf(path); });
  const PackageDigest digest = co_await hashing;
  if (digest.failure) {
    throw StateError(*digest.failure);
  }
  // An offer without a digest fails here too: nothing is installed unchecked.
  if (digest.hex != info.sha256.toLower()) {
    throw StateError(updateText::digestMismatch);
  }
}

QCoro::Task<void> AppUpdater::install(QString file, PackageFormat format) {
  UpdateSystem &system = m_services.system;
  // An AppImage is replaced and restarted by this process itself; deb and rpm packages are only
  // handed to the desktop, and the app keeps running.
  if (format == PackageFormat::linuxAppImage) {
    const std::optional<QString> installedPath = system.environment(QString::fromUtf8("APPIMAGE"));
    const QString installed = co_await replaceLinuxAppImage(file, installedPath, system.runner());
    // After "-c" and the script, sh takes the next argument as $0. The process id therefore
    // becomes $1 and the installed path $2, as the script expects.
    const QStringList arguments{QString::fromUtf8("-c"), kRelaunchScript, QString::fromUtf8("zarv-update"),
                                QString::number(system.processId()), installed};
    // The relauncher has to be running before this process ends. If it cannot start, the exception
    // leaves the current app running.
    if (!system.startDetached(QString::fromUtf8("/bin/sh"), arguments)) {
      throw StateError(QString::fromUtf8("Cannot start the relauncher"));
    }
    system.exitProcess(0);
    // Reached only when a substituted exitProcess returns.
    co_return;
  }
  ProcessOptions options;
  // Limits how long the install waits for the opener.
  options.timeout = std::chrono::minutes(2);
  const QString opener = QString::fromUtf8("xdg-open");
  const QStringList openerArguments{file};
  const ProcessResult result = co_await system.runner().run(opener, openerArguments, options);
  // The hand-off counts only when the opener ran and said it succeeded.
  if (!result.succeeded()) {
    // The error text is preferred; without one, the reason reads like "xdg-open exit status 3".
    // The message built below puts ": " before the path, and progressMessage looks for exactly
    // that to find where the path begins.
    QString reason = result.errorText;
    if (reason.isEmpty()) {
      reason = QString::fromUtf8("xdg-open exit status %1").arg(result.exitCode);
    }
    // The download itself succeeded: say where the package is.
    throw StateError(updateText::packageNotOpened + QString::fromUtf8(": ") + QDir::toNativeSeparators(file) +
                     QString::fromUtf8(" (") + reason + QString::fromUtf8(")"));
  }
}

} // namespace zarv
