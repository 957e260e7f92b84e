#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/storage_exception.h"
#include "base/diagnostics/connection_log.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <map>
#include <thread>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

class BoxSetAsideTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAsideValues::instance().clear();
    AppI18n::setActiveLanguage(QStringLiteral("en"));
  }
  void TearDown() override { SetAsideValues::instance().clear(); }

  // Writes `text` under `key` as another program would: bytes, not JSON.
  void storeText(Box *box, const QString &key, const QByteArray &text) {
    ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(), {BoxText{key, text, 0}}));
  }
  // The stored bytes of every key of the box, read past the box.
  std::map<QString, QByteArray> rawEntries(Box *box) {
    std::map<QString, QByteArray> entries;
    const QString name = QStringLiteral("raw-%1").arg(++m_connections);
    {
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(box->path());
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

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/set-aside-XXXXXX")};
  BoxStore store{dir.path()};
  int m_connections = 0;
};

struct Damage {
  const char *label;
  QByteArray text;
};

const std::vector<Damage> &damages() {
  static const std::vector<Damage> all{
      {"truncated JSON", QByteArrayLiteral(R"([{"id":1,"name":"HK","link":"trojan://pw@198.51.100.3:443"},{"id":2,"na)")},
      {"not JSON", QByteArrayLiteral("yes")},
      {"nested past the parser's limit", QByteArray(5000, '[') + QByteArray(5000, ']')},
  };
  return all;
}

} // namespace

// Every way of reading a key meets the damage the same way: the key reads
// as absent, its text is kept byte for byte under a key the record names,
// nothing else in the box changes, and the log and the user are told.
TEST_F(BoxSetAsideTest, AValueThatIsNotJsonIsSetAsideWholeAndReadsAsAbsent) {
  struct Reader {
    const char *label;
    std::function<bool(Box *, const QString &)> readsAbsent;
  };
  const std::vector<Reader> readers{
      {"get", [](Box *box, const QString &key) { return !box->get(key).has_value(); }},
      {"map list",
       [](Box *box, const QString &key) {
         try {
           box->getMapList(key);
         } catch (const SetAsideValueException &) {
           return !box->get(key).has_value();
         }
         return false;
       }},
      {"snapshot on a worker thread",
       [](Box *box, const QString &key) {
         bool absent = false;
         // Where the box is, told by its own thread.
         std::thread worker([&, location = box->location()] {
           BoxSnapshot snapshot(location, {key});
           absent = !snapshot.get(key).has_value();
         });
         worker.join();
         return absent;
       }},
  };
  Box *box = store.openBox(QStringLiteral("nodes_cache"));
  for (const Reader &reader : readers) {
    for (const Damage &damage : damages()) {
      SCOPED_TRACE(std::string(reader.label) + ", " + damage.label);
      SetAsideValues::instance().clear();
      for (const QString &key : box->keys()) {
        box->remove(key);
      }
      box->put(QStringLiteral("last_fetched_at"), "2026-01-01");
      storeText(box, QStringLiteral("subscriptions"), damage.text);
      const std::map<QString, QByteArray> before = rawEntries(box);
      const quint64 generation = box->writeCount();
      const qsizetype logged = ConnectionLog::instance().entries().size();

      EXPECT_TRUE(reader.readsAbsent(box, QStringLiteral("subscriptions")));

      const std::vector<SetAsideValue> records = SetAsideValues::instance().all();
      ASSERT_EQ(records.size(), 1u);
      const SetAsideValue &record = records.front();
      EXPECT_EQ(record.box, QStringLiteral("nodes_cache"));
      EXPECT_EQ(record.key, QStringLiteral("subscriptions"));
      EXPECT_TRUE(record.keptAs.startsWith(QStringLiteral("subscriptions.unreadable-"))) << record.keptAs.toStdString();
      std::map<QString, QByteArray> expected = before;
      expected.erase(QStringLiteral("subscriptions"));
      expected[record.keptAs] = damage.text;
      EXPECT_EQ(rawEntries(box), expected);
      EXPECT_GT(box->writeCount(), generation) << "a worker's write prepared before must see the change";
      // A worker's lines reach the log on this thread.
      QCoreApplication::processEvents();
      const QStringList lines = ConnectionLog::instance().entries().mid(logged);
      EXPECT_EQ(lines.filter(QStringLiteral("[WARNING] [application] The value of \"subscriptions\" in the box "
                                            "\"nodes_cache\" could not be read"))
                    .size(),
                1)
          << lines.join('\n').toStdString();
      const QString told = setAsideValueText(record);
      EXPECT_TRUE(told.contains(QStringLiteral("Your subscriptions")) && told.contains(record.keptAs) &&
                  told.contains(QStringLiteral("nodes_cache.box.sqlite")))
          << told.toStdString();
      // Read again: nothing more is set aside.
      EXPECT_FALSE(box->get(QStringLiteral("subscriptions")).has_value());
      EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
    }
  }
}

// The caches go on without a list that is not JSON, as with no list: the
// subscriptions read empty at start-up (on a worker and again on the
// interface thread), and so do the nodes and the process rules.
TEST_F(BoxSetAsideTest, TheCachesGoOnWithoutAListThatIsNotJson) {
  Box *nodes = store.openBox(QStringLiteral("nodes_cache"));
  Box *rules = store.openBox(QStringLiteral("process_rules"));
  NodesCache nodesCache(nodes);
  ProcessRulesCache rulesCache(rules);
  const QByteArray cut = damages().front().text;
  storeText(nodes, QStringLiteral("subscriptions"), cut);
  std::vector<OrderedJson> onWorker{OrderedJson::object()};
  std::thread worker([&, location = nodes->location()] {
    onWorker.clear();
    NodesCache::readSubscriptions(location, [&](OrderedJson &&map) { onWorker.push_back(std::move(map)); });
  });
  worker.join();
  EXPECT_TRUE(onWorker.empty());
  EXPECT_TRUE(nodesCache.readSubscriptions().empty());

  storeText(nodes, QStringLiteral("nodes"), cut);
  EXPECT_TRUE(nodesCache.readNodes().empty()) << "no front of a list cut short is taken for all of it";
  storeText(rules, QStringLiteral("rules"), cut);
  EXPECT_TRUE(rulesCache.readRawRules().empty());
  EXPECT_EQ(SetAsideValues::instance().all().size(), 3u);
}

// A value written after it was found unreadable belongs to its writer: the
// set-aside moves nothing then.
TEST_F(BoxSetAsideTest, AValueWrittenSinceItWasReadIsNotMoved) {
  Box *box = store.openBox(QStringLiteral("settings"));
  storeText(box, QStringLiteral("proxy_listeners_v1"), QByteArrayLiteral("{\"lan"));
  box->put(QStringLiteral("proxy_listeners_v1"), OrderedJson::object());
  EXPECT_TRUE(setAsideStoredText(box->location(), QStringLiteral("proxy_listeners_v1"), "{\"lan", QStringLiteral("x"))
                  .isEmpty());
  EXPECT_EQ(box->get(QStringLiteral("proxy_listeners_v1")), OrderedJson::object());
  EXPECT_EQ(box->keys(), QStringList{QStringLiteral("proxy_listeners_v1")});
  EXPECT_TRUE(SetAsideValues::instance().all().empty());
}
