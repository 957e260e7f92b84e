// The compiled tables: every language present for every row, keys unique and
// in the order the rest of the application relies on.
#include "base/i18n/app_language.h"
#include "base/i18n/translation_catalog.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Uses EXPECT throughout, so one run reports every gap in the table instead of stopping at the
// first. Column i of a row belongs to the language at index i of AppLanguage::all().
void expectCompleteKeyTable(const char *name, const KeyTable &table) {
  QSet<QString> keys;
  for (const KeyRow &row : table.rows()) {
    const QString key = QString::fromUtf8(row.key);
    EXPECT_FALSE(keys.contains(key)) << name << ": duplicate key " << row.key;
    keys.insert(key);
    for (int i = 0; i < kLanguageCount; ++i) {
      const char *text = row.texts[static_cast<std::size_t>(i)];
      // A row written with too few texts has null pointers in its last columns, so null is ruled
      // out before the first character is read.
      EXPECT_TRUE(text != nullptr && *text != '\0')
          << name << ": " << row.key << " lacks " << AppLanguage::all().at(i).code.toStdString();
    }
  }
}

void expectCompleteChineseTable(const char *name, const ChineseTextTable &table) {
  QSet<QString> sources;
  for (const ChineseRow &row : table.rows()) {
    // Stops this table at once, since the later messages print row.zh and cannot do so with a null
    // pointer. The other tables are still checked, because ASSERT only leaves this function.
    ASSERT_NE(row.zh, nullptr) << name;
    const QString zh = QString::fromUtf8(row.zh);
    EXPECT_FALSE(zh.isEmpty()) << name;
    // The Chinese text is the lookup key here, so of two rows with the same text one could never
    // be reached.
    EXPECT_FALSE(sources.contains(zh)) << name << ": duplicate row " << row.zh;
    sources.insert(zh);
    // These rows have no Chinese or English column, so the index is shifted to name the language:
    // column 0 is Russian, which stands at index 2 of the full list.
    for (int i = 0; i < kOtherLanguageCount; ++i) {
      const char *text = row.texts[static_cast<std::size_t>(i)];
      EXPECT_TRUE(text != nullptr && *text != '\0')
          << name << ": " << row.zh << " lacks "
          << AppLanguage::all().at(i + kFirstOtherLanguageIndex).code.toStdString();
    }
  }
}

// Keeps table order and repeated keys, so comparing the list with a written one also finds a moved
// or doubled key.
QStringList keysOf(const KeyTable &table) {
  QStringList keys;
  for (const KeyRow &row : table.rows()) {
    keys.append(QString::fromUtf8(row.key));
  }
  return keys;
}

} // namespace

TEST(TranslationTables, EveryRowHoldsEveryLanguage) {
  const TranslationCatalog &catalog = TranslationCatalog::builtIn();
  expectCompleteKeyTable("general keys", catalog.generalKeys());
  expectCompleteKeyTable("desktop keys", catalog.desktopKeys());
  expectCompleteChineseTable("onboarding", catalog.onboarding());
  expectCompleteChineseTable("Chinese-keyed", catalog.chineseKeyed());
  expectCompleteChineseTable("features", catalog.features());
  expectCompleteChineseTable("desktop features", catalog.desktopFeatures());
}

TEST(TranslationTables, KeyTablesHoldTheirKeysInOrder) {
  // Compared as a whole list: adding, removing, renaming or moving a key in the table needs the
  // same change here.
  const QStringList general = {
      "nav.nodes", "nav.policy", "nav.connect", "nav.promo", "nav.profile", "profile.title", "settings.general",
      "settings.security", "settings.accountSecurity", "settings.connection", "settings.appearance", "settings.about",
      "settings.fingerprintUnlock", "settings.ipv6", "settings.tunStack", "settings.theme", "settings.language",
      "settings.version", "settings.checkUpdates", "settings.mihomoCore", "settings.geoData", "settings.updateGeoData",
      "geo.checking", "geo.checkFailed", "geo.upToDate", "geo.updateAvailable", "geo.updateFailed",
      "geo.updateComplete", "geo.updating", "action.update", "traffic.title", "traffic.nodeRanking", "traffic.total",
      "traffic.emptyNodes", "theme.dark", "theme.light", "theme.system", "tun.gvisor", "tun.system", "tun.help",
      "status.notLoaded", "status.loaded", "status.loadError", "toast.checkingUpdates", "toast.latestVersion",
      "toast.languageSwitched", "toast.themeSwitched", "toast.updateFailed", "biometric.unavailable",
      "biometric.enableReason"};
  const QStringList desktop = {
      "traffic.local", "traffic.proxy", "traffic.proxyTrend", "traffic.proxyDownloadToday", "traffic.proxyUploadToday",
      "traffic.routeScope", "traffic.legacyUsage", "traffic.emptyRanking", "nodeGroups.subscriptionNeedsTest",
      "nodeGroups.subscriptionNoAvailable", "home.connectHint", "policy.activate", "policy.active",
      "policy.switchBeforeDelete", "processRules.requireRule", "traffic.resetRanking",
      "traffic.resetRankingDescription", "nav.dashboard", "nav.nodeGroups", "nav.processRules", "nav.connections",
      "nav.traffic", "section.common", "section.advanced", "section.monitor", "section.app",
      "deployment.deploy"};
  EXPECT_EQ(keysOf(TranslationCatalog::builtIn().generalKeys()), general);
  EXPECT_EQ(keysOf(TranslationCatalog::builtIn().desktopKeys()), desktop);
}

TEST(TranslationTables, PlaceholdersSurviveTranslation) {
  // Callers replace placeholders such as "{month}"; a translation that drops or
  // renames one would show the raw placeholder or lose the figure.
  const QRegularExpression placeholder(QStringLiteral("\\{\\w+\\}"));
  const auto placeholdersOf = [&placeholder](const char *text) {
    QStringList found;
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(QString::fromUtf8(text))) {
      found.append(match.captured());
    }
    // Word order differs between languages, so position must not count. "{a} of {b}" and "{b}:
    // {a}" both give {a}, {b}, while a repeated placeholder still makes the lists differ.
    found.sort();
    return found;
  };
  const TranslationCatalog &catalog = TranslationCatalog::builtIn();
  // Shows that the pattern still finds something. If it matched nothing, every comparison below
  // would be between empty lists and pass. Only the two key tables are counted.
  int rowsWithPlaceholders = 0;
  for (const KeyTable *table : {&catalog.generalKeys(), &catalog.desktopKeys()}) {
    for (const KeyRow &row : table->rows()) {
      // The Chinese text in column 0 is the reference, so the loop starts at column 1 and covers
      // English as well.
      const QStringList expected = placeholdersOf(row.texts[0]);
      rowsWithPlaceholders += expected.isEmpty() ? 0 : 1;
      for (int i = 1; i < kLanguageCount; ++i) {
        EXPECT_EQ(placeholdersOf(row.texts[static_cast<std::size_t>(i)]), expected)
            << row.key << " " << AppLanguage::all().at(i).code.toStdString();
      }
    }
  }
  for (const ChineseTextTable *table :
       {&catalog.onboarding(), &catalog.chineseKeyed(), &catalog.features(), &catalog.desktopFeatures()}) {
    for (const ChineseRow &row : table->rows()) {
      // The Chinese source is the reference again. English is not covered for these tables, as
      // pick() receives the English text from its caller.
      const QStringList expected = placeholdersOf(row.zh);
      for (const char *text : row.texts) {
        EXPECT_EQ(placeholdersOf(text), expected) << row.zh;
      }
    }
  }
  EXPECT_GE(rowsWithPlaceholders, 1); // "traffic.legacyUsage"
}
