#include "base/storage/stored_text_size.h"

#include "base/storage/storage_exception.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sqlite3.h>

#include <cstring>

namespace zarv {

std::optional<qint64> storedTextBytes(QSqlDatabase &db, const QString &key) {
  const auto fail = [&key](const QString &why) {
    return StorageException(QStringLiteral("Cannot find the size of \"%1\": %2").arg(key, why));
  };
  qint64 row = 0;
  {
    // The key's index holds the row id: the row itself is not read here.
    QSqlQuery query(db);
    if (!query.prepare(QStringLiteral("SELECT rowid FROM entries WHERE key = ?"))) {
      throw fail(query.lastError().text());
    }
    query.bindValue(0, key);
    if (!query.exec()) {
      throw fail(query.lastError().text());
    }
    if (!query.next()) {
      return std::nullopt;
    }
    row = query.value(0).toLongLong();
    query.finish();
  }
  // Qt's SQLite driver hands out the library's own connection handle; the
  // driver and this program share the system's one SQLite library.
  const QVariant handle = db.driver() != nullptr ? db.driver()->handle() : QVariant();
  if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0) {
    throw fail(QStringLiteral("not an SQLite connection"));
  }
  sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData());
  if (connection == nullptr) {
    throw fail(QStringLiteral("the connection is closed"));
  }
  sqlite3_blob *blob = nullptr;
  if (sqlite3_blob_open(connection, "main", "entries", "value", row, 0, &blob) != SQLITE_OK) {
    const QString why = QString::fromUtf8(sqlite3_errmsg(connection));
    sqlite3_blob_close(blob);
    // Removed by another connection between the two looks (outside a
    // transaction): absent now.
    if (why.startsWith(QLatin1String("no such rowid"))) {
      return std::nullopt;
    }
    throw fail(why);
  }
  const qint64 bytes = sqlite3_blob_bytes(blob);
  sqlite3_blob_close(blob);
  return bytes;
}

} // namespace zarv
