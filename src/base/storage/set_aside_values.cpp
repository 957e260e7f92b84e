/*
 * Moves a stored value that cannot be used to another key in the same box file, and tells the user
 * about it. Both set-aside functions give moveAside a check that it runs under the database's
 * write lock; it then renames the entry in one transaction. Only when something was moved does
 * recordSetAside write to the log and add a record to the SetAsideValues instance, whose lists are
 * guarded by one mutex because records may come from different threads. Its signal is queued to
 * the object's thread, and setAsideValueText turns a record into the message.
 */
#include "base/storage/set_aside_values.h"

#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_schema.h"
#include "base/storage/storage_exception.h"
#include "base/storage/stored_text_size.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace zarv {

SetAsideValues &SetAsideValues::instance() {
  // Built once, on the first call, even when several threads arrive together, and never deleted,
  // so it outlasts any thread that still records.
  static SetAsideValues *values = [] {
    auto *made = new SetAsideValues;
    // Announced on the interface thread, whichever thread recorded.
    if (QCoreApplication::instance() != nullptr) {
      // An object can only be pushed to another thread by the one it lives in, so this happens
      // right where it is made. Without an application object it stays with the creating thread.
      made->moveToThread(QCoreApplication::instance()->thread());
    }
    return made;
  }();
  return *values;
}

void SetAsideValues::record(const SetAsideValue &value) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_values.push_back(value);
  }
  // Queued and sent after the lock is released: a receiver may call takeUntold, which locks the
  // same mutex, and a direct call under the lock would block on itself.
  QMetaObject::invokeMethod(this, [this] { Q_EMIT recorded(); }, Qt::QueuedConnection);
}

std::vector<SetAsideValue> SetAsideValues::all() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_values;
}

std::vector<SetAsideValue> SetAsideValues::takeUntold() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SetAsideValue> untold;
  // `m_told` is the number of values earlier calls have gone through. With three values and
  // `m_told` at 1, the values at 1 and 2 are looked at, and a second call finds none.
  for (std::size_t i = m_told; i < m_values.size(); ++i) {
    if (std::find(m_toldElsewhere.begin(), m_toldElsewhere.end(), m_values[i].keptAs) == m_toldElsewhere.end()) {
      untold.push_back(m_values[i]);
    }
  }
  // Also passes the values skipped above, so one told elsewhere is not offered again.
  m_told = m_values.size();
  return untold;
}

void SetAsideValues::markTold(const QString &keptAs) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  // Kept as a name in a list of its own, so a value may be marked before its record arrives.
  m_toldElsewhere.push_back(keptAs);
}

// Unlike takeUntold, this ignores `m_told` and changes nothing: values already handed out there
// are listed again unless they were marked as told elsewhere.
std::vector<SetAsideValue> SetAsideValues::untold() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SetAsideValue> untold;
  for (const SetAsideValue &value : m_values) {
    if (std::find(m_toldElsewhere.begin(), m_toldElsewhere.end(), value.keptAs) == m_toldElsewhere.end()) {
      untold.push_back(value);
    }
  }
  return untold;
}

void SetAsideValues::clear() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_values.clear();
  // Must go back together with the list, as it is an index into it; otherwise the next values
  // recorded would be passed over.
  m_told = 0;
  m_toldElsewhere.clear();
}

namespace {

// Connection names are shared by the whole process, so a running number keeps two moves in the
// same box from using one name.
QAtomicInteger<quint64> g_setAsideConnections;

// Decides, under the write lock, whether the value stored under the key is
// still the damaged one (a value written since it was found is the writer's
// and stays). False with `failure` set when it could not be read.
using StillDamaged = std::function<bool(QSqlDatabase &db, QString &failure)>;

// Moves the text of `key` to a name no earlier set-aside took, in one
// transaction on a connection of its own, when `stillDamaged` says so; the
// kept name, empty when nothing was moved. A file written before the counts
// or the generation were kept gets their tables first, in the same
// transaction: the set-aside runs before the box opens and makes them.
QString moveAside(const BoxLocation &box, const QString &key, const StillDamaged &stillDamaged) {
  const BoxWriteGate::Pass pass(box);
  const QString connectionName =
      QStringLiteral("zarv-set-aside-%1-%2").arg(box.name).arg(g_setAsideConnections.fetchAndAddRelaxed(1));
  QString keptAs;
  QString failure;
  {
    // The inner block ends the life of the handle and of its queries before removeDatabase below,
    // which needs a connection nobody uses any more. `keptAs` and `failure` stand outside to
    // survive it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(box.path);
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
      failure = db.lastError().text();
    } else {
      QSqlQuery query(db);
      // Takes the write lock at once and not at the first change, so what `stillDamaged` reads
      // cannot be altered by another writer before the rename.
      if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        failure = query.lastError().text();
      } else if (!stillDamaged(db, failure)) {
        // Reached in two cases: the value is no longer the damaged one, and the function returns
        // an empty name; or the check failed, and the `failure` it set is thrown at the end.
        query.exec(QStringLiteral("ROLLBACK"));
      } else {
        // The stamp is only exact to the second, so the same key set aside twice within one second
        // needs the number added below: the first name has none, the next ends in -2, then -3.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // A name no earlier set-aside took.
        QSqlQuery taken(db);
        bool ok = taken.prepare(QStringLiteral("SELECT 1 FROM entries WHERE key = ?"));
        QString name = key + QStringLiteral(".unreadable-") + stamp;
        for (int n = 2; ok; ++n) {
          taken.bindValue(0, name);
          // A failing query leaves `exists` false and ends the loop too; `ok` is then false and
          // keeps the later steps from running.
          ok = taken.exec();
          const bool exists = ok && taken.next();
          taken.finish();
          if (!exists) {
            break;
          }
          name = key + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
        }
        // From here a step runs only when all before it succeeded. Each has its own query object,
        // so that the error of the one that failed can still be found afterwards.
        QSqlQuery schema(db);
        ok = ok && schema.exec(box_schema::createMapCounts) && schema.exec(box_schema::createGeneration);
        QSqlQuery move(db);
        // Only the key changes; the stored value is not rewritten, which keeps even broken text as
        // it was.
        ok = ok && move.prepare(QStringLiteral("UPDATE entries SET key = ? WHERE key = ?"));
        move.bindValue(0, name);
        move.bindValue(1, key);
        ok = ok && move.exec();
        QSqlQuery count(db);
        // The count describes the list that stood under the old key. Left there, it would report
        // maps for a key that no longer has an entry.
        ok = ok && count.prepare(QStringLiteral("DELETE FROM map_counts WHERE key = ?"));
        count.bindValue(0, key);
        ok = ok && count.exec();
        QSqlQuery generation(db);
        // The rename changes the box like any write, so a generation read before it must no longer
        // match.
        ok = ok && generation.exec(box_schema::raiseGeneration);
        if (ok && query.exec(QStringLiteral("COMMIT"))) {
          // Set only after the commit, so a name that is returned always stands for a finished
          // move.
          keptAs = name;
        } else {
          // The first query with an error is the step that stopped the chain. When none has one,
          // the commit itself failed and `query` holds the reason.
          failure = (taken.lastError().isValid()        ? taken
                     : schema.lastError().isValid()     ? schema
                     : move.lastError().isValid()       ? move
                     : count.lastError().isValid()      ? count
                     : generation.lastError().isValid() ? generation
                                                        : query)
                        .lastError()
                        .text();
          query.exec(QStringLiteral("ROLLBACK"));
        }
      }
      query.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  // Thrown only after the connection has been closed and removed, so a failure leaves none behind.
  if (!failure.isEmpty()) {
    throw StorageException(QStringLiteral("Cannot set the unreadable value of \"%1\" in the box \"%2\" aside: %3")
                               .arg(key, box.name, failure));
  }
  return keptAs;
}

QString recordSetAside(const BoxLocation &box, const QString &key, const QString &keptAs, const QString &reason) {
  // Nothing was moved, for instance because another writer has replaced the value meanwhile, so
  // there is nothing to log or to tell the user.
  if (keptAs.isEmpty()) {
    return keptAs;
  }
  ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("application"),
                                   QStringLiteral("The value of \"%1\" in the box \"%2\" could not be read (%3); it was "
                                                  "set aside unchanged as \"%4\" and is read as absent")
                                       .arg(key, box.name, reason, keptAs));
  SetAsideValues::instance().record(SetAsideValue{box.name, box.path, key, keptAs, reason});
  return keptAs;
}

} // namespace

// Sets the value aside only while its bytes equal `seen`, the text the caller could not read. If
// the key is gone or has been written anew, nothing moves and the result is empty.
QString setAsideStoredText(const BoxLocation &box, const QString &key, const std::string &seen, const QString &reason) {
  const QString keptAs = moveAside(box, key, [&key, &seen](QSqlDatabase &db, QString &failure) {
    QSqlQuery query(db);
    // As a blob the driver returns the raw bytes; as text they would be converted to a QString,
    // and damaged UTF-8 would no longer compare equal to `seen`.
    bool ok = query.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"));
    query.bindValue(0, key);
    ok = ok && query.exec();
    if (!ok) {
      failure = query.lastError().text();
      return false;
    }
    const bool found = query.next();
    const QByteArray stored = found ? query.value(0).toByteArray() : QByteArray();
    query.finish();
    // Comparing the sizes first also keeps std::equal within `stored`.
    return found && stored.size() == static_cast<qsizetype>(seen.size()) &&
           std::equal(seen.begin(), seen.end(), stored.constBegin());
  });
  return recordSetAside(box, key, keptAs, reason);
}

// Here the size alone decides, so no earlier text is needed for comparison. The limit itself is
// still allowed: with a bound of 100, a value of 100 bytes stays and one of 101 is moved.
QString setAsideOversizedText(const BoxLocation &box, const QString &key, std::size_t bound, const QString &reason) {
  const QString keptAs = moveAside(box, key, [&key, bound](QSqlDatabase &db, QString &failure) {
    try {
      const std::optional<qint64> bytes = storedTextBytes(db, key);
      return bytes && *bytes > static_cast<qint64>(bound);
    } catch (const StorageException &error) {
      // Turned into `failure` because an exception passing through moveAside would skip its
      // rollback and the removal of the connection; moveAside throws its own once both are done.
      failure = error.message();
      return false;
    }
  });
  return recordSetAside(box, key, keptAs, reason);
}

namespace {

// What a key holds in the user's words, and whether it is a setting with a
// default (which is used meanwhile) rather than data Zarv goes on without.
struct StoredItem {
  QString label;
  bool setting = false;
  // A label naming several things ("Your node groups"): the sentence about
  // it agrees with it where a language makes the verb or a pronoun agree.
  bool plural = false;
};

// "The setting “<its name on screen>”".
QString namedSetting(const QString &en, const QString &zh) {
  return AppI18n::pickCurrent(QStringLiteral("The setting “{key}”"), QStringLiteral("设置“{key}”"))
      .replace(QStringLiteral("{key}"), AppI18n::pickCurrent(en, zh));
}

// The box decides first, then the key. Any box other than the two named here is treated as the
// settings box, and every key gets some label, as each branch ends in a general one.
StoredItem storedItem(const QString &box, const QString &key) {
  if (box == box_names::nodesCache) {
    if (key == QLatin1String("subscriptions")) {
      return {AppI18n::pickCurrent(QStringLiteral("Your subscriptions"), QStringLiteral("你的订阅")), false, true};
    }
    if (key == QLatin1String("node_order")) {
      return {AppI18n::pickCurrent(QStringLiteral("The order of your nodes"), QStringLiteral("你的节点顺序"))};
    }
    // Also the answer for the box's other keys, such as the time of the last fetch.
    return {AppI18n::pickCurrent(QStringLiteral("Your nodes"), QStringLiteral("你的节点")), false, true};
  }
  if (box == box_names::processRules) {
    if (key == QLatin1String("rules")) {
      return {AppI18n::pickCurrent(QStringLiteral("Process routing rules"), QStringLiteral("进程分流规则")), false, true};
    }
    // The scan's list, its layout version and its time all get this label, as the user knows them
    // as one thing.
    return {AppI18n::pickCurrent(QStringLiteral("The list of installed applications"), QStringLiteral("已安装应用列表"))};
  }
  // The settings box: lists and choices first, then the settings shown on
  // a page under the names they have there.
  if (key == QLatin1String("desktop_custom_policies_v1")) {
    return {AppI18n::pickCurrent(QStringLiteral("Your custom policies"), QStringLiteral("你的自定义策略")), false, true};
  }
  if (key == QLatin1String("desktop_builtin_policy_overrides_v1")) {
    return {AppI18n::pickCurrent(QStringLiteral("Your changes to built-in policies"),
                                 QStringLiteral("你对内置策略的修改")),
            false, true};
  }
  if (key == QLatin1String("desktop_node_groups_v1")) {
    return {AppI18n::pickCurrent(QStringLiteral("Your node groups"), QStringLiteral("你的节点组")), false, true};
  }
  // Matched by its beginning, so all keys that start this way share the label.
  if (key.startsWith(QLatin1String("desktop_traffic_usage"))) {
    return {AppI18n::pickCurrent(QStringLiteral("Traffic usage history"), QStringLiteral("流量用量记录"))};
  }
  if (key == QLatin1String("last_node_id")) {
    return {AppI18n::pickCurrent(QStringLiteral("The node you chose last"), QStringLiteral("你上次选择的节点"))};
  }
  if (key == QLatin1String("last_policy_id")) {
    return {AppI18n::pickCurrent(QStringLiteral("The policy you chose last"), QStringLiteral("你上次选择的策略"))};
  }
  if (key == QLatin1String("last_node_group_id")) {
    return {AppI18n::pickCurrent(QStringLiteral("The node group you chose last"), QStringLiteral("你上次选择的节点组"))};
  }
  if (key == QLatin1String("selected_subscription_source")) {
    return {AppI18n::pickCurrent(QStringLiteral("The subscription you chose to connect with"),
                                 QStringLiteral("你选择用于连接的订阅"))};
  }
  if (key == QLatin1String("front_proxy_by_outbound")) {
    // This and the LAN proxy are named like settings, but `setting` stays false: the message then
    // says that Zarv goes on without the data and mentions no default value.
    return {namedSetting(QStringLiteral("Front proxy"), QStringLiteral("前置代理"))};
  }
  if (key == QLatin1String("proxy_listeners_v1")) {
    return {namedSetting(QStringLiteral("LAN proxy"), QStringLiteral("局域网代理"))};
  }
  struct Shown {
    const char *key;
    const char *en;
    const char *zh;
  };
  // Settings that are shown under a name on a page; each entry found here is returned with
  // `setting` true. The names hold UTF-8 text, hence fromUtf8 below.
  static const Shown shown[] = {
      {"locale", "Display language", "显示语言"},
      {"system_proxy_enabled", "System proxy", "系统代理"},
      // The same word in every language.
      {"tun_enabled", "TUN", "TUN"},
      {"process_rules_enabled", "Process routing", "进程分流"},
      {"mihomo_mixed_port", "Mixed proxy port", "混合代理端口"},
      {"mihomo_api_port", "Controller port", "控制器端口"},
      {"start_minimized", "Start in tray", "启动到托盘"},
      {"auto_connect_on_start", "Connect automatically", "启动后自动连接"},
      {"launch_at_startup", "Launch Zarv at startup", "开机自启动 Zarv"},
      {"close_to_tray", "Close to tray", "关闭到托盘"},
      {"auto_check_update", "Check at startup", "启动时检查更新"},
      {"auto_download_update", "Download automatically", "自动后台下载"},
  };
  for (const Shown &item : shown) {
    if (key == QLatin1String(item.key)) {
      return {key == QLatin1String("tun_enabled")
                  ? AppI18n::pickCurrent(QStringLiteral("The setting “{key}”"), QStringLiteral("设置“{key}”"))
                        .replace(QStringLiteral("{key}"), QStringLiteral("TUN"))
                  : namedSetting(QString::fromUtf8(item.en), QString::fromUtf8(item.zh)),
              true};
    }
  }
  // Kept by Zarv for itself, on no page (the addresses of services, caches).
  return {AppI18n::pickCurrent(QStringLiteral("One of Zarv's internal settings"), QStringLiteral("Zarv 的一项内部设置")),
          true};
}

} // namespace

QString storedItemLabel(const QString &box, const QString &key) { return storedItem(box, key).label; }

// Picks one of five sentences: first by whether single entries or a whole value were set aside,
// then, for entries, by whether they are nodes, and for a value by whether it is a list of things,
// a setting or other data.
QString setAsideValueText(const SetAsideValue &value) {
  // The user's words for the item and what happens now; the key it was
  // kept under only in what to do, where it is needed to get it back.
  if (value.entries && !(value.box == box_names::nodesCache && value.key == QLatin1String("nodes"))) {
    // Entries of any other list: named by the list they came from.
    return AppI18n::pickCurrent(
               QStringLiteral("{item}: some entries cannot be used (a field is missing or of another type). Zarv goes "
                              "on without them and keeps using the others. What to do: add them again, or restore "
                              "them from a backup; they were kept unchanged in {file} under the name “{name}”."),
               QStringLiteral("{item}：部分条目无法使用（缺少字段或字段类型不符）。Zarv 将在没有它们的情况下继续运行，"
                              "其余条目照常使用。处理方法：请重新添加，或从备份恢复；它们已原样保留在 {file} 中，名称为“{name}”。"))
        .replace(QStringLiteral("{item}"), storedItem(value.box, value.key).label)
        .replace(QStringLiteral("{file}"), QFileInfo(value.path).fileName())
        .replace(QStringLiteral("{name}"), value.keptAs);
  }
  // Only nodes get this far, as entries of every other list have returned above.
  if (value.entries) {
    return AppI18n::pickCurrent(
               QStringLiteral("Some saved nodes cannot be used: a field is missing or damaged, or the link makes no "
                              "working entry. Zarv goes on without them. They were kept unchanged in {file} under the "
                              "name “{name}”: add them again from their links, or restore them from a backup."),
               QStringLiteral("部分已保存的节点无法使用：缺少字段或字段已损坏，或链接无法生成可用的条目。Zarv 将在没有它们"
                              "的情况下继续运行。它们已原样保留在 {file} 中，名称为“{name}”：请通过链接重新添加，或从备份恢复。"))
        .replace(QStringLiteral("{file}"), QFileInfo(value.path).fileName())
        .replace(QStringLiteral("{name}"), value.keptAs);
  }
  // From here on the whole value under the key was set aside, not single entries of it.
  const StoredItem item = storedItem(value.box, value.key);
  // A setting is one thing; a list of things has its own sentence where
  // the verb or a pronoun agrees ("Ihre Knotengruppen konnten …").
  if (!item.setting && item.plural) {
    // Uses {items} where the other sentences have {item}, so the plural wording has a placeholder
    // of its own.
    return AppI18n::pickCurrent(
               QStringLiteral("{items} could not be read from {file}, so Zarv goes on without this data. What to "
                              "do: set them up again, or restore them from a backup; the saved text was kept "
                              "unchanged in the same file under the name “{name}”."),
               QStringLiteral("无法从 {file} 读取{items}，Zarv 因此在没有这些数据的情况下继续运行。处理方法：请重新设置，"
                              "或从备份恢复；已保存的内容已原样保留在同一文件中，名称为“{name}”。"))
        .replace(QStringLiteral("{items}"), item.label)
        .replace(QStringLiteral("{file}"), QFileInfo(value.path).fileName())
        .replace(QStringLiteral("{name}"), value.keptAs);
  }
  const QString text =
      item.setting
          ? AppI18n::pickCurrent(
                QStringLiteral("{item} could not be read from {file}, so Zarv uses its default value. What to do: set "
                               "it again if the default is not what you want; the saved value was kept unchanged in "
                               "the same file under the name “{name}”."),
                QStringLiteral("无法从 {file} 读取{item}，Zarv 因此使用其默认值。处理方法：如果默认值不合你意，请重新"
                               "设置；已保存的值已原样保留在同一文件中，名称为“{name}”。"))
          : AppI18n::pickCurrent(
                QStringLiteral("{item} could not be read from {file}, so Zarv goes on without this data. What to do: "
                               "set it up again, or restore it from a backup; the saved text was kept unchanged in "
                               "the same file under the name “{name}”."),
                QStringLiteral("无法从 {file} 读取{item}，Zarv 因此在没有这些数据的情况下继续运行。处理方法：请重新设置，"
                               "或从备份恢复；已保存的内容已原样保留在同一文件中，名称为“{name}”。"));
  // Works on a copy, as replace changes the string in place. The kept name goes in last, so braces
  // that a key might contain are not taken for another placeholder. Of the path only the file name
  // is shown.
  return QString(text)
      .replace(QStringLiteral("{item}"), item.label)
      .replace(QStringLiteral("{file}"), QFileInfo(value.path).fileName())
      .replace(QStringLiteral("{name}"), value.keptAs);
}

} // namespace zarv
