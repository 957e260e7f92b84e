/*
 * Checks the language list, the choice of a language from a locale or a stored setting, and the
 * lookup of interface texts. A locale or stored value becomes a code, the code is normalised
 * against the languages still available, and the result selects a text, found by key or by its
 * English and Chinese forms. The unavailable set and the active language are state shared by the
 * static calls, so a test sets them before the lookups that depend on them.
 */
#include "base/i18n/app_i18n.h"
#include "base/i18n/desktop_i18n.h"
#include "i18n_fixture.h"

#include <QStringList>

using namespace zarv;
using zarv::test::I18nTest;

namespace {

// Keeps the order of the list, so a comparison with kAllCodes checks order as well as membership.
QStringList codesOf(const QList<AppLanguage> &languages) {
  QStringList codes;
  for (const AppLanguage &language : languages) {
    codes.append(language.code);
  }
  return codes;
}

// Tests below also index AppLanguage::all() by these positions: 5 is ar, 14 is vi and 15 is id.
// Moving an entry means changing those indexes too.
const QStringList kAllCodes = {"zh", "en", "ru", "ko", "ja", "ar", "th", "hi",
                               "es", "la", "de", "it", "pt", "tr", "vi", "id"};

} // namespace

using AppI18nLanguages = I18nTest;

TEST_F(AppI18nLanguages, ListHoldsSixteenLanguagesInPickerOrder) {
  EXPECT_EQ(codesOf(AppLanguage::all()), kAllCodes);
  EXPECT_EQ(codesOf(AppI18n::availableLanguages()), kAllCodes);
  const AppLanguage &vietnamese = AppLanguage::all().at(14);
  EXPECT_EQ(vietnamese.nativeName, QStringLiteral("Tiếng Việt"));
  EXPECT_EQ(vietnamese.englishName, QStringLiteral("Vietnamese"));
  EXPECT_EQ(AppLanguage::all().at(15).nativeName, QStringLiteral("Bahasa Indonesia"));
}

// Every entry of a language list puts its own name first. A line takes its
// direction from its first letter, so a right-to-left own name must not make
// the whole line right to left ("Arabic / العربية" on the screen).
TEST_F(AppI18nLanguages, EveryListEntryReadsItsOwnNameFirst) {
  for (const QString &interfaceLanguage : kAllCodes) {
    for (const AppLanguage &language : AppLanguage::all()) {
      const QString label = language.listLabel(interfaceLanguage);
      SCOPED_TRACE(interfaceLanguage.toStdString() + " lists " + language.code.toStdString());
      if (label.contains(QStringLiteral(" / "))) {
        EXPECT_FALSE(label.isRightToLeft()) << label.toStdString();
        // The check uses endsWith, not equality, because a direction mark may stand before the own
        // name, as it does for Arabic below.
        EXPECT_TRUE(label.endsWith(language.nativeName + QStringLiteral(" / ") + language.englishName))
            << label.toStdString();
      } else {
        EXPECT_EQ(label, language.nativeName);
      }
    }
  }
  // U+200E is the invisible left-to-right mark. It counts as a strong left-to-right character, so
  // it settles the direction of the line before the first Arabic letter is reached.
  EXPECT_EQ(AppLanguage::all().at(5).listLabel(QStringLiteral("en")),
            QChar(0x200E) + QStringLiteral("العربية / Arabic"));
  EXPECT_EQ(AppLanguage::all().at(5).listLabel(QStringLiteral("ar")), QStringLiteral("العربية"));
}

TEST_F(AppI18nLanguages, UnavailableLanguagesAreHiddenAndNormalisedToEnglish) {
  // Three of the sixteen codes go, and the remaining thirteen must keep their picker order.
  AppI18n::setUnavailableLanguages({"th", "hi", "zh"});
  EXPECT_EQ(codesOf(AppI18n::availableLanguages()),
            QStringList({"en", "ru", "ko", "ja", "ar", "es", "la", "de", "it", "pt", "tr", "vi", "id"}));
  EXPECT_FALSE(AppI18n::isSupported("th"));
  EXPECT_EQ(AppI18n::normalize("th"), "en");
  EXPECT_EQ(AppI18n::normalize("zh"), "en");
  EXPECT_EQ(AppI18n::normalize("ru"), "ru");
  // Codes outside the list, and differently cased codes, are not languages.
  EXPECT_EQ(AppI18n::normalize("fr"), "en");
  EXPECT_EQ(AppI18n::normalize("RU"), "en");
  EXPECT_EQ(AppI18n::normalize(""), "en");

  // Setting an unavailable language is not an error: it reads back as English, and pickCurrent
  // then returns its first argument.
  AppI18n::setActiveLanguage("hi");
  EXPECT_EQ(AppI18n::activeLanguage(), "en");
  EXPECT_EQ(AppI18n::pickCurrent("Nodes", "节点"), "Nodes");
}

TEST_F(AppI18nLanguages, EnglishCannotBeMadeUnavailable) {
  // The request is not refused as a whole: en is dropped from the set and ko stays in it. English
  // has to remain because normalize falls back to it.
  AppI18n::setUnavailableLanguages({"en", "ko"});
  EXPECT_TRUE(AppI18n::isSupported("en"));
  EXPECT_EQ(AppI18n::unavailableLanguages(), QSet<QString>({"ko"}));
  EXPECT_EQ(codesOf(AppI18n::availableLanguages()).first(2), QStringList({"zh", "en"}));
}

TEST_F(AppI18nLanguages, ActiveLanguageFallsBackWhenItBecomesUnavailable) {
  // Program entry sets the language from the system locale before the font
  // probe runs; a script found unrenderable afterwards must not stay active.
  AppI18n::setActiveLanguage("th");
  EXPECT_EQ(AppI18n::activeLanguage(), "th");
  // No second setActiveLanguage call follows, so the new set alone must change what
  // activeLanguage() reports.
  AppI18n::setUnavailableLanguages({"th", "hi"});
  EXPECT_EQ(AppI18n::activeLanguage(), "en");
}

TEST_F(AppI18nLanguages, LanguageFromPlatformLocale) {
  struct Case {
    const char *locale;
    const char *expected;
  };
  // The territory does not matter: zh_TW gives zh and de_AT gives de. "in" is the older code for
  // Indonesian and must come out as id. Languages outside the list, and the C locale, give en.
  const Case cases[] = {
      {"zh_CN", "zh"}, {"zh_TW", "zh"}, {"in_ID", "id"}, {"id_ID", "id"}, {"fr_FR", "en"},
      {"de_AT", "de"}, {"pt_BR", "pt"}, {"la", "la"},    {"C", "en"},     {"he_IL", "en"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AppI18n::fromPlatformLocale(QLocale(QString::fromLatin1(c.locale))), QString::fromLatin1(c.expected))
        << c.locale;
  }
}

TEST_F(AppI18nLanguages, ChineseLocaleGivesEnglishTextsWhenChineseIsUnavailable) {
  AppI18n::setUnavailableLanguages({"zh"});
  const QString code = AppI18n::fromPlatformLocale(QLocale("zh_CN"));
  // The platform code is kept, but it normalises to English everywhere.
  EXPECT_EQ(code, "zh");
  // The raw zh is passed on unchanged from here, so setActiveLanguage, pick and t must each
  // normalise it themselves.
  AppI18n::setActiveLanguage(code);
  EXPECT_EQ(AppI18n::activeLanguage(), "en");
  EXPECT_EQ(AppI18n::pick("Nodes", code, "节点"), "Nodes");
  EXPECT_EQ(AppI18n::t("nav.nodes", code), "Nodes");
}

TEST_F(AppI18nLanguages, StoredLanguageResolution) {
  const QLocale chinese("zh_CN");
  // "system" defers to the locale; another value is taken as a code. An unknown or unavailable
  // code gives en and not the locale's language, which is why the Chinese locale is passed with
  // "klingon" and "ar".
  EXPECT_EQ(resolveStoredLanguage("system", chinese), "zh");
  EXPECT_EQ(resolveStoredLanguage("system", QLocale("in_ID")), "id");
  EXPECT_EQ(resolveStoredLanguage("system", QLocale("fr_FR")), "en");
  EXPECT_EQ(resolveStoredLanguage("ja", chinese), "ja");
  EXPECT_EQ(resolveStoredLanguage("klingon", chinese), "en");
  AppI18n::setUnavailableLanguages({"ar"});
  EXPECT_EQ(resolveStoredLanguage("ar", chinese), "en");
}

TEST_F(AppI18nLanguages, ToolkitLocaleIsEnglishForLatinOnly) {
  EXPECT_EQ(AppI18n::localeFor("la").language(), QLocale::English);
  EXPECT_EQ(AppI18n::localeFor("de").language(), QLocale::German);
  EXPECT_EQ(AppI18n::localeFor("zh").language(), QLocale::Chinese);
  EXPECT_EQ(AppI18n::localeFor("id").language(), QLocale::Indonesian);
  // xx and the unavailable ja get English because they normalise to it, while la is an available
  // language that only borrows the English locale.
  EXPECT_EQ(AppI18n::localeFor("xx").language(), QLocale::English);
  AppI18n::setUnavailableLanguages({"ja"});
  EXPECT_EQ(AppI18n::localeFor("ja").language(), QLocale::English);
  // The application's own texts stay Latin.
  EXPECT_EQ(AppI18n::t("settings.language", "la"), "Lingua");
}

using AppI18nTexts = I18nTest;

TEST_F(AppI18nTexts, PickResolvesThroughEveryTable) {
  struct Case {
    const char *en;
    const char *language;
    const char *zh;
    const char *expected;
  };
  // Each row holds the arguments in pick's order, then the result. Where a table is found by
  // Chinese text, that text is the lookup key, so its wording must match the table exactly.
  const Case cases[] = {
      // Chinese and English are the call site's own texts.
      {"Nodes", "zh", "节点", "节点"},
      {"Nodes", "en", "节点", "Nodes"},
      // Chinese-keyed table.
      {"IP type", "ru", "IP类型", "Тип IP"},
      {"IP type", "ko", "IP类型", "IP 유형"},
      {"IP type", "de", "IP类型", "IP-Typ"},
      {"Risk level", "ru", "风险等级", "Уровень риска"},
      {"Risk level", "de", "风险等级", "Risikostufe"},
      // General key table, found by its Chinese text.
      {"Nodes", "ru", "节点", "Узлы"},
      {"Nodes", "de", "节点", "Knoten"},
      {"Routing Policy", "ja", "分流策略", "ルーティングポリシー"},
      // Desktop feature table, by column.
      {"Reconnect", "ru", "重新连接", "Подключиться снова"},
      {"Reconnect", "ko", "重新连接", "다시 연결"},
      {"Reconnect", "ja", "重新连接", "再接続"},
      {"Reconnect", "de", "重新连接", "Erneut verbinden"},
      {"Reconnect", "id", "重新连接", "Sambungkan ulang"},
      // An unavailable or unknown language is English.
      {"Reconnect", "fr", "重新连接", "Reconnect"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AppI18n::pick(c.en, c.language, c.zh), QString::fromUtf8(c.expected)) << c.zh << " " << c.language;
  }
}

TEST_F(AppI18nTexts, PickOfUnknownTextIsEnglishInEveryLanguageButChinese) {
  for (const QString &code : kAllCodes) {
    // Both fallbacks come from the call itself: zh gets the Chinese argument back, and the other
    // fifteen codes get the English one.
    const QString expected = code == "zh" ? QStringLiteral("没有这条文本") : QStringLiteral("No such text");
    EXPECT_EQ(AppI18n::pick("No such text", code, "没有这条文本"), expected) << code.toStdString();
  }
}

TEST_F(AppI18nTexts, PickCurrentFollowsTheActiveLanguage) {
  // The same arguments must give a different text as soon as the active language changes.
  AppI18n::setActiveLanguage("de");
  EXPECT_EQ(AppI18n::pickCurrent("Nodes", "节点"), "Knoten");
  AppI18n::setActiveLanguage("zh");
  EXPECT_EQ(AppI18n::pickCurrent("Nodes", "节点"), "节点");
}

TEST_F(AppI18nTexts, KeysResolveWithFallbacks) {
  EXPECT_EQ(AppI18n::t("nav.nodes", "ru"), "Узлы");
  EXPECT_EQ(AppI18n::t("nav.promo", "zh"), "推广");
  EXPECT_EQ(AppI18n::t("nav.profile", "en"), "Settings");
  EXPECT_EQ(AppI18n::t("settings.mihomoCore", "zh"), "mihomo 内核");
  // A known key in an unlisted language gives its English text, while an unknown key comes back as
  // itself.
  EXPECT_EQ(AppI18n::t("nav.connect", "fr"), "Connect");
  EXPECT_EQ(AppI18n::t("no.such.key", "de"), "no.such.key");

  // The desktop table comes first; its misses fall through to the general table.
  EXPECT_EQ(DesktopI18n::key("nav.dashboard", "en"), "Home");
  EXPECT_EQ(DesktopI18n::key("section.app", "zh"), "应用");
  EXPECT_EQ(DesktopI18n::key("nav.nodes", "de"), "Knoten");
  EXPECT_EQ(DesktopI18n::key("no.such.key", "de"), "no.such.key");
  // The {month} and {total} placeholders must come back untouched, since the lookup fills in
  // nothing.
  EXPECT_EQ(DesktopI18n::key("traffic.legacyUsage", "en"),
            "Unclassified history: this month {month} · total {total}. Excluded from proxy trends and rankings.");

  // Without a language argument, key follows the active language. An explicit zh is still
  // normalised, so it gives English once Chinese is unavailable.
  AppI18n::setActiveLanguage("zh");
  EXPECT_EQ(DesktopI18n::key("nav.traffic"), "流量统计");
  AppI18n::setUnavailableLanguages({"zh"});
  EXPECT_EQ(DesktopI18n::key("nav.traffic", "zh"), "Traffic");
}
