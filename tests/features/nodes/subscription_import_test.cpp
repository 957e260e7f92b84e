// Adding a subscription end to end over a real box: what each payload form
// stores, and how a failure while the payload is decoded, or while its nodes
// are built and written away from the interface thread, reaches the caller.

#include "nodes_service_fixture.h"

#include "base/async/async.h"
#include "base/diagnostics/connection_log.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "base/storage/storage_exception.h"
#include "support/event_wait.h"
#include "support/maker_api_standin.h"
#include "support/node_cache_seed.h"

#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThreadPool>

#include <nlohmann/json.hpp>

using namespace zarv;
using namespace zarv::test;

namespace {

class SubscriptionImportTest : public NodesServiceTest {
protected:
  void SetUp() override {
    NodesServiceTest::SetUp();
    NodesService::Options options;
    options.mixedPort = 0;
    options.connectTimeout = std::chrono::milliseconds(2000);
    options.receiveTimeout = std::chrono::milliseconds(5000);
    makeService(options);
  }
  QString serve(const QByteArray &body) {
    const QString path = QStringLiteral("/sub%1").arg(++m_served);
    m_server.reply("GET", path, MakerApiStandin::raw(200, "text/plain", body));
    return m_server.origin().toString() + path;
  }
  QList<qint64> memberIds() const {
    QList<qint64> result;
    const std::vector<OrderedJson> subscriptions = m_cache->readSubscriptions();
    for (const OrderedJson &id : subscriptions.back()["node_ids"]) {
      result.append(id.get<qint64>());
    }
    return result;
  }
  std::string stored(const char *key) const {
    const auto value = m_box->get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }

  MakerApiStandin m_server;
  int m_served = 0;
};

QByteArray lines(const QStringList &links) { return links.join(QLatin1Char('\n')).toUtf8(); }

} // namespace

TEST_F(SubscriptionImportTest, EachPayloadFormStoresItsNodesInOrder) {
  // Every case adds to the same store: one node the user added (id 1, its
  // link also in the first payload) and a user order naming it.
  Node mine = storedNode(1, trojanLink(2));
  storeNodes({mine});
  m_box->put(QStringLiteral("node_order"), OrderedJson::array({1}));

  // Above the megabyte the network layer holds unread, so it cannot arrive
  // in one piece (the comment lines are skipped).
  QStringList many;
  const QString padding = QStringLiteral("# ") + QString(400, QLatin1Char('-'));
  for (int n = 0; n < 4000; ++n) {
    many.append(QStringLiteral("trojan://pw%1@198.51.100.%2:%3#M%1").arg(n).arg(n % 250 + 1).arg(1000 + n));
    many.append(padding);
  }
  const QByteArray json = QStringLiteral(R"({"version":1,"nodes":[
      {"link":"%1","ip_type":"家庭宽带IP","risk_score":12,"ip_source":"ping0"},
      {"link":"%2","risk_score":40}]})")
                              .arg(trojanLink(2), trojanLink(20))
                              .toUtf8();
  struct Case {
    const char *label;
    QByteArray body;
    int members;
    QList<qint64> firstMembers; // the first ids of "node_ids"
    int storedAfter;
  };
  const Case cases[] = {
      {"plain list: a repeat, the user's node and a comment",
       lines({trojanLink(3), trojanLink(2), trojanLink(3), QStringLiteral("# comment"), QStringLiteral("bad")}), 2, {2, 1},
       2},
      {"base64 of a list", lines({trojanLink(4), trojanLink(5)}).toBase64(), 2, {3, 4}, 4},
      {"JSON form with IP metadata", json, 2, {1, 5}, 5},
      {"a list that arrives in many pieces", lines(many), 4000, {6, 7}, 4005},
  };
  for (const Case &c : cases) {
    const QString url = serve(c.body);
    EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("S"), url)), c.members) << c.label;
    const QList<qint64> members = memberIds();
    ASSERT_EQ(members.size(), c.members) << c.label;
    EXPECT_EQ(members.mid(0, c.firstMembers.size()), c.firstMembers) << c.label;
    EXPECT_EQ(m_cache->readSubscriptions().back()["url"], url.toStdString()) << c.label;
    EXPECT_EQ(m_cache->nodeCount(), c.storedAfter) << c.label;
    EXPECT_EQ(static_cast<int>(m_cache->readNodes().size()), c.storedAfter) << c.label;
  }
  const QList<Node> nodes = storedNodes();
  ASSERT_EQ(nodes.size(), 4005);
  EXPECT_EQ(ids(nodes.mid(0, 6)), (QList<qint64>{1, 2, 3, 4, 5, 6}));
  // The user's node keeps its name, and takes the metadata the JSON form gave.
  EXPECT_EQ(nodes[0].name, mine.name);
  EXPECT_EQ(nodes[0].ipType, NodeIpType::home);
  EXPECT_EQ(nodes[0].riskScore, 12);
  EXPECT_EQ(nodes[0].ipInfoSource, QStringLiteral("ping0"));
  EXPECT_EQ(nodes[1].name, QStringLiteral("N3"));
  EXPECT_EQ(nodes[4].link, trojanLink(20));
  EXPECT_EQ(nodes[4].riskScore, 40);
  EXPECT_EQ(nodes.last().name, QStringLiteral("M3999"));
  EXPECT_EQ(nodes.last().port, 1000 + 3999);
  EXPECT_EQ(stored("node_order"), "[1]");
  EXPECT_EQ(m_cache->subscriptionCount(), 4);
  // The service reads what the worker wrote as its own list.
  EXPECT_EQ(waitForTask(m_service->listNodes()).size(), 4005);
}

TEST_F(SubscriptionImportTest, AFailureOnAWorkerReachesTheCallerAndStoresNothing) {
  storeNodes({storedNode(1, trojanLink(1))});
  const std::string before = stored("nodes");
  struct Case {
    const char *label;
    QByteArray body;
    QString message; // the start of the failure's message
  };
  const Case cases[] = {
      {"JSON of another version", R"({"version":2,"nodes":[]})", QStringLiteral("Unsupported subscription response")},
      {"broken JSON", "{broken", QStringLiteral("[json.exception")},
      {"no usable link", "# nothing\nbad", QStringLiteral("No supported nodes found.")},
  };
  for (const Case &c : cases) {
    try {
      waitForTask(m_service->addSubscription(3600, QStringLiteral("F"), serve(c.body)));
      ADD_FAILURE() << c.label << ": nothing thrown";
    } catch (const FormatException &error) {
      EXPECT_TRUE(error.message().startsWith(c.message)) << c.label << ": " << error.message().toStdString();
    }
  }
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
  EXPECT_EQ(stored("nodes"), before);

  // The worker cannot write the box (a trigger refuses the subscriptions):
  // the storage failure is the caller's.
  const auto sql = [this](const QString &statement) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("refusing"));
    db.setDatabaseName(m_box->path());
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    ASSERT_TRUE(query.exec(statement)) << query.lastError().text().toStdString();
    query.finish();
    db.close();
  };
  sql(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON entries WHEN NEW.key = 'subscriptions' "
                     "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  QSqlDatabase::removeDatabase(QStringLiteral("refusing"));
  const qsizetype logged = ConnectionLog::instance().entries().size();
  try {
    waitForTask(m_service->addSubscription(3600, QStringLiteral("R"), serve(lines({trojanLink(7)}))));
    ADD_FAILURE() << "nothing thrown";
  } catch (const StorageException &error) {
    // The user reads what was not saved; the database's own words go to the log.
    EXPECT_FALSE(error.message().contains(QStringLiteral("refused"))) << error.message().toStdString();
    // Recorded on the worker, the line reaches the log on this thread's next
    // turns: the failure may come back first when the worker was done
    // before it was awaited.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return ConnectionLog::instance().entries().mid(logged).join(u'\n').contains(QStringLiteral("refused")); },
        test::kEventWaitMs));
  }
  sql(QStringLiteral("DROP TRIGGER refuse"));
  QSqlDatabase::removeDatabase(QStringLiteral("refusing"));
  EXPECT_TRUE(m_cache->readSubscriptions().empty());
  EXPECT_EQ(stored("nodes"), before);
  // And the next import goes through.
  EXPECT_EQ(waitForTask(m_service->addSubscription(3600, QStringLiteral("R"), serve(lines({trojanLink(7)})))), 1);
  EXPECT_EQ(m_cache->nodeCount(), 2);
}

TEST_F(SubscriptionImportTest, AnEditWrittenWhileTheNodesAreBuiltIsKept) {
  // The worker pool gets one thread, held by the test: the nodes of the new
  // subscription are built only after the test has written an edit of its
  // own, on the interface thread, to the box the step has already read.
  QThreadPool *pool = &workerPool();
  struct Restore {
    QThreadPool *pool;
    int threads;
    ~Restore() { pool->setMaxThreadCount(threads); }
  } restore{pool, pool->maxThreadCount()};
  pool->setMaxThreadCount(1);
  QSemaphore first;
  QSemaphore second;
  pool->start([&first] { first.acquire(); });
  const QString url = serve(lines({trojanLink(3)}));
  auto added = std::make_shared<int>(-1);
  auto adding = [](NodesService &service, QString address, std::shared_ptr<int> result) -> QCoro::Task<void> {
    *result = co_await service.addSubscription(3600, QStringLiteral("S"), address);
  };
  runDetached(adding(*m_service, url, added), QStringLiteral("test import"));
  QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, test::kEventWaitMs);
  QTest::qWait(300); // the download ends; its decoding waits for the thread
  pool->start([&second] { second.acquire(); });
  first.release();
  QTest::qWait(300); // decoded; the step read the box and its build waits

  Node edited = storedNode(9, trojanLink(9));
  test::seedNodeList(*m_cache, {edited.toJson()});
  second.release();
  QTRY_COMPARE_WITH_TIMEOUT(*added, 1, test::kEventWaitMs);

  EXPECT_EQ(ids(storedNodes()), (QList<qint64>{9, 10}));
  EXPECT_EQ(memberIds(), (QList<qint64>{10}));
}
