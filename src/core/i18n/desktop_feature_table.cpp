// Chinese source texts of the desktop pages (risk explanations, node groups
// and sorting, TUN and LAN-listener notices, logs, policy import and export,
// rule-editor hints) and of the feature help. A row must hold all fourteen
// texts; an incomplete row is ignored by the lookup.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "core/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

constexpr std::initializer_list<ChineseRow> kRows = {
    // Connection.
    {"重新连接",
     {"Подключиться снова", "다시 연결", "再接続", "إعادة الاتصال", "เชื่อมต่ออีกครั้ง", "फिर से कनेक्ट करें",
      "Volver a conectar", "Iterum conectere", "Erneut verbinden", "Riconnetti", "Reconectar", "Yeniden bağlan",
      "Kết nối lại", "Sambungkan ulang"}},
};

} // namespace

std::span<const ChineseRow> desktopFeatureRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
