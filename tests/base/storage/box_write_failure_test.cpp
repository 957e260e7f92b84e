// A box that cannot be written tells the user what was not saved and why, in
// the interface language; SQLite's own words go to the log only.

#include "base/diagnostics/connection_log.h"
#include "base/i18n/app_language.h"
#include "base/i18n/user_message.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/box_write_failure.h"
#include "support/file_size_limit.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace zarv;

namespace {

// SQLite's words that must not reach the screen.
const QStringList kDatabaseWords = {"readonly database", "Unable to fetch row", "database or disk is full",
                                    "database is locked", "SQLite", "Exception"};

QSqlDatabase boxConnection(const QString &box) {
  for (const QString &name : QSqlDatabase::connectionNames()) {
    if (name.startsWith(QStringLiteral("zarv-box-%1-").arg(box))) {
      return QSqlDatabase::database(name, false);
    }
  }
  return QSqlDatabase();
}

void chmodPath(const QString &path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

class BoxWriteFailureTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = dir.filePath(QStringLiteral("store"));
    store = std::make_unique<BoxStore>(folder);
    box = store->openBox(QStringLiteral("nodes_cache"));
    box->put(QStringLiteral("nodes"), OrderedJson::array({1, 2, 3}));
  }
  void TearDown() override {
    if (other.isOpen()) {
      QSqlQuery(other).exec(QStringLiteral("ROLLBACK"));
      other.close();
    }
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("box-write-failure-other"));
    if (!folder.isEmpty()) {
      ::chmod(QFile::encodeName(folder).constData(), 0700);
      ::chmod(QFile::encodeName(box->path()).constData(), 0600);
    }
    store.reset();
  }

  // Refuses every write on the box's own connection as SQLite refuses one to
  // a file it opened read-only: "attempt to write a readonly database".
  void refuseWrites() { ASSERT_TRUE(QSqlQuery(boxConnection(QStringLiteral("nodes_cache"))).exec("PRAGMA query_only=1")); }
  // The file may not grow: a stand-in for a full disk.
  void fillDisk() {
    QSqlQuery query(boxConnection(QStringLiteral("nodes_cache")));
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA page_count")) && query.next());
    ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA max_page_count=%1").arg(query.value(0).toInt())));
  }
  // Another connection holds the write lock.
  void lockFromAnotherConnection() {
    other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("box-write-failure-other"));
    other.setDatabaseName(box->path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(QSqlQuery(other).exec(QStringLiteral("BEGIN IMMEDIATE")));
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/box-write-XXXXXX")};
  QString folder;
  std::unique_ptr<BoxStore> store;
  Box *box = nullptr;
  QSqlDatabase other;
};

TEST_F(BoxWriteFailureTest, EachCauseReadsAsWhatWasNotSavedAndWhy) {
  const QString file = box->path();
  struct Case {
    const char *name;
    std::function<void()> arrange;
    QString english;
  };
  const std::vector<Case> cases = {
      {"read-only file",
       [&] {
         chmodPath(file, 0444);
         refuseWrites();
       },
       "Not saved (nodes): the file " + file + " is read-only. Allow writing to it and retry."},
      {"read-only folder",
       [&] {
         chmodPath(folder, 0555);
         refuseWrites();
       },
       "Not saved (nodes): the folder " + folder + " is read-only. Allow writing to it and retry."},
      {"disk full", [&] { fillDisk(); }, QStringLiteral("Not saved (nodes): the disk is full. Free some space and retry.")},
      // A file locked by another writer does not fail the box's own write:
      // it is held back and told only if it never lands (box_held_write_test).
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    // A large value, so that a file that may not grow cannot take it.
    OrderedJson many = OrderedJson::array();
    for (int i = 0; i < 2000; ++i) {
      many.push_back("node-" + std::to_string(i));
    }
    const std::size_t logged = ConnectionLog::instance().entries().size();
    std::vector<std::function<void()>> writes = {[&] { box->put(QStringLiteral("nodes"), many); }};
    // Removing frees pages, so a full disk does not refuse it.
    if (QByteArray(c.name) != "disk full") {
      writes.push_back([&] { box->remove(QStringLiteral("nodes")); });
    }
    for (const std::function<void()> &write : writes) {
      try {
        write();
        ADD_FAILURE() << "the write went through";
      } catch (const BoxWriteException &error) {
        EXPECT_EQ(userMessage(error, QStringLiteral("en")), c.english);
        for (const AppLanguage &language : AppLanguage::all()) {
          const QString shown = userMessage(error, language.code);
          for (const QString &word : kDatabaseWords) {
            EXPECT_FALSE(shown.contains(word)) << language.code.toStdString() << ": "
                                                                    << shown.toStdString();
          }
          EXPECT_TRUE(language.code == "en" || shown != c.english) << language.code.toStdString();
        }
      }
    }
    // The database's own words are kept for whoever reads the log.
    QCoreApplication::processEvents();
    const QStringList lines = ConnectionLog::instance().entries().mid(static_cast<qsizetype>(logged));
    EXPECT_TRUE(!lines.isEmpty() && lines.join('\n').contains(QStringLiteral("SQLite code")) &&
                lines.join('\n').contains(QStringLiteral("nodes_cache")))
        << lines.join('\n').toStdString();
    // Nothing half-written: the old value is still there.
    EXPECT_EQ(box->get(QStringLiteral("nodes")), OrderedJson::array({1, 2, 3}));
  }
}

// A small change reaches the disk only when it is committed: a full disk
// refuses it there, and is told as a full disk, not as an unknown failure.
TEST_F(BoxWriteFailureTest, AFullDiskAtTheCommitSaysTheDiskIsFull) {
  Box *settings = store->openBox(QStringLiteral("settings"));
  settings->put(QStringLiteral("tun_enabled"), OrderedJson(false));
  const std::size_t logged = ConnectionLog::instance().entries().size();
  QString shown;
  QString shownInChinese;
  {
    test::FileSizeLimit full;
    try {
      settings->put(QStringLiteral("tun_enabled"), OrderedJson(true));
      ADD_FAILURE() << "the write went through";
    } catch (const BoxWriteException &error) {
      shown = userMessage(error, QStringLiteral("en"));
      shownInChinese = userMessage(error, QStringLiteral("zh"));
    }
  }
  EXPECT_EQ(shown, QStringLiteral("Not saved (settings): the disk is full. Free some space and retry."));
  EXPECT_EQ(shownInChinese, QStringLiteral("未保存（设置）：磁盘已满。请释放一些空间后重试。"));
  QCoreApplication::processEvents();
  const QString lines = ConnectionLog::instance().entries().mid(static_cast<qsizetype>(logged)).join('\n');
  EXPECT_TRUE(lines.contains(QStringLiteral("Cannot commit a write to the box \"settings\"")) &&
              !lines.contains(QStringLiteral("(SQLite code )")))
      << lines.toStdString();
  EXPECT_EQ(settings->get(QStringLiteral("tun_enabled")), OrderedJson(false));
  settings->put(QStringLiteral("tun_enabled"), OrderedJson(true));
  EXPECT_EQ(settings->get(QStringLiteral("tun_enabled")), OrderedJson(true));
}

// A failed write (EFBIG reads as an I/O error) is a full disk when the
// database or its write-ahead log has reached the size this process may give
// a file; each is compared, with a limit between the two files' sizes.
TEST(BoxWriteFailureText, AFileAtTheSizeLimitIsAFullDiskWhicheverFileItIs) {
  QTemporaryDir dir(test::scratchDir() + QStringLiteral("/box-size-XXXXXX"));
  const QString file = dir.filePath(QStringLiteral("settings.sqlite"));
  const auto write = [](const QString &path, qint64 size) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(QByteArray(size, 'x')), size);
  };
  constexpr int kWriteFailed = 10 | (3 << 8); // SQLITE_IOERR_WRITE
  struct Case {
    const char *what;
    qint64 main;
    qint64 wal; // negative: no such file
    rlim_t limit;
    BoxWriteReason reason;
  };
  const Case cases[] = {
      {"the log has reached it", 4096, 12288, 8192, BoxWriteReason::diskFull},
      {"the log is at it", 4096, 8192, 8192, BoxWriteReason::diskFull},
      {"the database has reached it", 12288, 4096, 8192, BoxWriteReason::diskFull},
      {"both below it", 4096, 4096, 8192, BoxWriteReason::other},
      {"no log, the database below it", 4096, -1, 8192, BoxWriteReason::other},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    write(file, c.main);
    QFile::remove(file + QStringLiteral("-wal"));
    if (c.wal >= 0) {
      write(file + QStringLiteral("-wal"), c.wal);
    }
    test::FileSizeLimit limit(c.limit);
    EXPECT_EQ(boxWriteReason(kWriteFailed, file), c.reason);
  }
}

// A store folder that cannot be used says which folder or file, why, and what
// to do. The check reads the permission bits, so a folder marked read-only
// reads so for root too, who could write to it anyway.
TEST(DataFolderFailureText, NamesTheFolderWhyAndWhatToDo) {
  QTemporaryDir dir(test::scratchDir() + QStringLiteral("/data-folder-XXXXXX"));
  const QString blocker = dir.filePath(QStringLiteral("Documents"));
  QFile(blocker).open(QIODevice::WriteOnly);
  const QString locked = dir.filePath(QStringLiteral("locked"));
  const QString fine = dir.filePath(QStringLiteral("fine"));
  QDir().mkpath(locked);
  QDir().mkpath(fine);
  const QString lockedFile = fine + QStringLiteral("/settings.box.sqlite");
  QFile(lockedFile).open(QIODevice::WriteOnly);
  chmodPath(locked, 0555);
  chmodPath(lockedFile, 0444);
  struct Case {
    const char *name;
    QString directory;
    QString file;
    QString english;
  };
  const std::vector<Case> cases = {
      {"a part of the path is a file", blocker + "/zarv", QString(),
       "Zarv cannot create its data folder " + blocker + "/zarv: " + blocker +
           " is a file, not a folder. Move that file away, then retry."},
      {"a read-only folder", locked, locked + "/settings.box.sqlite",
       "Zarv cannot keep its data in the folder " + locked + ": the folder is read-only. Allow writing to it, then retry."},
      {"a folder to make inside a read-only one", locked + "/zarv", QString(),
       "Zarv cannot keep its data in the folder " + locked + ": the folder is read-only. Allow writing to it, then retry."},
      {"a file this user may not write", fine, lockedFile,
       "Zarv cannot open its data file " + lockedFile + ": you may not write to it. Make it yours and writable, then retry."},
      {"nothing to tell but the folder", fine, fine + "/other.box.sqlite",
       "Zarv cannot open its data in the folder " + fine + ". The log has the details; check the folder, then retry."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = dataFolderFailureText(c.directory, c.file);
    EXPECT_EQ(userMessage(text, QStringLiteral("en")), c.english);
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString shown = userMessage(text, language.code);
      EXPECT_TRUE(language.code == "en" || shown != c.english) << language.code.toStdString();
    }
  }
  chmodPath(locked, 0700);
}

// An ordinary user whose store folder was made read-only after the boxes were
// written: the store cannot open them, and says which folder and what to do.
// (Root writes there anyway, so only an ordinary user meets this.)
TEST(DataFolderFailureText, AStoreInAReadOnlyFolderSaysSoWhenOpened) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root may write to a read-only folder";
  }
  QTemporaryDir dir(test::scratchDir() + QStringLiteral("/data-folder-XXXXXX"));
  const QString folder = dir.filePath(QStringLiteral("Documents"));
  {
    BoxStore earlier(folder);
    earlier.openBox(QStringLiteral("settings"))->put(QStringLiteral("locale"), OrderedJson("en"));
    earlier.closeAll();
  }
  chmodPath(folder, 0555);
  BoxStore store(folder);
  try {
    store.openBox(QStringLiteral("settings"))->get(QStringLiteral("locale"));
    ADD_FAILURE() << "the store opened";
  } catch (const DataFolderException &error) {
    EXPECT_EQ(userMessage(error, QStringLiteral("en")),
              "Zarv cannot keep its data in the folder " + folder + ": the folder is read-only. Allow writing to it, then retry.");
  }
  store.closeAll();
  chmodPath(folder, 0700);
}

// A write made on a worker (the large lists) fails the same way.
TEST_F(BoxWriteFailureTest, AWorkerWriteToALockedBoxSaysAnotherProgramHoldsIt) {
  lockFromAnotherConnection();
  const BoxLocation location = box->location();
  try {
    writeBoxTexts(location, box->writeCount(), {BoxText{QStringLiteral("subscriptions"), QByteArray("[]"), 0}});
    ADD_FAILURE() << "the write went through";
  } catch (const BoxWriteException &error) {
    EXPECT_EQ(userMessage(error, QStringLiteral("en")),
              "Not saved (subscriptions): another program is using the file " + location.path +
                  ". Close that program and retry.");
    EXPECT_EQ(userMessage(error, QStringLiteral("zh")),
              "未保存（订阅）：另一个程序正在使用文件 " + location.path + "。请关闭该程序后重试。");
  }
}

// What was not saved follows the box and the key written; every code SQLite
// may give for the causes above is read the same.
TEST(BoxWriteFailureText, NamesWhatWasNotSavedAndReadsEachCodeOfACause) {
  struct Named {
    const char *box;
    const char *key;
    const char *english;
  };
  for (const Named &n : {Named{"nodes_cache", "nodes", "nodes"}, Named{"nodes_cache", "node_order", "nodes"},
                         Named{"nodes_cache", "subscriptions", "subscriptions"},
                         Named{"settings", "desktop_node_groups_v1", "node groups"},
                         Named{"settings", "desktop_custom_policies_v1", "policies"},
                         Named{"process_rules", "rules", "process rules"}, Named{"settings", "tun_enabled", "settings"}}) {
    SCOPED_TRACE(n.key);
    const QString text = boxWriteFailureText(n.box, n.key, BoxWriteReason::diskFull, "/x/y.sqlite");
    EXPECT_EQ(userMessage(text, QStringLiteral("en")),
              QStringLiteral("Not saved (%1): the disk is full. Free some space and retry.").arg(n.english));
    EXPECT_FALSE(userMessage(text, QStringLiteral("ru")).contains(QLatin1String(n.english)));
  }

  QTemporaryDir dir(test::scratchDir() + QStringLiteral("/box-code-XXXXXX"));
  const QString file = dir.filePath(QStringLiteral("settings.sqlite"));
  QFile(file).open(QIODevice::WriteOnly);
  struct Code {
    int code;
    BoxWriteReason reason;
  };
  for (const Code &c : {Code{8, BoxWriteReason::readOnlyFile}, Code{8 | (4 << 8), BoxWriteReason::readOnlyFile},
                        Code{13, BoxWriteReason::diskFull}, Code{5, BoxWriteReason::locked},
                        Code{5 | (2 << 8), BoxWriteReason::locked}, Code{6, BoxWriteReason::locked},
                        Code{1, BoxWriteReason::other}, Code{19, BoxWriteReason::other}}) {
    EXPECT_EQ(boxWriteReason(c.code, file), c.reason) << c.code;
  }
  chmodPath(dir.path(), 0555);
  EXPECT_EQ(boxWriteReason(14, file), BoxWriteReason::readOnlyFolder);
  chmodPath(dir.path(), 0700);
  chmodPath(file, 0400);
  EXPECT_EQ(boxWriteReason(14, file), BoxWriteReason::readOnlyFile);
}

} // namespace
