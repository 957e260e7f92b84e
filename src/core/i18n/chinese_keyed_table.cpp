// Chinese source texts of the node metadata labels, the speed test and the
// node and subscription dialogs. A row may leave a language out (nullptr);
// that language then shows the English text.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "core/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

constexpr std::initializer_list<ChineseRow> kRows = {
    // Node IP metadata.
    {"IP类型",
     {"Тип IP", "IP 유형", "IPタイプ", "نوع IP", "ประเภท IP", "IP प्रकार", "Tipo de IP", "Genus IP", "IP-Typ",
      "Tipo di IP", "Tipo de IP", "IP türü", "Loại IP", "Jenis IP"}},
    {"风险等级",
     {"Уровень риска", "위험 등급", "リスクレベル", "مستوى المخاطر", "ระดับความเสี่ยง", "जोखिम स्तर", "Nivel de riesgo",
      "Gradus periculi", "Risikostufe", "Livello di rischio", "Nível de risco", "Risk düzeyi", "Mức độ rủi ro",
      "Tingkat risiko"}},
};

} // namespace

std::span<const ChineseRow> chineseKeyedRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
