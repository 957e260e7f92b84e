/*
 * Stores the connection intent in the settings box, or in a recovery file once the box is closed,
 * and turns it into a decision at the next start. Changes pass through write(), which queues a job
 * that first loads a left-over recovery file, then notes what the box holds, then runs an action
 * ending in persist(). While m_pending is set, reads use it instead of the box, and the next
 * persist() with an open box moves it there. takeUpdateResume() has to read both records before it
 * clears the one and resets the other.
 */
#include "features/connect/services/connection_resume_store.h"

#include "base/async/clock.h"
#include "base/build_info.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/storage_exception.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace zarv {

namespace {

constexpr std::int64_t kFreshUpdateMicros = 604800000000LL; // 7 days

const std::string kSession = ConnectionResumeStore::kSessionKey;
const std::string kUpdate = ConnectionResumeStore::kUpdateKey;

// "1.4.2+57" gives "1.4.2"; a text without a plus comes back whole.
QString beforePlus(const QString &version) { return version.section(QLatin1Char('+'), 0, 0); }

// A missing record, a missing key and a value that is not a boolean all count as false.
bool isTrue(const std::optional<OrderedJson> &record, const char *key) {
  if (!record) {
    return false;
  }
  const auto found = record->find(key);
  return found != record->end() && found->is_boolean() && found->get<bool>();
}

std::optional<QString> textOf(const std::optional<OrderedJson> &record, const char *key) {
  if (!record) {
    return std::nullopt;
  }
  const auto found = record->find(key);
  if (found == record->end() || !found->is_string()) {
    return std::nullopt;
  }
  return QString::fromStdString(found->get<std::string>());
}

} // namespace

std::optional<OrderedJson> connectionIntentRecord(const OrderedJson &value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  OrderedJson record = OrderedJson::object();
  for (const char *key : {"version", "connected", "sourceVersion", "targetVersion", "createdAt"}) {
    const auto found = value.find(key);
    if (found != value.end() && (found->is_string() || found->is_boolean())) {
      record[key] = *found;
    }
  }
  // An object with none of the known keys gives an empty record, not none, so takeUpdateResume()
  // still treats it as present.
  return record;
}

ConnectionResumeStore::ConnectionResumeStore(AppStorage &storage, std::function<QCoro::Task<QString>()> loadVersion,
                                             Clock &clock)
    : m_storage(&storage), m_loadVersion(std::move(loadVersion)), m_clock(&clock) {}

ConnectionResumeStore::ConnectionResumeStore()
    : m_loadVersion([]() -> QCoro::Task<QString> { co_return ConnectionResumeStore::applicationVersionText(); }),
      m_clock(&Clock::system()) {}

ConnectionResumeStore::~ConnectionResumeStore() = default;

QString ConnectionResumeStore::applicationVersionText() {
  const QString number = build_info::buildNumber();
  return build_info::version() + QLatin1Char('+') + (number.isEmpty() ? QStringLiteral("0") : number);
}

QString ConnectionResumeStore::boxPath() const {
  Box *box = m_storage ? m_storage->box() : nullptr;
  return box == nullptr ? QString() : box->path();
}

QString ConnectionResumeStore::recoveryPath() const {
  const QString path = boxPath();
  if (path.isEmpty()) {
    return QString();
  }
  return path + QStringLiteral(".connection-resume.json");
}

QCoro::Task<QString> ConnectionResumeStore::currentVersion() {
  if (!m_version) {
    m_version = co_await m_loadVersion();
  }
  QString version = *m_version; // a co_return of the member itself could move it out
  co_return version;
}

QCoro::Task<void> ConnectionResumeStore::writeQueue() { co_await m_writes.drain(); }

// The order inside the job matters: the recovery file must be loaded before the action persists,
// or its records would be missed, and the box must be noted before the action may find it closed.
QCoro::Task<void> ConnectionResumeStore::write(std::function<QCoro::Task<void>()> action) {
  std::function<QCoro::Task<void>()> job = [this, action = std::move(action)]() -> QCoro::Task<void> {
    co_await loadFallback();
    noteBoxRecords();
    co_await action();
  };
  co_await m_writes.enqueue<void>(std::move(job));
}

QCoro::Task<void> ConnectionResumeStore::loadFallback() {
  loadFallbackNow();
  co_return;
}

void ConnectionResumeStore::loadFallbackNow() {
  if (m_fallbackLoaded) {
    return;
  }
  // Set before the file is looked at, so one run tries it at most once, whatever the result.
  m_fallbackLoaded = true;
  const QString path = recoveryPath();
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    return;
  }
  QString problem;
  OrderedJson document;
  QFile file(path);
  // The size is checked before reading, so an oversized file is never taken into memory.
  if (QFileInfo(path).size() > kMaxRecoveryFileBytes) {
    problem = QStringLiteral("Connection resume file is too large");
  } else if (!file.open(QIODevice::ReadOnly)) {
    problem = QStringLiteral("Invalid connection resume file");
  } else {
    try {
      // A parse error leaves the document null, which the object check below reports as invalid.
      document = json::parse(file.readAll());
    } catch (...) {
    }
    file.close();
    if (!document.is_object() || !document.contains("schema") || document["schema"] != 1) {
      problem = QStringLiteral("Invalid connection resume file");
    }
  }
  if (!problem.isEmpty()) {
    // Left in place, a bad file would fail every later write of every run;
    // moved aside, it stays for inspection and the records start afresh.
    const QString aside = path + QStringLiteral(".bad");
    // QFile::rename does not overwrite, so an earlier file set aside has to go first; only the
    // latest is kept.
    QFile::remove(aside);
    QFile::rename(path, aside);
    ConnectionLog::instance().record(QStringLiteral("WARNING"), QStringLiteral("connection"),
                                     problem + QStringLiteral("; moved aside to ") + aside);
    return;
  }
  Records pending;
  // A key that is absent or null becomes none, and none makes persist() remove that record from
  // the box.
  pending[kSession] = document.contains(kSession) ? connectionIntentRecord(document[kSession]) : std::nullopt;
  pending[kUpdate] = document.contains(kUpdate) ? connectionIntentRecord(document[kUpdate]) : std::nullopt;
  m_pending = std::move(pending);
}

void ConnectionResumeStore::noteBoxRecords() {
  Box *box = m_storage ? m_storage->box() : nullptr;
  if (box == nullptr || !box->isOpen()) {
    return;
  }
  // Filled apart from the member, so a failure on the second record cannot leave a half-updated
  // set behind.
  Records records;
  try {
    for (const std::string &key : {kSession, kUpdate}) {
      const std::optional<OrderedJson> value = box->get(QString::fromStdString(key));
      records[key] = value ? connectionIntentRecord(*value) : std::nullopt;
    }
  } catch (const std::exception &) {
    // Unreadable now: what was seen before stays the best knowledge.
    return;
  }
  m_boxRecords = std::move(records);
}

std::optional<OrderedJson> ConnectionResumeStore::read(const std::string &key) const {
  // Pending records win because they come from a time when the box could not be written, so the
  // box may be behind them.
  if (m_pending) {
    const auto found = m_pending->find(key);
    return found == m_pending->end() ? std::nullopt : found->second;
  }
  if (!m_storage) {
    return std::nullopt;
  }
  // A record that is not JSON, or no map, is of no use and would be lost to
  // the next write: it is set aside (kept and told) and reads as none.
  OrderedJson value;
  try {
    value = m_storage->readMap(SettingKey<OrderedJson>{key.c_str()});
  } catch (const SetAsideValueException &) {
    return std::nullopt;
  }
  if (value.is_object()) {
    return value;
  }
  return std::nullopt;
}

// Stores one record, or removes it when it is none. Without pending records only this key is
// touched in the box. With them, both records go to the box and the recovery file is dropped. In
// recovery mode the box is skipped and the file is rewritten instead.
void ConnectionResumeStore::persist(const std::string &key, std::optional<OrderedJson> record) {
  if (!m_storage) {
    return;
  }
  if (m_pending) {
    (*m_pending)[key] = record;
  }
  if (!m_recoveryMode) {
    Box *box = m_storage->box();
    try {
      if (!m_pending) {
        if (record) {
          box->put(QString::fromStdString(key), *record);
        } else {
          box->remove(QString::fromStdString(key));
        }
        if (m_boxRecords) {
          (*m_boxRecords)[key] = record;
        }
      } else {
        // The file is removed only after both records are in the box, so a throw halfway leaves it
        // for the next start.
        for (const auto &[name, value] : *m_pending) {
          if (value) {
            box->put(QString::fromStdString(name), *value);
          } else {
            box->remove(QString::fromStdString(name));
          }
        }
        QFile::remove(recoveryPath());
        m_boxRecords = std::move(m_pending);
        // A moved-from optional still counts as set, so without the reset later reads would go on
        // using it.
        m_pending.reset();
      }
      return;
    } catch (const StateError &error) {
      // An open box means the error has another cause, and without a path there is nowhere to put
      // a recovery file; both go to the caller.
      if (box->isOpen() || recoveryPath().isEmpty()) {
        throw;
      }
      // The box was closed under us (shutdown for an installer): keep the
      // intent in the recovery file for the rest of this run.
      m_recoveryMode = true;
      if (!m_pending) {
        // From the records the box holds: a record this write does not
        // touch must not come back as null at the next start.
        m_pending = m_boxRecords.value_or(Records{{kSession, std::nullopt}, {kUpdate, std::nullopt}});
      }
      (*m_pending)[key] = record;
      ConnectionLog::instance().record(
          QStringLiteral("WARNING"), QStringLiteral("update"),
          QStringLiteral("Settings file handle closed; preserving connection intent in a recovery file before "
                         "installation: ") +
              error.message());
    }
  }
  // Reached only in recovery mode, which is not left again in this run, so each later persist()
  // rewrites the whole file.
  writeRecoveryFile();
}

// Needs m_pending to be set. Both keys are written, with null for none, which the loader reads
// back as none.
void ConnectionResumeStore::writeRecoveryFile() {
  OrderedJson document = OrderedJson::object();
  document["schema"] = 1;
  for (const std::string &key : {kSession, kUpdate}) {
    const auto found = m_pending->find(key);
    document[key] = found != m_pending->end() && found->second ? *found->second : OrderedJson();
  }
  const QString path = recoveryPath();
  const QString pending = path + QStringLiteral(".pending");
  QFile file(pending);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    throw StateError(QStringLiteral("Cannot write %1: %2").arg(pending, file.errorString()));
  }
  const QByteArray bytes = QByteArray::fromStdString(json::dumpCompact(document));
  // The bytes are forced to disk before the rename, so the final name is not given to content that
  // is still only cached.
  if (file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0) {
    throw StateError(QStringLiteral("Cannot write %1: %2").arg(pending, file.errorString()));
  }
  file.close();
  QFile::remove(path);
  if (!QFile::rename(pending, path)) {
    throw StateError(QStringLiteral("Cannot replace %1").arg(path));
  }
}

QCoro::Task<void> ConnectionResumeStore::recordConnection(bool connected) {
  const bool value = m_pinnedConnected.value_or(connected);
  co_await write([this, value]() -> QCoro::Task<void> {
    const QString version = co_await currentVersion();
    OrderedJson record = OrderedJson::object();
    record["version"] = version.toStdString();
    // The pin is looked at again when the job runs: a false queued before
    // preserveForInstallerShutdown(true) is still written as true.
    record["connected"] = m_pinnedConnected.value_or(value);
    persist(kSession, record);
  });
}

QCoro::Task<void> ConnectionResumeStore::preserveForInstallerShutdown(bool connected) {
  // Set before queueing, so that jobs already waiting see it too.
  m_pinnedConnected = connected;
  co_await recordConnection(connected);
}

QCoro::Task<void> ConnectionResumeStore::prepareUpdate(bool connected, QString targetVersion) {
  co_await write([this, connected, targetVersion]() -> QCoro::Task<void> {
    const QString version = co_await currentVersion();
    OrderedJson record = OrderedJson::object();
    record["sourceVersion"] = version.toStdString();
    record["targetVersion"] = targetVersion.toStdString();
    record["connected"] = connected;
    record["createdAt"] = m_clock->nowUtc().toString(Qt::ISODateWithMs).toStdString();
    persist(kUpdate, record);
  });
}

// The storage is adopted only by a store that has none. Its address is kept for later writes, so
// it must outlive them.
QCoro::Task<void> ConnectionResumeStore::prepareUpdate(AppStorage &storage, bool connected, QString targetVersion) {
  if (!m_storage) {
    m_storage = &storage;
  }
  co_await prepareUpdate(connected, std::move(targetVersion));
}

QCoro::Task<void> ConnectionResumeStore::cancelUpdate(AppStorage &storage) {
  if (!m_storage) {
    m_storage = &storage;
  }
  co_await cancelUpdate();
}

QCoro::Task<void> ConnectionResumeStore::cancelUpdate() {
  co_await write([this]() -> QCoro::Task<void> {
    persist(kUpdate, std::nullopt);
    co_return;
  });
}

// Works in three steps: finish queued writes, decide from the stored records, then reset them for
// this run. An update record outranks the session even when it leads to no decision, so a stale
// one gives none although the session says connected.
QCoro::Task<std::optional<bool>> ConnectionResumeStore::takeUpdateResume(bool resumeLegacyConnection,
                                                                         bool updated) {
  co_await writeQueue();
  // read() does not load the recovery file itself, and no write may have run yet to do so.
  loadFallbackNow();
  const QString version = co_await currentVersion();
  const std::optional<OrderedJson> update = read(kUpdate);
  const std::optional<OrderedJson> session = read(kSession);

  std::optional<bool> decision;
  if (update) {
    bool fresh = false;
    if (const std::optional<QString> created = textOf(update, "createdAt")) {
      const QDateTime at = QDateTime::fromString(*created, Qt::ISODateWithMs);
      if (at.isValid()) {
        const std::int64_t age = at.msecsTo(m_clock->nowUtc()) * 1000LL;
        // A creation time in the future gives a negative age and is not fresh; an age of exactly
        // seven days still is.
        fresh = age >= 0 && age <= kFreshUpdateMicros;
      }
    }
    const std::optional<QString> target = textOf(update, "targetVersion");
    // Build numbers are ignored here: a target of "1.4.2+57" matches a running "1.4.2+60".
    const bool targetMatches = target && beforePlus(*target) == beforePlus(version);
    // Here the whole text counts, so a new build number alone shows that the update was installed.
    // A record without a source version also passes, since none differs from any version.
    const bool installed = updated || textOf(update, "sourceVersion") != std::optional<QString>(version);
    if (fresh && targetMatches && installed) {
      decision = isTrue(update, "connected");
    }
  } else if (session) {
    // The session decides only across a version change. After a plain restart of "1.4.2+57" the
    // versions are equal and the result stays none.
    if (updated || textOf(session, "version") != std::optional<QString>(version)) {
      decision = isTrue(session, "connected");
    }
  } else if (updated && resumeLegacyConnection) {
    decision = true;
  }

  co_await write([this]() -> QCoro::Task<void> {
    persist(kUpdate, std::nullopt);
    co_return;
  });
  // Comes after the decision was read, as it overwrites the session record. A pinned value would
  // still win over this false.
  co_await recordConnection(false);
  co_return decision;
}

} // namespace zarv
