#include "platform/linux/linux_core_permissions.h"

#include "base/async/worker_task.h"
#include "platform/linux/file_hash.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/application_support.h"
#include "platform/linux/file_system_exception.h"
#include "platform/linux/process_exception.h"
#include "platform/linux/process_runner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/capability.h>
#include <sys/stat.h>

namespace zarv {

namespace {

const QString kSetupProgramName = QStringLiteral("zarv-core-setup");

QString installedName(bool tun) { return tun ? QStringLiteral("mihomo") : QStringLiteral("zarv-share"); }

void logLine(const QString &level, const QString &message) {
  ConnectionLog::instance().record(level, QStringLiteral("connection"), message);
}

// Why no request for authorisation could be shown, in plain words; thrown as
// fixed texts the interface shows in its language. A request that was shown
// and not granted keeps the kind's own text (LinuxCorePermissions::message).
QString setupProgramUnusableText(const QString &setupProgram) {
  return QStringLiteral("无法为核心申请系统授权：授权程序 %1 不存在，或可能被其他用户修改。请安装完整的 DEB 安装包后重试。")
      .arg(setupProgram);
}

QString pkexecMissingText() {
  return QStringLiteral("无法为核心申请系统授权：未安装 pkexec。请安装 pkexec 软件包（polkit）后重试。");
}

QString noAuthenticationAgentText() {
  return QStringLiteral("无法显示系统授权请求：没有运行中的 polkit 认证代理。请在带有认证代理的桌面会话中运行 Zarv，"
                        "或启动认证代理后重试。");
}

QString noAuthorityText() {
  return QStringLiteral("无法为核心申请系统授权：polkit 系统服务未运行。请安装并启动 polkit 服务（polkitd 软件包）后重试。");
}

// A core given the capabilities by hand, but left writable by its user or
// others: whoever may change it would run anything with them.
QString coreOwnershipText(const QString &core) {
  return QStringLiteral("核心 %1 已具备所需的权限，但其所有者或权限模式不符合要求。请将其所有者设为 root、权限模式设为 755 后重试。")
      .arg(core);
}

// pkexec ends with 127 when the user was not authorised and when it could not
// ask at all; only its own words tell them apart. Without a running polkit
// service it cannot reach the authority; without an agent in the session and
// without a terminal it fails to create its own textual agent (or, in older
// versions, says no agent was found).
enum class PkexecRefusal { asked, noAuthority, noAgent };

PkexecRefusal pkexecRefusal(const ProcessResult &result) {
  if (result.timedOut || result.exitCode != 127) {
    return PkexecRefusal::asked;
  }
  const QByteArray said = result.standardError;
  if (said.contains("Error getting authority")) {
    return PkexecRefusal::noAuthority;
  }
  if (said.contains("Error creating textual authentication agent") || said.contains("No authentication agent")) {
    return PkexecRefusal::noAgent;
  }
  return PkexecRefusal::asked;
}

} // namespace

LinuxCorePermissions::Locations LinuxCorePermissions::defaultLocations() {
  Locations locations;
  locations.setupProgram =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libexec/") + kSetupProgramName);
  locations.installRoot = QString::fromLatin1(kDefaultInstallRoot);
  locations.stagingRoot = QDir(applicationSupportDirectory()).filePath(QStringLiteral("core-setup"));
  locations.trustedOwner = 0;
  return locations;
}

LinuxCorePermissions::LinuxCorePermissions(ProcessRunner &runner, Locations locations)
    : m_runner(runner), m_locations(std::move(locations)) {}

LinuxCorePermissions::~LinuxCorePermissions() { *m_alive = false; }

QCoro::Task<QString> LinuxCorePermissions::ensureTunAccess(QString path) { co_return co_await ensureAccess(path, true); }

QCoro::Task<QString> LinuxCorePermissions::ensureSharingAccess(QString path) {
  co_return co_await ensureAccess(path, false);
}

QString LinuxCorePermissions::message(bool tun) {
  if (tun) {
    return AppI18n::pickCurrent(
        QStringLiteral("TUN requires system authorization. Allow the request or install the complete DEB package, "
                       "then retry."),
        QStringLiteral("TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。"));
  }
  return AppI18n::pickCurrent(QStringLiteral("Network sharing requires system authorization. Allow the request or "
                                             "install the complete DEB package, then retry."),
                              QStringLiteral("网络共享需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。"));
}

QString LinuxCorePermissions::sha256OfFile(const QString &path) { return ::zarv::sha256OfFile(path); }

bool LinuxCorePermissions::hasCapabilities(const QString &path, bool tun) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
         (info.st_mode & 07777) == 0755 && holdsCapabilities(path, tun);
}

QString LinuxCorePermissions::capableButUnowned(const QString &path, bool tun) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !holdsCapabilities(path, tun) ||
      (info.st_uid == 0 && (info.st_mode & 07777) == 0755)) {
    return QString();
  }
  return QStringLiteral("%1 has the capabilities but owner %2 and mode %3 (root and 755 required)")
      .arg(path)
      .arg(info.st_uid)
      .arg(info.st_mode & 07777, 0, 8);
}

bool LinuxCorePermissions::holdsCapabilities(const QString &path, bool tun) {
  // Read in this process: the programs that print these (getcap lives in
  // /usr/sbin) are not on an ordinary user's PATH.
  const QByteArray native = QFile::encodeName(path);
  const cap_t caps = ::cap_get_file(native.constData());
  if (caps == nullptr) {
    return false; // none set, or the file system keeps none
  }
  // Each one must be both permitted and effective, so the core holds it as
  // soon as it starts.
  const auto holds = [caps](cap_value_t capability) {
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    return ::cap_get_flag(caps, capability, CAP_PERMITTED, &permitted) == 0 &&
           ::cap_get_flag(caps, capability, CAP_EFFECTIVE, &effective) == 0 && permitted == CAP_SET &&
           effective == CAP_SET;
  };
  const bool granted = holds(CAP_NET_RAW) && (!tun || holds(CAP_NET_ADMIN));
  ::cap_free(caps);
  return granted;
}

QString LinuxCorePermissions::trustedSetupProgram(QString *why) const {
  const QString canonical = QFileInfo(m_locations.setupProgram).canonicalFilePath();
  if (canonical.isEmpty()) {
    *why = QStringLiteral("%1 does not exist").arg(m_locations.setupProgram);
    return QString();
  }
  const auto trusted = [this](uid_t uid) { return uid == 0 || uid == m_locations.trustedOwner; };
  struct stat info {};
  if (::stat(QFile::encodeName(canonical).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *why = QStringLiteral("%1 is not a regular file").arg(canonical);
    return QString();
  }
  if (!trusted(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = QStringLiteral("%1 may be changed by other users (owner %2, mode %3)")
               .arg(canonical)
               .arg(info.st_uid)
               .arg(info.st_mode & 07777, 0, 8);
    return QString();
  }
  // Whoever may rename entries in a directory above it could put another
  // program in its place. A sticky world-writable directory (like /tmp) lets
  // others add entries but not replace one they do not own.
  QString directory = QFileInfo(canonical).path();
  for (;;) {
    struct stat dir {};
    if (::stat(QFile::encodeName(directory).constData(), &dir) != 0) {
      *why = QStringLiteral("%1 cannot be inspected").arg(directory);
      return QString();
    }
    const bool othersWrite = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dir.st_mode & S_ISVTX) == 0;
    if (!trusted(dir.st_uid) || othersWrite) {
      *why = QStringLiteral("%1 may be changed by other users (owner %2, mode %3)")
                 .arg(directory)
                 .arg(dir.st_uid)
                 .arg(dir.st_mode & 07777, 0, 8);
      return QString();
    }
    if (directory == QStringLiteral("/")) {
      break;
    }
    directory = QFileInfo(directory).path();
  }
  return canonical;
}

namespace {

// What ensureAccess finds before it asks for the setup.
struct CoreAccessLook {
  QString ready; // a core that may run as it is, if any
  QString sha256;
  QString installed;
  // Set when the core holds the capabilities but not the owner and mode that
  // make them safe: what is wrong, for the log.
  QString unowned;
};

} // namespace

QCoro::Task<QString> LinuxCorePermissions::ensureAccess(QString path, bool tun) {
  const std::shared_ptr<bool> alive = m_alive;
  const QString name = installedName(tun);
  // Whether the copy the setup installs for `sha256` is there, the same
  // file, with the capabilities. It reads and hashes the whole file.
  const auto installedCopyQualifies = [](const QString &installed, const QString &sha256, bool tun) {
    return QFileInfo(installed).isFile() && sha256OfFile(installed) == sha256 && hasCapabilities(installed, tun);
  };
  // Hashing the core (tens of megabytes) and copying it are done on workers:
  // the window must not wait on the disk.
  QCoro::Task<CoreAccessLook> looking = onWorker([path, tun, root = m_locations.installRoot, name, installedCopyQualifies] {
    CoreAccessLook look;
    // A package that installs the core with its capabilities needs no setup.
    if (hasCapabilities(path, tun)) {
      look.ready = path;
      return look;
    }
    look.unowned = capableButUnowned(path, tun);
    look.sha256 = sha256OfFile(path);
    look.installed = QDir(root).filePath(look.sha256 + QLatin1Char('/') + name);
    if (installedCopyQualifies(look.installed, look.sha256, tun)) {
      look.ready = look.installed;
    }
    return look;
  });
  const CoreAccessLook look = co_await std::move(looking);
  if (!*alive) {
    throw CoreAccessException(message(tun));
  }
  if (!look.ready.isEmpty()) {
    co_return look.ready;
  }
  const QString sha256 = look.sha256;
  const QString installed = look.installed;
  if (!look.unowned.isEmpty()) {
    logLine(QStringLiteral("WARNING"), QStringLiteral("The core is not used in place: ") + look.unowned);
  }
  // No request could be shown: a core set up by hand that only wants its
  // owner and mode is the simpler repair, else what is missing.
  const auto cannotAsk = [&look, &path](const QString &missing) {
    return CoreAccessException(look.unowned.isEmpty() ? missing : coreOwnershipText(path));
  };

  QString why;
  const QString setupProgram = trustedSetupProgram(&why);
  if (setupProgram.isEmpty()) {
    logLine(QStringLiteral("WARNING"), QStringLiteral("Privileged core setup refused: ") + why);
    throw cannotAsk(setupProgramUnusableText(m_locations.setupProgram));
  }

  const QString staging = QDir(m_locations.stagingRoot).filePath(sha256);
  const QString staged = QDir(staging).filePath(name);
  QCoro::Task<bool> copying = onWorker([path, staging, staged] {
    if (!QDir().mkpath(staging)) {
      throw FileSystemException(QStringLiteral("Creation of directory"), staging, QStringLiteral("cannot create"));
    }
    QFile::remove(staged);
    QFile source(path);
    if (!source.copy(staged)) {
      throw FileSystemException(QStringLiteral("Copy"), staged, source.errorString());
    }
    return true;
  });
  co_await std::move(copying);
  if (!*alive) {
    throw CoreAccessException(message(tun));
  }

  QStringList arguments;
  arguments << setupProgram << staged << sha256;
  if (!tun) {
    arguments << QStringLiteral("sharing");
  }
  ProcessOptions options;
  options.timeout = kSetupTimeLimit;
  const QString pkexec = QStringLiteral("pkexec");
  const ProcessResult result = co_await m_runner.run(pkexec, arguments, options);
  if (!*alive) {
    throw CoreAccessException(message(tun));
  }
  if (!result.started) {
    logLine(QStringLiteral("WARNING"), QStringLiteral("Privileged core setup: pkexec cannot be started: ") +
                                           result.errorText);
    if (QStandardPaths::findExecutable(pkexec).isEmpty()) {
      throw cannotAsk(pkexecMissingText());
    }
  }
  ProcessException::throwIfNotStarted(pkexec, result);
  if (!result.succeeded()) {
    // 126: the user dismissed the authorisation dialog; 127: not authorised,
    // or no dialog could be shown.
    const QString said = QString::fromLocal8Bit(result.standardError).trimmed();
    logLine(QStringLiteral("WARNING"),
            (result.timedOut ? QStringLiteral("Privileged core setup timed out")
                             : QStringLiteral("Privileged core setup failed with exit status %1").arg(result.exitCode)) +
                (said.isEmpty() ? QString() : QStringLiteral(": ") + said));
    switch (pkexecRefusal(result)) {
    case PkexecRefusal::noAuthority:
      throw cannotAsk(noAuthorityText());
    case PkexecRefusal::noAgent:
      throw cannotAsk(noAuthenticationAgentText());
    case PkexecRefusal::asked:
      break;
    }
    throw CoreAccessException(message(tun));
  }
  QCoro::Task<bool> checking = onWorker([installed, sha256, tun, staging, installedCopyQualifies] {
    const bool usable = installedCopyQualifies(installed, sha256, tun);
    if (usable) {
      QDir(staging).removeRecursively();
    }
    return usable;
  });
  const bool usable = co_await std::move(checking);
  if (!*alive) {
    throw CoreAccessException(message(tun));
  }
  if (!usable) {
    logLine(QStringLiteral("WARNING"), QStringLiteral("Privileged core setup left no usable copy at ") + installed);
    throw CoreAccessException(message(tun));
  }
  co_return installed;
}

} // namespace zarv
