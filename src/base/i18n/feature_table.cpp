// Chinese source texts shared by several features: traffic statistics, policy
// and node editing, node tests, rule-data updates. A row must hold all
// fourteen texts; an incomplete row is ignored by the lookup.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "base/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

// The pages that own these texts add their rows here.
constexpr std::initializer_list<ChineseRow> kRows = {
    // Routing policies: the built-in policies and the refusals of rule values.
    {"智能分流",
     {"Умная маршрутизация", "스마트 라우팅", "スマートルーティング", "توجيه ذكي", "การกำหนดเส้นทางอัจฉริยะ", "स्मार्ट रूटिंग", "Enrutamiento inteligente", "Itinera callida", "Intelligentes Routing", "Instradamento intelligente", "Roteamento inteligente", "Akıllı yönlendirme", "Định tuyến thông minh", "Perutean cerdas"}},
    {"全局代理",
     {"Глобальный прокси", "전역 프록시", "グローバルプロキシ", "وكيل شامل", "พร็อกซีทั้งหมด", "ग्लोबल प्रॉक्सी", "Proxy global", "Procurator universalis", "Globaler Proxy", "Proxy globale", "Proxy global", "Genel proxy", "Proxy toàn cục", "Proxy global"}},
    {"被墙代理",
     {"Заблокированные сайты", "차단된 사이트", "ブロックされたサイト", "المواقع المحجوبة", "เว็บไซต์ที่ถูกบล็อก", "अवरुद्ध साइटें", "Sitios bloqueados", "Situs interclusi", "Gesperrte Seiten", "Siti bloccati", "Sites bloqueados", "Engellenen siteler", "Trang bị chặn", "Situs yang diblokir"}},
    {"全局直连",
     {"Напрямую", "직접 연결", "直接接続", "اتصال مباشر", "เชื่อมต่อโดยตรง", "सीधा कनेक्शन", "Directo", "Directe", "Direkt", "Diretto", "Direto", "Doğrudan", "Kết nối trực tiếp", "Langsung"}},
    {"局域网和中国流量直连，其他流量走代理。",
     {"Локальная сеть и Китай напрямую, всё остальное через прокси.", "LAN과 중국 트래픽은 직접 연결하고 나머지는 프록시를 사용합니다.", "LAN と中国向けは直接接続し、それ以外はプロキシを経由します。", "اتصال مباشر للشبكة المحلية والصين، وكل ما عدا ذلك عبر الوكيل.", "เชื่อมต่อ LAN และจีนโดยตรง ส่วนที่เหลือผ่านพร็อกซี", "LAN और चीन के लिए सीधा, बाकी सब प्रॉक्सी से।", "Directo para LAN y China; todo lo demás por el proxy.", "Retia localia et Sinae directe, cetera per procuratorem.", "LAN und China direkt, alles andere über den Proxy.", "Diretto per LAN e Cina, tutto il resto tramite proxy.", "Direto para LAN e China; todo o resto pelo proxy.", "Yerel ağ ve Çin doğrudan, diğer her şey proxy üzerinden.", "Mạng LAN và Trung Quốc đi trực tiếp, mọi thứ khác qua proxy.", "LAN dan Tiongkok langsung, selebihnya melalui proxy."}},
    {"所有流量均通过当前节点。",
     {"Весь трафик идёт через выбранный узел.", "모든 트래픽을 선택한 노드로 보냅니다.", "すべての通信を選択したノード経由にします。", "توجيه كل حركة المرور عبر العقدة المحددة.", "ส่งทราฟฟิกทั้งหมดผ่านโหนดที่เลือก", "सारा ट्रैफ़िक चुने गए नोड से भेजें।", "Envía todo el tráfico por el nodo seleccionado.", "Omnis commeatus per nodum electum mittitur.", "Leitet den gesamten Verkehr über den gewählten Knoten.", "Instrada tutto il traffico tramite il nodo selezionato.", "Envia todo o tráfego pelo nó selecionado.", "Tüm trafiği seçili düğüm üzerinden yönlendirir.", "Định tuyến mọi lưu lượng qua nút đã chọn.", "Arahkan semua lalu lintas melalui node yang dipilih."}},
    {"GFW 分类域名走代理，其余流量直连。",
     {"Домены из списка GFW через прокси, остальное напрямую.", "GFW 목록의 도메인은 프록시로, 나머지는 직접 연결합니다.", "GFW リストのドメインはプロキシ経由、それ以外は直接接続します。", "نطاقات قائمة GFW عبر الوكيل، والباقي باتصال مباشر.", "โดเมนในรายการ GFW ผ่านพร็อกซี ส่วนที่เหลือเชื่อมต่อโดยตรง", "GFW सूची के डोमेन प्रॉक्सी से, बाकी सीधे।", "Dominios de la lista GFW por el proxy; el resto, directo.", "Dominia indicis GFW per procuratorem, cetera directe.", "Domains der GFW-Liste über den Proxy, sonst direkt.", "Domini dell'elenco GFW tramite proxy, il resto diretto.", "Domínios da lista GFW pelo proxy; o resto direto.", "GFW listesindeki alan adları proxy üzerinden, diğerleri doğrudan.", "Tên miền trong danh sách GFW qua proxy, còn lại kết nối trực tiếp.", "Domain daftar GFW melalui proxy, selebihnya langsung."}},
    {"临时关闭所有代理规则。",
     {"Временно обойти все правила прокси.", "모든 프록시 규칙을 일시적으로 우회합니다.", "すべてのプロキシルールを一時的に無効にします。", "تجاوز جميع قواعد الوكيل مؤقتًا.", "ข้ามกฎพร็อกซีทั้งหมดชั่วคราว", "सभी प्रॉक्सी नियमों को अस्थायी रूप से बायपास करें।", "Omite temporalmente todas las reglas del proxy.", "Omnes regulas procuratoris ad tempus praetermitte.", "Umgeht vorübergehend alle Proxy-Regeln.", "Ignora temporaneamente tutte le regole del proxy.", "Ignora temporariamente todas as regras de proxy.", "Tüm proxy kurallarını geçici olarak atlar.", "Tạm thời bỏ qua mọi quy tắc proxy.", "Lewati semua aturan proxy untuk sementara."}},
    {"规则值不能包含换行",
     {"Значение правила не может содержать перевод строки", "규칙 값에는 줄바꿈을 넣을 수 없습니다", "ルールの値に改行は使えません", "لا يمكن أن تحتوي قيمة القاعدة على فاصل أسطر", "ค่าของกฎต้องไม่มีการขึ้นบรรทัดใหม่", "नियम के मान में लाइन ब्रेक नहीं हो सकता", "El valor de una regla no puede contener un salto de línea", "Valor regulae versum novum continere non potest", "Ein Regelwert darf keinen Zeilenumbruch enthalten", "Il valore di una regola non può contenere un a capo", "O valor de uma regra não pode conter quebra de linha", "Kural değeri satır sonu içeremez", "Giá trị quy tắc không được chứa dấu xuống dòng", "Nilai aturan tidak boleh berisi baris baru"}},
    {"端口必须是数字或范围（如 1000-2000）",
     {"Порты должны быть числами или диапазонами, например 1000-2000", "포트는 숫자 또는 1000-2000 같은 범위여야 합니다", "ポートは数字か 1000-2000 のような範囲にしてください", "يجب أن تكون المنافذ أرقامًا أو نطاقات مثل 1000-2000", "พอร์ตต้องเป็นตัวเลขหรือช่วง เช่น 1000-2000", "पोर्ट संख्या या 1000-2000 जैसी सीमा होने चाहिए", "Los puertos deben ser números o rangos como 1000-2000", "Portus numeri esse debent aut intervalla ut 1000-2000", "Ports müssen Zahlen oder Bereiche wie 1000-2000 sein", "Le porte devono essere numeri o intervalli come 1000-2000", "As portas devem ser números ou intervalos como 1000-2000", "Bağlantı noktaları sayı ya da 1000-2000 gibi aralık olmalıdır", "Cổng phải là số hoặc khoảng như 1000-2000", "Port harus berupa angka atau rentang seperti 1000-2000"}},
    {"进程名或路径不能包含逗号或换行",
     {"Имя или путь процесса не может содержать запятую или перевод строки", "프로세스 이름이나 경로에는 쉼표나 줄바꿈을 넣을 수 없습니다", "プロセス名やパスにカンマや改行は使えません", "لا يمكن أن يحتوي اسم العملية أو مسارها على فاصلة أو فاصل أسطر", "ชื่อหรือพาธของโปรเซสต้องไม่มีเครื่องหมายจุลภาคหรือการขึ้นบรรทัดใหม่", "प्रोसेस के नाम या पथ में अल्पविराम या लाइन ब्रेक नहीं हो सकता", "El nombre o la ruta del proceso no puede contener comas ni saltos de línea", "Nomen aut via processus commata aut versus novos continere non potest", "Prozessname oder -pfad darf kein Komma und keinen Zeilenumbruch enthalten", "Il nome o il percorso del processo non può contenere virgole o a capo", "O nome ou caminho do processo não pode conter vírgula nem quebra de linha", "İşlem adı veya yolu virgül ya da satır sonu içeremez", "Tên hoặc đường dẫn tiến trình không được chứa dấu phẩy hay dấu xuống dòng", "Nama atau jalur proses tidak boleh berisi koma atau baris baru"}},
    {"目标名称不能包含逗号或换行",
     {"Имя цели не может содержать запятую или перевод строки", "대상 이름에는 쉼표나 줄바꿈을 넣을 수 없습니다", "転送先の名前にカンマや改行は使えません", "لا يمكن أن يحتوي اسم الوجهة على فاصلة أو فاصل أسطر", "ชื่อปลายทางต้องไม่มีเครื่องหมายจุลภาคหรือการขึ้นบรรทัดใหม่", "लक्ष्य के नाम में अल्पविराम या लाइन ब्रेक नहीं हो सकता", "El nombre del destino no puede contener comas ni saltos de línea", "Nomen destinationis commata aut versus novos continere non potest", "Der Zielname darf kein Komma und keinen Zeilenumbruch enthalten", "Il nome della destinazione non può contenere virgole o a capo", "O nome do destino não pode conter vírgula nem quebra de linha", "Hedef adı virgül ya da satır sonu içeremez", "Tên đích không được chứa dấu phẩy hay dấu xuống dòng", "Nama tujuan tidak boleh berisi koma atau baris baru"}},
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
