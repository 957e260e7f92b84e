#include "base/async/worker_task.h"
#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/box_write_failure.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "support/event_wait.h"
#include "support/raw_box_entries.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTest>
#include <QThread>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <atomic>
#include <map>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

class SettingBoundsTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetAsideValues::instance().clear();
    AppI18n::setActiveLanguage(QStringLiteral("en"));
  }
  void TearDown() override { SetAsideValues::instance().clear(); }

  // Writes `text` under `key` as another program (or a hand edit) would.
  void storeText(Box *box, const char *key, const QByteArray &text) {
    ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(), {BoxText{QString::fromLatin1(key), text, 0}}));
  }
  // The stored bytes of every key of the box file, read past the box.
  std::map<QString, QByteArray> rawEntries(const QString &path) {
    return test::rawBoxEntries(path);
  }
  // A JSON text of exactly `bytes` bytes: a string, or a map whose last
  // member is the padding.
  static QByteArray stringOf(qsizetype bytes) { return '"' + QByteArray(bytes - 2, 'x') + '"'; }
  static QByteArray mapOf(const QByteArray &head, qsizetype bytes) {
    const QByteArray start = "{" + head + ",\"pad\":\"";
    return start + QByteArray(bytes - start.size() - 2, 'x') + "\"}";
  }

  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/bounds-XXXXXX")};
};

} // namespace

// Before the settings box opens, every small setting stored with far more
// than it ever holds is moved aside byte for byte, told and logged; a value
// at its bound, the lists (which have no such bound) and other keys stay.
TEST_F(SettingBoundsTest, AtTheStartAnOversizedSmallSettingIsSetAsideByteForByteAndNothingElseIs) {
  struct Row {
    const char *key;
    QByteArray text;
    bool setAside;
  };
  const QByteArray bigList = "[" + stringOf(2 * 1024 * 1024) + "]";
  const std::vector<Row> rows{
      {"front_proxy_by_outbound", mapOf(R"("node:1":2)", kFrontProxyMapBytes + 1), true},
      {"proxy_listeners_v1", mapOf(R"("lanEnabled":true,"lanAddress":"192.168.1.2")", kSmallSettingBytes + 1), true},
      {"tun_enabled", stringOf(kSmallSettingBytes + 1), true},
      {"last_policy_id", stringOf(kSmallSettingBytes + 1), true},
      {"mihomo_mixed_port", stringOf(kSmallSettingBytes), false},
      {"locale", QByteArray("\"de\""), false},
      // Of the right type, read only as a setting: the start is what finds it.
      {"auto_check_update", stringOf(kSmallSettingBytes + 1), true},
      {"free_onboarding_v1", stringOf(kSmallSettingBytes + 1), true},
      {"outlet_trace_origin", stringOf(kSmallSettingBytes + 1), true},
      {"desktop_connection_session", mapOf(R"("connected":true)", kSmallSettingBytes + 1), true},
      {"selected_subscription_source", stringOf(kSourceKeyBytes), false},
      {"desktop_traffic_usage_v2", mapOf(R"("days":{})", kTrafficUsageBytes + 1), true},
      {"desktop_custom_policies_v1", bigList, false},
      {"some_other_key", bigList, false},
  };
  QString path;
  {
    BoxStore store(dir.path());
    Box *box = store.openBox(QStringLiteral("settings"));
    path = box->path();
    for (const Row &row : rows) {
      storeText(box, row.key, row.text);
    }
    store.closeAll();
  }
  const std::map<QString, QByteArray> before = rawEntries(path);

  const QStringList keptAs = setAsideOversizedSettings(BoxLocation{QStringLiteral("settings"), path});

  std::map<QString, QByteArray> after = rawEntries(path);
  const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
  std::size_t expected = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.key);
    const QString key = QString::fromLatin1(row.key);
    if (!row.setAside) {
      EXPECT_EQ(after[key], row.text) << "kept where it was";
      continue;
    }
    ++expected;
    EXPECT_EQ(after.count(key), 0u) << "reads as absent now";
    const auto record = std::find_if(told.begin(), told.end(), [&](const SetAsideValue &v) { return v.key == key; });
    ASSERT_NE(record, told.end()) << "told and logged";
    EXPECT_TRUE(keptAs.contains(record->keptAs));
    EXPECT_TRUE(record->reason.contains(QStringLiteral("larger than"))) << record->reason.toStdString();
    EXPECT_EQ(after[record->keptAs], row.text) << "kept byte for byte";
    after.erase(record->keptAs);
    after[key] = before.at(key);
  }
  EXPECT_EQ(told.size(), expected);
  EXPECT_EQ(after, before) << "nothing else changed";

  // Once set aside, a second start finds nothing more.
  EXPECT_TRUE(setAsideOversizedSettings(BoxLocation{QStringLiteral("settings"), path}).isEmpty());
}

// A front-proxy map grown far past its bound while the program runs (a hand
// edit) is never parsed where it is read: set aside, announced, and read as
// no front proxy; the next choice starts a new map.
TEST_F(SettingBoundsTest, AnOversizedFrontProxyMapIsSetAsideWhereItIsReadAndTheNextChoiceStartsANewOne) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  const QByteArray text = mapOf(R"("node:1":2)", kFrontProxyMapBytes + 1);
  storeText(box, "front_proxy_by_outbound", text);
  QStringList announced;
  QObject::connect(box, &Box::keyChanged, [&announced](const QString &key) { announced << key; });
  AppStorage storage(box);

  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("node:1")), std::nullopt);
  // Moved on a worker, then announced.
  ASSERT_TRUE(QTest::qWaitFor([&announced] { return !announced.isEmpty(); }, test::kEventWaitMs));
  const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told.front().key, QStringLiteral("front_proxy_by_outbound"));
  EXPECT_EQ(announced, QStringList{QStringLiteral("front_proxy_by_outbound")});

  storage.setFrontProxyNodeId(QStringLiteral("node:3"), 4);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("node:3")), 4);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("node:1")), std::nullopt);
  const std::map<QString, QByteArray> entries = rawEntries(box->path());
  EXPECT_EQ(entries.at(told.front().keptAs), text);
  EXPECT_EQ(entries.at(QStringLiteral("front_proxy_by_outbound")), QByteArray(R"({"node:3":4})"));
  EXPECT_EQ(SetAsideValues::instance().all().size(), 1u) << "set aside once";

  // A map at its bound is read as it is.
  storeText(box, "front_proxy_by_outbound", mapOf(R"("node:1":2)", kFrontProxyMapBytes));
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("node:1")), 2);
  EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
}

namespace {

struct OlderSchema {
  const char *name;
  QStringList dropped;
};

void PrintTo(const OlderSchema &schema, std::ostream *out) { *out << schema.name; }

class SettingBoundsOnOlderStores : public SettingBoundsTest, public ::testing::WithParamInterface<OlderSchema> {};

} // namespace

// A settings file from before the generation (or the counts) were kept, or
// written by hand: the start's pass still sets an oversized setting aside,
// byte for byte, making the tables it needs in the same transaction, and
// the box then opens and is written as any other.
TEST_P(SettingBoundsOnOlderStores, TheStartSetsAnOversizedSettingAsideAndTheBoxOpensAsBefore) {
  QString path;
  const QByteArray text = mapOf(R"("lanEnabled":true,"lanAddress":"10.0.0.2")", 50 * 1024 * 1024);
  {
    BoxStore store(dir.path());
    Box *box = store.openBox(QStringLiteral("settings"));
    path = box->path();
    storeText(box, "proxy_listeners_v1", text);
    storeText(box, "locale", "\"de\"");
    store.closeAll();
  }
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("older-schema"));
    db.setDatabaseName(path);
    ASSERT_TRUE(db.open());
    QSqlQuery query(db);
    for (const QString &table : GetParam().dropped) {
      ASSERT_TRUE(query.exec(QStringLiteral("DROP TABLE %1").arg(table))) << query.lastError().text().toStdString();
    }
    query.finish();
    db.close();
  }
  QSqlDatabase::removeDatabase(QStringLiteral("older-schema"));

  const QStringList keptAs = setAsideOversizedSettings(BoxLocation{QStringLiteral("settings"), path});

  ASSERT_EQ(keptAs.size(), 1);
  const std::map<QString, QByteArray> entries = rawEntries(path);
  EXPECT_EQ(entries.at(keptAs.front()), text) << "kept byte for byte";
  EXPECT_EQ(entries.count(QStringLiteral("proxy_listeners_v1")), 0u);
  EXPECT_EQ(entries.at(QStringLiteral("locale")), QByteArray("\"de\""));
  ASSERT_EQ(SetAsideValues::instance().all().size(), 1u);

  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  const quint64 generation = box->writeCount();
  EXPECT_GE(generation, 1u) << "the set-aside counted as a write";
  AppStorage storage(box);
  EXPECT_EQ(storage.locale(), QStringLiteral("de"));
  storage.setLocale(QStringLiteral("fr"));
  EXPECT_EQ(box->writeCount(), generation + 1);
  EXPECT_TRUE(setAsideOversizedSettings(box->location()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Schemas, SettingBoundsOnOlderStores,
    ::testing::Values(OlderSchema{"without_the_generation", {QStringLiteral("box_generation")}},
                      OlderSchema{"without_the_generation_and_counts",
                                  {QStringLiteral("box_generation"), QStringLiteral("map_counts")}}),
    [](const ::testing::TestParamInfo<OlderSchema> &info) { return std::string(info.param.name); });

namespace {

struct WriteMeanwhile {
  const char *name;
  std::function<void(AppStorage &)> write;
  const char *stored; // what the key holds after it; nullptr: absent
};

void PrintTo(const WriteMeanwhile &c, std::ostream *out) { *out << c.name; }

class SettingBoundsWhileOpen : public SettingBoundsTest, public ::testing::WithParamInterface<WriteMeanwhile> {};

} // namespace

// A setting of the right type stored with far more than it holds while the
// box is open (the start's pass could not see it): read as a setting, it is
// never read whole on the box's thread but reads as its default, and it is
// set aside on a worker. A change of the setting before the worker has
// moved it moves it first: the text is kept byte for byte, told once, and
// the change is stored.
TEST_P(SettingBoundsWhileOpen, ASettingOverItsBoundReadsAsItsDefaultAndAChangeMeanwhileKeepsItsText) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  const QByteArray text = stringOf(100 * 1024);
  storeText(box, "locale", text);
  AppStorage storage(box);
  // The worker's set-aside waits, inside its pass, until the change is made.
  QThread *boxThread = QThread::currentThread();
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  // Let go however the test ends.
  const std::shared_ptr<void> letGo(nullptr, [release](void *) {
    *release = true;
    setBoxPassHook({});
  });
  setBoxPassHook([boxThread, held, release] {
    if (QThread::currentThread() != boxThread) {
      *held = true;
      while (!*release) {
        QThread::msleep(1);
      }
    }
  });

  EXPECT_EQ(storage.locale(), QStringLiteral("system"));
  ASSERT_TRUE(QTest::qWaitFor([&held] { return held->load(); }, test::kEventWaitMs));
  GetParam().write(storage);
  *release = true;
  ASSERT_TRUE(QTest::qWaitFor([] { return workerPool().activeThreadCount() == 0; }, test::kEventWaitMs));
  QCoreApplication::processEvents();

  const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
  ASSERT_EQ(told.size(), 1u);
  const std::map<QString, QByteArray> entries = rawEntries(box->path());
  EXPECT_EQ(entries.at(told.front().keptAs), text);
  if (GetParam().stored == nullptr) {
    EXPECT_EQ(entries.count(QStringLiteral("locale")), 0u);
  } else {
    EXPECT_EQ(entries.at(QStringLiteral("locale")), QByteArray(GetParam().stored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SettingBoundsWhileOpen,
    ::testing::Values(WriteMeanwhile{"set", [](AppStorage &s) { s.setLocale(QStringLiteral("de")); }, "\"de\""},
                      WriteMeanwhile{"removed", [](AppStorage &s) { s.remove(QStringLiteral("locale")); }, nullptr}),
    [](const ::testing::TestParamInfo<WriteMeanwhile> &info) { return std::string(info.param.name); });

// What the program writes is bounded by the rule its next read applies: a
// value over its key's bound is refused, in the user's words, and nothing is
// written; one at its bound is written and read back.
TEST_F(SettingBoundsTest, AWriteOverItsKeysBoundIsRefusedAndNothingIsWritten) {
  BoxStore store(dir.path());
  Box *box = store.openBox(QStringLiteral("settings"));
  box->put(QStringLiteral("locale"), "de");
  struct Row {
    const char *key;
    std::size_t bound;
  };
  for (const Row &row : {Row{"locale", kSmallSettingBytes}, Row{"selected_subscription_source", kSourceKeyBytes},
                         Row{"front_proxy_by_outbound", kFrontProxyMapBytes}}) {
    SCOPED_TRACE(row.key);
    const QString key = QString::fromLatin1(row.key);
    const std::map<QString, QByteArray> before = rawEntries(box->path());
    const auto valueOf = [&key](std::size_t bytes) {
      // A text of `bytes` bytes once written; a map for the front proxies.
      return key == QLatin1String("front_proxy_by_outbound")
                 ? OrderedJson{{"node:1", std::string(bytes - 13, 'x')}}
                 : OrderedJson(std::string(bytes - 2, 'x'));
    };
    EXPECT_THROW(box->put(key, valueOf(row.bound + 1)), BoxWriteException);
    EXPECT_EQ(rawEntries(box->path()), before);
    box->put(key, valueOf(row.bound));
    EXPECT_TRUE(box->get(key).has_value());
  }
  EXPECT_TRUE(SetAsideValues::instance().all().empty());
}
