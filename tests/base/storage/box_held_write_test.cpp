// Another program holds a box file's write lock (a second process that began
// a write and keeps it). The box's own thread, the window's, never waits for
// it: its writes return at once, read back as written, land in their order
// once the lock goes, and are told to the user when it never goes.

#include "base/diagnostics/connection_log.h"
#include "base/i18n/user_message.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/box_write_queue.h"
#include "base/storage/unsaved_changes.h"
#include "support/event_wait.h"
#include "support/held_box_lock.h"
#include "support/raw_box_entries.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace zarv;

namespace {

// Runs the event loop until `done`, at most the event limit.
bool waitFor(const std::function<bool()> &done) { return QTest::qWaitFor(done, test::kEventWaitMs); }

QByteArray stored(const QString &path, const QString &key) {
  const std::map<QString, QByteArray> entries = test::rawBoxEntries(path);
  const auto found = entries.find(key);
  return found == entries.end() ? QByteArray() : found->second;
}

class BoxHeldWriteTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    UnsavedChanges::instance().clear();
    store = std::make_unique<BoxStore>(dir.path());
    box = store->openBox(QStringLiteral("settings"));
  }
  void TearDown() override {
    setDeferredBoxWriteLimit(std::chrono::milliseconds(0));
    store.reset();
    UnsavedChanges::instance().clear();
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/box-held-XXXXXX")};
  std::unique_ptr<BoxStore> store;
  Box *box = nullptr;
};

} // namespace

// Every kind of write meets the lock: each returns at once, the window's
// thread runs its events while the lock is held, every read gives what was
// written, and once the lock goes the file holds exactly that, keys in the
// order the box showed them, its generation raised once per write.
TEST_F(BoxHeldWriteTest, WritesMetByAnotherProgramsLockReadAsWrittenAndLandInOrderOnceItGoes) {
  box->put(QStringLiteral("a"), 1);
  box->put(QStringLiteral("gone"), true);
  const quint64 before = box->writeCount();
  test::HeldBoxLock lock(box->path());
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();

  QSignalSpy changed(box, &Box::keyChanged);
  box->put(QStringLiteral("a"), 2);
  box->putMany({{QStringLiteral("b"), "三"},
                {QStringLiteral("c"), json::parse(std::string(R"([{"x":1},7,{"y":2}])"))}});
  box->remove(QStringLiteral("a"));
  box->put(QStringLiteral("a"), 4);
  box->remove(QStringLiteral("gone"));
  box->remove(QStringLiteral("never"));
  box->put(QStringLiteral("d"), json::parse(std::string(R"({"k":[true,null]})")));

  // The window's thread goes on: a timer of its own fires while the lock
  // is still held.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1);
  EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
  timer.stop();

  const auto readsAsWritten = [&] {
    EXPECT_EQ(box->get(QStringLiteral("a")), OrderedJson(4));
    EXPECT_EQ(box->get(QStringLiteral("b")), OrderedJson("三"));
    EXPECT_EQ(box->mapCount(QStringLiteral("c")), 2);
    EXPECT_EQ(box->getMapList(QStringLiteral("c")).size(), 2u);
    EXPECT_FALSE(box->contains(QStringLiteral("gone")));
    EXPECT_EQ(json::dumpCompact(*box->get(QStringLiteral("d"))), R"({"k":[true,null]})");
    EXPECT_EQ(box->keys(), (QStringList{"b", "c", "a", "d"}));
    EXPECT_EQ(box->writeCount(), before + 6);
  };
  readsAsWritten();
  EXPECT_TRUE(box->writesHeldBack());
  // The file itself still holds what it held: the lock is another's.
  EXPECT_EQ(stored(box->path(), QStringLiteral("a")), QByteArray("1"));
  EXPECT_EQ(stored(box->path(), QStringLiteral("b")), QByteArray());
  QStringList announced;
  for (const QList<QVariant> &signal : changed) {
    announced << signal.at(0).toString();
  }
  EXPECT_EQ(announced, (QStringList{"a", "b", "c", "a", "a", "gone", "d"}));

  ASSERT_TRUE(lock.release());
  ASSERT_TRUE(waitFor([&] { return !box->writesHeldBack(); }));
  readsAsWritten();
  EXPECT_EQ(stored(box->path(), QStringLiteral("a")), QByteArray("4"));
  EXPECT_EQ(stored(box->path(), QStringLiteral("b")), QByteArray("\"三\""));
  EXPECT_EQ(stored(box->path(), QStringLiteral("gone")), QByteArray());
  EXPECT_TRUE(UnsavedChanges::instance().all().isEmpty());

  store.reset();
  BoxStore reopened(dir.path());
  Box *again = reopened.openBox(QStringLiteral("settings"));
  EXPECT_EQ(again->keys(), (QStringList{"b", "c", "a", "d"}));
  EXPECT_EQ(again->mapCount(QStringLiteral("c")), 2);
  EXPECT_EQ(again->writeCount(), before + 6);
}

// The lock outlasts the wait: the held-back write is given up. Its keys read
// as stored before and are announced again, the user is told what was not
// saved and why (in their language, one text per thing), the log keeps the
// database's words, and nothing is written once the lock goes.
TEST_F(BoxHeldWriteTest, AWriteTheLockOutlastsIsGivenUpToldAndReadsAsStoredBefore) {
  setDeferredBoxWriteLimit(std::chrono::milliseconds(300));
  box->put(QStringLiteral("tun_enabled"), false);
  const quint64 before = box->writeCount();
  test::HeldBoxLock lock(box->path());
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();
  const std::size_t logged = ConnectionLog::instance().entries().size();

  QSignalSpy changed(box, &Box::keyChanged);
  box->putMany({{QStringLiteral("tun_enabled"), true},
                {QStringLiteral("desktop_connection_session"), OrderedJson{{"connected", true}}},
                {QStringLiteral("last_node_id"), 7}});
  EXPECT_EQ(box->get(QStringLiteral("tun_enabled")), OrderedJson(true));
  ASSERT_TRUE(waitFor([] { return !UnsavedChanges::instance().all().isEmpty(); }));
  ASSERT_TRUE(waitFor([&] { return changed.size() >= 6; }));

  EXPECT_EQ(box->get(QStringLiteral("tun_enabled")), OrderedJson(false));
  EXPECT_FALSE(box->contains(QStringLiteral("desktop_connection_session")));
  EXPECT_EQ(box->keys(), QStringList{"tun_enabled"});
  EXPECT_EQ(box->writeCount(), before);
  EXPECT_FALSE(box->writesHeldBack());
  QStringList announcedAgain;
  for (qsizetype i = 3; i < changed.size(); ++i) {
    announcedAgain << changed.at(i).at(0).toString();
  }
  EXPECT_EQ(announcedAgain, (QStringList{"tun_enabled", "desktop_connection_session", "last_node_id"}));

  const QString file = box->path();
  struct Told {
    const char *language;
    QStringList texts;
  };
  for (const Told &told : {
           Told{"en",
                {"Not saved (settings): another program is using the file " + file + ". Close that program and retry.",
                 "Not saved (the connection state to restore at the next start): another program is using the file " +
                     file + ". Close that program and retry."}},
           Told{"zh",
                {"未保存（设置）：另一个程序正在使用文件 " + file + "。请关闭该程序后重试。",
                 "未保存（下次启动时要恢复的连接状态）：另一个程序正在使用文件 " + file + "。请关闭该程序后重试。"}},
           Told{"de",
                {"Nicht gespeichert (Einstellungen): Ein anderes Programm verwendet die Datei " + file +
                     ". Bitte dieses Programm schließen und erneut versuchen.",
                 "Nicht gespeichert (Verbindungsstatus für den nächsten Start): Ein anderes Programm verwendet die Datei " +
                     file + ". Bitte dieses Programm schließen und erneut versuchen."}},
       }) {
    SCOPED_TRACE(told.language);
    QStringList shown;
    for (const QString &text : UnsavedChanges::instance().all()) {
      shown << userMessage(text, QString::fromLatin1(told.language));
    }
    EXPECT_EQ(shown, told.texts);
  }
  QCoreApplication::processEvents();
  const QString lines = ConnectionLog::instance().entries().mid(static_cast<qsizetype>(logged)).join('\n');
  EXPECT_TRUE(lines.contains(QStringLiteral("SQLite code 5")) && lines.contains(QStringLiteral("\"settings\"")))
      << lines.toStdString();

  ASSERT_TRUE(lock.release());
  // Given up for good: the box's next write finds the lock free and is the
  // only one the file receives.
  box->put(QStringLiteral("last_node_id"), 8);
  EXPECT_EQ(stored(file, QStringLiteral("tun_enabled")), QByteArray("false"));
  EXPECT_EQ(stored(file, QStringLiteral("desktop_connection_session")), QByteArray());
  EXPECT_EQ(stored(file, QStringLiteral("last_node_id")), QByteArray("8"));
  EXPECT_EQ(box->writeCount(), before + 1);
}

// A worker's read-modify-write and the window's held-back writes on real
// threads. A worker write prepared before the window's write is refused
// (the window's write counts as made first, as if it had landed); one
// prepared from a snapshot taken while it is held back sees it, waits for
// it to land and goes through after it. Neither ever goes under the other.
TEST_F(BoxHeldWriteTest, AWorkersWriteComesAfterTheWindowsHeldBackWritesAndSeesThem) {
  const BoxLocation location = box->location();
  // Which writer takes the lock first once it goes is the system's choice:
  // several rounds meet the orders there are.
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    box->put(QStringLiteral("list"), OrderedJson::array({"first"}));
    const quint64 beforeWindow = box->writeCount();
    test::HeldBoxLock lock(box->path());
    ASSERT_TRUE(lock.held()) << lock.errors().toStdString();

    box->put(QStringLiteral("list"), OrderedJson::array({"window"}));
    EXPECT_EQ(box->writeCount(), beforeWindow + 1);

    std::optional<BoxSnapshot> snapshot;
    std::thread([&] { snapshot.emplace(location, QStringList{QStringLiteral("list")}); }).join();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(json::dumpCompact(*snapshot->get(QStringLiteral("list"))), R"(["window"])");
    EXPECT_EQ(snapshot->generation(), beforeWindow + 1);

    // Both wait on their threads for the window's write; the window's
    // thread lets the lock go while they do.
    std::atomic<int> stale{-1};
    std::atomic<int> fresh{-1};
    std::thread staleWriter([&] {
      stale = writeBoxTexts(location, beforeWindow, {BoxText{QStringLiteral("list"), R"(["stale"])", 0}}) ? 1 : 0;
    });
    std::thread freshWriter([&] {
      fresh = writeBoxTexts(location, snapshot->generation(), {BoxText{QStringLiteral("list"), R"(["worker"])", 0}})
                  ? 1
                  : 0;
    });
    ASSERT_TRUE(lock.release());
    staleWriter.join();
    freshWriter.join();

    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(fresh.load(), 1);
    EXPECT_EQ(stored(box->path(), QStringLiteral("list")), QByteArray(R"(["worker"])"));
    EXPECT_EQ(box->writeCount(), beforeWindow + 2);
  }
}

// The box closes (the program quits) while writes are held back and the
// lock goes at about the same time: the close waits for them, and whichever
// comes first, the file holds them afterwards.
TEST_F(BoxHeldWriteTest, ACloseLandsWhatWasHeldBack) {
  test::HeldBoxLock lock(box->path());
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();
  box->put(QStringLiteral("locale"), "ja");
  box->remove(QStringLiteral("locale"));
  box->put(QStringLiteral("locale"), "de");
  const QString file = box->path();
  ASSERT_TRUE(lock.release());
  store->closeAll();
  EXPECT_EQ(stored(file, QStringLiteral("locale")), QByteArray("\"de\""));
  EXPECT_TRUE(UnsavedChanges::instance().all().isEmpty());
}
