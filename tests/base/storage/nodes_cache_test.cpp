/*
 * Exercises NodesCache and ProcessRulesCache against real box files in a temporary directory. Node
 * and subscription writes are first turned into key/text pairs, then written through writeBoxTexts
 * on a connection apart from the box, together with the write count the caller last saw; the
 * results are read back through the caches or straight from the box. That count is the shared
 * state behind most cases: it decides whether a prepared write still lands and whether a list read
 * ahead may still be used. Expectations compare compact JSON text, so the order of list elements
 * matters.
 */
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Members are initialised in the order declared and destroyed in reverse: the directory must exist
// before the store, the store before its boxes, and the boxes before the caches that point to
// them. Reordering the fields breaks that chain.
class CacheTest : public ::testing::Test {
protected:
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/caches-XXXXXX")};
  BoxStore store{dir.path()};
  Box *nodesBox = store.openBox(QStringLiteral("nodes_cache"));
  Box *rulesBox = store.openBox(QStringLiteral("process_rules"));
  NodesCache nodes{nodesBox};
  ProcessRulesCache rules{rulesBox};

  // Expects the text of a JSON array. Elements that are not maps are kept, so a test can pass
  // mixed lists through to the code it checks.
  static std::vector<OrderedJson> list(const char *jsonText) {
    const OrderedJson parsed = json::parse(std::string(jsonText));
    return std::vector<OrderedJson>(parsed.begin(), parsed.end());
  }
  static std::string dump(const std::vector<OrderedJson> &values) { return json::dumpCompact(OrderedJson(values)); }
  // A missing key gives the bare word absent, which cannot be mistaken for a stored string, since
  // that would be dumped with its quotes.
  std::string stored(Box *box, const char *key) const {
    const auto value = box->get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }
  void storeRaw(Box *box, const char *key, const char *jsonText) {
    box->put(QString::fromLatin1(key), json::parse(std::string(jsonText)));
  }
  // Written as the node store writes: texts built from the stored order,
  // written by a worker on a connection of its own, unless the box was
  // written since it was read.
  static std::vector<qint64> idsOf(const char *nodeList) {
    // Each element must be a map with a numeric id, because at() throws on a missing key. An empty
    // list gives no ids.
    std::vector<qint64> ids;
    for (const OrderedJson &node : list(nodeList)) {
      ids.push_back(node.at("id").get<qint64>());
    }
    return ids;
  }
  // The order is read from the box at the moment of the call, so a test must store or remove
  // "node_order" before preparing the texts, not between preparing and writing.
  std::vector<BoxText> listTexts(const char *nodeList) const {
    return NodesCache::nodeListTexts(QByteArray(nodeList), idsOf(nodeList), nodesBox->get(QStringLiteral("node_order")));
  }
  std::vector<BoxText> snapshotTexts(const char *nodeList, const std::vector<OrderedJson> &subscriptions) const {
    return NodesCache::nodeSnapshotTexts(QByteArray(nodeList), idsOf(nodeList),
                                         nodesBox->get(QStringLiteral("node_order")), subscriptions);
  }
  // Without `seen`, the current write count is used and the write is expected to land. Passing an
  // older count plays a writer whose texts were prepared before the box changed; the result is
  // then false.
  bool writeOnWorker(const std::vector<BoxText> &texts, std::optional<quint64> seen = std::nullopt) {
    const BoxLocation location = nodesBox->location();
    const quint64 generation = seen.value_or(nodesBox->writeCount());
    // The lambda captures locals by reference, which is sound only because result() blocks until
    // it has finished.
    return QtConcurrent::run([&] { return writeBoxTexts(location, generation, texts); }).result();
  }
  static QStringList keysOf(const std::vector<BoxText> &texts) {
    QStringList keys;
    for (const BoxText &text : texts) {
      keys << text.key;
    }
    return keys;
  }
};

// `expected` has to be compact JSON, as it is compared with dumped text character by character.
struct OrderCase {
  const char *label;
  const char *nodes;
  const char *order; // nullptr: no "node_order" key
  const char *expected;
};

} // namespace

TEST_F(CacheTest, ReadNodesFollowsTheUserOrderThenTheStoredOrder) {
  // In the case of unknown and repeated ids, the order [9,2,2,1] meets nodes 1 and 2: 9 matches
  // nothing, the first 2 places node 2, the second adds nothing, and node 1 follows.
  const OrderCase cases[] = {
      {"ordered first, rest after", R"([{"id":1},{"id":2},{"id":3}])", "[3,1]", R"([{"id":3},{"id":1},{"id":2}])"},
      {"no order", R"([{"id":2},{"id":1}])", nullptr, R"([{"id":2},{"id":1}])"},
      {"order not a list", R"([{"id":2},{"id":1}])", R"({"a":1})", R"([{"id":2},{"id":1}])"},
      {"unknown and repeated ids", R"([{"id":1},{"id":2}])", "[9,2,2,1]", R"([{"id":2},{"id":1}])"},
      {"later duplicate wins at earlier place", R"([{"id":1,"v":"a"},{"id":2},{"id":1,"v":"b"}])", "[]",
       R"([{"id":1,"v":"b"},{"id":2}])"},
      {"non-maps skipped", R"([{"id":1},7,"x",null,{"id":2}])", "[2]", R"([{"id":2},{"id":1}])"},
      {"fraction id matches", R"([{"id":1},{"id":2}])", "[2.0]", R"([{"id":2},{"id":1}])"},
      {"text id does not match", R"([{"id":1},{"id":2}])", R"(["2"])", R"([{"id":1},{"id":2}])"},
  };
  for (const OrderCase &c : cases) {
    storeRaw(nodesBox, "nodes", c.nodes);
    if (c.order) {
      storeRaw(nodesBox, "node_order", c.order);
    } else {
      // All cases share one box, so the key left by the case before must go, or its order would
      // apply here too.
      nodesBox->remove(QStringLiteral("node_order"));
    }
    EXPECT_EQ(dump(nodes.readNodes()), c.expected) << c.label;
    // The streaming read hands over every stored map, in stored order, and
    // names the same display order by position.
    std::vector<OrderedJson> handed;
    // Positions count the maps handed over, not the elements stored: in the case with non-maps,
    // node 2 is the fifth element but position 1, and the order is [1,0].
    const std::vector<std::size_t> order =
        nodes.readNodes([&handed](OrderedJson &&map) { handed.push_back(std::move(map)); });
    std::vector<OrderedJson> shown;
    for (const std::size_t at : order) {
      ASSERT_LT(at, handed.size()) << c.label;
      shown.push_back(handed[at]);
    }
    // With a duplicate id, fewer positions come back than maps were handed over: for 1a, 2, 1b the
    // order is [2,1], so 1b is shown in the first place and 1a not at all.
    EXPECT_EQ(dump(shown), c.expected) << c.label;
    EXPECT_EQ(dump(handed), dump(nodesBox->getMapList(QStringLiteral("nodes")))) << c.label;
  }
  // A lone map where the list should be counts as no list: both reads come back empty and the
  // callback must not run.
  storeRaw(nodesBox, "nodes", R"({"id":1})");
  EXPECT_TRUE(nodes.readNodes().empty());
  EXPECT_TRUE(nodes.readNodes([](OrderedJson &&) { ADD_FAILURE() << "a map of no list"; }).empty());
}

TEST_F(CacheTest, WriteNodesTrimsAnExistingOrderAndCreatesNone) {
  storeRaw(nodesBox, "nodes", R"([{"id":1},{"id":2},{"id":3}])");
  storeRaw(nodesBox, "node_order", "[3,1,3]");
  ASSERT_EQ(dump(nodes.readNodes()), R"([{"id":3},{"id":1},{"id":2}])");

  // The lower bound lies one second early, so a stamp cut to whole seconds would still fall inside
  // it.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  const std::vector<BoxText> texts = listTexts(R"([{"id":1,"name":"a"},{"id":2},{"id":4}])");
  EXPECT_EQ(keysOf(texts), (QStringList{"nodes", "last_fetched_at", "node_order"}));
  ASSERT_TRUE(writeOnWorker(texts));
  // Ids 1, 2 and 4 are left, so both 3s drop out of [3,1,3]. Nodes 2 and 4 are not added to the
  // order; they are shown after node 1 in stored order.
  EXPECT_EQ(stored(nodesBox, "node_order"), "[1]");
  EXPECT_EQ(dump(nodes.readNodes()), R"([{"id":1,"name":"a"},{"id":2},{"id":4}])");
  const QString fetched = QString::fromStdString(nodesBox->get(QStringLiteral("last_fetched_at"))->get<std::string>());
  // Without the Z, Qt would parse the text as local time and the comparison below would shift with
  // the machine's time zone.
  EXPECT_TRUE(fetched.endsWith(QLatin1Char('Z'))) << fetched.toStdString();
  const QDateTime at = QDateTime::fromString(fetched, Qt::ISODateWithMs);
  EXPECT_TRUE(at.isValid() && at >= before && at <= QDateTime::currentDateTimeUtc()) << fetched.toStdString();

  // Repeats of surviving ids stay.
  storeRaw(nodesBox, "node_order", "[2,1,2]");
  ASSERT_TRUE(writeOnWorker(listTexts(R"([{"id":2},{"id":1}])")));
  EXPECT_EQ(stored(nodesBox, "node_order"), "[2,1,2]");

  nodesBox->remove(QStringLiteral("node_order"));
  const std::vector<BoxText> unordered = listTexts(R"([{"id":5}])");
  // With no order stored, no text is prepared for it at all, rather than an empty list.
  EXPECT_EQ(keysOf(unordered), (QStringList{"nodes", "last_fetched_at"}));
  ASSERT_TRUE(writeOnWorker(unordered));
  EXPECT_EQ(stored(nodesBox, "node_order"), "absent");
}

TEST_F(CacheTest, SnapshotWritesNodesAndSubscriptionsTogether) {
  storeRaw(nodesBox, "node_order", "[2,9]");
  const std::vector<OrderedJson> subscriptions = list(R"([{"id":7,"url":"https://x"},"not a map"])");
  const std::vector<BoxText> texts = snapshotTexts(R"([{"id":1},{"id":2}])", subscriptions);
  EXPECT_EQ(keysOf(texts), (QStringList{"nodes", "last_fetched_at", "node_order", "subscriptions"}));
  // Attached after the order is stored, so that only signals from the worker's write could be
  // counted.
  QSignalSpy spy(nodesBox, &Box::keyChanged);
  ASSERT_TRUE(writeOnWorker(texts));
  EXPECT_EQ(spy.count(), 0); // the writer announces them on the box's thread
  EXPECT_EQ(stored(nodesBox, "node_order"), "[2]");
  EXPECT_EQ(dump(nodes.readNodes()), R"([{"id":2},{"id":1}])");
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":7,"url":"https://x"}])");
  EXPECT_EQ(nodes.nodeCount(), 2);
  EXPECT_EQ(nodes.subscriptionCount(), 1);

  // An order written by itself is stored as given: the repeated 3 stays, although no stored node
  // has that id.
  ASSERT_TRUE(writeOnWorker({NodesCache::nodeOrderText(json::parse(std::string("[3,1,3]")))}));
  EXPECT_EQ(stored(nodesBox, "node_order"), "[3,1,3]");

  // Prepared from a state the box has left since: nothing is written.
  const quint64 seen = nodesBox->writeCount();
  // This moves the write count past `seen`, which makes the snapshot below out of date.
  storeRaw(nodesBox, "node_order", "[2]");
  EXPECT_FALSE(writeOnWorker(snapshotTexts("[]", list(R"([{"id":8}])")), seen));
  // The refusal covers the whole batch: nodes, order and subscriptions each keep their earlier
  // value.
  EXPECT_EQ(nodes.nodeCount(), 2);
  EXPECT_EQ(stored(nodesBox, "node_order"), "[2]");
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":7,"url":"https://x"}])");
  // Drops anything signalled by the writes above, so the count below belongs to the announcement
  // alone, one signal for each key named.
  spy.clear();
  nodesBox->announceWritten({QStringLiteral("nodes"), QStringLiteral("subscriptions")});
  EXPECT_EQ(spy.count(), 2);
}

// Start-up reads the subscriptions on a worker before the window asks for
// them. The window's read takes that list only while nothing has written the
// box since, and only once.
TEST_F(CacheTest, ASubscriptionListReadAheadIsTakenOnlyWhileTheBoxIsUnchanged) {
  storeRaw(nodesBox, "subscriptions", R"([{"id":7,"url":"https://a"}])");
  const BoxLocation location = nodesBox->location();
  const auto readAhead = [&location] {
    std::vector<OrderedJson> read;
    const quint64 generation =
        NodesCache::readSubscriptions(location, [&read](OrderedJson &&map) { read.push_back(std::move(map)); });
    // The list travels with the write count it was read at; keepPreread needs the two as a pair to
    // tell later whether the list is still current.
    return std::pair{generation, read};
  };

  auto [generation, read] = QtConcurrent::run(readAhead).result();
  EXPECT_EQ(generation, nodesBox->writeCount());
  EXPECT_EQ(dump(read), R"([{"id":7,"url":"https://a"}])");
  // Marked so that a read of the box itself would show.
  read.front()["url"] = "https://read-ahead";
  nodes.keepPreread(read, generation);
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":7,"url":"https://read-ahead"}])");
  // The first read used up the kept list, so this one reaches the box and shows the stored address
  // instead of the marked one.
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":7,"url":"https://a"}])");

  // Written meanwhile, by this thread or by the node store's worker.
  for (const bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "written on a worker" : "written here");
    nodes.keepPreread(read, nodesBox->writeCount());
    if (onWorker) {
      // The box object does not make this write itself, yet its next read must notice it and pass
      // over the kept list.
      ASSERT_TRUE(writeOnWorker({NodesCache::subscriptionsText(list(R"([{"id":8,"url":"https://b"}])"))}));
      EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":8,"url":"https://b"}])");
    } else {
      storeRaw(nodesBox, "subscriptions", R"([{"id":9,"url":"https://c"}])");
      EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":9,"url":"https://c"}])");
    }
  }

  nodes.keepPreread(read, nodesBox->writeCount());
  // Nothing was written since the list was kept, so only the drop can explain that the next read
  // comes from the box.
  nodes.dropPreread();
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":8,"url":"https://b"}])");
}

TEST_F(CacheTest, ListReadersNeverFailOnShape) {
  // The map case holds an inner map on purpose: a reader that walked any container would wrongly
  // return it as an entry.
  for (const char *value : {R"("text")", "5", R"({"a":{}})", "null"}) {
    storeRaw(nodesBox, "subscriptions", value);
    storeRaw(rulesBox, "rules", value);
    EXPECT_TRUE(nodes.readSubscriptions().empty()) << value;
    EXPECT_TRUE(rules.readRawRules().empty()) << value;
  }
  storeRaw(nodesBox, "subscriptions", R"([1,{"id":1},[],{"id":2}])");
  storeRaw(rulesBox, "rules", R"([{"process":"curl","policy":"DIRECT"},"x",null])");
  EXPECT_EQ(dump(nodes.readSubscriptions()), R"([{"id":1},{"id":2}])");
  EXPECT_EQ(dump(rules.readRawRules()), R"([{"process":"curl","policy":"DIRECT"}])");
}

TEST_F(CacheTest, ProcessRulesAndInstalledAppsAreWritten) {
  rules.writeRawRules(list(R"([{"process":"firefox","policy":"代理"}])"));
  EXPECT_EQ(dump(rules.readRawRules()), R"([{"process":"firefox","policy":"代理"}])");

  QSignalSpy spy(rulesBox, &Box::keyChanged);
  // Written on a connection of its own (as on a worker), announced on the box's.
  rulesBox->announceWritten(
      ProcessRulesCache::writeInstalledApps(rulesBox->location(), list(R"([{"name":"Firefox","exec":"/usr/bin/firefox"}])")));
  QStringList keys;
  for (const auto &args : spy) {
    // The first signal argument is the key. The comparison below fixes the order of the
    // announcements as well as their names.
    keys << args.at(0).toString();
  }
  EXPECT_EQ(keys, (QStringList{"installed_apps_cache", "installed_apps_cache_version", "installed_apps_scanned_at"}));
  EXPECT_EQ(stored(rulesBox, "installed_apps_cache"), R"([{"name":"Firefox","exec":"/usr/bin/firefox"}])");
  // The version is stored as a number, since a string would be dumped with quotes. This
  // expectation has to change along with the version the cache writes.
  EXPECT_EQ(stored(rulesBox, "installed_apps_cache_version"), "3");
  const QString scanned =
      QString::fromStdString(rulesBox->get(QStringLiteral("installed_apps_scanned_at"))->get<std::string>());
  EXPECT_TRUE(QDateTime::fromString(scanned, Qt::ISODateWithMs).isValid());
  EXPECT_TRUE(scanned.endsWith(QLatin1Char('Z')));
  EXPECT_EQ(rulesBox->mapCount(QStringLiteral("installed_apps_cache")), 1);
  // The rules written before are still there.
  EXPECT_EQ(dump(rules.readRawRules()), R"([{"process":"firefox","policy":"代理"}])");
}

// The counts come from beside the lists, not from reading them, and follow
// every way a list is written or removed; a box written before counts were
// kept counts its lists once.
TEST_F(CacheTest, CountsFollowTheStoredListsWithoutReadingThem) {
  // In a new box neither key exists, and a missing list counts as zero.
  EXPECT_EQ(nodes.nodeCount(), 0);
  EXPECT_EQ(nodes.subscriptionCount(), 0);

  ASSERT_TRUE(writeOnWorker(snapshotTexts(R"([{"id":1},{"id":2},{"id":3}])", list(R"([{"id":7}])"))));
  EXPECT_EQ(nodes.nodeCount(), 3);
  EXPECT_EQ(nodes.subscriptionCount(), 1);
  // Replaces the node list alone, and the count must drop from 3 to 1 rather than add up.
  ASSERT_TRUE(writeOnWorker(listTexts(R"([{"id":1}])")));
  EXPECT_EQ(nodes.nodeCount(), 1);

  // Counted as the readers read: maps only, nothing for another shape.
  storeRaw(nodesBox, "subscriptions", R"([1,{"id":1},[],{"id":2}])");
  EXPECT_EQ(nodes.subscriptionCount(), 2);
  for (const char *value : {R"("text")", "5", R"({"a":{}})", "null"}) {
    storeRaw(nodesBox, "subscriptions", value);
    EXPECT_EQ(nodes.subscriptionCount(), 0) << value;
  }
  nodesBox->remove(QStringLiteral("nodes"));
  EXPECT_EQ(nodes.nodeCount(), 0);

  // An older box: the list is there, its count is not.
  storeRaw(nodesBox, "nodes", R"([{"id":1},{"id":2}])");
  // The file is altered through another connection next, so the store lets go of it first; the
  // reads after that go through a newly opened box.
  store.closeAll();
  {
    // The inner block destroys the database and query objects before removeDatabase runs, as Qt
    // requires a connection to be out of use by then.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-box"));
    db.setDatabaseName(dir.filePath(QStringLiteral("nodes_cache.box.sqlite")));
    ASSERT_TRUE(db.open());
    QSqlQuery drop(db);
    ASSERT_TRUE(drop.exec(QStringLiteral("DROP TABLE map_counts")));
    drop.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("older-box"));
  NodesCache reopened(store.openBox(QStringLiteral("nodes_cache")));
  EXPECT_EQ(reopened.nodeCount(), 2);
  // The second call has to agree with the first, whose count had to be worked out from the list
  // itself.
  EXPECT_EQ(reopened.nodeCount(), 2);
}
