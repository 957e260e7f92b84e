#pragma once

// Stored values that could not be read and were set aside. A damaged value
// (a text cut short, not JSON, JSON of another kind or type than its reader
// needs, or a list whose content its owner cannot use)
// must neither keep the user out nor vanish: its text is moved, unchanged, to
// a key of its own beside the original ("<key>.unreadable-<time>"), the
// program goes on without it, and the user is told which store and which
// item, what happened and what to do.

#include <QObject>
#include <QString>

#include <cstddef>
#include <mutex>
#include <vector>

namespace zarv {

struct BoxLocation;

struct SetAsideValue {
  QString box;    // the box's name
  QString path;   // the box's file
  QString key;    // the key the value was stored under
  QString keptAs; // the key that now holds the stored text
  QString reason; // why it could not be read (for the log)
  // Some entries of a list (those that could not be used), not all of it.
  bool entries = false;
};

// Every value set aside in this run, in the order they were set aside.
// Records may come from any thread; `recorded` is emitted on the thread the
// registry lives on (the interface thread).
class SetAsideValues : public QObject {
  Q_OBJECT
public:
  static SetAsideValues &instance();

  void record(const SetAsideValue &value);
  std::vector<SetAsideValue> all() const;
  // Those not taken before, once.
  std::vector<SetAsideValue> takeUntold();
  // Told by its own page, or by a notice the user closed: not to be told
  // again.
  void markTold(const QString &keptAs);
  // Those not marked told, whether taken for a notice or not: at the end of
  // a run, what the next start tells.
  std::vector<SetAsideValue> untold() const;
  // Test seam: forgets every record.
  void clear();

Q_SIGNALS:
  void recorded();

private:
  mutable std::mutex m_mutex;
  std::vector<SetAsideValue> m_values;
  std::size_t m_told = 0;
  std::vector<QString> m_toldElsewhere;
};

// Moves the stored text of `key` in the box at `box` to a new key
// "<key>.unreadable-<yyyyMMdd-HHmmss>" (a number added when taken) in one
// transaction on a connection of its own, unless the text stored is no
// longer `seen` (someone wrote the key meanwhile: nothing is moved and the
// result is empty). Logs, records and returns the new key. Safe on any
// thread. Failures throw StorageException; once the box was closed,
// StateError, and nothing is moved.
QString setAsideStoredText(const BoxLocation &box, const QString &key, const std::string &seen, const QString &reason);
// The same for a text found larger than `bound` bytes, which is never read
// into memory: it is moved unless what is stored now is no longer over the
// bound. A file without the box's later tables (written before they were
// kept, or by hand) gets them in the same transaction.
QString setAsideOversizedText(const BoxLocation &box, const QString &key, std::size_t bound, const QString &reason);

// The user's words for what was set aside: which store and which item (as
// the user knows it: "Your node groups", "The setting “TUN”"), what happens
// now (Zarv goes on without it, or uses a setting's default) and what to do,
// in the interface language. The key the text was kept under is the one
// internal name, in what to do: it is what gets the value back.
QString setAsideValueText(const SetAsideValue &value);
// The item a key of a box holds, in the interface language.
QString storedItemLabel(const QString &box, const QString &key);

// Thrown by a list read (Box::forEachMap, getMapList) whose stored text was
// not JSON and has just been set aside: the list now reads as absent. The
// message is setAsideValueText of it.
class SetAsideValueException;

} // namespace zarv
