#pragma once

// How many bytes a box holds under a key, found without reading the value.
// SQLite counts the bytes of a stored text only by reading all of it (50 MB
// take seconds on a busy machine); the size written in the row's header is
// read through an incremental-I/O handle instead, which reads the first page
// of the row.

#include <QString>

#include <optional>

class QSqlDatabase;

namespace zarv {

// The size in bytes of the text stored under `key` in the `entries` table of
// `db` (an open connection of this thread); nullopt when the key is absent.
// Throws StorageException when it cannot be found out.
std::optional<qint64> storedTextBytes(QSqlDatabase &db, const QString &key);

} // namespace zarv
