#include "base/i18n/app_i18n.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "support/raw_box_entries.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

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
