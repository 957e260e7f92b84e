// A writer killed with SIGKILL in the middle of a burst must leave every box
// readable, every key holding a value it wrote completely, every put-many
// group from one transaction, and nothing older than what it had reported as
// written.
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "support/event_wait.h"
#include "support/standins/box_writer/burst_values.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace zarv;

namespace {

// The last round the writer reported as done, or nullopt.
std::optional<qint64> lastReportedRound(const QByteArray &output) {
  static const QRegularExpression line(QStringLiteral("^round (\\d+)$"), QRegularExpression::MultilineOption);
  std::optional<qint64> last;
  auto it = line.globalMatch(QString::fromUtf8(output));
  while (it.hasNext()) {
    last = it.next().captured(1).toLongLong();
  }
  return last;
}

// Checks one value written by the writer and returns its round.
qint64 checkedRound(const QString &box, const QString &key, const OrderedJson &value) {
  EXPECT_TRUE(value.is_object() && value.contains("round")) << json::dumpCompact(value);
  if (!value.is_object() || !value.contains("round")) {
    return -1;
  }
  const qint64 round = value["round"].get<qint64>();
  EXPECT_EQ(json::dumpCompact(value), json::dumpCompact(test::burst::value(box, key, round)))
      << box.toStdString() << "/" << key.toStdString();
  return round;
}

} // namespace

TEST(BoxCrash, WriterKilledMidBurstLeavesOldOrNewValues) {
  QTemporaryDir dir(test::scratchDir() + QStringLiteral("/crash-XXXXXX"));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseMs(0, 80);

  qint64 nextRound = 1;
  qint64 floor = 0; // every key was written at least up to this round
  for (int run = 0; run < 6; ++run) {
    QProcess writer;
    writer.start(test::buildPath(QStringLiteral("tests/box_writer")),
                 {QStringLiteral("burst"), dir.path(), QString::number(nextRound)});
    ASSERT_TRUE(writer.waitForStarted(test::kEventWaitMs));
    // Kill only once writes are flowing, then at a random moment.
    QByteArray output;
    while (!output.contains("round") && writer.waitForReadyRead(test::kEventWaitMs)) {
      output += writer.readAllStandardOutput();
    }
    ASSERT_TRUE(output.contains("round")) << writer.readAllStandardError().toStdString();
    ::usleep(static_cast<useconds_t>(pauseMs(random) * 1000));
    ASSERT_EQ(::kill(static_cast<pid_t>(writer.processId()), SIGKILL), 0);
    ASSERT_TRUE(writer.waitForFinished(test::kEventWaitMs));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    output += writer.readAllStandardOutput();

    const qint64 reported = lastReportedRound(output).value();
    ASSERT_GE(reported, nextRound);
    floor = reported;
    const qint64 ceiling = reported + 1; // the round cut short, if any

    BoxStore store(dir.path());
    for (const QString &name : test::burst::boxNames()) {
      Box *box = store.openBox(name);
      for (const QString &key : test::burst::singleKeys()) {
        const auto value = box->get(key);
        ASSERT_TRUE(value.has_value()) << name.toStdString() << "/" << key.toStdString();
        const qint64 round = checkedRound(name, key, *value);
        EXPECT_GE(round, floor) << name.toStdString() << "/" << key.toStdString() << " lost a reported write";
        EXPECT_LE(round, ceiling);
      }
      std::optional<qint64> groupRound;
      for (const QString &key : test::burst::groupKeys()) {
        const auto value = box->get(key);
        ASSERT_TRUE(value.has_value()) << name.toStdString() << "/" << key.toStdString();
        const qint64 round = checkedRound(name, key, *value);
        if (groupRound) {
          EXPECT_EQ(round, *groupRound) << name.toStdString() << ": a put-many was split";
        }
        groupRound = round;
        EXPECT_GE(round, floor);
        EXPECT_LE(round, ceiling);
      }
    }
    Box *nodes = store.box(QStringLiteral("nodes_cache"));
    const OrderedJson nodeList = *nodes->get(QStringLiteral("nodes"));
    const qint64 snapshotRound = nodeList.at(0).at("round").get<qint64>();
    EXPECT_EQ(nodeList, test::burst::nodes(snapshotRound));
    EXPECT_EQ(*nodes->get(QStringLiteral("subscriptions")), test::burst::subscriptions(snapshotRound))
        << "nodes and subscriptions of one snapshot were split";
    EXPECT_GE(snapshotRound, floor);
    EXPECT_LE(snapshotRound, ceiling);
    store.closeAll();

    // What the killed writer left behind is still for the user's eyes only.
    for (const QFileInfo &file : QDir(dir.path()).entryInfoList(QDir::Files)) {
      EXPECT_EQ(static_cast<int>(file.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                                      QFile::WriteOther)),
                0)
          << file.fileName().toStdString();
    }
    nextRound = ceiling + 1;
  }
}
