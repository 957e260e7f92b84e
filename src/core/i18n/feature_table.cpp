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
    // Proxy core runtime: a listener port taken by another program; %1 is a
    // blank and the address, or nothing.
    {"本地代理端口%1被占用。请退出旧版 Zarv 或占用该端口的程序后重试。",
     {"Локальный прокси-порт%1 уже занят. Закройте предыдущий экземпляр Zarv или программу, использующую этот порт, и повторите попытку.",
      "로컬 프록시 포트%1이(가) 이미 사용 중입니다. 이전 Zarv 인스턴스나 이 포트를 사용하는 프로그램을 종료한 후 다시 시도하세요.",
      "ローカルプロキシポート%1は既に使用されています。以前の Zarv またはこのポートを使用しているプログラムを終了してから再試行してください。",
      "منفذ الوكيل المحلي%1 قيد الاستخدام بالفعل. أغلق نسخة Zarv السابقة أو البرنامج الذي يستخدم هذا المنفذ ثم أعد المحاولة.",
      "พอร์ตพร็อกซีภายในเครื่อง%1 ถูกใช้งานอยู่แล้ว โปรดปิด Zarv ตัวก่อนหน้าหรือโปรแกรมที่ใช้พอร์ตนี้ แล้วลองอีกครั้ง",
      "स्थानीय प्रॉक्सी पोर्ट%1 पहले से उपयोग में है। पिछला Zarv इंस्टेंस या इस पोर्ट का उपयोग करने वाला प्रोग्राम बंद करें और फिर से प्रयास करें।",
      "El puerto de proxy local%1 ya está en uso. Cierra la instancia anterior de Zarv o el programa que usa este puerto y vuelve a intentarlo.",
      "Portus procuratoris localis%1 iam in usu est. Claude priorem Zarv instantiam vel programma hoc portu utens et iterum conare.",
      "Der lokale Proxy-Port%1 wird bereits verwendet. Bitte die vorherige Zarv-Instanz oder das Programm, das diesen Port verwendet, beenden und erneut versuchen.",
      "La porta proxy locale%1 è già in uso. Chiudi l'istanza precedente di Zarv o il programma che usa questa porta e riprova.",
      "A porta de proxy local%1 já está em uso. Feche a instância anterior do Zarv ou o programa que usa esta porta e tente novamente.",
      "Yerel proxy bağlantı noktası%1 zaten kullanımda. Önceki Zarv örneğini veya bu bağlantı noktasını kullanan programı kapatıp yeniden deneyin.",
      "Cổng proxy cục bộ%1 đang được sử dụng. Hãy đóng phiên bản Zarv trước đó hoặc chương trình đang dùng cổng này rồi thử lại.",
      "Port proxy lokal%1 sudah digunakan. Tutup instans Zarv sebelumnya atau program yang menggunakan port ini, lalu coba lagi."}},
};

} // namespace

std::span<const ChineseRow> featureRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
