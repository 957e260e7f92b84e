/*
 * Runs AppStorage against a real box file in a temporary directory: typed settings, optional ids,
 * values of the wrong type, and the map of front proxies kept under one key. Tests write through
 * AppStorage or put values under it through the box, then compare what the getters return with the
 * JSON the box holds. Where exact bytes matter, the file is read over a second SQLite connection.
 * SetAsideValues and ConnectionLog are shared by the whole process, so the first is cleared
 * between tests and cases, and the second is read from a remembered length.
 */
#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "base/storage/set_aside_values.h"
#include "base/storage/setting_bounds.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

using namespace zarv;

namespace {

// Member order matters: box comes from store, which needs dir's path, and storage wraps box.
// Destruction runs in reverse, so the store is gone before the directory is deleted.
class AppStorageTest : public ::testing::Test {
protected:
  // Qt replaces the XXXXXX with a unique suffix, and gtest builds a new fixture per test, so no
  // test sees another's settings.
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/settings-XXXXXX")};
  BoxStore store{dir.path()};
  Box *box = store.openBox(QStringLiteral("settings"));
  AppStorage storage{box};

  // Gives the value as compact JSON, so its type shows: the number 12 gives 12, the text gives
  // "12" with its quotes. The bare word absent cannot be mistaken for a stored text, which would
  // carry quotes.
  std::string stored(const char *key) const {
    const auto value = box->get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }
  // Goes through a parse, so the spacing of jsonText is not kept. Tests that need exact spacing
  // write with writeBoxTexts instead.
  void storeRaw(const char *key, const char *jsonText) {
    box->put(QString::fromLatin1(key), json::parse(std::string(jsonText)));
  }
  // The bytes stored under `key`, read past the box.
  QByteArray rawValue(const QString &key) {
    // Stays empty when the key has no row or the query fails, so a comparison with non-empty
    // expected bytes then fails.
    QByteArray value;
    // Qt's connection names are global, and adding one under a name in use replaces the earlier
    // connection; the counter keeps them apart within a test.
    const QString name = QStringLiteral("app-storage-raw-%1").arg(++m_raw);
    {
      // The inner block ends the life of db and query before removeDatabase, which Qt requires: a
      // connection still referenced there is reported as in use.
      QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
      db.setDatabaseName(box->path());
      EXPECT_TRUE(db.open());
      QSqlQuery query(db);
      // The cast makes SQLite hand back bytes instead of text, so no conversion through QString
      // comes between the file and the comparison.
      query.prepare(QStringLiteral("SELECT CAST(value AS BLOB) FROM entries WHERE key = ?"));
      query.bindValue(0, key);
      if (query.exec() && query.next()) {
        value = query.value(0).toByteArray();
      }
      query.finish();
      db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return value;
  }
  // The records outlive the fixture; left in place, they would be counted by the next test in the
  // same process.
  void TearDown() override { SetAsideValues::instance().clear(); }

  int m_raw = 0;
};

} // namespace

TEST_F(AppStorageTest, AbsentKeysReadAsTheirDefaults) {
  EXPECT_EQ(storage.locale(), QStringLiteral("system"));
  EXPECT_TRUE(storage.systemProxyEnabled());
  EXPECT_FALSE(storage.tunEnabled());
  EXPECT_FALSE(storage.processRulesEnabled());
  EXPECT_EQ(storage.mihomoApiPort(), 9090);
  EXPECT_EQ(storage.mihomoMixedPort(), 7890);
  EXPECT_FALSE(storage.startMinimized());
  EXPECT_FALSE(storage.autoConnectOnStart());
  EXPECT_FALSE(storage.launchAtStartup());
  EXPECT_TRUE(storage.closeToTray());
  EXPECT_TRUE(storage.autoCheckUpdate());
  EXPECT_FALSE(storage.autoDownloadUpdate());
  EXPECT_FALSE(storage.lastNodeId().has_value());
  EXPECT_FALSE(storage.lastPolicyId().has_value());
  EXPECT_FALSE(storage.lastNodeGroupId().has_value());
  EXPECT_FALSE(storage.frontProxyNodeId(QStringLiteral("out")).has_value());
  // A getter that stored its default would pass the checks above and fail here.
  EXPECT_TRUE(box->keys().isEmpty()) << "reading writes nothing";
}

// Checks the stored JSON as well as the getter, because a port written as text could still look
// right through a lenient getter. The values differ from the defaults, so a setter that did
// nothing would be noticed.
TEST_F(AppStorageTest, EverySetterWritesItsKeyWithItsType) {
  struct Case {
    const char *key;
    std::function<void()> set;
    const char *json;
  };
  // 5000000000 does not fit in 32 bits, so a narrowed id would show, and -3 shows that a negative
  // id is stored as it is.
  const std::vector<Case> cases = {
      {"locale", [&] { storage.setLocale(QStringLiteral("zh")); }, R"("zh")"},
      {"system_proxy_enabled", [&] { storage.setSystemProxyEnabled(false); }, "false"},
      {"tun_enabled", [&] { storage.setTunEnabled(true); }, "true"},
      {"process_rules_enabled", [&] { storage.setProcessRulesEnabled(true); }, "true"},
      {"mihomo_mixed_port", [&] { storage.setMihomoMixedPort(17890); }, "17890"},
      {"start_minimized", [&] { storage.setStartMinimized(true); }, "true"},
      {"auto_connect_on_start", [&] { storage.setAutoConnectOnStart(true); }, "true"},
      {"launch_at_startup", [&] { storage.setLaunchAtStartup(true); }, "true"},
      {"close_to_tray", [&] { storage.setCloseToTray(false); }, "false"},
      {"auto_check_update", [&] { storage.setAutoCheckUpdate(false); }, "false"},
      {"auto_download_update", [&] { storage.setAutoDownloadUpdate(true); }, "true"},
      {"last_node_id", [&] { storage.setLastNodeId(12); }, "12"},
      {"last_policy_id", [&] { storage.setLastPolicyId(-3); }, "-3"},
      {"last_node_group_id", [&] { storage.setLastNodeGroupId(5000000000LL); }, "5000000000"},
  };
  for (const Case &c : cases) {
    c.set();
    EXPECT_EQ(stored(c.key), c.json) << c.key;
  }
  // Read back only after the whole table has run, so a setter that disturbed another setting's key
  // is caught too.
  EXPECT_EQ(storage.locale(), QStringLiteral("zh"));
  EXPECT_FALSE(storage.systemProxyEnabled());
  EXPECT_TRUE(storage.tunEnabled());
  EXPECT_TRUE(storage.processRulesEnabled());
  EXPECT_EQ(storage.mihomoMixedPort(), 17890);
  EXPECT_TRUE(storage.startMinimized());
  EXPECT_TRUE(storage.autoConnectOnStart());
  EXPECT_TRUE(storage.launchAtStartup());
  EXPECT_FALSE(storage.closeToTray());
  EXPECT_FALSE(storage.autoCheckUpdate());
  EXPECT_TRUE(storage.autoDownloadUpdate());
  EXPECT_EQ(storage.lastNodeId(), 12);
  EXPECT_EQ(storage.lastPolicyId(), -3);
  EXPECT_EQ(storage.lastNodeGroupId(), 5000000000LL);
}

// The getters alone could not tell a deleted key from a stored null; the empty key list at the end
// can.
TEST_F(AppStorageTest, NullIdsDeleteTheirKeys) {
  storage.setLastNodeId(7);
  storage.setLastPolicyId(8);
  storage.setLastNodeGroupId(9);
  storage.setLastNodeId(std::nullopt);
  storage.setLastPolicyId(std::nullopt);
  storage.setLastNodeGroupId(std::nullopt);
  EXPECT_FALSE(storage.lastNodeId().has_value());
  EXPECT_FALSE(storage.lastPolicyId().has_value());
  EXPECT_FALSE(storage.lastNodeGroupId().has_value());
  EXPECT_TRUE(box->keys().isEmpty());
}

TEST_F(AppStorageTest, ApiPortStoredByAnEarlierInstallationIsHonoured) {
  storeRaw("mihomo_api_port", "19090");
  EXPECT_EQ(storage.mihomoApiPort(), 19090);
  // A stored null gives the default, as an absent key does. The getter sees the change at once on
  // the same AppStorage.
  storeRaw("mihomo_api_port", "null");
  EXPECT_EQ(storage.mihomoApiPort(), 9090);
}

// A value written by hand or by another program reads as the setting's
// default, and is not left for the next change of the setting to
// overwrite: its text moves, byte for byte, to a key of its own that the
// log and the notice name.
TEST_F(AppStorageTest, AStoredValueOfAnotherTypeIsSetAsideAndReadsAsTheDefault) {
  // Readers return text so that bools, ports and optional ids fit one table. The key can recur
  // with different bad values, as close_to_tray does with the text "true" and with 1.
  struct Case {
    const char *key;
    const char *json;
    std::function<QString()> read;
    const char *fallback;
    std::function<void()> write; // null for a setting this application never writes
    const char *written;
    const char *readBack;
  };
  // QVariant turns true into "true" and 9090 into "9090", matching the fallback column.
  auto text = [](auto value) { return QVariant::fromValue(value).toString(); };
  auto id = [](std::optional<qint64> value) { return value ? QString::number(*value) : QStringLiteral("none"); };
  // No near miss is converted: 9090.5 is not cut to 9090, "7890" is not parsed as a number, and
  // 4294967296, which is 2^32 and would wrap to 0 in 32 bits, gives the default 7890.
  const std::vector<Case> cases = {
      {"locale", "5", [&] { return storage.locale(); }, "system", [&] { storage.setLocale(QStringLiteral("de")); },
       R"("de")", "de"},
      {"start_minimized", R"("no")", [&] { return text(storage.startMinimized()); }, "false",
       [&] { storage.setStartMinimized(true); }, "true", "true"},
      {"close_to_tray", R"("true")", [&] { return text(storage.closeToTray()); }, "true",
       [&] { storage.setCloseToTray(false); }, "false", "false"},
      {"close_to_tray", "1", [&] { return text(storage.closeToTray()); }, "true", [&] { storage.setCloseToTray(true); },
       "true", "true"},
      {"tun_enabled", R"("yes")", [&] { return text(storage.tunEnabled()); }, "false",
       [&] { storage.setTunEnabled(true); }, "true", "true"},
      {"system_proxy_enabled", R"({ "on" : true })", [&] { return text(storage.systemProxyEnabled()); }, "true",
       [&] { storage.setSystemProxyEnabled(false); }, "false", "false"},
      {"mihomo_api_port", "9090.5", [&] { return text(storage.mihomoApiPort()); }, "9090", nullptr, nullptr, nullptr},
      {"mihomo_mixed_port", R"("7890")", [&] { return text(storage.mihomoMixedPort()); }, "7890",
       [&] { storage.setMihomoMixedPort(7891); }, "7891", "7891"},
      {"mihomo_mixed_port", "4294967296", [&] { return text(storage.mihomoMixedPort()); }, "7890",
       [&] { storage.setMihomoMixedPort(7892); }, "7892", "7892"},
      {"last_node_id", "[1]", [&] { return id(storage.lastNodeId()); }, "none", [&] { storage.setLastNodeId(4); }, "4", "4"},
      {"last_policy_id", R"("12")", [&] { return id(storage.lastPolicyId()); }, "none",
       [&] { storage.setLastPolicyId(std::nullopt); }, "absent", "none"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.json);
    SetAsideValues::instance().clear();
    // Set-aside copies from the case before must go as well, since the whole key list is compared
    // below.
    for (const QString &key : box->keys()) {
      box->remove(key);
    }
    // As stored by hand: the spaces stay.
    ASSERT_TRUE(writeBoxTexts(box->location(), box->writeCount(),
                              {BoxText{QString::fromLatin1(c.key), QByteArray(c.json), 0}}));
    // Taken after the bad value is written and before it is read, so only lines logged by the
    // reads are examined.
    const qsizetype logged = ConnectionLog::instance().entries().size();

    // The first read moves the value away and the second finds the key gone; both must give the
    // default, and only the first may leave a record.
    EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));
    EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));

    const std::vector<SetAsideValue> records = SetAsideValues::instance().all();
    ASSERT_EQ(records.size(), 1u) << "set aside once however often it is read";
    EXPECT_EQ(records.front().key, QLatin1String(c.key));
    // The original key is gone and the copy is the only one left: the value was moved, not
    // duplicated.
    EXPECT_EQ(box->keys(), QStringList{records.front().keptAs});
    EXPECT_TRUE(records.front().keptAs.startsWith(QLatin1String(c.key) + QStringLiteral(".unreadable-")));
    EXPECT_EQ(rawValue(records.front().keptAs), QByteArray(c.json)) << "kept byte for byte";
    // Skips the lines from before the reads. One warning is expected for two reads.
    const QStringList warnings = ConnectionLog::instance().entries().mid(logged).filter(QStringLiteral("[WARNING]"));
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("The value of \"%1\" in the box \"settings\"").arg(c.key)) &&
                warnings[0].contains(records.front().keptAs))
        << warnings[0].toStdString();

    // An empty std::function tests false, which skips this part for mihomo_api_port.
    if (c.write) {
      // The change of the setting leaves what was set aside alone.
      c.write();
      // For last_policy_id the write is a clearing, so the key is expected to be absent and the
      // getter to give none.
      EXPECT_EQ(stored(c.key), c.written);
      EXPECT_EQ(c.read(), QString::fromLatin1(c.readBack));
      EXPECT_EQ(rawValue(records.front().keptAs), QByteArray(c.json));
    }
  }
}

// Unlike the named getters, which fall back to a default, get<T> throws on a value it cannot give
// as T. 18446744073709551615 is 2^64 - 1, above the qint64 maximum of 9223372036854775807.
TEST_F(AppStorageTest, GetFailsOnAStoredValueOfAnotherType) {
  struct Case {
    const char *json;
    std::function<void()> read;
  };
  const std::vector<Case> cases = {
      {R"({"a":1})", [&] { storage.get<QString>(QStringLiteral("x")); }},
      {"18446744073709551615", [&] { storage.get<qint64>(QStringLiteral("x")); }},
      {R"("1")", [&] { storage.get<bool>(QStringLiteral("x")); }},
  };
  for (const Case &c : cases) {
    // Clears only the records. Copies set aside by earlier cases stay in the box, so the checks
    // look up single keys instead of comparing the key list.
    SetAsideValues::instance().clear();
    storeRaw("x", c.json);
    EXPECT_THROW(c.read(), FormatException) << c.json;
    // Set aside as read() sets it aside: kept, and told.
    const std::vector<SetAsideValue> records = SetAsideValues::instance().all();
    ASSERT_EQ(records.size(), 1u) << c.json;
    EXPECT_FALSE(box->get(QStringLiteral("x")).has_value());
    EXPECT_EQ(json::dumpCompact(*box->get(records.front().keptAs)), json::dumpCompact(json::parse(std::string(c.json))));
  }
}

TEST_F(AppStorageTest, GetAndRemoveServeKeysOwnedElsewhere) {
  storeRaw("free_onboarding_v1", R"("pending")");
  storeRaw("desktop_node_groups_v1", R"([{"id":1,"name":"组"}])");
  storeRaw("fraction", "2");
  EXPECT_EQ(storage.get<QString>(QStringLiteral("free_onboarding_v1")), QStringLiteral("pending"));
  EXPECT_EQ(json::dumpCompact(*storage.get<OrderedJson>(QStringLiteral("desktop_node_groups_v1"))),
            R"([{"id":1,"name":"组"}])");
  // A stored integer is accepted as a double, although a fraction is not accepted as a port.
  EXPECT_EQ(storage.get<double>(QStringLiteral("fraction")), 2.0);
  // An absent key gives an empty optional and does not throw; only a present value of the wrong
  // type does.
  EXPECT_FALSE(storage.get<bool>(QStringLiteral("desktop_connection_session")).has_value());

  storage.remove(QStringLiteral("free_onboarding_v1"));
  EXPECT_FALSE(storage.get<QString>(QStringLiteral("free_onboarding_v1")).has_value());
}

TEST_F(AppStorageTest, FrontProxyEntriesConvertToIntegersAndBadOnesAreDropped) {
  storeRaw("front_proxy_by_outbound",
           R"({"digits":"42","letters":"abc","fraction":7.9,"negative":-7.9,"padded":" +5 ","flag":true,"empty":"","n":3})");
  // Texts are parsed with surrounding spaces and a plus sign allowed, so " +5 " gives 5. Fractions
  // are cut toward zero: -7.9 gives -7, where rounding down would give -8. A bool is not taken as
  // 0 or 1.
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("digits")), 42);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("letters")), std::nullopt);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("fraction")), 7);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("negative")), -7);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("padded")), 5);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("flag")), std::nullopt);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("empty")), std::nullopt);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("missing")), std::nullopt);

  // Rewritten as integers in the stored order; the changed entry keeps its place.
  storage.setFrontProxyNodeId(QStringLiteral("fraction"), 11);
  // Changing one entry rewrites the whole map: letters, flag and empty are dropped, and the text
  // "42" becomes the number 42.
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"digits":42,"fraction":11,"negative":-7,"padded":5,"n":3})");

  // A new outbound goes to the end, nullopt removes an entry, and clearing one that was never
  // there adds nothing, not even a null.
  storage.setFrontProxyNodeId(QStringLiteral("new"), 1);
  storage.setFrontProxyNodeId(QStringLiteral("digits"), std::nullopt);
  storage.setFrontProxyNodeId(QStringLiteral("absent"), std::nullopt);
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"fraction":11,"negative":-7,"padded":5,"n":3,"new":1})");
}

// A map of another kind (a list, a text) is of no use and would be
// overwritten by the next choice: set aside, kept as it was and told, as
// other settings of the wrong type are; the next choice starts a new map.
TEST_F(AppStorageTest, FrontProxyMapThatIsNotAMapIsSetAsideAndToldAndTheNextChoiceStartsANewOne) {
  for (const char *kept : {R"([1,2])", R"("node:1")", "7"}) {
    SCOPED_TRACE(kept);
    SetAsideValues::instance().clear();
    storeRaw("front_proxy_by_outbound", kept);
    // The outbound is named 0 so that a list wrongly read by index would give 1 here.
    EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("0")), std::nullopt);
    const std::vector<SetAsideValue> told = SetAsideValues::instance().all();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().key, QStringLiteral("front_proxy_by_outbound"));
    // The samples contain no optional spaces, so the text the box writes for them equals the
    // literal.
    EXPECT_EQ(rawValue(told.front().keptAs), QByteArray(kept));

    storage.setFrontProxyNodeId(QStringLiteral("out"), 4);
    EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"out":4})");
    EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("out")), 4);
    EXPECT_EQ(rawValue(told.front().keptAs), QByteArray(kept)) << "the choice did not overwrite it";
    // The new map is readable, so reading and writing it adds no second record.
    EXPECT_EQ(SetAsideValues::instance().all().size(), 1u);
    box->remove(QStringLiteral("front_proxy_by_outbound"));
  }
}

// The entries of outbounds that no longer exist go with the next choice
// (the choice's own stays, whatever it says of it); a deletion forgets its
// own entries and writes nothing when it had none.
TEST_F(AppStorageTest, FrontProxiesOfGoneOutboundsAreDroppedByTheNextChoiceAndForgottenByADeletion) {
  storeRaw("front_proxy_by_outbound", R"({"node:1":5,"node:2":5,"subscription:7\nhttps://a":5,"group:3":5})");
  // Also names node:9, the outbound chosen next, to show that the chosen entry is exempt. The
  // newline after subscription:7 keeps the prefix from matching subscription:70.
  const auto gone = [](const QString &outbound) {
    return outbound == QLatin1String("node:2") || outbound.startsWith(QLatin1String("subscription:7\n")) ||
           outbound == QLatin1String("node:9");
  };
  storage.setFrontProxyNodeId(QStringLiteral("node:9"), 6, gone);
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"node:1":5,"group:3":5,"node:9":6})");

  EXPECT_TRUE(storage.forgetFrontProxies([](const QString &outbound) { return outbound == QLatin1String("group:3"); }));
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"node:1":5,"node:9":6})");
  // The write count rises with a write, so an equal count proves the file was left alone, which
  // comparing the map's text could not.
  const quint64 generation = box->writeCount();
  EXPECT_FALSE(storage.forgetFrontProxies([](const QString &outbound) { return outbound == QLatin1String("group:3"); }));
  EXPECT_EQ(box->writeCount(), generation) << "nothing written";
  // With its last entry gone the key itself is removed; an empty map would be stored as {}.
  EXPECT_TRUE(storage.forgetFrontProxies([](const QString &) { return true; }));
  EXPECT_EQ(stored("front_proxy_by_outbound"), "absent");
}

// A choice that would make the map more than its next read takes is refused
// with what to do, and the stored map stays as it was; clearing an entry
// still works then.
TEST_F(AppStorageTest, AFrontProxyChoiceThatWouldOutgrowTheMapsBoundIsRefusedAndNothingIsWritten) {
  OrderedJson full = OrderedJson::object();
  const std::string address(32767, 'a');
  // Stops once at most 32767 bytes remain below the bound. Another entry needs the address plus
  // its prefix and punctuation, so it cannot fit. The counter is both outbound number and node id,
  // which the last check relies on.
  for (int i = 0; json::dumpCompact(full).size() < kFrontProxyMapBytes - address.size(); ++i) {
    full["subscription:" + std::to_string(i) + "\n" + address] = i;
  }
  // Put straight into the box, past the check that setFrontProxyNodeId makes.
  box->put(QStringLiteral("front_proxy_by_outbound"), full);
  const std::string before = stored("front_proxy_by_outbound");

  // Caught by hand instead of with EXPECT_THROW because the message is checked too; ADD_FAILURE is
  // reached only if nothing was thrown.
  try {
    storage.setFrontProxyNodeId(QStringLiteral("subscription:999\n") + QString::fromStdString(address), 1);
    ADD_FAILURE() << "the choice was written";
  } catch (const FormatException &error) {
    EXPECT_TRUE(error.message().contains(QStringLiteral("Clear the front proxy of one you no longer use")))
        << error.message().toStdString();
  }
  EXPECT_EQ(stored("front_proxy_by_outbound"), before);

  // Clearing makes the map smaller, so it is accepted even when nothing can be added.
  storage.setFrontProxyNodeId(QStringLiteral("subscription:0\n") + QString::fromStdString(address), std::nullopt);
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("subscription:0\n") + QString::fromStdString(address)),
            std::nullopt);
  // A neighbouring entry still has its id, so the map was edited and not discarded.
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("subscription:1\n") + QString::fromStdString(address)), 1);
}
