/*
 * Lands writes held back by a locked box file on a worker thread. enqueue() appends under the
 * mutex and starts drain() unless one is already running. drain() copies the whole queue, writes
 * the copy through its own connection in one transaction, takes those writes off the queue,
 * reports the success or the drop, and then advances m_settled, on which waitUntilSettled()
 * sleeps. Until an attempt is over, its writes stay visible through latest() and queued(). The
 * mutex guards the deque, the sequence numbers and m_running, and is released during database work
 * and callbacks.
 */
#include "base/storage/box_write_queue.h"

#include "base/diagnostics/connection_log.h"
#include "base/storage/box.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/unsaved_changes.h"

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace zarv {
namespace {

constexpr std::chrono::milliseconds kDefaultHeldWriteLimit{10000};
// The longest single wait SQLite makes for the lock, as a worker's own
// writes wait; a write waits again until the limit.
constexpr qint64 kHeldWriteBusyWaitMs = 5000;
// Between tries when the lock was refused without the wait (SQLite gives up
// at once when waiting could not help, as while the log is recovered).
constexpr unsigned long kHeldWritePauseMs = 20;

std::atomic<qint64> g_heldWriteLimitMs{kDefaultHeldWriteLimit.count()};
QAtomicInteger<quint64> g_queueConnections;

// A pool of its own: a write that waits for a lock must not hold a thread
// of the workers the window's work runs on.
QThreadPool &heldWritePool() {
  // Never deleted, so program exit does not run the pool's destructor, which would wait for
  // running tasks.
  static QThreadPool *pool = [] {
    auto *made = new QThreadPool;
    made->setMaxThreadCount(4);
    made->setObjectName(QStringLiteral("zarv-box-writes"));
    return made;
  }();
  return *pool;
}

// SQLite's primary result codes for a lock held by another connection.
constexpr int kLockBusyCode = 5;
constexpr int kLockLockedCode = 6;

// The error's native code decides whether drain() tries again; the detail goes to the log.
struct HeldWriteFailure {
  QSqlError error;
  QString detail;
};

// Writes `writes` in one transaction on `db`; empty on success.
std::optional<HeldWriteFailure> writeHeldBack(QSqlDatabase &db, const QString &boxName, const std::vector<BoxChange> &changes,
                                 int writes, qint64 busyMs) {
  QSqlQuery query(db);
  const auto fail = [&](const QString &what, const QSqlError &error) {
    // `error` is a copy the caller took beforehand, so this exec on `query` cannot overwrite the
    // cause.
    query.exec(QStringLiteral("ROLLBACK"));
    return HeldWriteFailure{error, QStringLiteral("Cannot write a held-back change to the box \"%1\": %2: %3")
                              .arg(boxName, what, error.text())};
  };
  if (!query.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(busyMs))) {
    return HeldWriteFailure{query.lastError(),
                   QStringLiteral("Cannot write to the box \"%1\": %2").arg(boxName, query.lastError().text())};
  }
  // Takes the write lock before any change is made, so a rival writer is normally met here. A
  // failure returns without fail(), as there is no transaction to roll back.
  if (!query.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
    return HeldWriteFailure{query.lastError(),
                   QStringLiteral("Cannot start a write to the box \"%1\": %2").arg(boxName, query.lastError().text())};
  }
  QSqlQuery upsert(db);
  QSqlQuery upsertCount(db);
  QSqlQuery erase(db);
  QSqlQuery eraseCount(db);
  QSqlQuery generation(db);
  // The UTF-8 bytes go in as they are, stored as text as the box's own
  // writes store them.
  const bool prepared =
      upsert.prepare(QStringLiteral("INSERT INTO entries (key, value) VALUES (?, CAST(? AS TEXT)) "
                                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value")) &&
      upsertCount.prepare(QStringLiteral("INSERT INTO map_counts (key, maps) VALUES (?, ?) "
                                         "ON CONFLICT(key) DO UPDATE SET maps = excluded.maps")) &&
      erase.prepare(QStringLiteral("DELETE FROM entries WHERE key = ?")) &&
      eraseCount.prepare(QStringLiteral("DELETE FROM map_counts WHERE key = ?")) &&
      generation.prepare(QStringLiteral("INSERT INTO box_generation (id, value) VALUES (0, ?) "
                                        "ON CONFLICT(id) DO UPDATE SET value = value + ?"));
  if (!prepared) {
    // The && chain stops at the first prepare that fails, so the first valid error in the same
    // order is the cause.
    QSqlError error = upsert.lastError();
    for (QSqlQuery *statement : {&upsertCount, &erase, &eraseCount, &generation}) {
      error = error.isValid() ? error : statement->lastError();
    }
    return fail(QStringLiteral("statement"), error);
  }
  // Replayed oldest first, so the last change of a key wins: a value followed by a removal leaves
  // no row in either table.
  for (const BoxChange &change : changes) {
    QSqlQuery &value = change.text ? upsert : erase;
    QSqlQuery &count = change.text ? upsertCount : eraseCount;
    value.bindValue(0, change.key);
    count.bindValue(0, change.key);
    if (change.text) {
      value.bindValue(1, *change.text);
      count.bindValue(1, change.maps);
    }
    const bool written = value.exec() && count.exec();
    value.finish();
    count.finish();
    if (change.text) {
      value.bindValue(1, QVariant());
    }
    if (!written) {
      // When value.exec() fails, count.exec() is skipped and `value` holds the cause; otherwise
      // `count` does.
      return fail(QStringLiteral("\"%1\"").arg(change.key), (value.lastError().isValid() ? value : count).lastError());
    }
  }
  // The first number is for a missing row, the second is added to an existing one. With three
  // writes queued, a generation of 41 becomes 44, and a missing row starts at 3. Sharing the
  // transaction, it moves only if the values land too.
  generation.bindValue(0, writes);
  generation.bindValue(1, writes);
  if (!generation.exec()) {
    return fail(QStringLiteral("generation"), generation.lastError());
  }
  if (!query.exec(QStringLiteral("COMMIT"))) {
    return fail(QStringLiteral("commit"), query.lastError());
  }
  return std::nullopt;
}

} // namespace

bool isBoxLockedCode(const QString &nativeCode) {
  bool known = false;
  // Extended codes keep the primary code in the low byte: 517 & 0xff is 5, so it counts as busy.
  // Text that is no number leaves `known` false and is not taken for a lock.
  const int code = nativeCode.toInt(&known) & 0xff;
  return known && (code == kLockBusyCode || code == kLockLockedCode);
}

std::chrono::milliseconds deferredBoxWriteLimit() { return std::chrono::milliseconds(g_heldWriteLimitMs.load()); }

void setDeferredBoxWriteLimit(std::chrono::milliseconds limit) {
  g_heldWriteLimitMs.store(limit.count() > 0 ? limit.count() : kDefaultHeldWriteLimit.count());
}

BoxWriteQueue::BoxWriteQueue(QString boxName, QString path, std::shared_ptr<BoxWriteGate> gate, Dropped dropped)
    : m_boxName(std::move(boxName)), m_path(std::move(path)), m_gate(std::move(gate)), m_dropped(std::move(dropped)) {}

bool BoxWriteQueue::empty() const {
  const QMutexLocker lock(&m_mutex);
  return m_writes.empty();
}

int BoxWriteQueue::size() const {
  const QMutexLocker lock(&m_mutex);
  return static_cast<int>(m_writes.size());
}

BoxWriteQueue::Queued BoxWriteQueue::queued() const {
  const QMutexLocker lock(&m_mutex);
  Queued queued;
  queued.writes = static_cast<int>(m_writes.size());
  for (const Write &write : m_writes) {
    queued.changes.insert(queued.changes.end(), write.changes.begin(), write.changes.end());
  }
  return queued;
}

std::optional<BoxChange> BoxWriteQueue::latest(const QString &key) const {
  const QMutexLocker lock(&m_mutex);
  // Both loops run backwards, since a key can change in several writes or twice in one. A result
  // without text is a queued removal, which differs from nullopt.
  for (auto write = m_writes.rbegin(); write != m_writes.rend(); ++write) {
    for (auto change = write->changes.rbegin(); change != write->changes.rend(); ++change) {
      if (change->key == key) {
        return *change;
      }
    }
  }
  return std::nullopt;
}

void BoxWriteQueue::enqueue(std::vector<BoxChange> write) {
  bool start = false;
  bool first = false;
  {
    const QMutexLocker lock(&m_mutex);
    // `first` and `start` can differ: while drain() reports a finished turn, the queue may be
    // empty though m_running is still true. A write arriving then is logged as the first but
    // starts no second worker, which keeps the writes in order.
    first = m_writes.empty();
    m_writes.push_back(Write{++m_lastSequence, std::move(write)});
    start = !m_running;
    m_running = true;
  }
  if (first) {
    ConnectionLog::instance().record(
        QStringLiteral("WARNING"), QStringLiteral("application"),
        QStringLiteral("The box \"%1\" is being written by another program or worker: changes are kept and written "
                       "once it lets go")
            .arg(m_boxName));
  }
  if (start) {
    // The captured pointer keeps the queue alive until drain() returns; the queue must therefore
    // be owned by a shared_ptr.
    heldWritePool().start([self = shared_from_this()] { self->drain(); });
  }
}

void BoxWriteQueue::waitUntilSettled() const {
  QMutexLocker lock(&m_mutex);
  // Fixed at the call, so writes queued later do not prolong the wait.
  const quint64 target = m_lastSequence;
  while (m_settled < target) {
    m_settledChanged.wait(&m_mutex);
  }
}

void BoxWriteQueue::drain() {
  // The counter keeps names unique, as adding a connection under a name in use would replace the
  // existing one.
  const QString connectionName = QStringLiteral("zarv-box-queue-%1-%2").arg(m_boxName).arg(g_queueConnections.fetchAndAddRelaxed(1));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(m_path);
    for (;;) {
      std::vector<BoxChange> changes;
      int writes = 0;
      quint64 last = 0;
      {
        const QMutexLocker lock(&m_mutex);
        // The test and the reset of m_running share one lock with enqueue(), so a new write is
        // either seen here or starts another worker; none is left stranded.
        if (m_writes.empty()) {
          m_running = false;
          break;
        }
        for (const Write &write : m_writes) {
          // Copied, not moved: readers still need the queued values while the transaction is
          // pending.
          changes.insert(changes.end(), write.changes.begin(), write.changes.end());
          last = write.sequence;
        }
        writes = static_cast<int>(m_writes.size());
      }
      QElapsedTimer waited;
      waited.start();
      const qint64 limit = deferredBoxWriteLimit().count();
      std::optional<HeldWriteFailure> failure;
      try {
        // The box's close waits for this queue before it shuts its gate: a
        // pass is refused only to a write queued after the close.
        const BoxWriteGate::Pass pass(BoxLocation{m_boxName, m_path, m_gate});
        if (!db.isOpen() && !db.open()) {
          failure = HeldWriteFailure{db.lastError(), QStringLiteral("Cannot open the box \"%1\": %2").arg(m_boxName, db.lastError().text())};
        }
        // The first try runs because `failure` is empty; after that only a lock error within the
        // limit earns another, and a full disk ends the loop at once.
        while (!failure || (isBoxLockedCode(failure->error.nativeErrorCode()) && waited.elapsed() < limit)) {
          if (failure) {
            QThread::msleep(kHeldWritePauseMs);
          }
          // With a limit of 10000 ms, a first try refused after 5000 ms is followed by a 20 ms
          // pause and a second wait of at most 4980 ms. The lower bound covers a pause that
          // crosses the limit, leaving a try without waiting.
          failure = writeHeldBack(db, m_boxName, changes, writes, std::clamp<qint64>(limit - waited.elapsed(), 0, kHeldWriteBusyWaitMs));
          if (!failure) {
            break;
          }
        }
      } catch (const std::exception &error) {
        // An exception becomes an ordinary failure without a native code, so the writes are
        // dropped and announced and waiting callers are still released.
        failure = HeldWriteFailure{QSqlError(), QString::fromUtf8(error.what())};
      }
      QStringList keys;
      {
        const QMutexLocker lock(&m_mutex);
        // Writes queued during the attempt have higher numbers and stay: if `last` is 7 and 8 has
        // arrived, 8 is left for the next turn. This comes before m_dropped, so a listener that
        // reads again no longer finds the dropped values queued.
        while (!m_writes.empty() && m_writes.front().sequence <= last) {
          m_writes.pop_front();
        }
      }
      if (!failure) {
        ConnectionLog::instance().record(
            QStringLiteral("INFO"), QStringLiteral("application"),
            QStringLiteral("The changes to the box \"%1\" held back by its lock were written after %2 ms")
                .arg(m_boxName)
                .arg(waited.elapsed()));
      } else {
        // Dropped: reads give what the file holds, the box's readers hear
        // of it, and the user is told what was not saved.
        for (const BoxChange &change : changes) {
          if (!keys.contains(change.key)) {
            keys.append(change.key);
          }
        }
        const QStringList told = boxWriteFailureTexts(m_boxName, m_path, keys, failure->error,
                                                      failure->detail + QStringLiteral(" (waited %1 ms)").arg(waited.elapsed()));
        for (const QString &text : told) {
          UnsavedChanges::instance().record(text);
        }
        if (m_dropped) {
          m_dropped(keys);
        }
      }
      {
        const QMutexLocker lock(&m_mutex);
        // Advanced for landed and dropped writes alike, and only after m_dropped has returned. The
        // callback must therefore not call waitUntilSettled(), which would wait for this step on
        // the same thread.
        m_settled = last;
      }
      m_settledChanged.wakeAll();
    }
    db.close();
  }
  // Outside the block because `db` must be destroyed first; Qt warns when a connection is removed
  // while still in use.
  QSqlDatabase::removeDatabase(connectionName);
}

} // namespace zarv
