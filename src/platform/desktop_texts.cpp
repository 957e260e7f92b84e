/*
 * Picks the text for a language from a small built-in table. Callers pass the English and Chinese
 * forms; Chinese comes straight back, and for the other listed languages the Chinese form is the
 * key that finds the row. An unlisted language or a text without a row falls back to the English
 * argument.
 */
#include "platform/desktop_texts.h"

#include "core/i18n/app_i18n.h"

#include <QStringList>

namespace zarv {

namespace {

// The position of a code here is the column of its text in every row's third part, so a code
// added, removed or moved needs the same change in all rows.
const std::array<const char *, 14> kOtherCodes = {"ru", "ko", "ja", "ar", "th", "hi", "es",
                                                  "la", "de", "it", "pt", "tr", "vi", "id"};

const DesktopTextRow kRows[] = {
    {"Starting Zarv…",
     "正在启动 Zarv…",
     {"Запуск Zarv…", "Zarv 시작 중…", "Zarv を起動中…", "جارٍ تشغيل Zarv…", "กำลังเริ่ม Zarv…", "Zarv शुरू हो रहा है…",
      "Iniciando Zarv…", "Zarv incipit…", "Zarv wird gestartet…", "Avvio di Zarv…", "Iniciando o Zarv…",
      "Zarv başlatılıyor…", "Đang khởi động Zarv…", "Memulai Zarv…"}},
    {"Zarv could not start. Please retry.",
     "启动失败，请重试",
     {"Не удалось запустить Zarv. Повторите попытку.", "Zarv를 시작할 수 없습니다. 다시 시도하세요.",
      "Zarv を起動できませんでした。再試行してください。", "تعذّر تشغيل Zarv. يُرجى إعادة المحاولة.",
      "ไม่สามารถเริ่ม Zarv ได้ โปรดลองอีกครั้ง", "Zarv शुरू नहीं हो सका। कृपया पुनः प्रयास करें।",
      "No se pudo iniciar Zarv. Vuelve a intentarlo.", "Zarv incipere non potuit. Iterum conare.",
      "Zarv konnte nicht gestartet werden. Bitte erneut versuchen.", "Impossibile avviare Zarv. Riprova.",
      "Não foi possível iniciar o Zarv. Tente novamente.", "Zarv başlatılamadı. Lütfen yeniden deneyin.",
      "Không thể khởi động Zarv. Vui lòng thử lại.", "Zarv tidak dapat dimulai. Silakan coba lagi."}},
    {"Retry",
     "重试",
     {"Повторить", "다시 시도", "再試行", "إعادة المحاولة", "ลองอีกครั้ง", "पुनः प्रयास करें", "Reintentar",
      "Iterum conare", "Erneut versuchen", "Riprova", "Tentar novamente", "Yeniden dene", "Thử lại", "Coba lagi"}},
    {"Show window",
     "显示窗口",
     {"Показать окно", "창 표시", "ウィンドウを表示", "إظهار النافذة", "แสดงหน้าต่าง", "विंडो दिखाएँ", "Mostrar ventana",
      "Fenestram ostende", "Fenster anzeigen", "Mostra finestra", "Mostrar janela", "Pencereyi göster",
      "Hiện cửa sổ", "Tampilkan jendela"}},
    {"Quit",
     "退出",
     {"Выход", "종료", "終了", "إنهاء", "ออก", "बाहर निकलें", "Salir", "Exi", "Beenden", "Esci", "Sair", "Çıkış",
      "Thoát", "Keluar"}},
};

} // namespace

// The span views a static array, so it stays valid while the program runs.
std::span<const DesktopTextRow> desktopTextRows() { return kRows; }

QString desktopTextIn(const QString &en, const QString &zh, const QString &language) {
  if (language == QLatin1String("zh")) {
    return zh;
  }
  // Stays -1 for "en" and for any code not listed.
  int column = -1;
  for (std::size_t i = 0; i < kOtherCodes.size(); ++i) {
    if (language == QLatin1String(kOtherCodes[i])) {
      column = static_cast<int>(i);
    }
  }
  if (column < 0) {
    return en;
  }
  // For "ja" the column is 2, so "重试" yields "再試行". The match is exact: rewording a row's Chinese
  // without its callers makes them fall back to English in these languages.
  for (const DesktopTextRow &row : kRows) {
    if (zh == QString::fromUtf8(row.zh)) {
      return QString::fromUtf8(row.others[column]);
    }
  }
  return en;
}

QString desktopText(const QString &en, const QString &zh) {
  return desktopTextIn(en, zh, AppI18n::activeLanguage());
}

} // namespace zarv
