// The stored connection intent: the start-up decision over the session and
// update records, the recovery file used while the box is closed, bad
// recovery files set aside, and the start-up connection against the
// stand-in core.
#include "connection_fixture.h"

#include "base/diagnostics/connection_log.h"
#include "base/storage/set_aside_values.h"
#include "support/raw_box_entries.h"
#include "features/connect/services/connection_resume_store.h"
#include "features/connect/services/resume_connection_after_first_frame.h"
#include "support/fake_clock.h"

#include <QTemporaryDir>

namespace zarv {
namespace {

// The store tests run ConnectionResumeStore over a settings box on disk, with a fixed clock and a
// version handed in, and compare the exact JSON text it leaves behind. A restart is played by
// dropping the store, opening the boxes again and making a store for the next version. The last
// two tests go through resumeConnectionAfterFirstFrame on a full container, where the records and
// flags decide whether the core is started. This text is the running version unless makeStore is
// given another, so a session record carrying it means an ordinary restart.
const QString kVersion = QStringLiteral("2.0.1+80");

// Member order matters here: the storage goes before the boxes it points into, and the folder goes
// last, once the files in it are closed. A store from makeStore is handed the current AppStorage,
// so it has to be dropped before open() is called again.
class ResumeStoreTest : public ::testing::Test {
protected:
  ResumeStoreTest() { open(); }

  // Also serves as the restart in the middle of a test. Between the two assignments the old
  // AppStorage still holds a box of the destroyed BoxStore, so nothing may use it there.
  void open() {
    boxes = std::make_unique<BoxStore>(dir.path());
    storage = std::make_unique<AppStorage>(boxes->openBox(box_names::settings));
  }
  std::unique_ptr<ConnectionResumeStore> makeStore(const QString &version = kVersion) {
    // The version is captured by value because the loader runs after this method has returned,
    // when a temporary passed by the caller is already gone.
    return std::make_unique<ConnectionResumeStore>(
        *storage,
        [version]() -> QCoro::Task<QString> {
          QString copy = version; // co_return of a capture would move it out
          co_return copy;
        },
        clock);
  }
  Box &box() { return *storage->box(); }
  // The word "absent" cannot be mistaken for a stored value, since a stored text would be dumped
  // with its quotes. OrderedJson keeps the key order, so comparisons with this result also pin the
  // order of the fields.
  std::string stored(const char *key) {
    const auto value = box().get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }
  // With the clock at 2026-06-01 12:00 UTC, 4 days give 2026-05-28T12:00:00.000Z.
  QString createdDaysAgo(int days) {
    return clock.nowUtc().addDays(-days).toString(Qt::ISODateWithMs);
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/resume-XXXXXX")};
  // The createdAt texts expected below, 2026-06-01T12:00:00.000Z, are this instant; the real time
  // would make them differ on each run.
  FakeClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
  std::unique_ptr<BoxStore> boxes;
  std::unique_ptr<AppStorage> storage;
};

// Each row stores at most one of the two records, so it shows what that record says alone. Which
// one wins when both are present is seen in TheRecoveryFileKeepsTheRecordTheWriteDidNotTouch.
TEST_F(ResumeStoreTest, StartUpDecision) {
  struct Case {
    const char *what;
    OrderedJson update;  // null: absent
    OrderedJson session; // null: absent
    bool legacy;
    bool updated;
    // Empty means the records give no decision, which is not the same as false, a decision to stay
    // disconnected.
    std::optional<bool> expected;
  };
  // The target comes first in the arguments although the source is first in the record. The
  // connected value is taken as JSON so that a row can store a text where a boolean belongs.
  auto update = [this](const char *target, const char *source, OrderedJson connected, int daysAgo) {
    return OrderedJson{{"sourceVersion", source},
                       {"targetVersion", target},
                       {"connected", connected},
                       {"createdAt", createdDaysAgo(daysAgo).toStdString()}};
  };
  // The running version is 2.0.1+80. A target matches with or without the build number, so 2.0.1
  // and 2.0.1+80 count while 2.0.2 and 2.0.3 do not; a matching record is used at four days old
  // and dropped at eight. A session decides only when its version differs or the updated flag is
  // set. Without records it takes both flags to connect. A connected value of 1 or "true" is read
  // as false, not as a missing record.
  const std::vector<Case> cases = {
      {"ordinary restart, same version", nullptr, {{"version", "2.0.1+80"}, {"connected", true}}, false, false,
       std::nullopt},
      {"first start of a new version", nullptr, {{"version", "2.0.0+70"}, {"connected", true}}, false, false, true},
      {"session with --updated", nullptr, {{"version", "2.0.1+80"}, {"connected", false}}, false, true, false},
      {"update four days old, plain target", update("2.0.1", "2.0.0+70", true, 4), nullptr, false, true, true},
      {"update four days old, full target", update("2.0.1+80", "2.0.0+70", true, 4), nullptr, false, true, true},
      {"update eight days old", update("2.0.1", "2.0.0+70", true, 8), nullptr, false, true, std::nullopt},
      {"update never installed", update("2.0.2", "2.0.1+80", true, 1), nullptr, false, false, std::nullopt},
      {"update for another version", update("2.0.3", "2.0.0+70", true, 1), nullptr, false, true, std::nullopt},
      {"no records, both flags", nullptr, nullptr, true, true, true},
      {"no records, only --updated", nullptr, nullptr, false, true, std::nullopt},
      {"no records, only legacy", nullptr, nullptr, true, false, std::nullopt},
      {"connected as a number", nullptr, {{"version", "1.0.0+1"}, {"connected", 1}}, false, false, false},
      {"connected as a text", update("2.0.1", "2.0.0+70", "true", 1), nullptr, false, true, false},
  };
  for (const Case &c : cases) {
    // The rows share one box, and each run leaves a session record behind that would otherwise
    // decide the next row.
    box().remove(QString::fromLatin1(ConnectionResumeStore::kUpdateKey));
    box().remove(QString::fromLatin1(ConnectionResumeStore::kSessionKey));
    if (!c.update.is_null()) {
      box().put(QString::fromLatin1(ConnectionResumeStore::kUpdateKey), c.update);
    }
    if (!c.session.is_null()) {
      box().put(QString::fromLatin1(ConnectionResumeStore::kSessionKey), c.session);
    }
    auto store = makeStore();
    EXPECT_EQ(waitForTask(store->takeUpdateResume(c.legacy, c.updated)), c.expected) << c.what;
    // The update record is consumed and this run starts as not connected.
    EXPECT_EQ(stored(ConnectionResumeStore::kUpdateKey), "absent") << c.what;
    EXPECT_EQ(stored(ConnectionResumeStore::kSessionKey), R"({"version":"2.0.1+80","connected":false})") << c.what;
  }
}

// A record of another kind than a map, or no JSON at all, says nothing of
// the intent and would be lost to this run's first write: it is set aside
// (kept as stored, named) and the start decides as without it.
TEST_F(ResumeStoreTest, ARecordThatIsNoMapIsSetAsideAndTheStartGoesOn) {
  const struct {
    const char *what;
    const char *key;
    QByteArray text;
  } cases[] = {
      {"a session that is a text", ConnectionResumeStore::kSessionKey, R"("connected")"},
      {"an update that is a list", ConnectionResumeStore::kUpdateKey, R"([true])"},
      {"a session cut short", ConnectionResumeStore::kSessionKey, R"({"version":"2.0.0+7)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The list is shared by the whole process. Clearing it before each row makes the count of one
    // below exact, and clearing it after the loop keeps these entries from later tests.
    SetAsideValues::instance().clear();
    box().remove(QString::fromLatin1(ConnectionResumeStore::kUpdateKey));
    box().remove(QString::fromLatin1(ConnectionResumeStore::kSessionKey));
    // The text is written past Box::put, which takes a JSON value and so could not store the
    // record that is cut short.
    ASSERT_TRUE(writeBoxTexts(box().location(), box().writeCount(), {BoxText{QString::fromLatin1(c.key), c.text, 0}}));
    auto store = makeStore();
    EXPECT_EQ(waitForTask(store->takeUpdateResume(false, false)), std::nullopt);
    EXPECT_EQ(stored(ConnectionResumeStore::kSessionKey), R"({"version":"2.0.1+80","connected":false})");
    const std::vector<SetAsideValue> setAside = SetAsideValues::instance().all();
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside.front().key, QString::fromLatin1(c.key));
    const QString keptAs = setAside.front().keptAs;
    EXPECT_EQ(test::rawBoxEntries(box().path())[keptAs], c.text) << "kept as stored";
  }
  SetAsideValues::instance().clear();
}

// Once preserveForInstallerShutdown has pinned the intent, recordConnection(false) leaves the
// session as it is. Without the pin, the core stopping during the installer's shutdown would be
// stored as the user's wish to stay disconnected.
TEST_F(ResumeStoreTest, PinnedIntentAndUpdateRecord) {
  auto store = makeStore();
  waitForTask(store->prepareUpdate(true, QStringLiteral("2.0.2")));
  EXPECT_EQ(stored(ConnectionResumeStore::kUpdateKey),
            R"({"sourceVersion":"2.0.1+80","targetVersion":"2.0.2","connected":true,"createdAt":"2026-06-01T12:00:00.000Z"})");
  waitForTask(store->cancelUpdate());
  EXPECT_EQ(stored(ConnectionResumeStore::kUpdateKey), "absent");
  waitForTask(store->preserveForInstallerShutdown(true));
  waitForTask(store->recordConnection(false));
  EXPECT_EQ(stored(ConnectionResumeStore::kSessionKey), R"({"version":"2.0.1+80","connected":true})");
}

TEST_F(ResumeStoreTest, RecoveryFileRoundTripWhileTheBoxIsClosed) {
  auto store = makeStore(QStringLiteral("2.0.0+70"));
  waitForTask(store->recordConnection(true));
  const QString recovery = store->recoveryPath();
  ASSERT_FALSE(recovery.isEmpty());
  // From here on the store cannot write to the box, so the next three calls have to reach the
  // recovery file instead.
  boxes->closeAll(); // the installer's shutdown closed the box under us
  waitForTask(store->prepareUpdate(true, QStringLiteral("2.0.1")));
  waitForTask(store->preserveForInstallerShutdown(true));
  waitForTask(store->recordConnection(false)); // the core stops during shutdown
  EXPECT_TRUE(store->inRecoveryMode());
  QFile file(recovery);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const OrderedJson content = json::parse(file.readAll());
  file.close();
  EXPECT_EQ(content["schema"], 1);
  EXPECT_EQ(content[ConnectionResumeStore::kUpdateKey]["connected"], true);
  EXPECT_EQ(content[ConnectionResumeStore::kSessionKey]["connected"], true) << "pinned for the installer's shutdown";
  // The file under the pending name must not outlive the write.
  EXPECT_FALSE(QFile::exists(recovery + QStringLiteral(".pending")));

  // The next start, by the new version with "--updated".
  store.reset();
  // The old store was dropped first because open() destroys the AppStorage it was given.
  open();
  auto next = makeStore(QStringLiteral("2.0.1+80"));
  // The target 2.0.1 recorded by the old version matches 2.0.1+80, so its connected value of true
  // is the decision.
  EXPECT_EQ(waitForTask(next->takeUpdateResume(false, true)), true);
  EXPECT_FALSE(QFile::exists(recovery)) << "moved back into the box at the first write";
  EXPECT_EQ(stored(ConnectionResumeStore::kUpdateKey), "absent");
  EXPECT_EQ(stored(ConnectionResumeStore::kSessionKey), R"({"version":"2.0.1+80","connected":false})");
}

// The recovery file starts from the records the box held when it closed: a
// write of one record keeps the other, whichever record it is, and the next
// start decides from both.
TEST_F(ResumeStoreTest, TheRecoveryFileKeepsTheRecordTheWriteDidNotTouch) {
  // These two texts must match, byte for byte, what recordConnection(true) and prepareUpdate(true,
  // "2.0.1") store in the loop before the box closes.
  const std::string update =
      R"({"sourceVersion":"2.0.0+70","targetVersion":"2.0.1","connected":true,"createdAt":"2026-06-01T12:00:00.000Z"})";
  const std::string session = R"({"version":"2.0.0+70","connected":true})";
  const struct {
    const char *what;
    std::function<void(ConnectionResumeStore &)> write; // after the box closed
    std::string session;
    std::string update;
    QString nextVersion; // started with "--updated"
    std::optional<bool> resumed;
  } cases[] = {
      {"the session record written",
       [](ConnectionResumeStore &store) { waitForTask(store.recordConnection(false)); },
       R"({"version":"2.0.0+70","connected":false})", update, QStringLiteral("2.0.1+80"), true},
      {"the update record written",
       [](ConnectionResumeStore &store) { waitForTask(store.prepareUpdate(false, QStringLiteral("2.0.2"))); }, session,
       R"({"sourceVersion":"2.0.0+70","targetVersion":"2.0.2","connected":false,"createdAt":"2026-06-01T12:00:00.000Z"})",
       QStringLiteral("2.0.2+90"), false},
  };
  // In both rows the records disagree and the update record wins. In the first, the session says
  // false but the update to 2.0.1 says true, so 2.0.1+80 resumes. In the second, the session still
  // says true, yet the update to 2.0.2 says false, so 2.0.2+90 stays disconnected.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row closed or replaced the boxes but left its records on disk; both are
    // overwritten below before the box closes again.
    open();
    auto store = makeStore(QStringLiteral("2.0.0+70"));
    waitForTask(store->recordConnection(true));
    waitForTask(store->prepareUpdate(true, QStringLiteral("2.0.1")));
    boxes->closeAll(); // the installer's shutdown closed the box under us
    c.write(*store);
    ASSERT_TRUE(store->inRecoveryMode());
    QFile file(store->recoveryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const OrderedJson content = json::parse(file.readAll());
    file.close();
    EXPECT_EQ(json::dumpCompact(content[ConnectionResumeStore::kSessionKey]), c.session);
    EXPECT_EQ(json::dumpCompact(content[ConnectionResumeStore::kUpdateKey]), c.update);

    store.reset();
    open();
    auto next = makeStore(c.nextVersion);
    EXPECT_EQ(waitForTask(next->takeUpdateResume(false, true)), c.resumed);
    EXPECT_FALSE(QFile::exists(next->recoveryPath()));
  }
}

TEST_F(ResumeStoreTest, BadRecoveryFilesAreSetAsideAndWritesGoOn) {
  struct Case {
    const char *what;
    QByteArray content;
    bool setAside;
  };
  // This session comes from 1.0.0+1, older than the running version, so it yields true whenever
  // the file is accepted. That makes an accepted file and a refused one give different decisions.
  const QByteArray valid = R"({"schema":1,"desktop_connection_session":{"version":"1.0.0+1","connected":true}})";
  // JSON allows trailing spaces, so padding changes the size alone: 65536 bytes are still accepted
  // and 65537 are not, with the same record in both.
  const std::vector<Case> cases = {
      {"exactly 64 KiB is read", valid + QByteArray(65536 - valid.size(), ' '), false},
      {"one byte more is refused", valid + QByteArray(65537 - valid.size(), ' '), true},
      {"not JSON", "{{{", true},
      {"another schema", R"({"schema":2})", true},
  };
  for (const Case &c : cases) {
    // The previous row ended by recording a session in the box. Without it, a decision can only
    // come from the recovery file.
    box().remove(QString::fromLatin1(ConnectionResumeStore::kSessionKey));
    auto store = makeStore();
    const QString path = store->recoveryPath();
    // A leftover from the row before would make the check for a set-aside file pass wrongly.
    QFile::remove(path + QStringLiteral(".bad"));
    {
      // The inner scope closes the file, and so flushes it, before the store reads it.
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(c.content);
    }
    const int logLines = ConnectionLog::instance().entries().size();
    std::optional<bool> decision;
    EXPECT_NO_THROW(decision = waitForTask(store->takeUpdateResume(false, false))) << c.what;
    EXPECT_NO_THROW(waitForTask(store->recordConnection(true))) << c.what;
    EXPECT_EQ(stored(ConnectionResumeStore::kSessionKey), R"({"version":"2.0.1+80","connected":true})") << c.what;
    // The file is gone in either case: its records were moved into the box, or it was renamed with
    // the .bad ending.
    EXPECT_FALSE(QFile::exists(path)) << c.what;
    EXPECT_EQ(QFile::exists(path + QStringLiteral(".bad")), c.setAside) << c.what;
    if (c.setAside) {
      EXPECT_EQ(decision, std::nullopt) << c.what;
      const QStringList entries = ConnectionLog::instance().entries();
      ASSERT_GT(entries.size(), logLines) << c.what;
      EXPECT_TRUE(entries.last().contains(QStringLiteral("moved aside"))) << entries.last().toStdString();
    } else {
      EXPECT_EQ(decision, true) << c.what << ": the session of an older version said connected";
    }
  }
}

using test::ConnectionTest;

TEST_F(ConnectionTest, RestartAfterAnUpdateReconnectsAndTheObserverRecordsIt) {
  const Node node = addLoopbackNode(QStringLiteral("Home"), 1101);
  storage().setLastNodeId(node.id);
  const QString version = ConnectionResumeStore::applicationVersionText();
  // The record is stamped with the real time because this container is not given the fake clock,
  // and a record that is too old would be ignored.
  storage().box()->put(QString::fromLatin1(ConnectionResumeStore::kUpdateKey),
                       OrderedJson{{"sourceVersion", "0.0.1+1"},
                                   {"targetVersion", version.toStdString()},
                                   {"connected", true},
                                   {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()}});
  // A fresh run: the node id is read from the settings.
  container.reset();
  // The new container is built over the same BoxStore, so the last node id and the update record
  // carry over while everything held in memory starts afresh.
  makeContainer();
  waitForTask(resumeConnectionAfterFirstFrame(*container, false, false, true));
  ASSERT_EQ(status(), MihomoStatus::connected);
  EXPECT_EQ(proxyNow(), QStringLiteral("Home"));
  // The status is recorded through a queue of writes; reading the session before the queue has
  // drained could still find the value from the start of the run.
  waitForTask(connectionResumeStoreProvider(*container).writeQueue());
  const std::optional<OrderedJson> session =
      storage().box()->get(QString::fromLatin1(ConnectionResumeStore::kSessionKey));
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ((*session)["connected"], true);

  waitForTask(controller().disconnect());
  waitForTask(connectionResumeStoreProvider(*container).writeQueue());
  EXPECT_EQ((*storage().box()->get(QString::fromLatin1(ConnectionResumeStore::kSessionKey)))["connected"], false);
}

TEST_F(ConnectionTest, StartUpConnectionFollowsTheSettingAndShowsItsFailure) {
  // Nothing selected: the automatic connect fails and shows it as the error state.
  storage().setAutoConnectOnStart(true);
  // The failed connect must not escape as an exception, which would end the test here; it has to
  // show up in the bridge state.
  waitForTask(resumeConnectionAfterFirstFrame(*container, false, false, false));
  EXPECT_EQ(status(), MihomoStatus::error);
  EXPECT_EQ(bridge().state().errorMessage, QStringLiteral("FormatException: Select a node or node group first / 请先选择节点或节点组"));

  // "--connect-after-elevation" connects whatever the records say.
  const Node node = addLoopbackNode(QStringLiteral("Home"), 1102);
  waitForTask(controller().selectNode(node));
  // With the setting off, the connect below can come only from the first flag. It runs in the same
  // container, so it also leads out of the error state without a restart.
  storage().setAutoConnectOnStart(false);
  waitForTask(resumeConnectionAfterFirstFrame(*container, true, false, false));
  EXPECT_EQ(status(), MihomoStatus::connected);
}

} // namespace
} // namespace zarv
