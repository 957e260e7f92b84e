// The node store's box keeps a write-ahead log beside it. A writer killed
// again and again in the middle of writing a large list, and started again
// each time, must not leave one more list in the log per kill: after a start
// and after a large write the log holds about one list at most, and nothing
// the writer had reported as written is lost.

#include "base/async/async.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "features/nodes/services/nodes_service.h"
#include "features/nodes/services/nodes_state.h"
#include "support/event_wait.h"
#include "support/standins/box_writer/node_rounds.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <unistd.h>

using namespace zarv;

namespace {

// A list of this many nodes is a megabyte and a half as stored.
constexpr int kNodes = 4000;

// The last number after `prefix` at the start of a line, or nullopt.
std::optional<qint64> lastNumber(const QByteArray &output, const QString &prefix) {
  const QRegularExpression line(QStringLiteral("^%1 (\\d+)$").arg(prefix), QRegularExpression::MultilineOption);
  std::optional<qint64> last;
  auto it = line.globalMatch(QString::fromUtf8(output));
  while (it.hasNext()) {
    last = it.next().captured(1).toLongLong();
  }
  return last;
}

class NodesStoreLogTest : public ::testing::Test {
protected:
  qint64 logBytes() const { return QFileInfo(dir.filePath(QStringLiteral("nodes_cache.box.sqlite-wal"))).size(); }

  // About one list: its text in log pages, with room for the few small
  // values written with it.
  static qint64 oneList() {
    std::vector<qint64> ids;
    const qint64 text = nodesJson(test::rounds::nodes(1, kNodes), ids).size();
    return text + text / 4 + 128 * 1024;
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/store-log-XXXXXX")};
};

} // namespace

TEST_F(NodesStoreLogTest, KilledWritersLeaveTheLogAtAboutOneListAndLoseNothing) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseMs(0, 150);
  const qint64 bound = oneList();

  qint64 nextRound = 1;
  std::optional<qint64> reported; // the last round a killed writer reported
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    QProcess writer;
    writer.start(test::buildPath(QStringLiteral("tests/box_writer")),
                 {QStringLiteral("nodes"), dir.path(), QString::number(nextRound), QString::number(kNodes)});
    ASSERT_TRUE(writer.waitForStarted(test::kEventWaitMs));
    // What the start found, then writes flowing.
    QByteArray output;
    while (!output.contains("round ") && writer.waitForReadyRead(test::kEventWaitMs)) {
      output += writer.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("round ")) << output.toStdString() << writer.readAllStandardError().toStdString();
    if (reported) {
      // The round it had reported, or the one it was writing when killed.
      const std::optional<qint64> found = lastNumber(output, QStringLiteral("found"));
      ASSERT_TRUE(found.has_value()) << output.toStdString();
      EXPECT_GE(*found, *reported) << "a reported write was lost";
      EXPECT_LE(*found, *reported + 1);
    } else {
      EXPECT_TRUE(output.startsWith("found none\n")) << output.toStdString();
    }
    ::usleep(static_cast<useconds_t>(pauseMs(random) * 1000));
    ASSERT_EQ(::kill(static_cast<pid_t>(writer.processId()), SIGKILL), 0);
    ASSERT_TRUE(writer.waitForFinished(test::kEventWaitMs));
    output += writer.readAllStandardOutput();
    reported = lastNumber(output, QStringLiteral("round"));
    ASSERT_TRUE(reported.has_value());
    nextRound = *reported + 2;
    // At most what the start left, one list, and the one cut short.
    EXPECT_LE(logBytes(), 2 * bound) << "after kill " << run;
  }

  // A log as an older version left it after many crashes: one list after
  // another, none taken into the box, the log grown by each. (A reader
  // holds the checkpoints back meanwhile; the connections stay open so
  // that closing the last of them does not take the log in.)
  const qint64 lastOld = nextRound + 3;
  {
    QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-reader"));
    QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-writer"));
    for (QSqlDatabase *db : {&reader, &writer}) {
      db->setDatabaseName(dir.filePath(QStringLiteral("nodes_cache.box.sqlite")));
      ASSERT_TRUE(db->open());
    }
    // The reader sees what the last killed writer left: the round it had
    // reported, or the one it was writing.
    QSqlQuery hold(reader);
    ASSERT_TRUE(hold.exec(QStringLiteral("BEGIN")) &&
                hold.exec(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = 'nodes'")) && hold.next());
    QList<Node> left;
    for (const OrderedJson &map : json::parse(hold.value(0).toByteArray().toStdString())) {
      left.append(Node::fromJson(map));
    }
    const std::optional<qint64> found = test::rounds::roundOf(left, kNodes);
    ASSERT_TRUE(found.has_value());
    EXPECT_GE(*found, *reported) << "a reported write was lost";
    EXPECT_LE(*found, *reported + 1);
    for (qint64 round = nextRound; round <= lastOld; ++round) {
      std::vector<qint64> ids;
      QSqlQuery write(writer);
      ASSERT_TRUE(writer.transaction());
      ASSERT_TRUE(write.prepare(QStringLiteral("UPDATE entries SET value = CAST(? AS TEXT) WHERE key = 'nodes'")));
      write.bindValue(0, nodesJson(test::rounds::nodes(round, kNodes), ids));
      ASSERT_TRUE(write.exec());
      ASSERT_TRUE(write.exec(QStringLiteral("UPDATE box_generation SET value = value + 1")));
      write.finish();
      ASSERT_TRUE(writer.commit());
    }
    hold.finish();
    ASSERT_TRUE(hold.exec(QStringLiteral("COMMIT")));
  }
  ASSERT_GT(logBytes(), 3 * bound);

  // The program starts: the log is taken into the box, away from the
  // interface thread, and cut.
  BoxStore store(dir.path());
  NodesCache cache(store.openBox(QStringLiteral("nodes_cache")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return logBytes() <= bound; }, test::kEventWaitMs)) << logBytes() << " bytes left in the log";
  for (const QString &name : {QStringLiteral("older-reader"), QStringLiteral("older-writer")}) {
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
  }
  NodesService::Options options;
  options.mixedPort = 0;
  options.coreConnected = [] { return false; };
  NodesService service(cache, nullptr, options);
  EXPECT_EQ(test::rounds::roundOf(waitForTask(service.listNodes()), kNodes), lastOld);
  nextRound = lastOld + 1;

  // Large writes, one after another: each leaves the log at one list at most.
  for (qint64 round = nextRound; round < nextRound + 4; ++round) {
    const QList<Node> list = test::rounds::nodes(round, kNodes);
    const NodesChange replace = [list](NodesState &state) -> unsigned {
      state.nodes = list;
      return kNodesPart;
    };
    waitForTask(service.change(replace));
    EXPECT_LE(logBytes(), bound) << "after the write of round " << round;
  }
  EXPECT_EQ(test::rounds::roundOf(waitForTask(service.listNodes()), kNodes), nextRound + 3);
}
