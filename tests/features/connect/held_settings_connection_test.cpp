// Connect through a node group while another program holds the settings
// store's write lock (a second process that began a write and keeps it): the
// window's thread goes on, the connect reaches the connected state with the
// lock still held, and what it stores lands once the lock goes -- or, when it
// never goes, the connection stands and the user is told what was not saved.

#include "connection_fixture.h"

#include "base/i18n/user_message.h"
#include "base/storage/box_write_queue.h"
#include "base/storage/unsaved_changes.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/resume_connection_after_first_frame.h"
#include "support/event_wait.h"
#include "support/held_box_lock.h"
#include "support/raw_box_entries.h"

#include <QTest>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

namespace zarv {
namespace {

class HeldSettingsConnectionTest : public test::ConnectionTest {
protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    UnsavedChanges::instance().clear();
    a = addLoopbackNode(QStringLiteral("A"), 1191);
    b = addLoopbackNode(QStringLiteral("B"), 1192);
    group.id = 9;
    group.name = QStringLiteral("Pair");
    group.nodeIds = {a.id, b.id};
    group.healthCheckUrl = QStringLiteral("http://127.0.0.1:9/group-probe");
    groups = {group};
    testDelays = {{a.id, 0}, {b.id, 70}};
    // As at start-up: every settled status is recorded for the next start.
    connectionResumeObserverProvider(*container);
    settingsFile = storage().box()->path();
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(1);
  }
  void TearDown() override {
    ticker.stop();
    setDeferredBoxWriteLimit(std::chrono::milliseconds(0));
    ConnectionTest::TearDown();
    UnsavedChanges::instance().clear();
  }

  // The stored text of `key` in the file, past the program.
  QByteArray stored(const QString &key) {
    const std::map<QString, QByteArray> entries = test::rawBoxEntries(settingsFile);
    const auto found = entries.find(key);
    return found == entries.end() ? QByteArray() : found->second;
  }
  bool waitFor(const std::function<bool()> &done) { return QTest::qWaitFor(done, test::kEventWaitMs); }
  // The members the running core was given: the group's tested choice.
  std::vector<std::string> coreMembers() {
    std::vector<std::string> names;
    const OrderedJson document = activeDocument();
    for (const OrderedJson &proxy : document["proxies"]) {
      names.push_back(proxy["name"].get<std::string>());
    }
    return names;
  }
  std::optional<OrderedJson> session() {
    waitForTask(connectionResumeStoreProvider(*container).writeQueue());
    return storage().box()->get(QString::fromLatin1(ConnectionResumeStore::kSessionKey));
  }

  Node a;
  Node b;
  NodeGroup group;
  QString settingsFile;
  QTimer ticker;
  int ticks = 0;
};

} // namespace

TEST_F(HeldSettingsConnectionTest, AGroupConnectsWhileTheSettingsAreHeldAndWhatItStoredLandsOnceTheyGo) {
  test::HeldBoxLock lock(settingsFile);
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();

  const int ticksBefore = ticks;
  waitForTask(controller().selectNodeGroup(group));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  EXPECT_GT(ticks, ticksBefore) << "the window's thread ran its timer during the connect";
  EXPECT_EQ(coreMembers(), std::vector<std::string>{"B"});

  // Everything the connect stored reads back while the lock is still held.
  EXPECT_EQ(storage().lastNodeGroupId(), 9);
  EXPECT_EQ(storage().get<QString>(QStringLiteral("group_preflight_last_link_9")), b.link);
  ASSERT_TRUE(session().has_value());
  EXPECT_EQ((*session())["connected"], true);
  EXPECT_EQ(stored(QStringLiteral("last_node_group_id")), QByteArray()) << "the lock is another's until it goes";

  ASSERT_TRUE(lock.release());
  ASSERT_TRUE(waitFor([&] { return !storage().box()->writesHeldBack(); }));
  EXPECT_EQ(stored(QStringLiteral("last_node_group_id")), QByteArray("9"));
  EXPECT_EQ(stored(QStringLiteral("group_preflight_last_link_9")), QByteArray("\"") + b.link.utf8() + "\"");
  EXPECT_TRUE(stored(QString::fromLatin1(ConnectionResumeStore::kSessionKey)).contains("\"connected\":true"));
  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_TRUE(UnsavedChanges::instance().all().isEmpty());
}

// The lock outlasts the wait. The core was started and stays: the screen
// shows it connected with the group chosen, and the user reads that the
// choice and the connection state for the next start were not saved.
TEST_F(HeldSettingsConnectionTest, WhatCouldNotBeStoredAfterTheCoreStartedIsToldAndTheConnectionStands) {
  setDeferredBoxWriteLimit(std::chrono::milliseconds(300));
  test::HeldBoxLock lock(settingsFile);
  ASSERT_TRUE(lock.held()) << lock.errors().toStdString();

  waitForTask(controller().selectNodeGroup(group));
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  waitForTask(connectionResumeStoreProvider(*container).writeQueue());
  const QString resumeText = "Not saved (the connection state to restore at the next start): another program is using "
                             "the file " + settingsFile + ". Close that program and retry.";
  const QString settingsText =
      "Not saved (settings): another program is using the file " + settingsFile + ". Close that program and retry.";
  const auto toldInEnglish = [] {
    QStringList shown;
    for (const QString &text : UnsavedChanges::instance().all()) {
      shown << userMessage(text, QStringLiteral("en"));
    }
    return shown;
  };
  ASSERT_TRUE(waitFor([&] {
    const QStringList shown = toldInEnglish();
    return shown.contains(resumeText) && shown.contains(settingsText) && !storage().box()->writesHeldBack();
  })) << toldInEnglish().join('\n').toStdString();

  EXPECT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(currentNodeGroupIdProvider(*container).value(), 9);
  EXPECT_EQ(coreMembers(), std::vector<std::string>{"B"});
  // What the file holds is what the box reads now.
  EXPECT_EQ(storage().lastNodeGroupId(), std::nullopt);
  EXPECT_FALSE(session().has_value());
  ASSERT_TRUE(lock.release());
  EXPECT_EQ(stored(QStringLiteral("last_node_group_id")), QByteArray());
}

// The settings file refuses every write once the group is chosen (as
// SQLite refuses one to a file it may only read): the connect's own store of
// the group's tested choice after the core started, and the connection
// state recorded for the next start, fail at once. Neither undoes the
// connect: it stands, shown as connected, and the user reads what was not
// saved, not only the log.
TEST_F(HeldSettingsConnectionTest, AWriteRefusedAfterTheCoreStartedIsToldAndTheConnectStands) {
  waitForTask(controller().selectNodeGroup(group));
  for (const QString &name : QSqlDatabase::connectionNames()) {
    if (name.startsWith(QStringLiteral("zarv-box-settings-"))) {
      QSqlDatabase box = QSqlDatabase::database(name, false);
      ASSERT_TRUE(box.isOpen() && QSqlQuery(box).exec(QStringLiteral("PRAGMA query_only=1")));
    }
  }
  waitForTask(controller().connect());
  ASSERT_EQ(status(), MihomoStatus::connected);
  EXPECT_FALSE(lastConnectFailureProvider(*container).value().has_value());
  EXPECT_EQ(coreMembers(), std::vector<std::string>{"B"});
  waitForTask(connectionResumeStoreProvider(*container).writeQueue());
  // In either order: the status is recorded as soon as the core runs.
  const QStringList expected{
      "Not saved (settings): the file " + settingsFile + " is read-only. Allow writing to it and retry.",
      "Not saved (the connection state to restore at the next start): the file " + settingsFile +
          " is read-only. Allow writing to it and retry."};
  QStringList shown;
  ASSERT_TRUE(waitFor([&] {
    shown.clear();
    for (const QString &text : UnsavedChanges::instance().all()) {
      shown << userMessage(text, QStringLiteral("en"));
    }
    return shown.size() >= 2;
  })) << shown.join('\n').toStdString();
  shown.sort();
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(status(), MihomoStatus::connected);
}

} // namespace zarv
