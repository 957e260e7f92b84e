#include "base/storage/box_write_failure.h"

#include "base/diagnostics/connection_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zarv {

namespace {

// SQLite's primary result codes.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteAuth = 23;

// Without any write permission bit, or not writable for this user. The bits
// count for root too: root could write, but the user plainly marked it
// read-only, and the database refused.
bool readOnly(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::stat(native.constData(), &info) != 0) {
    return false;
  }
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(native.constData(), W_OK) != 0;
}

// Whether the database or its write-ahead log has reached the size this
// process may give a file ("ulimit -f"): the system then refuses to let it
// grow (EFBIG), which SQLite reports as a failed write rather than a full
// disk, though to the user it is the same: there is no room for the change.
bool noRoomToGrow(const QString &path) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return false;
  }
  const auto reached = [&limit](const QString &file) {
    const QFileInfo info(file);
    return info.exists() && static_cast<rlim_t>(info.size()) >= limit.rlim_cur;
  };
  return reached(path) || reached(path + QStringLiteral("-wal"));
}

// What was not saved, as a fixed text of the user-message table.
QString whatWasNotSaved(const QString &boxName, const QString &key) {
  if (key == QLatin1String("desktop_node_groups_v1")) {
    return QStringLiteral("节点分组");
  }
  if (key == QLatin1String("desktop_custom_policies_v1")) {
    return QStringLiteral("策略");
  }
  // The records that decide whether the next start connects again.
  if (key == QLatin1String("desktop_connection_session") || key == QLatin1String("desktop_update_connection_resume")) {
    return QStringLiteral("下次启动时要恢复的连接状态");
  }
  if (boxName == QLatin1String("nodes_cache") || boxName == QLatin1String("subscriptions")) {
    return key == QLatin1String("subscriptions") || boxName == QLatin1String("subscriptions") ? QStringLiteral("订阅")
                                                                                               : QStringLiteral("节点");
  }
  if (boxName == QLatin1String("process_rules")) {
    return QStringLiteral("进程规则");
  }
  return QStringLiteral("设置");
}

} // namespace

BoxWriteReason boxWriteReason(int sqliteCode, const QString &path) {
  switch (sqliteCode & 0xff) {
  case kSqliteFull:
    return BoxWriteReason::diskFull;
  case kSqliteBusy:
  case kSqliteLocked:
    return BoxWriteReason::locked;
  case kSqliteReadOnly:
  case kSqlitePerm:
  case kSqliteAuth:
  case kSqliteCantOpen:
  case kSqliteIoErr: {
    if ((sqliteCode & 0xff) == kSqliteIoErr && noRoomToGrow(path)) {
      return BoxWriteReason::diskFull;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (readOnly(folder)) {
      return BoxWriteReason::readOnlyFolder;
    }
    if (readOnly(path) || (sqliteCode & 0xff) == kSqliteReadOnly) {
      return BoxWriteReason::readOnlyFile;
    }
    return BoxWriteReason::other;
  }
  default:
    return BoxWriteReason::other;
  }
}

QString boxWriteFailureText(const QString &boxName, const QString &key, BoxWriteReason reason, const QString &path) {
  const QString what = whatWasNotSaved(boxName, key);
  switch (reason) {
  case BoxWriteReason::readOnlyFile:
    return QStringLiteral("未保存（%1）：文件 %2 是只读的。请允许写入该文件后重试。").arg(what, path);
  case BoxWriteReason::readOnlyFolder:
    return QStringLiteral("未保存（%1）：文件夹 %2 是只读的。请允许写入该文件夹后重试。")
        .arg(what, QFileInfo(path).absolutePath());
  case BoxWriteReason::diskFull:
    return QStringLiteral("未保存（%1）：磁盘已满。请释放一些空间后重试。").arg(what);
  case BoxWriteReason::locked:
    return QStringLiteral("未保存（%1）：另一个程序正在使用文件 %2。请关闭该程序后重试。").arg(what, path);
  case BoxWriteReason::other:
    break;
  }
  return QStringLiteral("未保存（%1）：无法写入文件 %2。详情见日志。").arg(what, path);
}

namespace {

// Less room than this on the folder's file system counts as a full disk: an
// opening writes a few pages and a log.
constexpr unsigned long long kRoomToOpen = 1024 * 1024;

bool diskFull(const QString &folder) {
  struct statvfs info {};
  if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0) {
    return false;
  }
  // Root may use the blocks kept back for it.
  const unsigned long long blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
  return blocks * info.f_frsize < kRoomToOpen;
}

} // namespace

QString dataFolderFailureText(const QString &directory, const QString &file) {
  // The nearest part of the path that exists: the folder itself, or where
  // making it stopped.
  QString existing = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
  while (!QFileInfo::exists(existing) && QFileInfo(existing).path() != existing) {
    existing = QFileInfo(existing).path();
  }
  if (!QFileInfo(existing).isDir()) {
    return QStringLiteral("Zarv 无法创建数据文件夹 %1：%2 是文件，不是文件夹。请移走该文件后重试。").arg(directory, existing);
  }
  if (readOnly(existing)) {
    return QStringLiteral("Zarv 无法在文件夹 %1 中保存数据：该文件夹是只读的。请允许写入该文件夹后重试。").arg(existing);
  }
  if (!file.isEmpty() && readOnly(file)) {
    return QStringLiteral("Zarv 无法打开数据文件 %1：当前用户无权写入该文件。请将其改为归你所有并可写入后重试。").arg(file);
  }
  if (diskFull(existing)) {
    return QStringLiteral("Zarv 无法在文件夹 %1 中保存数据：磁盘已满。请释放一些空间后重试。").arg(directory);
  }
  return QStringLiteral("Zarv 无法打开文件夹 %1 中的数据。详情见日志。请检查该文件夹后重试。").arg(directory);
}

void throwDataFolderFailure(const QString &directory, const QString &file, const QString &detail) {
  ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"), detail);
  throw DataFolderException(dataFolderFailureText(directory, file));
}

namespace {

BoxWriteReason loggedReason(const QString &path, const QSqlError &error, const QString &detail) {
  bool known = false;
  const int code = error.nativeErrorCode().toInt(&known);
  ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                   QStringLiteral("%1 (SQLite code %2)").arg(detail, error.nativeErrorCode()));
  return boxWriteReason(known ? code : 0, path);
}

} // namespace

void throwBoxWriteFailure(const QString &boxName, const QString &path, const QString &key, const QSqlError &error,
                          const QString &detail) {
  const BoxWriteReason reason = loggedReason(path, error, detail);
  throw BoxWriteException(boxWriteFailureText(boxName, key, reason, path));
}

QStringList boxWriteFailureTexts(const QString &boxName, const QString &path, const QStringList &keys,
                                 const QSqlError &error, const QString &detail) {
  const BoxWriteReason reason = loggedReason(path, error, detail);
  QStringList texts;
  for (const QString &key : keys.isEmpty() ? QStringList{QString()} : keys) {
    const QString text = boxWriteFailureText(boxName, key, reason, path);
    if (!texts.contains(text)) {
      texts.append(text);
    }
  }
  return texts;
}

} // namespace zarv
