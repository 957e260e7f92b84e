// The lookup rules against small tables of their own, where rows can be
// incomplete or malformed in ways the compiled tables must never be.
#include "base/i18n/translation_catalog.h"

#include <gtest/gtest.h>

using namespace zarv;

namespace {

// Columns: zh, en, ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.
constexpr KeyRow kGeneral[] = {
    {"g.full", {"全", "Full", "Полный", "ko", "ja", "ar", "th", "hi", "es", "la", "Voll", "it", "pt", "tr", "vi", "id"}},
    // Only Chinese and Russian.
    {"g.sparse", {"稀疏", nullptr, "Редкий"}},
    // The same Chinese text twice: the first row in table order wins.
    {"g.first", {"重复", "First", "Первый"}},
    {"g.second", {"重复", "Second", "Второй"}},
    // Neither the language nor English nor Chinese.
    {"g.empty", {}},
};

constexpr KeyRow kDesktop[] = {
    {"d.partial", {"部分", "Partial", "Частичный"}},
    {"d.noEnglish", {"无英文"}},
};

// Columns: ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.
constexpr ChineseRow kOnboarding[] = {
    {"引导", {"Введение"}},
};

constexpr ChineseRow kChineseKeyed[] = {
    {"键控", {"Ключ", nullptr, "キー"}},
    // Also a general key's Chinese text: the Chinese-keyed table is asked first.
    {"全", {"Весь"}},
};

constexpr ChineseRow kFeatures[] = {
    {"十四", {"ru14", "ko14", "ja14", "ar14", "th14", "hi14", "es14", "la14", "de14", "it14", "pt14", "tr14", "vi14",
              "id14"}},
    // Thirteen texts: the column of every language after the gap would be wrong.
    {"十三", {"ru13", "ko13", "ja13", "ar13", "th13", "hi13", "es13", "la13", "de13", "it13", "pt13", "tr13", "vi13"}},
    // In both feature tables: the feature table is asked first.
    {"两表", {"feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat", "feat",
              "feat"}},
};

constexpr ChineseRow kDesktopFeatures[] = {
    {"两表", {"desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk", "desk",
              "desk"}},
    {"桌面十三", {"r", "k", "j", "a", "t", "h", "e", "l", "d", "i", "p", "t", "v"}},
    // Incomplete in the feature table's sense, so it must not shadow the whole row below it.
    {"十三", {"ru", "ko", "ja", "ar", "th", "hi", "es", "la", "de", "it", "pt", "tr", "vi", "id-desktop"}},
};

const TranslationCatalog &catalog() {
  static const TranslationCatalog instance(TranslationCatalog::Sources{
      .generalKeys = kGeneral,
      .desktopKeys = kDesktop,
      .onboarding = kOnboarding,
      .chineseKeyed = kChineseKeyed,
      .features = kFeatures,
      .desktopFeatures = kDesktopFeatures,
  });
  return instance;
}

} // namespace

TEST(TranslationCatalogPick, TablesAreAskedInOrder) {
  struct Case {
    const char *zh;
    const char *code;
    const char *expected;
  };
  const Case cases[] = {
      {"引导", "ru", "Введение"},     // onboarding first
      {"引导", "ko", "EN"},           // onboarding lacks ko, no other table has the text
      {"键控", "ja", "キー"},         // Chinese-keyed table
      {"键控", "ko", "EN"},           // row lacks ko: English, no further tables
      {"全", "ru", "Весь"},           // Chinese-keyed before the general key table
      {"全", "de", "EN"},             // Chinese-keyed row wins even without the language
      {"稀疏", "ru", "Редкий"},       // general key table by Chinese text
      {"稀疏", "de", "EN"},           // entry lacks de: English
      {"重复", "ru", "Первый"},       // first entry in table order
      {"十四", "id", "id14"},         // feature table, last column
      {"十四", "ru", "ru14"},         // feature table, first column
      {"两表", "vi", "feat"},         // feature table before desktop feature table
      {"桌面十三", "ru", "EN"},       // malformed desktop row ignored
      {"十三", "id", "id-desktop"},   // malformed feature row skipped, desktop row used
      {"十三", "vi", "vi"},
      {"未知", "ru", "EN"},
      {"十四", "fr", "EN"},           // unknown code, as the facade never passes one
  };
  for (const Case &c : cases) {
    EXPECT_EQ(catalog().pick("EN", QString::fromLatin1(c.code), QString::fromUtf8(c.zh)), QString::fromUtf8(c.expected))
        << c.zh << " " << c.code;
  }
  EXPECT_EQ(catalog().pick("EN", "zh", "十四"), "十四");
  EXPECT_EQ(catalog().pick("EN", "en", "十四"), "EN");
}

TEST(TranslationCatalogKeys, GeneralKeyFallsBackToEnglishThenChineseThenKey) {
  EXPECT_EQ(catalog().generalKey("g.full", "de"), "Voll");
  EXPECT_EQ(catalog().generalKey("g.first", "ko"), "First");
  EXPECT_EQ(catalog().generalKey("g.sparse", "ko"), "稀疏");
  EXPECT_EQ(catalog().generalKey("g.sparse", "ru"), "Редкий");
  EXPECT_EQ(catalog().generalKey("g.empty", "ko"), "g.empty");
  EXPECT_EQ(catalog().generalKey("missing", "ko"), "missing");
}

TEST(TranslationCatalogKeys, DesktopKeyFallsBackToEnglishThenKeyThenGeneralTable) {
  EXPECT_EQ(catalog().desktopKey("d.partial", "ru"), "Частичный");
  EXPECT_EQ(catalog().desktopKey("d.partial", "de"), "Partial");
  // No Chinese step for desktop keys.
  EXPECT_EQ(catalog().desktopKey("d.noEnglish", "de"), "d.noEnglish");
  EXPECT_EQ(catalog().desktopKey("d.noEnglish", "zh"), "无英文");
  // Keys of the general table only, with its own fallbacks.
  EXPECT_EQ(catalog().desktopKey("g.sparse", "de"), "稀疏");
  EXPECT_EQ(catalog().desktopKey("missing", "de"), "missing");
}
