#include "base/storage/box_write_failure.h"

#include "base/diagnostics/connection_log.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>

#include <sys/stat.h>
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

// What was not saved, as a fixed text of the user-message table.
QString whatWasNotSaved(const QString &boxName, const QString &key) {
  if (key == QLatin1String("desktop_node_groups_v1")) {
    return QStringLiteral("节点分组");
  }
  if (key == QLatin1String("desktop_custom_policies_v1")) {
    return QStringLiteral("策略");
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

void throwBoxWriteFailure(const QString &boxName, const QString &path, const QString &key, const QSqlError &error,
                          const QString &detail) {
  bool known = false;
  const int code = error.nativeErrorCode().toInt(&known);
  const BoxWriteReason reason = boxWriteReason(known ? code : 0, path);
  ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                   QStringLiteral("%1 (SQLite code %2)").arg(detail, error.nativeErrorCode()));
  throw BoxWriteException(boxWriteFailureText(boxName, key, reason, path));
}

} // namespace zarv
