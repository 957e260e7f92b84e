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
    // Start-up view and tray.
    {"正在启动 Zarv…",
     {"Запуск Zarv…", "Zarv 시작 중…", "Zarv を起動中…", "جارٍ تشغيل Zarv…", "กำลังเริ่ม Zarv…", "Zarv शुरू हो रहा है…", "Iniciando Zarv…", "Zarv incipit…", "Zarv wird gestartet…", "Avvio di Zarv…", "Iniciando o Zarv…", "Zarv başlatılıyor…", "Đang khởi động Zarv…", "Memulai Zarv…"}},
    {"启动失败，请重试",
     {"Не удалось запустить Zarv. Повторите попытку.", "Zarv를 시작할 수 없습니다. 다시 시도하세요.", "Zarv を起動できませんでした。再試行してください。", "تعذّر تشغيل Zarv. يُرجى إعادة المحاولة.", "ไม่สามารถเริ่ม Zarv ได้ โปรดลองอีกครั้ง", "Zarv शुरू नहीं हो सका। कृपया पुनः प्रयास करें।", "No se pudo iniciar Zarv. Vuelve a intentarlo.", "Zarv incipere non potuit. Iterum conare.", "Zarv konnte nicht gestartet werden. Bitte erneut versuchen.", "Impossibile avviare Zarv. Riprova.", "Não foi possível iniciar o Zarv. Tente novamente.", "Zarv başlatılamadı. Lütfen yeniden deneyin.", "Không thể khởi động Zarv. Vui lòng thử lại.", "Zarv tidak dapat dimulai. Silakan coba lagi."}},
    {"重试",
     {"Повторить", "다시 시도", "再試行", "إعادة المحاولة", "ลองอีกครั้ง", "पुनः प्रयास करें", "Reintentar", "Iterum conare", "Erneut versuchen", "Riprova", "Tentar novamente", "Yeniden dene", "Thử lại", "Coba lagi"}},
    {"显示窗口",
     {"Показать окно", "창 표시", "ウィンドウを表示", "إظهار النافذة", "แสดงหน้าต่าง", "विंडो दिखाएँ", "Mostrar ventana", "Fenestram ostende", "Fenster anzeigen", "Mostra finestra", "Mostrar janela", "Pencereyi göster", "Hiện cửa sổ", "Tampilkan jendela"}},
    {"退出",
     {"Выход", "종료", "終了", "إنهاء", "ออก", "बाहर निकलें", "Salir", "Exi", "Beenden", "Esci", "Sair", "Çıkış", "Thoát", "Keluar"}},
};

} // namespace

std::span<const ChineseRow> desktopFeatureRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
