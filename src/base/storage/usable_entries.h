#pragma once

// A stored list whose entries are read one by one. One entry its reader
// cannot use (a field of another type, a required field missing, no map at
// all) must neither take the whole list away nor vanish: the list is written
// again without it and the entry is kept, as stored, under a key of its own
// beside the list ("<key>.unreadable-<time>-<generation>"). Both are written
// in one transaction, made only while the box is still at the generation the
// list was read at; a write by anyone else meanwhile makes the list read
// again. The entries kept aside are logged with their reasons and recorded
// (SetAsideValues, `entries` set), so that the user is told which list and
// where they are.

#include "base/json/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace zarv {

struct BoxLocation;

// Why `entry` cannot be used (for the log: never a field's value, which may
// be a credential or megabytes long); none when it can.
using EntryCheck = std::function<std::optional<QString>(const OrderedJson &entry)>;

struct UsableEntries {
  // The box's generation the entries stand for (after the write that set
  // the unusable ones aside, when there was one).
  quint64 generation = 0;
  // The usable entries, in stored order.
  std::vector<OrderedJson> entries;
  // Where the entries that could not be used went; empty when none did.
  QString keptAs;
  // The keys this read wrote, for Box::announceWritten on the box's thread.
  QStringList written;
};

// On any thread, on connections of its own: the list stored under `key` in
// the box at `box`, with the entries `check` refuses set aside as above. A
// stored value that is no list (not JSON, or JSON of another kind) is set
// aside whole (setAsideStoredText) and the list reads as it is stored then;
// absent and null read as empty. Throws StorageException, or StateError
// once the box was closed.
UsableEntries readUsableEntries(const BoxLocation &box, const QString &key, const EntryCheck &check);

} // namespace zarv
