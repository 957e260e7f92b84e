// Chinese source texts of the free-subscription first-use flow. AppI18n::pick
// consults this table before every other one; a language a row leaves out
// (nullptr) falls through to the other tables.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "base/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

// The first-use flow adds its rows here.
constexpr std::initializer_list<ChineseRow> kRows = {
};

} // namespace

std::span<const ChineseRow> onboardingRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
