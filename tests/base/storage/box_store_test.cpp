#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_names.h"
#include "base/storage/box_store.h"
#include "base/storage/fresh_install.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/storage_exception.h"
#include "support/event_wait.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include <sys/stat.h>

using namespace zarv;

namespace {

class BoxStoreTest : public ::testing::Test {
protected:
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/boxes-XXXXXX")};
  QString path(const QString &name) const { return dir.filePath(name); }
};

int modeOf(const QString &file) {
  struct stat info {};
  if (::stat(QFile::encodeName(file).constData(), &info) != 0) {
    return -1;
  }
  return static_cast<int>(info.st_mode & 0777);
}

QString runWriter(const QStringList &args, int *exitCode) {
  QProcess process;
  process.start(test::buildPath(QStringLiteral("tests/box_writer")), args);
  process.waitForFinished(30000);
  *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

TEST_F(BoxStoreTest, ValuesSurviveReopeningWithTheirTypes) {
  const OrderedJson nested = json::parse(std::string(R"({"z":[1,2.0,"三",{"b":false,"a":null}],"a":{},"é":-7})"));
  {
    BoxStore store(dir.path());
    Box *box = store.openBox(QStringLiteral("settings"));
    box->put(QStringLiteral("int"), 9090);
    box->put(QStringLiteral("big"), 9007199254740993LL); // not representable as a double
    box->put(QStringLiteral("fraction"), 0.1);
    box->put(QStringLiteral("whole_fraction"), 3.0);
    box->put(QStringLiteral("text"), "节点 🚀");
    box->put(QStringLiteral("flag"), false);
    box->put(QStringLiteral("nested"), nested);
    box->put(QStringLiteral("int"), 7890); // overwrite keeps the key's first position
  }
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  EXPECT_EQ(box->keys(), (QStringList{"int", "big", "fraction", "whole_fraction", "text", "flag", "nested"}));
  EXPECT_TRUE(box->get(QStringLiteral("int"))->is_number_integer());
  EXPECT_EQ(box->get(QStringLiteral("int"))->get<int>(), 7890);
  EXPECT_EQ(box->get(QStringLiteral("big"))->get<qint64>(), 9007199254740993LL);
  EXPECT_EQ(box->get(QStringLiteral("fraction"))->get<double>(), 0.1);
  EXPECT_EQ(json::dumpCompact(*box->get(QStringLiteral("whole_fraction"))), "3.0");
  EXPECT_EQ(box->get(QStringLiteral("text"))->get<std::string>(), "节点 🚀");
  EXPECT_EQ(*box->get(QStringLiteral("flag")), OrderedJson(false));
  EXPECT_EQ(json::dumpCompact(*box->get(QStringLiteral("nested"))), json::dumpCompact(nested));
  EXPECT_FALSE(box->get(QStringLiteral("absent")).has_value());
  EXPECT_FALSE(box->contains(QStringLiteral("absent")));
  box->remove(QStringLiteral("flag"));
  EXPECT_FALSE(box->contains(QStringLiteral("flag")));
}

TEST_F(BoxStoreTest, ValuesWrittenByAnotherProcessKeepTheirTypes) {
  int exitCode = 0;
  runWriter({QStringLiteral("settings"), dir.path()}, &exitCode);
  ASSERT_EQ(exitCode, 0);

  BoxStore store(dir.path());
  AppStorage settings(store.openBox(QStringLiteral("settings")));
  EXPECT_EQ(settings.locale(), QStringLiteral("zh"));
  EXPECT_TRUE(settings.tunEnabled());
  EXPECT_FALSE(settings.systemProxyEnabled());
  EXPECT_EQ(settings.mihomoMixedPort(), 17890);
  EXPECT_EQ(settings.lastNodeId(), 42);
  EXPECT_EQ(json::dumpCompact(*settings.get<OrderedJson>(QStringLiteral("fraction"))), "2.5");
  EXPECT_EQ(json::dumpCompact(*settings.get<OrderedJson>(QStringLiteral("whole_fraction"))), "3.0");
  EXPECT_EQ(json::dumpCompact(*settings.get<OrderedJson>(QStringLiteral("nested"))),
            R"({"z":[1,2.0,"三",{"b":false,"a":null}],"a":{}})");
}

TEST_F(BoxStoreTest, ValuesWrittenHereAreReadByAnotherProcess) {
  {
    BoxStore store(dir.path());
    Box *box = store.openBox(QStringLiteral("nodes_cache"));
    box->putMany({{QStringLiteral("b"), 1}, {QStringLiteral("a"), 1.5}});
    box->put(QStringLiteral("c"), json::parse(std::string(R"({"y":"文","x":[true,null]})")));
  }
  int exitCode = 0;
  const QString out = runWriter({QStringLiteral("dump"), dir.path(), QStringLiteral("nodes_cache")}, &exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(out, QStringLiteral("b\t1\na\t1.5\nc\t{\"y\":\"文\",\"x\":[true,null]}\n"));
}

TEST_F(BoxStoreTest, ALongListIsStoredAsOneDumpWritesIt) {
  // Long lists are written item by item: the text must still be the dump's.
  OrderedJson list = OrderedJson::array();
  for (int i = 0; i < 3000; ++i) {
    switch (i % 4) {
    case 0:
      list.push_back({{"id", i}, {"name", "节点 " + std::to_string(i)}, {"x", {1.5, nullptr, "é"}}});
      break;
    case 1:
      list.push_back(OrderedJson::object());
      break;
    case 2:
      list.push_back(std::string("\xff bad \"quoted\"\n"));
      break;
    default:
      list.push_back(OrderedJson::array({i, 3.0, false}));
    }
  }
  {
    BoxStore store(dir.path());
    Box *box = store.openBox(QStringLiteral("nodes_cache"));
    box->putMany({{QStringLiteral("nodes"), list}});
    EXPECT_EQ(box->mapCount(QStringLiteral("nodes")), 1500);
    EXPECT_EQ(box->getMapList(QStringLiteral("nodes")).size(), 1500u);
  }
  int exitCode = 0;
  const QString out = runWriter({QStringLiteral("dump"), dir.path(), QStringLiteral("nodes_cache")}, &exitCode);
  ASSERT_EQ(exitCode, 0);
  EXPECT_EQ(out, QStringLiteral("nodes\t") + json::toQString(list) + QStringLiteral("\n"));
}

// A large write from a worker cuts the log at once. When a reader still holds
// pages of the log, that cut gives up after its wait and the log stays as
// large as the write; once the reader has let go, the next complete
// checkpoint starts the log over and cuts the file back to its limit (4 MB).
TEST_F(BoxStoreTest, ALogAReaderKeptLargeIsCutBackOnceTheReaderLetsGo) {
  constexpr qint64 kLarge = 12 * 1024 * 1024;
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  box->put(QStringLiteral("small"), 0);
  const BoxLocation location = box->location();
  const auto logBytes = [&location] { return QFileInfo(location.path + QStringLiteral("-wal")).size(); };
  const QString readerName = QStringLiteral("log-reader");
  {
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), readerName);
    reader.setDatabaseName(location.path);
    ASSERT_TRUE(reader.open());
    // In the middle of a read: the reader's snapshot holds the log.
    QSqlQuery read(reader);
    ASSERT_TRUE(read.exec(QStringLiteral("BEGIN")));
    ASSERT_TRUE(read.exec(QStringLiteral("SELECT count(*) FROM entries")) && read.next());
    const QByteArray large = '"' + QByteArray(kLarge, 'x') + '"';
    ASSERT_TRUE(writeBoxTexts(location, box->writeCount(), {BoxText{QStringLiteral("large"), large, 0}}));
    EXPECT_GT(logBytes(), kLarge) << "the reader let the log be cut";
    read.finish();
    ASSERT_TRUE(read.exec(QStringLiteral("COMMIT")));
    read = QSqlQuery();
    reader.close();
  }
  QSqlDatabase::removeDatabase(readerName);

  // The first small write's checkpoint takes the whole log in; the next one
  // starts the log over.
  box->put(QStringLiteral("small"), 1);
  box->put(QStringLiteral("small"), 2);
  EXPECT_LE(logBytes(), 4 * 1024 * 1024);
  EXPECT_EQ(box->get(QStringLiteral("large")).value_or(OrderedJson()).get<std::string>().size(),
            static_cast<std::size_t>(kLarge));
  EXPECT_EQ(box->get(QStringLiteral("small")), OrderedJson(2));
}

TEST_F(BoxStoreTest, ALargeValueIsReadWholeAndTheBoxReadsOnAfterIt) {
  // Past a size the read statement is run once more with no row, so that it
  // does not keep the value: later reads of every key must be unaffected.
  OrderedJson list = OrderedJson::array();
  for (int i = 0; i < 4000; ++i) {
    list.push_back({{"id", i}, {"name", "节点 " + std::to_string(i) + " \u00e9\U0001F600"},
                    {"link", "vless://" + std::string(80, 'a') + "@h" + std::to_string(i) + ".example:443"}});
  }
  ASSERT_GT(json::dumpCompact(list).size(), 256u * 1024u);
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  box->putMany({{QStringLiteral("nodes"), list}, {QStringLiteral("order"), OrderedJson::array({3, 1, 2})}});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(box->get(QStringLiteral("nodes")), list);
    EXPECT_EQ(box->get(QStringLiteral("order")), OrderedJson::array({3, 1, 2}));
    EXPECT_FALSE(box->get(QStringLiteral("missing")).has_value());
  }
  box->put(QStringLiteral("order"), OrderedJson::array({1}));
  EXPECT_EQ(box->get(QStringLiteral("order")), OrderedJson::array({1}));
  EXPECT_EQ(box->getMapList(QStringLiteral("nodes")).size(), 4000u);
}

TEST_F(BoxStoreTest, ChangeStreamFollowsCommittedWrites) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  QSignalSpy spy(box, &Box::keyChanged);
  QStringList seenValues;
  QObject::connect(box, &Box::keyChanged, [&](const QString &key) {
    const auto value = box->get(key);
    seenValues << (value ? QString::fromStdString(json::dumpCompact(*value)) : QStringLiteral("absent"));
  });

  box->put(QStringLiteral("locale"), "de");
  box->putMany({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
  box->remove(QStringLiteral("a"));
  box->remove(QStringLiteral("never_written")); // nothing changed, nothing reported
  box->putMany({});

  QStringList keys;
  for (const auto &args : spy) {
    keys << args.at(0).toString();
  }
  EXPECT_EQ(keys, (QStringList{"locale", "a", "b", "a"}));
  // A listener reads the new value: the write was committed before the signal.
  EXPECT_EQ(seenValues, (QStringList{"\"de\"", "1", "2", "absent"}));
}

TEST_F(BoxStoreTest, AccessToABoxThatIsNotOpenIsRejected) {
  BoxStore store(dir.path());
  EXPECT_THROW(store.box(QStringLiteral("settings")), StateError);
  Box *box = store.openBox(QStringLiteral("settings"));
  EXPECT_EQ(store.openBox(QStringLiteral("settings")), box);
  EXPECT_EQ(store.box(QStringLiteral("settings")), box);
  box->put(QStringLiteral("k"), 1);

  store.closeAll();
  EXPECT_FALSE(store.isOpen(QStringLiteral("settings")));
  EXPECT_THROW(store.box(QStringLiteral("settings")), StateError);
  EXPECT_THROW(box->get(QStringLiteral("k")), StateError);
  EXPECT_THROW(box->put(QStringLiteral("k"), 2), StateError);
  EXPECT_THROW(box->putMany({{QStringLiteral("k"), 2}}), StateError);
  EXPECT_THROW(box->remove(QStringLiteral("k")), StateError);

  EXPECT_EQ(store.openBox(QStringLiteral("settings")), box);
  EXPECT_EQ(*box->get(QStringLiteral("k")), OrderedJson(1));
}

TEST_F(BoxStoreTest, BoxNamesCannotLeaveTheDirectory) {
  BoxStore store(dir.path());
  for (const char *name : {"", "../settings", "a/b", ".hidden", "sp ace"}) {
    EXPECT_THROW(store.openBox(QString::fromLatin1(name)), ArgumentError) << name;
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(BoxStoreTest, FilesThatCannotBeOpenedThrowAndLeaveTheBoxClosed) {
  QDir(dir.path()).mkdir(QStringLiteral("folder.box.sqlite"));
  QFile garbage(path(QStringLiteral("garbage.box.sqlite")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(8192, 'g'));
  garbage.close();

  BoxStore store(dir.path());
  for (const char *name : {"folder", "garbage"}) {
    EXPECT_THROW(store.openBox(QString::fromLatin1(name)), StorageException) << name;
    EXPECT_THROW(store.box(QString::fromLatin1(name)), StateError) << name;
  }
  // A failed open leaves no connection behind that would break the next one.
  store.openBox(QStringLiteral("settings"))->put(QStringLiteral("k"), true);
}

TEST_F(BoxStoreTest, FilesAreReadableByTheUserAloneAndTheDirectoryIsCreated) {
  const mode_t previous = ::umask(022);
  const QString nested = path(QStringLiteral("documents/deeper"));
  {
    BoxStore store(nested);
    Box *box = store.openBox(QStringLiteral("settings"));
    box->put(QStringLiteral("link"), "vless://secret@host:443");
    const QString file = box->path();
    EXPECT_EQ(file, QDir(nested).filePath(QStringLiteral("settings.box.sqlite")));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(file + QStringLiteral("-wal")), 0600);
    EXPECT_EQ(modeOf(file + QStringLiteral("-shm")), 0600);
  }
  // A file left with wider permissions, by hand or by an older version, is narrowed.
  const QString file = QDir(nested).filePath(QStringLiteral("settings.box.sqlite"));
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
  {
    BoxStore store(nested);
    Box *box = store.openBox(QStringLiteral("settings"));
    EXPECT_EQ(modeOf(file), 0600);
    box->put(QStringLiteral("k"), 1);
    EXPECT_EQ(modeOf(file + QStringLiteral("-wal")), 0600);
    EXPECT_EQ(box->get(QStringLiteral("link"))->get<std::string>(), "vless://secret@host:443");
  }
  ::umask(previous);
}

struct FreshInstallCase {
  const char *label;
  QStringList empty;     // box files an earlier run created and left empty
  QStringList withEntry; // boxes an earlier run wrote something into
  bool fresh;
};

class FreshInstallTest : public BoxStoreTest, public ::testing::WithParamInterface<FreshInstallCase> {};

// Freshness follows what an earlier run wrote, not which files it created: a
// first start killed (or out of disk) right after creating the files left
// them empty, and the next start is still the first.
TEST_P(FreshInstallTest, OnlyContentOfTheFirstThreeBoxesCounts) {
  const FreshInstallCase &c = GetParam();
  {
    BoxStore earlier(dir.path());
    for (const QString &name : c.empty) {
      earlier.openBox(name);
    }
    for (const QString &name : c.withEntry) {
      earlier.openBox(name)->put(QStringLiteral("free_onboarding_v1"), "complete");
    }
  }
  BoxStore store(dir.path());
  EXPECT_EQ(detectFreshInstall(store), c.fresh) << c.label;
  for (const QLatin1String name : {box_names::settings, box_names::nodesCache, box_names::subscriptions}) {
    EXPECT_EQ(store.boxExists(name), c.empty.contains(name) || c.withEntry.contains(name))
        << c.label << ": the test creates no box";
  }
  EXPECT_TRUE(store.setAsideBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, FreshInstallTest,
    ::testing::Values(
        FreshInstallCase{"none", {}, {}, true},
        FreshInstallCase{"interrupted first start", {QStringLiteral("settings")}, {}, true},
        FreshInstallCase{"all three empty",
                         {QStringLiteral("settings"), QStringLiteral("nodes_cache"), QStringLiteral("subscriptions")},
                         {},
                         true},
        FreshInstallCase{"settings written", {}, {QStringLiteral("settings")}, false},
        FreshInstallCase{"settings written, others empty",
                         {QStringLiteral("nodes_cache"), QStringLiteral("subscriptions")},
                         {QStringLiteral("settings")},
                         false},
        FreshInstallCase{"only nodes_cache written", {}, {QStringLiteral("nodes_cache")}, false},
        FreshInstallCase{"only subscriptions written", {}, {QStringLiteral("subscriptions")}, false},
        FreshInstallCase{"only process_rules written", {}, {QStringLiteral("process_rules")}, true}),
    [](const ::testing::TestParamInfo<FreshInstallCase> &info) {
      std::string name = info.param.label;
      for (char &ch : name) {
        if (ch == ' ' || ch == ',') ch = '_';
      }
      return name;
    });

// A box file that is not a database would keep the user out for good: it is
// moved aside with its bytes and an empty box takes its place. Other
// failures are not the file's content and are thrown as before.
TEST_F(BoxStoreTest, AnUnreadableBoxIsSetAsideAndStartsEmpty) {
  QByteArray garbage(8192, '\0');
  for (int i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  }
  const QString file = path(QStringLiteral("settings.box.sqlite"));
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(garbage);
  }
  QDir(dir.path()).mkdir(QStringLiteral("folder.box.sqlite"));

  BoxStore store(dir.path());
  EXPECT_THROW(store.openBox(QStringLiteral("settings")), StorageException) << "openBox itself moves nothing";
  EXPECT_FALSE(detectFreshInstall(store)) << "an unreadable box held something";
  Box *box = store.box(QStringLiteral("settings"));
  EXPECT_TRUE(box->keys().isEmpty());
  box->put(QStringLiteral("locale"), "en");

  ASSERT_EQ(store.setAsideBoxes().size(), 1u);
  const BoxStore::SetAsideBox &moved = store.setAsideBoxes().front();
  EXPECT_EQ(moved.name, QStringLiteral("settings"));
  EXPECT_TRUE(moved.movedTo.startsWith(file + QStringLiteral(".unreadable-"))) << moved.movedTo.toStdString();
  EXPECT_FALSE(moved.error.isEmpty());
  QFile kept(moved.movedTo);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage);
  EXPECT_EQ(modeOf(moved.movedTo), 0600);

  // Opening again finds the new box; nothing more is moved.
  EXPECT_EQ(store.openBoxOrSetAside(QStringLiteral("settings")), box);
  EXPECT_EQ(store.setAsideBoxes().size(), 1u);

  // A folder in the file's place is not unreadable content: it stays and fails.
  EXPECT_THROW(store.openBoxOrSetAside(QStringLiteral("folder")), StorageException);
  EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder.box.sqlite"))).isDir());
  EXPECT_EQ(store.setAsideBoxes().size(), 1u);
}

// A box file cut to 0 bytes opens as a new, empty database: while another box
// of the installation holds data, it lost its content and is set aside (kept,
// renamed) to be told; on a first start it stays and the start stays first.
TEST_F(BoxStoreTest, ABoxCutToNothingIsSetAsideOnlyWhileAnotherHoldsData) {
  struct Case {
    const char *label;
    QStringList cut;       // written, then cut to 0 bytes
    QStringList withEntry; // hold a value
    QStringList empty;     // exist without values
    bool fresh;
  };
  const QStringList all{QStringLiteral("settings"), QStringLiteral("nodes_cache"), QStringLiteral("subscriptions"),
                        QStringLiteral("process_rules")};
  const Case cases[] = {
      {"settings cut, nodes hold data", {QStringLiteral("settings")}, {QStringLiteral("nodes_cache")}, {}, false},
      {"nodes cut, settings hold data", {QStringLiteral("nodes_cache")}, {QStringLiteral("settings")}, {}, false},
      {"process rules cut, settings hold data",
       {QStringLiteral("process_rules")},
       {QStringLiteral("settings")},
       {QStringLiteral("nodes_cache")},
       false},
      {"settings and nodes cut, process rules hold data",
       {QStringLiteral("settings"), QStringLiteral("nodes_cache")},
       {QStringLiteral("process_rules")},
       {},
       false},
      {"first start: only an empty file", {QStringLiteral("settings")}, {}, {}, true},
      {"first start: next to empty boxes",
       {QStringLiteral("settings")},
       {},
       {QStringLiteral("nodes_cache"), QStringLiteral("subscriptions")},
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    QTemporaryDir here;
    ASSERT_TRUE(here.isValid());
    {
      BoxStore earlier(here.path());
      for (const QString &name : c.cut + c.withEntry) {
        earlier.openBox(name)->put(QStringLiteral("locale"), "en");
      }
      for (const QString &name : c.empty) {
        earlier.openBox(name);
      }
      earlier.closeAll();
    }
    BoxStore store(here.path());
    for (const QString &name : c.cut) {
      for (const char *suffix : {"-wal", "-shm"}) {
        QFile::remove(store.pathOf(name) + QLatin1String(suffix));
      }
      ASSERT_TRUE(QFile::resize(store.pathOf(name), 0));
    }

    store.setAsideEmptiedBoxes(all);
    const bool setAside = !c.withEntry.isEmpty();
    QStringList moved;
    for (const BoxStore::SetAsideBox &box : store.setAsideBoxes()) {
      moved.append(box.name);
      EXPECT_TRUE(box.movedTo.startsWith(store.pathOf(box.name) + QStringLiteral(".unreadable-")));
      EXPECT_TRUE(QFileInfo(box.movedTo).isFile());
      EXPECT_EQ(QFileInfo(box.movedTo).size(), 0) << "the file is kept as it was";
      EXPECT_FALSE(box.error.isEmpty());
    }
    EXPECT_EQ(moved, setAside ? c.cut : QStringList());
    EXPECT_EQ(detectFreshInstall(store), c.fresh);
    for (const QString &name : c.cut) {
      EXPECT_TRUE(store.openBoxOrSetAside(name)->keys().isEmpty());
    }
    EXPECT_EQ(store.setAsideBoxes().size(), static_cast<std::size_t>(moved.size())) << "nothing more is moved";
    store.closeAll();
  }
}

// A box damaged inside (a page zeroed or overwritten by a failing disk) still
// opens; its values fail only when they are read, long after start-up. It is
// found when it is opened and set aside like any other unreadable box; one cut
// short is found too.
TEST_F(BoxStoreTest, ADamagedOrTruncatedBoxIsSetAsideWhenOpened) {
  const QString file = path(QStringLiteral("nodes_cache.box.sqlite"));
  enum class Damage { zeroedPage, garbagePage, truncated };
  struct Case {
    const char *label;
    Damage damage;
  };
  for (const Case &c : {Case{"a page zeroed", Damage::zeroedPage}, Case{"a page of garbage", Damage::garbagePage},
                        Case{"cut in half", Damage::truncated}}) {
    SCOPED_TRACE(c.label);
    QFile::remove(file);
    {
      BoxStore writer(dir.path());
      OrderedJson nodes = OrderedJson::array();
      for (int i = 0; i < 3000; ++i) {
        nodes.push_back({{"id", i + 1}, {"name", "node " + std::to_string(i)}, {"link", std::string(40, 'x')}});
      }
      writer.openBox(QStringLiteral("nodes_cache"))->put(QStringLiteral("nodes"), nodes);
      writer.closeAll();
    }
    ASSERT_FALSE(QFileInfo::exists(file + QStringLiteral("-wal")) && QFileInfo(file + QStringLiteral("-wal")).size() > 0);
    const qint64 size = QFileInfo(file).size();
    ASSERT_GT(size, 100000);
    const qint64 middle = size / 2 / 4096 * 4096;
    if (c.damage == Damage::truncated) {
      ASSERT_TRUE(QFile::resize(file, middle));
    } else {
      QFile damaged(file);
      ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
      damaged.seek(middle);
      damaged.write(QByteArray(4096, c.damage == Damage::zeroedPage ? '\0' : 'Z'));
    }

    BoxStore store(dir.path());
    Box *box = store.openBoxOrSetAside(QStringLiteral("nodes_cache"));
    ASSERT_EQ(store.setAsideBoxes().size(), 1u);
    EXPECT_EQ(store.setAsideBoxes().front().name, QStringLiteral("nodes_cache"));
    EXPECT_TRUE(box->keys().isEmpty());
    EXPECT_FALSE(box->get(QStringLiteral("nodes")).has_value());
    store.closeAll();
    for (const QString &left : QDir(dir.path()).entryList({QStringLiteral("nodes_cache.box.sqlite.unreadable-*")})) {
      QFile::remove(dir.filePath(left));
    }
  }
}

// Two workers that prepared their texts from the same generation: whatever
// the moment each takes the write lock, exactly one writes, and the box holds
// its value. Real threads, started together, many rounds.
TEST_F(BoxStoreTest, OfTwoWorkersThatSawOneGenerationExactlyOneWrites) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  box->put(QStringLiteral("nodes"), OrderedJson::array());
  const BoxLocation location = box->location();
  constexpr int kRounds = 300;
  int bothWrote = 0;
  int noneWrote = 0;
  for (int round = 0; round < kRounds; ++round) {
    const quint64 seen = box->writeCount();
    std::latch start(2);
    std::atomic<bool> wrote[2] = {false, false};
    const auto writer = [&](int which) {
      const std::vector<BoxText> texts{
          BoxText{QStringLiteral("nodes"), QByteArray("[{\"writer\":") + QByteArray::number(which) + "}]", 1}};
      start.arrive_and_wait();
      wrote[which] = writeBoxTexts(location, seen, texts);
    };
    std::thread first(writer, 0);
    std::thread second(writer, 1);
    first.join();
    second.join();
    if (wrote[0] && wrote[1]) {
      ++bothWrote;
    } else if (!wrote[0] && !wrote[1]) {
      ++noneWrote;
    } else {
      const int winner = wrote[0] ? 0 : 1;
      ASSERT_EQ(box->get(QStringLiteral("nodes"))->at(0).at("writer").get<int>(), winner) << "round " << round;
      ASSERT_EQ(box->writeCount(), seen + 1) << "round " << round;
    }
  }
  EXPECT_EQ(bothWrote, 0);
  EXPECT_EQ(noneWrote, 0);

  // The box's own writes raise the same generation; it is kept in the file.
  const quint64 before = box->writeCount();
  box->put(QStringLiteral("other"), 1);
  EXPECT_FALSE(writeBoxTexts(location, before, {BoxText{QStringLiteral("other"), "2", 0}}));
  EXPECT_EQ(box->get(QStringLiteral("other"))->get<int>(), 1);
  store.closeAll();
  BoxStore reopened(dir.path());
  EXPECT_EQ(reopened.openBox(QStringLiteral("nodes_cache"))->writeCount(), before + 1);
}

// A snapshot's generation is the one its values were read at. Another
// writer commits on a thread of its own after the snapshot has read its
// values and before its read ends: the snapshot shows neither that write's
// value nor its generation, so a write prepared from the snapshot is
// refused and the other writer's value stays.
TEST_F(BoxStoreTest, ASnapshotsGenerationIsTheOneItsValuesWereReadAt) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  box->put(QStringLiteral("nodes"), json::parse(std::string(R"([{"writer":"first"}])")));
  const BoxLocation location = box->location();
  const quint64 before = box->writeCount();
  std::atomic<int> otherWrites{0};
  setBoxSnapshotReadHook([&] {
    std::thread([&] {
      otherWrites += writeBoxTexts(location, before, {BoxText{QStringLiteral("nodes"), R"([{"writer":"other"}])", 1}});
    }).join();
  });
  std::optional<BoxSnapshot> snapshot;
  std::thread([&] { snapshot.emplace(location, QStringList{QStringLiteral("nodes")}); }).join();
  setBoxSnapshotReadHook({});
  ASSERT_EQ(otherWrites.load(), 1);
  ASSERT_TRUE(snapshot.has_value());

  EXPECT_EQ(json::dumpCompact(*snapshot->get(QStringLiteral("nodes"))), R"([{"writer":"first"}])");
  EXPECT_EQ(snapshot->generation(), before);
  EXPECT_FALSE(writeBoxTexts(location, snapshot->generation(),
                             {BoxText{QStringLiteral("nodes"), R"([{"writer":"from the snapshot"}])", 1}}));
  EXPECT_EQ(json::dumpCompact(*box->get(QStringLiteral("nodes"))), R"([{"writer":"other"}])");
  EXPECT_EQ(box->writeCount(), before + 1);
}

// A box's connection serves the thread that opened it alone. Another thread
// reads and writes it at the same time as the box's own: every one of its
// uses fails with StateError and leaves the connection alone, while the
// box's own thread reads and writes on as before.
TEST_F(BoxStoreTest, ABoxUsedFromAThreadNotItsOwnFailsAndItsOwnThreadGoesOn) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("process_rules"));
  box->put(QStringLiteral("rules"), json::parse(std::string(R"([{"id":"a"},{"id":"b"}])")));
  box->put(QStringLiteral("n"), 0);

  using Use = std::function<void()>;
  const std::vector<std::pair<const char *, Use>> uses{
      {"get", [box] { box->get(QStringLiteral("rules")); }},
      {"getMapList", [box] { box->getMapList(QStringLiteral("rules")); }},
      {"mapCount", [box] { box->mapCount(QStringLiteral("rules")); }},
      {"contains", [box] { box->contains(QStringLiteral("rules")); }},
      {"keys", [box] { box->keys(); }},
      {"put", [box] { box->put(QStringLiteral("foreign"), 1); }},
      {"remove", [box] { box->remove(QStringLiteral("n")); }},
      {"writeCount", [box] { box->writeCount(); }},
      {"location", [box] { box->location(); }},
  };
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::string> notRefused;
  std::thread foreign([&] {
    for (int round = 0; round < 200; ++round) {
      for (const auto &[name, use] : uses) {
        try {
          use();
          notRefused.emplace_back(name);
        } catch (const StateError &) {
          ++refused;
        } catch (...) {
          notRefused.emplace_back(std::string(name) + " (another failure)");
        }
      }
    }
    done = true;
  });
  int written = 0;
  int misread = 0;
  while (!done) {
    try {
      box->put(QStringLiteral("n"), ++written);
      const std::optional<OrderedJson> read = box->get(QStringLiteral("n"));
      misread += !read || *read != OrderedJson(written) || box->mapCount(QStringLiteral("rules")) != 2 ? 1 : 0;
    } catch (...) {
      ++misread;
    }
  }
  foreign.join();

  EXPECT_EQ(misread, 0);

  EXPECT_TRUE(notRefused.empty()) << notRefused.front();
  EXPECT_EQ(refused.load(), 200 * static_cast<int>(uses.size()));
  EXPECT_FALSE(box->contains(QStringLiteral("foreign")));
  EXPECT_EQ(box->get(QStringLiteral("n"))->get<int>(), written);
  EXPECT_EQ(box->getMapList(QStringLiteral("rules")).size(), 2U);
}

// Work handed to a worker while the box was open ends after the box
// closed (the program's shutdown): its write, its setting aside and its
// read fail with StateError and change nothing; the box opened again (a
// later run) holds what it held at the close.
TEST_F(BoxStoreTest, WorkThatEndsAfterItsBoxClosedWritesNothing) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("process_rules"));
  box->put(QStringLiteral("rules"), json::parse(std::string(R"([{"id":"kept"}])")));
  const BoxLocation location = box->location();
  const quint64 generation = box->writeCount();
  const std::string stored = R"([{"id":"kept"}])";
  store.closeAll();

  std::vector<std::string> notRefused;
  std::thread late([&] {
    const std::vector<std::pair<const char *, std::function<void()>>> work{
        {"write", [&] { writeBoxTexts(location, generation, {BoxText{QStringLiteral("rules"), "[]", 0}}); }},
        {"set aside", [&] { setAsideStoredText(location, QStringLiteral("rules"), stored, QStringLiteral("test")); }},
        {"read", [&] { BoxSnapshot(location, {QStringLiteral("rules")}); }},
    };
    for (const auto &[name, run] : work) {
      try {
        run();
        notRefused.emplace_back(name);
      } catch (const StateError &) {
      }
    }
  });
  late.join();
  EXPECT_TRUE(notRefused.empty()) << notRefused.front();

  box = store.openBox(QStringLiteral("process_rules"));
  EXPECT_EQ(box->keys(), QStringList{QStringLiteral("rules")});
  EXPECT_EQ(json::dumpCompact(*box->get(QStringLiteral("rules"))), stored);
  EXPECT_EQ(box->writeCount(), generation);
  // A location handed out by the box opened again is its own.
  EXPECT_TRUE(writeBoxTexts(box->location(), generation, {BoxText{QStringLiteral("rules"), "[]", 0}}));
}

// A worker writes again and again while the box's thread closes the box:
// a write under way when the close begins ends first (the close waits for
// it), and none is committed once the close has returned.
TEST_F(BoxStoreTest, NoWorkersWriteIsCommittedOnceItsBoxHasClosed) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  box->put(QStringLiteral("nodes"), OrderedJson::array());
  const BoxLocation location = box->location();
  std::atomic<int> written{0};
  std::atomic<int> triedAfterClose{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    // A large text keeps each write's transaction open for a while.
    const QByteArray text = "[{\"name\":\"" + QByteArray(256 * 1024, 'x') + "\"}]";
    while (!stop) {
      const bool afterClose = closed;
      try {
        const quint64 seen = BoxSnapshot(location, {}).generation();
        if (writeBoxTexts(location, seen, {BoxText{QStringLiteral("nodes"), text, 1}})) {
          ++written;
        }
      } catch (const StateError &) {
      }
      if (afterClose) {
        ++triedAfterClose;
      }
    }
  });
  // A few writes are through before the close.
  const auto waitFor = [](const std::function<bool()> &happened) {
    QElapsedTimer clock;
    clock.start();
    while (!happened() && clock.elapsed() < test::kEventWaitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return happened();
  };
  const bool started = waitFor([&] { return written >= 3; });
  store.closeAll();
  closed = true;
  quint64 generationAtClose = 0;
  {
    BoxStore other(dir.path());
    generationAtClose = other.openBox(QStringLiteral("nodes_cache"))->writeCount();
  }
  const bool triedOn = waitFor([&] { return triedAfterClose >= 20; });
  stop = true;
  worker.join();
  ASSERT_TRUE(started);
  ASSERT_TRUE(triedOn);

  BoxStore reopened(dir.path());
  EXPECT_EQ(reopened.openBox(QStringLiteral("nodes_cache"))->writeCount(), generationAtClose);
}

// A worker's write already inside its pass when the box closes, held there
// by another program's write lock (a third connection's BEGIN IMMEDIATE):
// the close waits for it. The lock is let go only after the close began, so
// a close that does not wait has returned by then; the write has returned,
// committed, before the close does.
TEST_F(BoxStoreTest, TheCloseWaitsForAWorkersWriteAlreadyInsideItsPass) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  box->put(QStringLiteral("n"), 1);
  const BoxLocation location = box->location();
  const quint64 seen = box->writeCount();

  std::atomic<bool> locked{false};
  std::atomic<bool> closeBegun{false};
  std::atomic<bool> inPass{false};
  std::atomic<bool> writeReturned{false};
  std::atomic<bool> written{false};
  // The other program: its connection lives on its own thread.
  std::thread holder([&] {
    const QString name = QStringLiteral("close-wait-holder");
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(location.path);
      if (db.open()) {
        QSqlQuery query(db);
        locked = query.exec(QStringLiteral("BEGIN IMMEDIATE"));
        QElapsedTimer clock;
        clock.start();
        while (!closeBegun && clock.elapsed() < test::kEventWaitMs) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Time for a close that waits for nothing to return.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        query.exec(QStringLiteral("ROLLBACK"));
        query.finish();
        db.close();
      }
    }
    QSqlDatabase::removeDatabase(name);
  });
  const auto waitFor = [](const std::atomic<bool> &happened) {
    QElapsedTimer clock;
    clock.start();
    while (!happened && clock.elapsed() < test::kEventWaitMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return happened.load();
  };
  const bool lockTaken = waitFor(locked);
  setBoxPassHook([&inPass] { inPass = true; });
  std::thread worker([&] {
    try {
      written = writeBoxTexts(location, seen, {BoxText{QStringLiteral("n"), "2", 0}});
    } catch (...) {
    }
    writeReturned = true;
  });
  const bool passTaken = waitFor(inPass);
  setBoxPassHook({});
  closeBegun = true;
  store.closeAll();
  const bool returnedBeforeClose = writeReturned;
  worker.join();
  holder.join();
  ASSERT_TRUE(lockTaken);
  ASSERT_TRUE(passTaken);
  EXPECT_TRUE(returnedBeforeClose) << "the close returned while the write was under way";
  EXPECT_TRUE(written);
  BoxStore reopened(dir.path());
  EXPECT_EQ(reopened.openBox(QStringLiteral("settings"))->get(QStringLiteral("n"))->get<int>(), 2);
}
