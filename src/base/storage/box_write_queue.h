#pragma once

// Writes of a box's own thread (the window's) that found the file's write
// lock held by another writer: another program, or a worker of this one
// writing a large list. The window never waits for a lock: such a write is
// queued here, the box reads it back at once as if it were stored, and a
// worker writes it once the lock is free, waiting at most as long as
// deferredBoxWriteLimit() in all. Writes land in the order they were made,
// in one transaction per turn of the worker, which raises the box's
// generation by one for every write, as the box would have. Every later
// write of the box's thread queues behind them until the queue is empty, so
// a key never goes back to an older value.
//
// A write the worker cannot make (the lock held past the limit, a full disk)
// is dropped: reads give the stored value again, the box announces its keys,
// and the user is told what was not saved (UnsavedChanges).

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zarv {

class BoxWriteGate;

// One key's change: the value's stored text (UTF-8 JSON) with the number of
// maps it holds, or, without a text, its removal.
struct BoxChange {
  QString key;
  std::optional<QByteArray> text;
  int maps = 0;
};

class BoxWriteQueue : public std::enable_shared_from_this<BoxWriteQueue> {
public:
  // Runs on the worker once a write was dropped, with the keys it held,
  // after reads give the stored values again.
  using Dropped = std::function<void(const QStringList &keys)>;

  BoxWriteQueue(QString boxName, QString path, std::shared_ptr<BoxWriteGate> gate, Dropped dropped);
  BoxWriteQueue(const BoxWriteQueue &) = delete;
  BoxWriteQueue &operator=(const BoxWriteQueue &) = delete;

  // What is queued, read at one moment: how many writes (each raises the
  // generation by one when it lands) and their changes, oldest first.
  struct Queued {
    int writes = 0;
    std::vector<BoxChange> changes;
  };

  // Every member is safe on any thread.
  bool empty() const;
  int size() const;
  Queued queued() const;
  // The latest queued change of `key`; nullopt when none is queued.
  std::optional<BoxChange> latest(const QString &key) const;

  // Queues one write (its changes land together) and starts the worker.
  void enqueue(std::vector<BoxChange> write);
  // Returns once every write queued before the call has landed or been
  // dropped (and a dropped one announced). On the window's thread only at
  // the box's close: it waits for the disk.
  void waitUntilSettled() const;

private:
  struct Write {
    quint64 sequence = 0;
    std::vector<BoxChange> changes;
  };

  void drain();

  const QString m_boxName;
  const QString m_path;
  const std::shared_ptr<BoxWriteGate> m_gate;
  const Dropped m_dropped;

  mutable QMutex m_mutex;
  mutable QWaitCondition m_settledChanged;
  std::deque<Write> m_writes;
  quint64 m_lastSequence = 0;
  // Every write up to this one has landed, or was dropped and announced.
  quint64 m_settled = 0;
  bool m_running = false;
};

// How long a queued write waits for the lock in all before it is dropped.
std::chrono::milliseconds deferredBoxWriteLimit();
// Test seam: another limit; zero or less puts the default back.
void setDeferredBoxWriteLimit(std::chrono::milliseconds limit);

// Whether an SQLite result code (primary or extended, as QSqlError's native
// code gives it) says that another connection holds the lock.
bool isBoxLockedCode(const QString &nativeCode);

} // namespace zarv
