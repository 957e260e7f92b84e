#pragma once

// The compiled translation data. Every table is a constant array of rows in
// the source files named after it; the lookup classes index them on first use.
//
// Column orders follow AppLanguage::all():
// - a key row holds sixteen texts: zh, en, ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id;
// - a row keyed by Chinese text holds the fourteen others: ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.
// A nullptr stands for a missing text; the lookups then fall back to English.

#include <array>
#include <span>

namespace zarv {

inline constexpr int kLanguageCount = 16;
// Languages other than Chinese and English; their column 0 is AppLanguage index 2.
inline constexpr int kOtherLanguageCount = 14;
inline constexpr int kFirstOtherLanguageIndex = 2;

struct KeyRow {
  const char *key;
  std::array<const char *, kLanguageCount> texts;
};

struct ChineseRow {
  const char *zh;
  std::array<const char *, kOtherLanguageCount> texts;
};

// Text keys resolved by AppI18n::t; their Chinese texts also serve pick().
std::span<const KeyRow> generalKeyRows();
// Text keys of the desktop pages, resolved by DesktopI18n::key before the general keys.
std::span<const KeyRow> desktopKeyRows();
// Chinese source texts of the node, subscription and speed-test texts; a row may lack languages.
std::span<const ChineseRow> chineseKeyedRows();
// Chinese source texts shared by several features; rows must hold all fourteen texts.
std::span<const ChineseRow> featureRows();
// Chinese source texts of the desktop pages and the feature help; rows must hold all fourteen texts.
std::span<const ChineseRow> desktopFeatureRows();
// Chinese source texts of the free-subscription first-use flow; consulted before every other table.
std::span<const ChineseRow> onboardingRows();
// Fixed messages keyed by their fixed text (Chinese, English, or "English / Chinese"),
// and further texts keyed by their Chinese source text; "%1" marks a value,
// "%n" a count, "|" separates plural forms.
std::span<const KeyRow> userMessageRows();

} // namespace zarv
