#pragma once

#include <QAtomicInteger>
#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

#include <map>

namespace zarv::test {

// The stored bytes of every key of a box file, read past the box (and past
// any text conversion), as a user's disk holds them.
inline std::map<QString, QByteArray> rawBoxEntries(const QString &path) {
  static QAtomicInteger<int> connections;
  std::map<QString, QByteArray> entries;
  const QString name = QStringLiteral("raw-box-entries-%1").arg(connections.fetchAndAddRelaxed(1));
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    EXPECT_TRUE(db.open());
    QSqlQuery query(db);
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT key, CAST(value AS BLOB) FROM entries")));
    while (query.next()) {
      entries[query.value(0).toString()] = query.value(1).toByteArray();
    }
    query.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(name);
  return entries;
}

} // namespace zarv::test
