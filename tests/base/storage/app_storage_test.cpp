#include "base/diagnostics/connection_log.h"
#include "base/exceptions.h"
#include "base/storage/app_storage.h"
#include "base/storage/box.h"
#include "base/storage/box_store.h"
#include "support/test_environment.h"

#include <nlohmann/json.hpp>

#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <functional>

using namespace zarv;

namespace {

class AppStorageTest : public ::testing::Test {
protected:
  QTemporaryDir dir{test::scratchDir() + QStringLiteral("/settings-XXXXXX")};
  BoxStore store{dir.path()};
  Box *box = store.openBox(QStringLiteral("settings"));
  AppStorage storage{box};

  std::string stored(const char *key) const {
    const auto value = box->get(QString::fromLatin1(key));
    return value ? json::dumpCompact(*value) : "absent";
  }
  void storeRaw(const char *key, const char *jsonText) {
    box->put(QString::fromLatin1(key), json::parse(std::string(jsonText)));
  }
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
  EXPECT_TRUE(box->keys().isEmpty()) << "reading writes nothing";
}

TEST_F(AppStorageTest, EverySetterWritesItsKeyWithItsType) {
  struct Case {
    const char *key;
    std::function<void()> set;
    const char *json;
  };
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
  storeRaw("mihomo_api_port", "null");
  EXPECT_EQ(storage.mihomoApiPort(), 9090);
}

TEST_F(AppStorageTest, AStoredValueOfAnotherTypeReadsAsTheDefaultWithOneWarningUntilWritten) {
  struct Case {
    const char *key;
    const char *json;
    std::function<QString()> read;
    const char *fallback;
    std::function<void()> write; // null for a setting this application never writes
    const char *written;
    const char *readBack;
  };
  auto text = [](auto value) { return QVariant::fromValue(value).toString(); };
  auto id = [](std::optional<qint64> value) { return value ? QString::number(*value) : QStringLiteral("none"); };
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
      {"system_proxy_enabled", "{}", [&] { return text(storage.systemProxyEnabled()); }, "true",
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
    storeRaw(c.key, c.json);
    const QString marker = QStringLiteral("marker ") + QString::fromLatin1(c.key) + QString::fromLatin1(c.json);
    ConnectionLog::instance().record(QStringLiteral("INFO"), QStringLiteral("test"), marker);
    auto warnings = [&] {
      const QStringList lines = ConnectionLog::instance().entries();
      qsizetype start = lines.size();
      while (start > 0 && !lines[start - 1].endsWith(marker)) {
        --start;
      }
      return lines.mid(start).filter(QStringLiteral("[WARNING]"));
    };

    EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));
    EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));
    const QStringList reported = warnings();
    ASSERT_EQ(reported.size(), 1) << "one warning however often it is read";
    EXPECT_TRUE(reported[0].contains(QStringLiteral("[application] The setting \"") + QString::fromLatin1(c.key) + '"'))
        << reported[0].toStdString();
    EXPECT_EQ(stored(c.key), c.json) << "reading leaves the stored value alone";

    if (c.write) {
      c.write();
      EXPECT_EQ(stored(c.key), c.written);
      EXPECT_EQ(c.read(), QString::fromLatin1(c.readBack));
      EXPECT_EQ(warnings().size(), 1);
      // A wrong value stored again after the write is reported again.
      storeRaw(c.key, c.json);
      EXPECT_EQ(c.read(), QString::fromLatin1(c.fallback));
      EXPECT_EQ(warnings().size(), 2);
    }
  }
}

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
    storeRaw("x", c.json);
    EXPECT_THROW(c.read(), FormatException) << c.json;
  }
}

TEST_F(AppStorageTest, GetAndRemoveServeKeysOwnedElsewhere) {
  storeRaw("free_onboarding_v1", R"("pending")");
  storeRaw("desktop_node_groups_v1", R"([{"id":1,"name":"组"}])");
  storeRaw("fraction", "2");
  EXPECT_EQ(storage.get<QString>(QStringLiteral("free_onboarding_v1")), QStringLiteral("pending"));
  EXPECT_EQ(json::dumpCompact(*storage.get<OrderedJson>(QStringLiteral("desktop_node_groups_v1"))),
            R"([{"id":1,"name":"组"}])");
  EXPECT_EQ(storage.get<double>(QStringLiteral("fraction")), 2.0);
  EXPECT_FALSE(storage.get<bool>(QStringLiteral("desktop_connection_session")).has_value());

  storage.remove(QStringLiteral("free_onboarding_v1"));
  EXPECT_FALSE(storage.get<QString>(QStringLiteral("free_onboarding_v1")).has_value());
}

TEST_F(AppStorageTest, FrontProxyEntriesConvertToIntegersAndBadOnesAreDropped) {
  storeRaw("front_proxy_by_outbound",
           R"({"digits":"42","letters":"abc","fraction":7.9,"negative":-7.9,"padded":" +5 ","flag":true,"empty":"","n":3})");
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
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"digits":42,"fraction":11,"negative":-7,"padded":5,"n":3})");

  storage.setFrontProxyNodeId(QStringLiteral("new"), 1);
  storage.setFrontProxyNodeId(QStringLiteral("digits"), std::nullopt);
  storage.setFrontProxyNodeId(QStringLiteral("absent"), std::nullopt);
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"fraction":11,"negative":-7,"padded":5,"n":3,"new":1})");
}

TEST_F(AppStorageTest, FrontProxyMapThatIsNotAMapReadsAsNoneAndIsReplaced) {
  storeRaw("front_proxy_by_outbound", R"([1,2])");
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("0")), std::nullopt);
  storage.setFrontProxyNodeId(QStringLiteral("out"), 4);
  EXPECT_EQ(stored("front_proxy_by_outbound"), R"({"out":4})");
  EXPECT_EQ(storage.frontProxyNodeId(QStringLiteral("out")), 4);
}
