#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/nodes_cache.h"
#include "base/storage/process_rules_cache.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/storage_exception.h"
#include "base/diagnostics/connection_log.h"
#include "support/raw_box_entries.h"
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
    return test::rawBoxEntries(box->path());
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/set-aside-XXXXXX")};
  BoxStore store{dir.path()};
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
      // Bytes that are no UTF-8: a value cut inside a character (东 is E4 B8 9C),
      // and a hand edit in another encoding (GBK's 东 is B6 AB). Only a move of
      // the bytes as they are keeps them: a move through a text would not.
      {"cut inside a character", QByteArrayLiteral("[{\"id\":1,\"name\":\"\xe4\xb8")},
      {"not UTF-8", QByteArrayLiteral("[{\"id\":1,\"name\":\"\xb6\xab\xbe\xa9\"}]")},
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

// A list stored as JSON of another kind (a map where the list belongs,
// written by hand or by another version) is of no use to its reader and
// would be replaced by the next write of the list: every way of reading the
// list sets it aside whole, as text that is not JSON, and tells the user in
// their words. A stored null is no value and reads as an empty list.
TEST_F(BoxSetAsideTest, AListStoredAsAnotherKindIsSetAsideWhole) {
  Box *nodes = store.openBox(QStringLiteral("nodes_cache"));
  Box *rules = store.openBox(QStringLiteral("process_rules"));
  NodesCache nodesCache(nodes);
  ProcessRulesCache rulesCache(rules);
  struct Reader {
    const char *label;
    Box *box;
    QString key;
    std::function<bool()> readsEmpty;
  };
  const std::vector<Reader> readers{
      {"subscriptions on the box's thread", nodes, QStringLiteral("subscriptions"),
       [&] { return nodesCache.readSubscriptions().empty(); }},
      {"subscriptions on a worker", nodes, QStringLiteral("subscriptions"),
       [&] {
         std::vector<OrderedJson> read{OrderedJson::object()};
         // Where the box is, told by its own thread.
         std::thread worker([&, location = nodes->location()] {
           read.clear();
           NodesCache::readSubscriptions(location, [&](OrderedJson &&map) { read.push_back(std::move(map)); });
         });
         worker.join();
         return read.empty();
       }},
      {"nodes", nodes, QStringLiteral("nodes"), [&] { return nodesCache.readNodes().empty(); }},
      {"process rules", rules, QStringLiteral("rules"), [&] { return rulesCache.readRawRules().empty(); }},
  };
  const std::vector<QByteArray> kinds{QByteArrayLiteral("{\"a\": 1}"), QByteArrayLiteral("\"[1]\""),
                                      QByteArrayLiteral(" 5"), QByteArrayLiteral("true")};
  for (const Reader &reader : readers) {
    for (const QByteArray &kind : kinds) {
      SCOPED_TRACE(std::string(reader.label) + ", " + kind.toStdString());
      SetAsideValues::instance().clear();
      for (const QString &key : reader.box->keys()) {
        reader.box->remove(key);
      }
      storeText(reader.box, reader.key, kind);

      EXPECT_TRUE(reader.readsEmpty());

      const std::vector<SetAsideValue> records = SetAsideValues::instance().all();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records.front().key, reader.key);
      EXPECT_EQ(records.front().reason, QStringLiteral("not a list"));
      EXPECT_EQ(rawEntries(reader.box), (std::map<QString, QByteArray>{{records.front().keptAs, kind}}));
      const QString told = setAsideValueText(records.front());
      EXPECT_TRUE(told.contains(storedItemLabel(reader.box->name(), reader.key)) && told.contains(records.front().keptAs))
          << told.toStdString();
      // Read again: the list is empty, nothing more is set aside.
      EXPECT_TRUE(reader.readsEmpty());
      EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
    }
    SetAsideValues::instance().clear();
    storeText(reader.box, reader.key, QByteArrayLiteral("null"));
    EXPECT_TRUE(reader.readsEmpty()) << reader.label;
    EXPECT_TRUE(SetAsideValues::instance().all().empty()) << reader.label;
  }
}

// The notice names what the user knows and says what happens now: a list
// Zarv goes on without, a setting whose default is used. The key the text
// was kept under is the one internal name, in what to do.
TEST_F(BoxSetAsideTest, TheNoticeNamesTheItemInTheUsersWords) {
  struct Case {
    const char *box;
    const char *key;
    const char *item;
    bool setting;
  };
  const std::vector<Case> cases{
      {"nodes_cache", "subscriptions", "Your subscriptions", false},
      {"nodes_cache", "nodes", "Your nodes", false},
      {"settings", "desktop_node_groups_v1", "Your node groups", false},
      {"settings", "desktop_custom_policies_v1", "Your custom policies", false},
      {"settings", "last_node_id", "The node you chose last", false},
      {"settings", "tun_enabled", "The setting “TUN”", true},
      {"settings", "system_proxy_enabled", "The setting “System proxy”", true},
      {"settings", "outlet_trace_origin", "One of Zarv's internal settings", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    const QString keptAs = QLatin1String(c.key) + QStringLiteral(".unreadable-20261218-035530");
    const SetAsideValue value{QLatin1String(c.box), QStringLiteral("/home/u/.local/share/zarv/%1.box.sqlite").arg(c.box),
                              QLatin1String(c.key), keptAs, QStringLiteral("not a list")};
    AppI18n::setActiveLanguage(QStringLiteral("en"));
    const QString told = setAsideValueText(value);
    EXPECT_TRUE(told.startsWith(QString::fromUtf8(c.item) + QStringLiteral(" could not be read from ") +
                                QLatin1String(c.box) + QStringLiteral(".box.sqlite")))
        << told.toStdString();
    EXPECT_EQ(told.contains(QStringLiteral("default")), c.setting) << told.toStdString();
    // The internal name once, in what to do, and nowhere before it.
    const bool internalKey = QLatin1String(c.key).contains(QLatin1Char('_'));
    const qsizetype whatToDo = told.indexOf(QStringLiteral("What to do:"));
    ASSERT_GT(whatToDo, 0) << told.toStdString();
    EXPECT_GT(told.indexOf(keptAs), whatToDo);
    EXPECT_EQ(told.count(QStringLiteral(".unreadable-")), 1);
    if (internalKey) {
      EXPECT_EQ(told.count(QLatin1String(c.key)), 1) << told.toStdString();
    }
    // In every other language too: translated (no English left), the kept
    // name whole.
    for (const AppLanguage &language : AppI18n::availableLanguages()) {
      if (language.code == QLatin1String("en")) {
        continue;
      }
      AppI18n::setActiveLanguage(language.code);
      const QString translated = setAsideValueText(value);
      EXPECT_FALSE(translated.contains(QStringLiteral("could not be read"))) << language.code.toStdString();
      EXPECT_FALSE(translated.contains(QStringLiteral("{"))) << translated.toStdString();
      if (internalKey) {
        EXPECT_EQ(translated.count(QLatin1String(c.key)), 1) << translated.toStdString();
      }
      EXPECT_TRUE(translated.contains(keptAs));
    }
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}

// The sentence agrees with its item: several things take the plural verb and
// pronouns ("Ihre Knotengruppen konnten …", "set them up again"), one thing
// the singular, in the languages that make them agree.
TEST_F(BoxSetAsideTest, TheNoticeAgreesWithAPluralItem) {
  struct Case {
    const char *box;
    const char *key;
    const char *language;
    const char *opening; // how the notice begins
    const char *pronoun; // what to do, about the item
  };
  const std::vector<Case> cases{
      {"settings", "desktop_node_groups_v1", "de", "Ihre Knotengruppen konnten nicht aus", "Richten Sie sie neu ein"},
      {"nodes_cache", "subscriptions", "de", "Ihre Abonnements konnten nicht aus", "Richten Sie sie neu ein"},
      {"process_rules", "rules", "la", "", "legi non potuerunt"},
      {"settings", "desktop_node_groups_v1", "en", "Your node groups could not be read", "set them up again"},
      {"settings", "last_node_id", "de", "", "konnte nicht aus"},
      {"settings", "last_node_id", "en", "The node you chose last could not be read", "set it up again"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " in " + c.language);
    AppI18n::setActiveLanguage(QString::fromLatin1(c.language));
    const SetAsideValue value{QLatin1String(c.box), QStringLiteral("/home/u/.local/share/zarv/%1.box.sqlite").arg(c.box),
                              QLatin1String(c.key), QLatin1String(c.key) + QStringLiteral(".unreadable-1"),
                              QStringLiteral("not a list")};
    const QString told = setAsideValueText(value);
    EXPECT_TRUE(told.startsWith(QString::fromUtf8(c.opening))) << told.toStdString();
    EXPECT_TRUE(told.contains(QString::fromUtf8(c.pronoun))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("{"))) << told.toStdString();
  }
  AppI18n::setActiveLanguage(QStringLiteral("en"));
}
