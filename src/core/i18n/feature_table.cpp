// Chinese source texts shared by several features: traffic statistics, policy
// and node editing, node tests, rule-data updates. A row must hold all
// fourteen texts; an incomplete row is ignored by the lookup.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "core/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

// The pages that own these texts add their rows here.
constexpr std::initializer_list<ChineseRow> kRows = {
};

} // namespace

std::span<const ChineseRow> featureRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
