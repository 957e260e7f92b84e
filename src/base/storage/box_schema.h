#pragma once

// The tables of a box file, for every connection that writes one: the box's
// own, and a worker's that sets a value aside before the box opens. A file
// written by an older version, or by hand, may lack the later tables; a
// writer that needs one makes it in its own transaction first.

#include <QString>

namespace zarv::box_schema {

inline const QString createEntries =
    QStringLiteral("CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)");
// The number of maps in each stored list, so that a count does not read and
// parse the list. Written in the same transaction as the value.
inline const QString createMapCounts =
    QStringLiteral("CREATE TABLE IF NOT EXISTS map_counts (key TEXT PRIMARY KEY NOT NULL, maps INTEGER NOT NULL)");
// The generation lives in a table of its own: older versions of the program
// open the file as before and leave it alone.
inline const QString createGeneration =
    QStringLiteral("CREATE TABLE IF NOT EXISTS box_generation (id INTEGER PRIMARY KEY NOT NULL, value INTEGER NOT NULL)");
inline const QString readGeneration = QStringLiteral("SELECT value FROM box_generation WHERE id = 0");
inline const QString raiseGeneration = QStringLiteral(
    "INSERT INTO box_generation (id, value) VALUES (0, 1) ON CONFLICT(id) DO UPDATE SET value = value + 1");

} // namespace zarv::box_schema
