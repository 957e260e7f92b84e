#include "base/storage/box.h"

#include "base/async/async.h"
#include "base/async/worker_task.h"
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/box_schema.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/box_write_queue.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "base/storage/storage_exception.h"
#include "base/storage/stored_text_size.h"
#include "base/json/json_elements.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMutex>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarv {
namespace {

// The boxes hold share links with credentials: only the user may read them.
constexpr mode_t kFileMode = 0600;
// Values from this size on are not left cached in a statement after use.
constexpr std::size_t kLargeValue = 256 * 1024;

QAtomicInteger<quint64> g_connectionCounter;

// How long a read of the box's own connection waits for a writer that holds
// the file in a way that keeps readers out (rare with the write-ahead log:
// while a log left by a crash is recovered).
constexpr int kReadBusyWaitMs = 5000;

// The write-ahead log keeps every page a write changed until a checkpoint
// copies them into the database; the file itself only grows unless told
// otherwise. A log started over after a complete checkpoint is cut back to
// this size, whatever the largest write before it took.
constexpr qint64 kLogKept = 4 * 1024 * 1024;
// After a worker's write of at least this many bytes (a node list of a few
// thousand nodes) the log is checkpointed and cut to nothing at once: a list
// written again and again, or a writer killed in the middle of one, must not
// leave the log holding one list more each time. (The interface thread's
// writes are small; the log limit above bounds what they leave.)
constexpr qsizetype kLargeWrite = 1024 * 1024;
// How long that checkpoint waits for readers of older pages of the log;
// when they are still reading, the next complete checkpoint cuts it.
constexpr int kCheckpointWaitMs = 1000;

QString connectionNameFor(const QString &box) {
  return QStringLiteral("zarv-box-%1-%2").arg(box).arg(g_connectionCounter.fetchAndAddRelaxed(1));
}

// Applies the log limit to a connection; every connection that writes
// starts the log over now and then, and cuts it when it does.
bool limitLog(QSqlQuery &query) {
  return query.exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(kLogKept));
}

// Copies every page of the log into the database and cuts the log file to
// nothing, on `db`'s connection. Best effort: a log held by readers for
// longer than the wait stays as it is, and nothing written is ever lost.
void truncateLog(QSqlDatabase &db) {
  QSqlQuery query(db);
  if (query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kCheckpointWaitMs))) {
    query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  query.finish();
}

// The same on a worker, on a connection of its own: a log of hundreds of
// megabytes left by crashes takes seconds to copy.
QFuture<void> truncateLogOnWorker(const QString &box, const QString &path) {
  return QtConcurrent::run(&workerPool(), [box, path] {
    const QString connectionName = connectionNameFor(box);
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
      db.setDatabaseName(path);
      if (db.open()) {
        QSqlQuery query(db);
        limitLog(query);
        query.finish();
        truncateLog(db);
        db.close();
      }
    }
    QSqlDatabase::removeDatabase(connectionName);
  });
}

qint64 logSize(const QString &path) { return QFileInfo(path + QStringLiteral("-wal")).size(); }

QMutex g_snapshotHookMutex;
std::function<void()> g_snapshotHook;
std::function<void()> g_passHook;

int countMaps(const OrderedJson &value) {
  if (!value.is_array()) {
    return 0;
  }
  int maps = 0;
  for (const OrderedJson &element : value) {
    maps += element.is_object() ? 1 : 0;
  }
  return maps;
}

const QString &kCreateGeneration = box_schema::createGeneration;
const QString &kReadGeneration = box_schema::readGeneration;
const QString &kRaiseGeneration = box_schema::raiseGeneration;

// The stored generation, read on `query`'s connection; nullopt on failure.
std::optional<quint64> readGeneration(QSqlQuery &query) {
  if (!query.exec(kReadGeneration)) {
    return std::nullopt;
  }
  const quint64 value = query.next() ? query.value(0).toULongLong() : 0;
  query.finish();
  return value;
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Ends the open transaction with a commit. QSqlDatabase::commit() keeps
// SQLite's message but drops its result code, and only the code tells a full
// disk from any other failure: the commit is where a small write first
// reaches the disk.
bool commitWrite(QSqlDatabase &db, QSqlError *error) {
  QSqlQuery commit(db);
  if (commit.exec(QStringLiteral("COMMIT"))) {
    return true;
  }
  *error = commit.lastError();
  return false;
}

// Creates the file with owner-only permissions before SQLite does, or narrows
// the permissions of an existing one. SQLite gives its -wal and -shm files the
// permissions of the database file, so they follow; old ones are narrowed too.
void secureFiles(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    throw StorageException(QStringLiteral("Cannot create %1: %2").arg(path, systemError()));
  }
  for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
    const QByteArray file = native + suffix;
    struct stat info {};
    if (::stat(file.constData(), &info) != 0) {
      continue;
    }
    if (S_ISREG(info.st_mode) && (info.st_mode & 0777) != kFileMode && ::chmod(file.constData(), kFileMode) != 0) {
      throw StorageException(QStringLiteral("Cannot restrict the permissions of %1: %2")
                                 .arg(QFile::decodeName(file), systemError()));
    }
  }
}

} // namespace

// One SQLite connection with its prepared statements. The statements are
// declared after the database so they are destroyed first, as Qt requires
// before the connection is removed.
struct Box::Connection {
  QString name;
  QSqlDatabase db;
  QSqlQuery select;
  QSqlQuery upsert;
  QSqlQuery erase;
  QSqlQuery selectCount;
  QSqlQuery upsertCount;
  QSqlQuery eraseCount;
  QSqlQuery generation;
  QSqlQuery raiseGeneration;
  // A write begun with the lock taken at once (see Box::beginWrite).
  QSqlQuery beginWrite;
  // The checkpoint of a log found at opening, running on a worker; waited
  // for at close.
  QFuture<void> logCheckpoint;
};

BoxWriteGate::Pass::Pass(const BoxLocation &box) {
  if (!box.gate) {
    return;
  }
  box.gate->m_lock.lockForRead();
  if (box.gate->m_closed) {
    box.gate->m_lock.unlock();
    throw StateError(QStringLiteral("The box \"%1\" was closed: nothing was written").arg(box.name));
  }
  m_gate = box.gate.get();
  std::function<void()> hook;
  {
    const QMutexLocker lock(&g_snapshotHookMutex);
    hook = g_passHook;
  }
  if (hook) {
    hook();
  }
}

BoxWriteGate::Pass::~Pass() {
  if (m_gate != nullptr) {
    m_gate->m_lock.unlock();
  }
}

void BoxWriteGate::requireOpen(const BoxLocation &box) {
  if (!box.gate) {
    return;
  }
  const QReadLocker lock(&box.gate->m_lock);
  if (box.gate->m_closed) {
    throw StateError(QStringLiteral("The box \"%1\" was closed: nothing was read").arg(box.name));
  }
}

void BoxWriteGate::close() {
  const QWriteLocker lock(&m_lock);
  m_closed = true;
}

Box::Box(QString name, QString path) : m_name(std::move(name)), m_path(std::move(path)) {}

Box::~Box() { close(); }

bool Box::isOpen() const { return m_connection != nullptr; }

void Box::open(bool checked) {
  if (m_connection) {
    return;
  }
  secureFiles(m_path);
  // Measured before this opening writes anything: the tables made below
  // leave a log of their own in a new file.
  const bool logLeft = logSize(m_path) > 0;

  const QString connectionName = connectionNameFor(m_name);
  auto connection = std::make_unique<Connection>();
  connection->name = connectionName;
  // On any failure below the connection is taken down again before throwing.
  auto fail = [&](const QString &what, const QSqlError &error) {
    const QString message = QStringLiteral("Cannot open the box \"%1\" (%2): %3: %4")
                                .arg(m_name, m_path, what, error.text());
    // SQLite's codes for "file is not a database" and "database disk image
    // is malformed": the file's content, not the system, is at fault.
    const QString code = error.nativeErrorCode();
    const bool unreadable = code == QLatin1String("26") || code == QLatin1String("11");
    connection.reset();
    QSqlDatabase::removeDatabase(connectionName);
    if (unreadable) {
      throw UnreadableBoxException(message);
    }
    throw StorageException(message);
  };

  connection->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
  connection->db.setDatabaseName(m_path);
  // Another process (an older instance shutting down) may hold the file
  // briefly. Writes do not wait for it (beginWrite).
  connection->db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kReadBusyWaitMs));
  if (!connection->db.open()) {
    fail(QStringLiteral("open"), connection->db.lastError());
  }

  QSqlQuery setup(connection->db);
  // WAL with synchronous=NORMAL: a committed write survives a crash of the
  // process (it is in the log file before commit returns) at a fraction of
  // the cost of a full sync per write.
  if (!setup.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !setup.next() ||
      setup.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
    fail(QStringLiteral("journal mode"), setup.lastError());
  }
  setup.finish();
  if (!setup.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
    fail(QStringLiteral("synchronous mode"), setup.lastError());
  }
  if (!limitLog(setup)) {
    fail(QStringLiteral("log size limit"), setup.lastError());
  }
  // Values are read whole and parsed once, so a page is rarely read twice:
  // a small page cache per box (SQLite's default is 2 MB each).
  if (!setup.exec(QStringLiteral("PRAGMA cache_size=-256"))) {
    fail(QStringLiteral("cache size"), setup.lastError());
  }
  // A file cut short still opens and shows its first page; its other pages
  // fail only when a value is read, long after start-up decided what to do
  // with an unreadable box. Every page is checked once here instead, unless
  // a worker just did.
  if (!checked) {
    if (!setup.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
      fail(QStringLiteral("integrity check"), setup.lastError());
    }
    if (setup.next() && setup.value(0).toString() != QLatin1String("ok")) {
      const QString problem = setup.value(0).toString();
      setup.finish();
      connection.reset();
      QSqlDatabase::removeDatabase(connectionName);
      throw UnreadableBoxException(QStringLiteral("Cannot open the box \"%1\" (%2): integrity check: %3")
                                       .arg(m_name, m_path, problem));
    }
    setup.finish();
  }
  if (!setup.exec(box_schema::createEntries)) {
    fail(QStringLiteral("table"), setup.lastError());
  }
  if (!setup.exec(box_schema::createMapCounts)) {
    fail(QStringLiteral("count table"), setup.lastError());
  }
  if (!setup.exec(kCreateGeneration)) {
    fail(QStringLiteral("generation table"), setup.lastError());
  }
  setup.finish();

  connection->select = QSqlQuery(connection->db);
  connection->upsert = QSqlQuery(connection->db);
  connection->erase = QSqlQuery(connection->db);
  // The stored UTF-8 bytes as they are: read as text, the driver would widen
  // a large value to UTF-16 twice over before it is narrowed again.
  if (!connection->select.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"))) {
    fail(QStringLiteral("read statement"), connection->select.lastError());
  }
  if (!connection->upsert.prepare(QStringLiteral(
          "INSERT INTO entries (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value"))) {
    fail(QStringLiteral("write statement"), connection->upsert.lastError());
  }
  if (!connection->erase.prepare(QStringLiteral("DELETE FROM entries WHERE key = ?"))) {
    fail(QStringLiteral("delete statement"), connection->erase.lastError());
  }
  connection->selectCount = QSqlQuery(connection->db);
  connection->upsertCount = QSqlQuery(connection->db);
  connection->eraseCount = QSqlQuery(connection->db);
  if (!connection->selectCount.prepare(QStringLiteral("SELECT maps FROM map_counts WHERE key = ?"))) {
    fail(QStringLiteral("count read statement"), connection->selectCount.lastError());
  }
  if (!connection->upsertCount.prepare(QStringLiteral(
          "INSERT INTO map_counts (key, maps) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET maps = excluded.maps"))) {
    fail(QStringLiteral("count write statement"), connection->upsertCount.lastError());
  }
  if (!connection->eraseCount.prepare(QStringLiteral("DELETE FROM map_counts WHERE key = ?"))) {
    fail(QStringLiteral("count delete statement"), connection->eraseCount.lastError());
  }
  connection->generation = QSqlQuery(connection->db);
  connection->raiseGeneration = QSqlQuery(connection->db);
  if (!connection->generation.prepare(kReadGeneration)) {
    fail(QStringLiteral("generation statement"), connection->generation.lastError());
  }
  if (!connection->raiseGeneration.prepare(kRaiseGeneration)) {
    fail(QStringLiteral("generation write statement"), connection->raiseGeneration.lastError());
  }
  connection->beginWrite = QSqlQuery(connection->db);
  if (!connection->beginWrite.prepare(QStringLiteral("BEGIN IMMEDIATE"))) {
    fail(QStringLiteral("write start statement"), connection->beginWrite.lastError());
  }
  // A log left behind by a process that never closed the box (killed, or
  // crashed) still holds what it wrote; it is copied into the database and
  // cut, away from the interface thread. (The checkpoint holds the write
  // lock while it cuts: the window's writes meanwhile are held back.) The
  // few pages of a log this opening made (a new file's tables) are cut here,
  // without waiting for any lock: a worker's checkpoint would hold back the
  // first writes of every new box.
  if (logLeft) {
    connection->logCheckpoint = truncateLogOnWorker(m_name, m_path);
  } else if (logSize(m_path) > 0) {
    QSqlQuery cut(connection->db);
    cut.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    cut.finish();
    cut.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    cut.finish();
    cut.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(kReadBusyWaitMs));
    cut.finish();
  }
  m_connection = std::move(connection);
  m_thread.store(QThread::currentThread());
  m_gate = std::make_shared<BoxWriteGate>();
  // The box outlives the queue's worker (its close waits for the queue), so
  // a dropped write is announced on the box's thread while it is there.
  Box *self = this;
  m_queue = std::make_shared<BoxWriteQueue>(m_name, m_path, m_gate, [self](const QStringList &keys) {
    QMetaObject::invokeMethod(self, [self, keys] { self->announceWritten(keys); }, Qt::QueuedConnection);
  });
}

void Box::close() {
  if (!m_connection) {
    return;
  }
  // Writes held back by a lock land first (or are given up at their
  // limit); then a worker's write under way ends; the workers' later ones,
  // and their reads, are refused: work that ends after the close writes
  // nothing.
  m_queue->waitUntilSettled();
  m_queue.reset();
  m_gate->close();
  m_connection->logCheckpoint.waitForFinished();
  const QString name = m_connection->name;
  m_connection->select.finish();
  m_connection->selectCount.finish();
  m_connection->generation.finish();
  m_connection->db.close();
  m_connection.reset();
  QSqlDatabase::removeDatabase(name);
}

void Box::requireOpen() const {
  // Checked before the connection is looked at: another thread may not even
  // read whether it is there, since the box's own thread opens and closes it.
  const QThread *owner = m_thread.load();
  if (owner != nullptr && owner != QThread::currentThread()) {
    throw StateError(
        QStringLiteral("The box \"%1\" was used from a thread other than the one that opened it").arg(m_name));
  }
  if (!m_connection) {
    throw StateError(QStringLiteral("The box \"%1\" is not open").arg(m_name));
  }
}

namespace {

// A stored text that is not JSON (cut short by a crash, edited by hand) must
// neither keep the user out nor be lost: it is moved, unchanged, to a key of
// its own and the key reads as absent. The parser's words quote the stored
// text around the fault, which can be part of a share link with its
// credentials: they go to the log, which redacts such links.
QString setAsideNotJson(const BoxLocation &box, const QString &key, const std::string &text, const FormatException &e) {
  ConnectionLog::instance().record(
      QStringLiteral("ERROR"), QStringLiteral("application"),
      QStringLiteral("The value of \"%1\" in the box \"%2\" is not JSON: %3").arg(key, box.name, e.message()));
  return setAsideStoredText(box, key, text, QStringLiteral("not JSON"));
}

std::optional<OrderedJson> parseValue(const BoxLocation &box, const QString &key, const std::string &text) {
  try {
    return json::parse(text);
  } catch (const FormatException &e) {
    setAsideNotJson(box, key, text, e);
    return std::nullopt;
  }
}

// A list is handed over whole or not at all: a text cut short in the middle
// would otherwise hand over the maps before the cut and then fail, and the
// reader would take the front of the list for all of it. So the text is
// checked first (without building it), then read map by map.
void forEachMapIn(const BoxLocation &box, const QString &key, const std::string &text,
                  const std::function<void(OrderedJson &&map)> &take, bool mapsOnly = true) {
  bool handedOver = false;
  try {
    if (!OrderedJson::accept(text)) {
      json::parse(text); // names the fault
    }
    // JSON, but another kind where a list belongs (a map written by hand,
    // or by another version): read as no list, the next write of the list
    // would put an empty one in its place. It is set aside as text that is
    // not JSON is. A null is no value at all and reads as absent.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text[first] != '[') {
      if (text[first] == 'n') {
        return;
      }
      const QString keptAs = setAsideStoredText(box, key, text, QStringLiteral("not a list"));
      throw SetAsideValueException(setAsideValueText(SetAsideValue{box.name, box.path, key, keptAs, QStringLiteral("not a list")}),
                                   keptAs);
    }
    json::forEachElement(text, [&take, &handedOver, mapsOnly](OrderedJson &&element) {
      if (!mapsOnly || element.is_object()) {
        handedOver = true;
        take(std::move(element));
      }
    });
  } catch (const SetAsideValueException &) {
    throw;
  } catch (const FormatException &e) {
    // A failure of the reader's own, after maps were handed over, is its own.
    if (handedOver) {
      throw;
    }
    const QString keptAs = setAsideNotJson(box, key, text, e);
    throw SetAsideValueException(setAsideValueText(SetAsideValue{box.name, box.path, key, keptAs, e.message()}), keptAs);
  }
}

QString readFailure(const QString &box, const QString &key, const QSqlError &error) {
  return QStringLiteral("Cannot read \"%1\" from the box \"%2\": %3").arg(key, box, error.text());
}

} // namespace

std::optional<OrderedJson> Box::get(const QString &key) const {
  if (m_bounds) {
    if (const std::optional<std::size_t> bound = m_bounds(key)) {
      return readWithin(key, *bound, oversizedSettingReason(*bound));
    }
  }
  return parsed(key);
}

std::optional<OrderedJson> Box::parsed(const QString &key) const {
  const std::optional<std::string> text = readText(key);
  if (!text) {
    return std::nullopt;
  }
  return parseValue(location(), key, *text);
}

std::optional<OrderedJson> Box::getBounded(const QString &key, std::size_t maxBytes, const QString &reason) {
  return readWithin(key, maxBytes, reason);
}

std::optional<OrderedJson> Box::readWithin(const QString &key, std::size_t maxBytes, const QString &reason) const {
  requireOpen();
  // A write held back by a lock is what the box holds for its readers; it
  // passed the bound when it was written.
  if (const std::optional<BoxChange> held = m_queue->latest(key)) {
    if (!held->text || held->text->size() > static_cast<qsizetype>(maxBytes)) {
      return std::nullopt;
    }
    return parsed(key);
  }
  const std::optional<qint64> bytes = storedTextBytes(m_connection->db, key);
  if (!bytes) {
    return std::nullopt;
  }
  if (*bytes <= static_cast<qint64>(maxBytes)) {
    return parsed(key);
  }
  // Moving the text takes as long as writing it again: not on this thread.
  setAsideLater(key, maxBytes, reason);
  return std::nullopt;
}

namespace {

QCoro::Task<void> setAsideOnWorker(QPointer<Box> box, BoxLocation location, QString key, std::size_t maxBytes,
                                   QString reason, std::function<void(Box &, bool)> done) {
  bool moved = false;
  try {
    // (Kept in variables: GCC 12 may destroy a temporary of an awaiting
    // full-expression twice.)
    QCoro::Task<QString> moving =
        onWorker([location, key, maxBytes, reason] { return setAsideOversizedText(location, key, maxBytes, reason); });
    const QString keptAs = co_await std::move(moving);
    moved = !keptAs.isEmpty();
  } catch (const std::exception &error) {
    // Not moved (the box is busy, or closed meanwhile): still never read
    // here, and tried again at the next read.
    ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                     describeException(error));
  }
  if (box) {
    done(*box, moved);
  }
}

} // namespace

void Box::setAsideLater(const QString &key, std::size_t maxBytes, const QString &reason) const {
  if (m_settingAside.contains(key)) {
    return;
  }
  const quint64 serial = ++m_setAsideSerial;
  m_settingAside.insert(key, PendingSetAside{maxBytes, reason, serial});
  auto *self = const_cast<Box *>(this);
  runDetached(setAsideOnWorker(QPointer<Box>(self), location(), key, maxBytes, reason,
                               [key, serial](Box &box, bool moved) {
                                 const auto pending = box.m_settingAside.constFind(key);
                                 if (pending != box.m_settingAside.constEnd() && pending->serial == serial) {
                                   box.m_settingAside.erase(pending);
                                 }
                                 if (moved) {
                                   Q_EMIT box.keyChanged(key);
                                 }
                               }),
              QStringLiteral("Oversized value set aside"));
}

void Box::settleSetAsides(const QStringList &keys) {
  for (const QString &key : keys) {
    const auto pending = m_settingAside.constFind(key);
    if (pending == m_settingAside.constEnd()) {
      continue;
    }
    // The worker has not moved it yet: the write must not take its place
    // unseen. Moved here, or the write fails and the text stays.
    const PendingSetAside what = *pending;
    const QString keptAs = setAsideOversizedText(location(), key, what.maxBytes, what.reason);
    m_settingAside.remove(key);
    if (!keptAs.isEmpty()) {
      Q_EMIT keyChanged(key);
    }
  }
}

void Box::requireWithinBounds(const BoxEntries &entries) const {
  if (!m_bounds) {
    return;
  }
  for (const auto &[key, value] : entries) {
    const std::optional<std::size_t> bound = m_bounds(key);
    if (!bound) {
      continue;
    }
    const std::size_t bytes = json::dumpCompact(value).size();
    if (bytes > *bound) {
      ConnectionLog::instance().record(QStringLiteral("ERROR"), QStringLiteral("application"),
                                       QStringLiteral("Not written: \"%1\" in the box \"%2\" would hold %3 bytes, more "
                                                      "than the %4 its next read takes")
                                           .arg(key, m_name)
                                           .arg(bytes)
                                           .arg(*bound));
      throw BoxWriteException(
          QStringLiteral("未保存：内容超出了 Zarv 为这项数据保留的大小，下次启动时将无法读取。"));
    }
  }
}

void Box::forEachMap(const QString &key, const std::function<void(OrderedJson &&map)> &take) const {
  const std::optional<std::string> text = readText(key);
  if (text) {
    forEachMapIn(location(), key, *text, take);
  }
}

std::optional<std::string> Box::readText(const QString &key) const {
  requireOpen();
  // A write held back by a lock is what the box holds for its readers.
  if (std::optional<BoxChange> held = m_queue->latest(key)) {
    if (!held->text) {
      return std::nullopt;
    }
    return std::string(held->text->constData(), static_cast<std::size_t>(held->text->size()));
  }
  QSqlQuery &query = m_connection->select;
  query.bindValue(0, key);
  if (!query.exec()) {
    throw StorageException(readFailure(m_name, key, query.lastError()));
  }
  if (!query.next()) {
    query.finish();
    return std::nullopt;
  }
  const QByteArray bytes = query.value(0).toByteArray();
  std::string text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // A finished statement releases its read snapshot, so later writes and
  // checkpoints are not held back.
  query.finish();
  if (text.size() >= kLargeValue) {
    // The driver keeps the last row it read until the statement runs again:
    // a run that finds no row lets a large value go now.
    query.bindValue(0, QVariant());
    query.exec();
    query.finish();
  }
  return text;
}

QString Box::setAside(const QString &key, const QString &reason) {
  const std::optional<std::string> text = readText(key);
  // Nothing moved while the value is a write held back: it is not in the
  // file yet (moved by a read after it landed).
  if (!text || m_queue->latest(key)) {
    return QString();
  }
  const QString keptAs = setAsideStoredText(location(), key, *text, reason);
  if (!keptAs.isEmpty()) {
    Q_EMIT keyChanged(key);
  }
  return keptAs;
}

bool Box::contains(const QString &key) const { return get(key).has_value(); }

QStringList Box::keys() const {
  requireOpen();
  QSqlQuery query(m_connection->db);
  if (!query.exec(QStringLiteral("SELECT key FROM entries ORDER BY rowid"))) {
    throw StorageException(
        QStringLiteral("Cannot list the keys of the box \"%1\": %2").arg(m_name, query.lastError().text()));
  }
  QStringList result;
  while (query.next()) {
    result.append(query.value(0).toString());
  }
  query.finish();
  // Held-back writes: a new key comes last, a removed one goes.
  for (const BoxChange &change : m_queue->queued().changes) {
    if (!change.text) {
      result.removeAll(change.key);
    } else if (!result.contains(change.key)) {
      result.append(change.key);
    }
  }
  return result;
}

void Box::put(const QString &key, const OrderedJson &value) {
  requireOpen();
  const BoxEntries entries{{key, value}};
  requireWithinBounds(entries);
  settleSetAsides({key});
  writeEntries(entries);
}

void Box::putMany(const BoxEntries &entries) {
  requireOpen();
  if (entries.empty()) {
    return;
  }
  requireWithinBounds(entries);
  QStringList keys;
  for (const auto &entry : entries) {
    keys << entry.first;
  }
  settleSetAsides(keys);
  writeEntries(entries);
}

namespace {

// The stored text of a value, as json::toQString writes it. A long list (a
// node list holds thousands of maps) is written item by item on the worker
// pool and joined: the same text, in a fraction of the time.
QString storedText(const OrderedJson &value) {
  constexpr std::size_t kParallelFrom = 1024;
  if (!value.is_array() || value.size() < kParallelFrom) {
    return json::toQString(value);
  }
  const OrderedJson::array_t &items = value.get_ref<const OrderedJson::array_t &>();
  std::vector<QString> parts(items.size());
  QtConcurrent::blockingMap(&workerPool(), parts, [&items, &parts](QString &part) {
    part = json::toQString(items[static_cast<std::size_t>(&part - parts.data())]);
  });
  qsizetype size = 2 + static_cast<qsizetype>(parts.size()) - 1;
  for (const QString &part : parts) {
    size += part.size();
  }
  QString text;
  text.reserve(size);
  text.append(QLatin1Char('['));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      text.append(QLatin1Char(','));
    }
    text.append(parts[i]);
  }
  text.append(QLatin1Char(']'));
  return text;
}

} // namespace

void Box::setBusyWait(bool wait) const {
  // Made anew each time: SQLite sets the wait when the statement is
  // prepared, not when it runs.
  QSqlQuery pragma(m_connection->db);
  pragma.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(wait ? kReadBusyWaitMs : 0));
  pragma.finish();
}

bool Box::beginWrite(const QString &key) {
  // Behind writes held back already, or while another writer holds the
  // lock, the write is queued: the window's thread never waits for a lock.
  if (!m_queue->empty()) {
    return false;
  }
  setBusyWait(false);
  const bool begun = m_connection->beginWrite.exec();
  const QSqlError error = m_connection->beginWrite.lastError();
  m_connection->beginWrite.finish();
  setBusyWait(true);
  if (begun) {
    return true;
  }
  if (isBoxLockedCode(error.nativeErrorCode())) {
    return false;
  }
  throwBoxWriteFailure(m_name, m_path, key, error,
                       QStringLiteral("Cannot start a write to the box \"%1\": %2").arg(m_name, error.text()));
}

void Box::holdBack(std::vector<BoxChange> changes) { m_queue->enqueue(std::move(changes)); }

void Box::writeEntries(const BoxEntries &entries) {
  QSqlDatabase &db = m_connection->db;
  const QString firstKey = entries.empty() ? QString() : entries.front().first;
  if (!beginWrite(firstKey)) {
    std::vector<BoxChange> changes;
    changes.reserve(entries.size());
    for (const auto &[key, value] : entries) {
      changes.push_back(BoxChange{key, storedText(value).toUtf8(), countMaps(value)});
    }
    holdBack(std::move(changes));
    for (const auto &entry : entries) {
      Q_EMIT keyChanged(entry.first);
    }
    return;
  }
  QSqlQuery &query = m_connection->upsert;
  QSqlQuery &count = m_connection->upsertCount;
  for (const auto &[key, value] : entries) {
    query.bindValue(0, key);
    query.bindValue(1, storedText(value));
    count.bindValue(0, key);
    count.bindValue(1, countMaps(value));
    const bool written = query.exec() && count.exec();
    // The statement would hold the bound text until the next write.
    query.bindValue(1, QVariant());
    if (!written) {
      const QSqlError error = (query.lastError().isValid() ? query : count).lastError();
      const QString message = QStringLiteral("Cannot write \"%1\" to the box \"%2\": %3").arg(key, m_name, error.text());
      db.rollback();
      throwBoxWriteFailure(m_name, m_path, key, error, message);
    }
  }
  if (!m_connection->raiseGeneration.exec()) {
    const QSqlError error = m_connection->raiseGeneration.lastError();
    const QString message = QStringLiteral("Cannot write to the box \"%1\": %2").arg(m_name, error.text());
    db.rollback();
    throwBoxWriteFailure(m_name, m_path, firstKey, error, message);
  }
  if (QSqlError error; !commitWrite(db, &error)) {
    const QString message = QStringLiteral("Cannot commit a write to the box \"%1\": %2").arg(m_name, error.text());
    db.rollback();
    throwBoxWriteFailure(m_name, m_path, firstKey, error, message);
  }
  for (const auto &entry : entries) {
    Q_EMIT keyChanged(entry.first);
  }
}

void Box::remove(const QString &key) {
  requireOpen();
  settleSetAsides({key});
  QSqlDatabase &db = m_connection->db;
  if (!beginWrite(key)) {
    // Nothing to remove, as the box reads now: nothing is written, as a
    // removal of a key the file lacks writes nothing.
    if (!readText(key)) {
      return;
    }
    holdBack({BoxChange{key, std::nullopt, 0}});
    Q_EMIT keyChanged(key);
    return;
  }
  QSqlQuery &query = m_connection->erase;
  QSqlQuery &count = m_connection->eraseCount;
  query.bindValue(0, key);
  count.bindValue(0, key);
  if (!query.exec() || !count.exec()) {
    const QSqlError error = (query.lastError().isValid() ? query : count).lastError();
    const QString message = QStringLiteral("Cannot remove \"%1\" from the box \"%2\": %3").arg(key, m_name, error.text());
    db.rollback();
    throwBoxWriteFailure(m_name, m_path, key, error, message);
  }
  const bool removed = query.numRowsAffected() > 0;
  if (removed && !m_connection->raiseGeneration.exec()) {
    const QSqlError error = m_connection->raiseGeneration.lastError();
    const QString message = QStringLiteral("Cannot remove \"%1\" from the box \"%2\": %3").arg(key, m_name, error.text());
    db.rollback();
    throwBoxWriteFailure(m_name, m_path, key, error, message);
  }
  if (QSqlError error; !commitWrite(db, &error)) {
    const QString message = QStringLiteral("Cannot commit a write to the box \"%1\": %2").arg(m_name, error.text());
    db.rollback();
    throwBoxWriteFailure(m_name, m_path, key, error, message);
  }
  if (removed) {
    Q_EMIT keyChanged(key);
  }
}

int Box::mapCount(const QString &key) const {
  requireOpen();
  if (const std::optional<BoxChange> held = m_queue->latest(key)) {
    return held->text ? held->maps : 0;
  }
  QSqlQuery &query = m_connection->selectCount;
  query.bindValue(0, key);
  if (!query.exec()) {
    throw StorageException(QStringLiteral("Cannot read the size of \"%1\" in the box \"%2\": %3")
                               .arg(key, m_name, query.lastError().text()));
  }
  const bool known = query.next();
  const int maps = known ? query.value(0).toInt() : 0;
  query.finish();
  if (known) {
    return maps;
  }
  // Written before counts were kept (or never written): count once and keep
  // the count. Where it cannot be kept the next call counts again.
  const std::optional<OrderedJson> stored = get(key);
  if (!stored) {
    return 0;
  }
  const int counted = countMaps(*stored);
  // Kept only when no other writer holds the lock: not worth a wait.
  if (m_queue->empty()) {
    QSqlQuery &keep = m_connection->upsertCount;
    keep.bindValue(0, key);
    keep.bindValue(1, counted);
    setBusyWait(false);
    keep.exec();
    setBusyWait(true);
  }
  return counted;
}

BoxLocation Box::location() const {
  requireOpen();
  return BoxLocation{m_name, m_path, m_gate, m_queue};
}

quint64 Box::writeCount() const {
  requireOpen();
  const std::optional<quint64> generation = readGeneration(m_connection->generation);
  if (!generation) {
    throw StorageException(QStringLiteral("Cannot read the generation of the box \"%1\": %2")
                               .arg(m_name, m_connection->generation.lastError().text()));
  }
  return *generation + static_cast<quint64>(m_queue->size());
}

bool Box::writesHeldBack() const {
  requireOpen();
  return !m_queue->empty();
}

void Box::announceWritten(const QStringList &keys) {
  for (const QString &key : keys) {
    Q_EMIT keyChanged(key);
  }
}

bool writeBoxTexts(const BoxLocation &box, quint64 seenWrites, const std::vector<BoxText> &texts) {
  // The box's thread's writes held back now come before this one: they
  // were made first. (Before the pass: the box's close waits for them and
  // then for the passes.)
  if (box.queue) {
    box.queue->waitUntilSettled();
  }
  const BoxWriteGate::Pass pass(box);
  const QString connectionName = connectionNameFor(box.name);
  bool written = false;
  QString failure;
  QSqlError failureError;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(box.path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    const auto fail = [&](const QString &what, const QSqlError &error) {
      failure = QStringLiteral("Cannot write to the box \"%1\" (%2): %3: %4").arg(box.name, box.path, what, error.text());
      failureError = error;
    };
    // The file exists with its tables and its WAL journal: the box's own
    // connection made them.
    if (!db.open()) {
      fail(QStringLiteral("open"), db.lastError());
    } else {
      QSqlQuery query(db);
      // The box's thread waits for this write lock (up to its busy limit)
      // while the values go in, so they are ready before it is taken.
      std::optional<quint64> generation;
      if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) || !query.exec(QStringLiteral("PRAGMA cache_size=-256")) ||
          !limitLog(query) || !query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(QStringLiteral("start"), query.lastError());
      } else if (generation = readGeneration(query), !generation) {
        fail(QStringLiteral("generation"), query.lastError());
        query.exec(QStringLiteral("ROLLBACK"));
      } else if (*generation != seenWrites || (box.queue && !box.queue->empty())) {
        // Written since the texts' state was read: the write lock is held,
        // so no other writer can slip in between this check and the commit.
        // A write of the box's thread held back since counts as written: it
        // lands after this one.
        query.exec(QStringLiteral("ROLLBACK"));
      } else {
        QSqlQuery upsert(db);
        QSqlQuery count(db);
        // The UTF-8 bytes go in as they are, stored as text as the box's
        // own writes store them.
        const bool prepared =
            upsert.prepare(QStringLiteral("INSERT INTO entries (key, value) VALUES (?, CAST(? AS TEXT)) "
                                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value")) &&
            count.prepare(QStringLiteral("INSERT INTO map_counts (key, maps) VALUES (?, ?) "
                                         "ON CONFLICT(key) DO UPDATE SET maps = excluded.maps"));
        bool ok = prepared;
        if (!prepared) {
          fail(QStringLiteral("write statement"), (upsert.lastError().isValid() ? upsert : count).lastError());
        }
        for (std::size_t i = 0; ok && i < texts.size(); ++i) {
          upsert.bindValue(0, texts[i].key);
          upsert.bindValue(1, texts[i].json);
          count.bindValue(0, texts[i].key);
          count.bindValue(1, texts[i].maps);
          ok = upsert.exec() && count.exec();
          upsert.bindValue(1, QVariant());
          if (!ok) {
            fail(QStringLiteral("\"%1\"").arg(texts[i].key), (upsert.lastError().isValid() ? upsert : count).lastError());
          }
        }
        upsert.finish();
        count.finish();
        if (ok && !query.exec(kRaiseGeneration)) {
          fail(QStringLiteral("generation"), query.lastError());
          ok = false;
        }
        if (ok && !query.exec(QStringLiteral("COMMIT"))) {
          fail(QStringLiteral("commit"), query.lastError());
          ok = false;
        }
        if (!ok) {
          query.exec(QStringLiteral("ROLLBACK"));
        }
        written = ok;
      }
      query.finish();
      qsizetype bytes = 0;
      for (const BoxText &text : texts) {
        bytes += text.json.size();
      }
      // Already on a worker: the log is cut here, before the write counts
      // as done.
      if (written && bytes >= kLargeWrite) {
        truncateLog(db);
      }
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  if (!failure.isEmpty()) {
    throwBoxWriteFailure(box.name, box.path, texts.empty() ? QString() : texts.front().key, failureError, failure);
  }
  return written;
}

std::vector<OrderedJson> Box::getMapList(const QString &key) const {
  std::vector<OrderedJson> result;
  forEachMap(key, [&result](OrderedJson &&map) { result.push_back(std::move(map)); });
  return result;
}

BoxSnapshot::BoxSnapshot(const BoxLocation &box, const QStringList &keys) : m_box(box) {
  BoxWriteGate::requireOpen(box);
  const QString connectionName = connectionNameFor(box.name);
  QString failure;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(box.path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
      failure = QStringLiteral("Cannot open the box \"%1\" (%2): open: %3").arg(box.name, box.path, db.lastError().text());
    } else {
      QSqlQuery query(db);
      // One read transaction: every value comes from the same state.
      if (!query.exec(QStringLiteral("BEGIN"))) {
        failure = readFailure(box.name, keys.value(0), query.lastError());
      }
      // The generation is read first, in the same read transaction: the
      // values below are those of that generation.
      if (failure.isEmpty()) {
        QSqlQuery generationQuery(db);
        const std::optional<quint64> generation = readGeneration(generationQuery);
        if (!generation) {
          failure = readFailure(box.name, keys.value(0), generationQuery.lastError());
        } else {
          m_generation = *generation;
        }
      }
      QSqlQuery select(db);
      if (failure.isEmpty() && !select.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"))) {
        failure = readFailure(box.name, keys.value(0), select.lastError());
      }
      for (qsizetype i = 0; failure.isEmpty() && i < keys.size(); ++i) {
        select.bindValue(0, keys[i]);
        if (!select.exec()) {
          failure = readFailure(box.name, keys[i], select.lastError());
          break;
        }
        std::optional<std::string> text;
        if (select.next()) {
          const QByteArray bytes = select.value(0).toByteArray();
          text.emplace(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        select.finish();
        m_texts.emplace_back(keys[i], std::move(text));
      }
      select.finish();
      std::function<void()> hook;
      {
        const QMutexLocker lock(&g_snapshotHookMutex);
        hook = g_snapshotHook;
      }
      if (hook) {
        hook();
      }
      // The box's thread's writes held back now, as that thread reads them.
      // (One that landed after the read above and is still queued counts
      // twice in the generation: a write from this snapshot is refused and
      // reads again.)
      if (failure.isEmpty() && box.queue) {
        const BoxWriteQueue::Queued held = box.queue->queued();
        m_generation += static_cast<quint64>(held.writes);
        for (const BoxChange &change : held.changes) {
          for (auto &[key, text] : m_texts) {
            if (key == change.key) {
              text = change.text ? std::optional<std::string>(change.text->toStdString()) : std::nullopt;
            }
          }
        }
      }
      query.exec(QStringLiteral("COMMIT"));
      query.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  if (!failure.isEmpty()) {
    throw StorageException(failure);
  }
}

std::optional<OrderedJson> BoxSnapshot::get(const QString &key) const {
  for (const auto &[name, text] : m_texts) {
    if (name == key) {
      return text ? parseValue(m_box, key, *text) : std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<OrderedJson> BoxSnapshot::getLeavingDamage(const QString &key, bool &notJson) const {
  notJson = false;
  for (const auto &[name, text] : m_texts) {
    if (name == key && text) {
      try {
        return json::parse(*text);
      } catch (const FormatException &) {
        notJson = true;
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

const std::string *BoxSnapshot::storedText(const QString &key) const {
  for (const auto &[name, text] : m_texts) {
    if (name == key) {
      return text ? &*text : nullptr;
    }
  }
  return nullptr;
}

void BoxSnapshot::forEachMap(const QString &key, const std::function<void(OrderedJson &&map)> &take) {
  for (auto &[name, text] : m_texts) {
    if (name == key && text) {
      const std::string read = std::exchange(*text, std::string());
      text.reset();
      forEachMapIn(m_box, key, read, take);
    }
  }
}

void BoxSnapshot::forEachElement(const QString &key, const std::function<void(OrderedJson &&element)> &take) {
  for (auto &[name, text] : m_texts) {
    if (name == key && text) {
      const std::string read = std::exchange(*text, std::string());
      text.reset();
      forEachMapIn(m_box, key, read, take, false);
    }
  }
}

bool boxFileIsWhole(const QString &path) {
  const QString connectionName = connectionNameFor(QStringLiteral("check"));
  bool whole = false;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (db.open()) {
      QSqlQuery check(db);
      whole = check.exec(QStringLiteral("PRAGMA quick_check(1)")) && check.next() &&
              check.value(0).toString() == QLatin1String("ok");
      check.finish();
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(connectionName);
  return whole;
}

void setBoxSnapshotReadHook(std::function<void()> hook) {
  const QMutexLocker lock(&g_snapshotHookMutex);
  g_snapshotHook = std::move(hook);
}

void setBoxPassHook(std::function<void()> hook) {
  const QMutexLocker lock(&g_snapshotHookMutex);
  g_passHook = std::move(hook);
}

} // namespace zarv
