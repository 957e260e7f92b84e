#pragma once

// What a user reads when a box cannot be written. The database's own words
// ("attempt to write a readonly database", "Unable to fetch row") go to the
// log; the failure carries a fixed text that names what was not saved and
// why in plain words, shown in the interface language by userMessage().

#include "base/storage/storage_exception.h"

#include <QString>
#include <QStringList>

class QSqlError;

namespace zarv {

enum class BoxWriteReason { readOnlyFile, readOnlyFolder, diskFull, locked, other };

// The reason behind SQLite result code `sqliteCode` (primary or extended)
// for a write to the database file at `path`. A refusal to write is put on
// the folder when the folder cannot be written (by its permissions, or for
// this user), else on the file.
BoxWriteReason boxWriteReason(int sqliteCode, const QString &path);

// The fixed text for a failed write of `key` to the box `boxName` stored at
// `path`. Its first value is what was not saved (nodes, subscriptions, node
// groups, policies, process rules, settings), its second the file or folder.
QString boxWriteFailureText(const QString &boxName, const QString &key, BoxWriteReason reason, const QString &path);

// The fixed text for a store folder `directory` in which the box file `file`
// (empty: the folder itself) could not be made or opened: a part of the path
// that is a file, a folder or file this user may not write, a full disk.
QString dataFolderFailureText(const QString &directory, const QString &file);

// Logs `detail` and throws DataFolderException with the text above.
[[noreturn]] void throwDataFolderFailure(const QString &directory, const QString &file, const QString &detail);

// A write to a box failed. The message is the text above; the database's
// words are in the log.
class BoxWriteException : public StorageException {
public:
  using StorageException::StorageException;
};

// Logs `detail` with the database's error and throws BoxWriteException.
// Safe on any thread.
[[noreturn]] void throwBoxWriteFailure(const QString &boxName, const QString &path, const QString &key,
                                       const QSqlError &error, const QString &detail);

// For a failed write of `keys` that no caller waits for: logs `detail` with
// the database's error and returns the texts above, one for each thing not
// saved (keys of one thing share a text). Safe on any thread.
QStringList boxWriteFailureTexts(const QString &boxName, const QString &path, const QStringList &keys,
                                 const QSqlError &error, const QString &detail);

} // namespace zarv
