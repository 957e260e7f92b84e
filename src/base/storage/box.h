#pragma once

// One named box of the key-value store: text keys mapped to JSON values, kept
// in one SQLite file. A write is committed before the call returns and a
// failure throws StorageException, so a caller that got no exception knows its
// value is on disk (it survives a crash of the process) -- unless another
// writer holds the file's write lock at that moment: the box's thread (the
// window's) never waits for it. Such a write is handed to a worker that
// writes it once the lock is free (see box_write_queue.h); until then every
// read of the box gives the value written, and a write the worker cannot
// make in the end is dropped and told.

#include "base/json/json.h"

#include <QObject>
#include <QString>
#include <QByteArray>
#include <QHash>
#include <QReadWriteLock>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <functional>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zarv {

class BoxStore;
class BoxWriteQueue;
class FormatException;
struct BoxChange;

// Ordered key/value pairs written together in one transaction.
using BoxEntries = std::vector<std::pair<QString, OrderedJson>>;

// A value already written as JSON text (UTF-8), with the number of maps it
// holds when it is a list (as Box::mapCount reports it).
struct BoxText {
  QString key;
  QByteArray json;
  int maps = 0;
};

struct BoxLocation;

// Shuts a box's locations to workers when the box closes. A worker's write
// holds a pass for its transaction, so the close waits for a write already
// under way, and every later pass (or read) is refused.
class BoxWriteGate {
public:
  // Held while it lives. Throws StateError when the box was closed; a
  // location without a gate passes.
  class Pass {
  public:
    explicit Pass(const BoxLocation &box);
    ~Pass();
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;

  private:
    BoxWriteGate *m_gate = nullptr;
  };

  // Throws StateError when the box at `box` was closed (nothing is held).
  static void requireOpen(const BoxLocation &box);
  // Waits for the passes held now to end; refuses every later one.
  void close();

private:
  QReadWriteLock m_lock;
  bool m_closed = false;
};

// Where a worker thread may read or write a box on a connection of its own
// (an SQL connection serves one thread). A location handed out by an open
// box carries the box's gate: once the box is closed (the program's
// shutdown) a worker's read or write through it fails with StateError and
// writes nothing. A location made by hand has no gate.
struct BoxLocation {
  QString name;
  QString path;
  std::shared_ptr<BoxWriteGate> gate;
  // The writes of the box's thread not yet on disk; none for a location
  // made by hand.
  std::shared_ptr<BoxWriteQueue> queue;
};

class Box : public QObject {
  Q_OBJECT

public:
  ~Box() override;

  const QString &name() const { return m_name; }
  // The box's database file; other files may be placed beside it.
  const QString &path() const { return m_path; }
  bool isOpen() const;

  // nullopt when the key was never written or was removed. Reading or writing
  // a closed box, or using it from a thread other than the one that opened
  // it (its SQL connection serves that thread alone), throws StateError; a
  // stored text that is not JSON throws FormatException.
  std::optional<OrderedJson> get(const QString &key) const;
  // As get(), for a value small by nature (see setting_bounds.h): a stored
  // text over `maxBytes` bytes is neither read nor parsed here (its size
  // comes from its row's header); it reads as absent and is set aside with
  // `reason` on a worker (keyChanged follows). A write of the key before
  // that is done sets it aside first, so the text is never lost.
  std::optional<OrderedJson> getBounded(const QString &key, std::size_t maxBytes, const QString &reason);
  // The most bytes the stored text of a key may hold, for the keys that
  // have a bound (nullopt for the others): get() reads such a key as
  // getBounded() does, and put() or putMany() of a value whose text is over
  // it throws StorageException and writes nothing, so that what is written
  // is never what the next read sets aside.
  using TextBounds = std::function<std::optional<std::size_t>(const QString &key)>;
  void setTextBounds(TextBounds bounds) { m_bounds = std::move(bounds); }
  // The maps stored in the list under `key`, in order. The caches never fail
  // on an element's shape: non-map elements are skipped. A stored value that
  // is no list (not JSON, or JSON of another kind) is set aside and throws
  // SetAsideValueException, the list reading as absent; null reads as empty.
  std::vector<OrderedJson> getMapList(const QString &key) const;
  // The same maps handed to `take` one at a time, as they are read: the
  // list never exists as a whole in memory (a stored list of 10,000 nodes
  // parsed at once takes about ten times its text).
  void forEachMap(const QString &key, const std::function<void(OrderedJson &&map)> &take) const;
  // How many maps the list under `key` holds, as getMapList would return
  // them, without reading the list: every write keeps this count beside the
  // value. 0 for a missing key or a value that is no list.
  int mapCount(const QString &key) const;
  bool contains(const QString &key) const;
  // In the order the keys were first written.
  QStringList keys() const;

  void put(const QString &key, const OrderedJson &value);
  // All pairs in one transaction: after a crash either all or none are stored.
  void putMany(const BoxEntries &entries);
  void remove(const QString &key);
  // Moves the stored text of `key`, unchanged, to a key of its own and logs,
  // records and returns that key (see set_aside_values.h): for a value its
  // owner cannot use at all (a list stored as a number). Empty when the key
  // holds nothing, or its value is a write still held back.
  QString setAside(const QString &key, const QString &reason);

  // For a large read or write made on a worker (BoxSnapshot,
  // writeBoxTexts): where the box is. Throws StateError when the box is closed.
  BoxLocation location() const;
  // The box's generation: kept in the file and raised by every committed
  // write, whichever connection or thread made it, inside the write's own
  // transaction. 0 for a box never written since generations were kept.
  // Writes still held back by a lock count as they will when they land.
  quint64 writeCount() const;
  // Whether writes are held back by another writer's lock.
  bool writesHeldBack() const;
  // keyChanged for the keys a worker wrote, on the box's own thread.
  void announceWritten(const QStringList &keys);

Q_SIGNALS:
  // After a write was committed, or held back (it reads as written), once
  // for every key it wrote or removed; again when a held-back write was
  // given up and the key reads as stored before.
  void keyChanged(const QString &key);

private:
  friend class BoxStore;
  Box(QString name, QString path);
  // The stored text of `key`; nullopt when the key was never written.
  std::optional<std::string> readText(const QString &key) const;
  std::optional<OrderedJson> parsed(const QString &key) const;
  std::optional<OrderedJson> readWithin(const QString &key, std::size_t maxBytes, const QString &reason) const;
  // A stored text over its bound, set aside on a worker; a write of the key
  // meanwhile sets it aside itself first (settleSetAsides).
  void setAsideLater(const QString &key, std::size_t maxBytes, const QString &reason) const;
  void settleSetAsides(const QStringList &keys);
  // Throws StorageException, writing nothing, when a value's text is over
  // its key's bound.
  void requireWithinBounds(const BoxEntries &entries) const;
  // `checked`: the file's pages were found whole on a worker just before.
  void open(bool checked = false);
  void close();
  void requireOpen() const;
  void writeEntries(const BoxEntries &entries);
  // Starts a write transaction without waiting for another writer's lock:
  // false when the lock is held (the write is to be queued).
  bool beginWrite(const QString &key);
  // Whether the box's connection waits for a lock another writer holds
  // (reads do, up to their limit; writes do not).
  void setBusyWait(bool wait) const;
  // Queues `changes` as one write behind those held back already.
  void holdBack(std::vector<BoxChange> changes);

  struct Connection;

  QString m_name;
  QString m_path;
  std::unique_ptr<Connection> m_connection;
  // The thread that opened the connection, the only one that may use it.
  std::atomic<QThread *> m_thread{nullptr};
  // Shared with the locations handed out while the box is open.
  std::shared_ptr<BoxWriteGate> m_gate;
  TextBounds m_bounds;
  struct PendingSetAside {
    std::size_t maxBytes = 0;
    QString reason;
    quint64 serial = 0;
  };
  mutable quint64 m_setAsideSerial = 0;
  // Keys whose oversized text a worker is setting aside.
  mutable QHash<QString, PendingSetAside> m_settingAside;
  std::shared_ptr<BoxWriteQueue> m_queue;
};

// On a worker thread: writes `texts` into the box at `box` in one
// transaction on a connection of its own, unless the box's generation is no
// longer `seenWrites` or writes of the box's thread are still held back
// (false then, and nothing is written: the texts were prepared from a state
// that is gone). Writes held back when it is called are waited for first. Throws StateError, writing nothing,
// once the box at `box` was closed; the box's close waits for a write
// already under way. The generation is read and raised
// inside the write transaction, under the database's write lock, so of two
// writers that saw the same generation exactly one writes. Failures throw
// StorageException. The caller announces the keys on the box's thread.
bool writeBoxTexts(const BoxLocation &box, quint64 seenWrites, const std::vector<BoxText> &texts);

// Values of a box read on a worker thread, on a connection of its own, all
// from one snapshot of the file with the writes of the box's thread held
// back at that moment over it; read as Box reads them, with the same
// failures (StorageException, FormatException for a text that is not JSON).
class BoxSnapshot {
public:
  // Throws StateError, reading nothing, when the box at `box` was closed.
  BoxSnapshot(const BoxLocation &box, const QStringList &keys);
  // The box's generation the values were read at (Box::writeCount).
  quint64 generation() const { return m_generation; }
  std::optional<OrderedJson> get(const QString &key) const;
  // As get(), but a text that is not JSON is left as it is stored (nullopt,
  // and `notJson` set): for a reader that leaves such a value to the box's
  // own thread, which sets it aside as its reads do.
  std::optional<OrderedJson> getLeavingDamage(const QString &key, bool &notJson) const;
  // The text of `key` as it is stored; nullptr when absent. For a reader
  // on a worker that compares it or sets it aside (setAsideStoredText).
  // Valid while the snapshot lives.
  const std::string *storedText(const QString &key) const;
  // As Box::forEachMap; the text of `key` is let go once it is read.
  void forEachMap(const QString &key, const std::function<void(OrderedJson &&map)> &take);
  // As forEachMap, with every element of the list, maps or not: for a
  // reader that sets aside what is no map rather than skip it.
  void forEachElement(const QString &key, const std::function<void(OrderedJson &&element)> &take);

private:
  BoxLocation m_box;
  quint64 m_generation = 0;
  std::vector<std::pair<QString, std::optional<std::string>>> m_texts;
};

// On a worker thread, on a connection of its own: whether the box file at
// `path` opens and every page of it reads back.
bool boxFileIsWhole(const QString &path);

// Test seam: runs on the reading thread once a BoxSnapshot has read its
// values, before its read transaction ends. Empty: none.
void setBoxSnapshotReadHook(std::function<void()> hook);
// Test seam: runs on the thread that took a pass of an open box's gate, as
// soon as it holds it (a worker's write or set-aside, before its
// transaction begins). Empty: none.
void setBoxPassHook(std::function<void()> hook);

} // namespace zarv
