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
    {"不是 IP 地址或网段：%1",
     {"Не IP-адрес и не префикс: %1", "IP 주소나 접두사가 아닙니다: %1", "IP アドレスまたはプレフィックスではありません: %1", "ليس عنوان IP أو بادئة: %1", "ไม่ใช่ที่อยู่ IP หรือพรีฟิกซ์: %1", "यह IP पता या प्रीफ़िक्स नहीं है: %1", "No es una dirección IP ni un prefijo: %1", "Non est inscriptio IP neque praefixum: %1", "Keine IP-Adresse und kein Präfix: %1", "Non è un indirizzo IP né un prefisso: %1", "Não é um endereço IP nem um prefixo: %1", "IP adresi veya öneki değil: %1", "Không phải địa chỉ IP hoặc tiền tố: %1", "Bukan alamat IP atau prefiks: %1"}},
    {"带网络或端口条件的规则不能包含“(”或“)”：%1",
     {"Правило с условием сети или порта не может содержать «(» или «)»: %1", "네트워크나 포트 조건이 있는 규칙에는 \"(\" 또는 \")\"를 넣을 수 없습니다: %1", "ネットワークやポートの条件があるルールに「(」や「)」は使えません: %1", "لا يمكن أن تحتوي قاعدة ذات شرط شبكة أو منفذ على \"(\" أو \")\": %1", "กฎที่มีเงื่อนไขเครือข่ายหรือพอร์ตต้องไม่มี \"(\" หรือ \")\": %1", "नेटवर्क या पोर्ट शर्त वाले नियम में \"(\" या \")\" नहीं हो सकता: %1", "Una regla con condición de red o de puerto no puede contener «(» ni «)»: %1", "Regula cum condicione retis aut portus \"(\" aut \")\" continere non potest: %1", "Eine Regel mit Netzwerk- oder Portbedingung darf kein „(“ oder „)“ enthalten: %1", "Una regola con condizione di rete o di porta non può contenere \"(\" o \")\": %1", "Uma regra com condição de rede ou porta não pode conter \"(\" ou \")\": %1", "Ağ veya bağlantı noktası koşulu olan bir kural \"(\" ya da \")\" içeremez: %1", "Quy tắc có điều kiện mạng hoặc cổng không được chứa \"(\" hay \")\": %1", "Aturan dengan syarat jaringan atau port tidak boleh berisi \"(\" atau \")\": %1"}},
    {"前缀后缺少内容：%1",
     {"После префикса ничего нет: %1", "접두사 뒤에 내용이 없습니다: %1", "プレフィックスの後に内容がありません: %1", "لا شيء بعد البادئة: %1", "ไม่มีข้อความต่อจากพรีฟิกซ์: %1", "प्रीफ़िक्स के बाद कुछ नहीं है: %1", "No hay nada después del prefijo: %1", "Nihil praefixum sequitur: %1", "Nach dem Präfix folgt nichts: %1", "Non c'è nulla dopo il prefisso: %1", "Não há nada depois do prefixo: %1", "Önekten sonra bir şey yok: %1", "Không có nội dung sau tiền tố: %1", "Tidak ada isi setelah prefiks: %1"}},
    {"不是有效的正则表达式（不能包含逗号）：%1",
     {"Недопустимое регулярное выражение (запятые использовать нельзя): %1", "올바른 정규식이 아닙니다(쉼표는 사용할 수 없습니다): %1", "有効な正規表現ではありません（カンマは使えません）: %1", "ليس تعبيرًا نمطيًا صالحًا (لا يمكن استخدام الفواصل): %1", "ไม่ใช่นิพจน์ทั่วไปที่ถูกต้อง (ใช้เครื่องหมายจุลภาคไม่ได้): %1", "मान्य रेगुलर एक्सप्रेशन नहीं है (अल्पविराम इस्तेमाल नहीं हो सकते): %1", "No es una expresión regular válida (no se pueden usar comas): %1", "Expressio regularis non valet (commata adhiberi non possunt): %1", "Kein gültiger regulärer Ausdruck (Kommas sind nicht erlaubt): %1", "Non è un'espressione regolare valida (non si possono usare virgole): %1", "Não é uma expressão regular válida (vírgulas não podem ser usadas): %1", "Geçerli bir düzenli ifade değil (virgül kullanılamaz): %1", "Không phải biểu thức chính quy hợp lệ (không được dùng dấu phẩy): %1", "Bukan ekspresi reguler yang valid (koma tidak boleh dipakai): %1"}},
    {"指定 DNS 的规则只能使用域名：%1",
     {"Правилу с выбором DNS нужны доменные имена: %1", "DNS를 지정한 규칙에는 도메인 이름만 쓸 수 있습니다: %1", "DNS を指定したルールにはドメイン名だけを使えます: %1", "القاعدة التي تحدد DNS تحتاج إلى أسماء نطاقات: %1", "กฎที่เลือก DNS ต้องใช้ชื่อโดเมน: %1", "DNS चुने गए नियम में केवल डोमेन नाम हो सकते हैं: %1", "Una regla con DNS elegido necesita nombres de dominio: %1", "Regula cum DNS electo nomina dominiorum requirit: %1", "Eine Regel mit DNS-Auswahl braucht Domainnamen: %1", "Una regola con DNS scelto richiede nomi di dominio: %1", "Uma regra com DNS escolhido precisa de nomes de domínio: %1", "DNS seçimi olan bir kural alan adları gerektirir: %1", "Quy tắc có chọn DNS chỉ dùng được tên miền: %1", "Aturan dengan pilihan DNS memerlukan nama domain: %1"}},
    {"端口必须在 1 到 65535 之间，范围的起点不能大于终点",
     {"Порты должны быть от 1 до 65535, а начало диапазона не может быть больше конца", "포트는 1에서 65535 사이여야 하며 범위의 시작이 끝보다 클 수 없습니다", "ポートは 1〜65535 の範囲で、範囲の始まりは終わりより大きくできません", "يجب أن تكون المنافذ بين 1 و65535، ولا يمكن أن تكون بداية النطاق أكبر من نهايته", "พอร์ตต้องอยู่ระหว่าง 1 ถึง 65535 และจุดเริ่มต้นของช่วงต้องไม่มากกว่าจุดสิ้นสุด", "पोर्ट 1 से 65535 के बीच होने चाहिए, और सीमा की शुरुआत उसके अंत से बड़ी नहीं हो सकती", "Los puertos deben estar entre 1 y 65535, y un rango no puede empezar por encima de su final", "Portus inter 1 et 65535 esse debent, neque intervallum supra finem suum incipere potest", "Ports müssen zwischen 1 und 65535 liegen, und ein Bereich darf nicht über seinem Ende beginnen", "Le porte devono essere tra 1 e 65535 e un intervallo non può iniziare oltre la sua fine", "As portas devem estar entre 1 e 65535, e um intervalo não pode começar acima do seu fim", "Bağlantı noktaları 1 ile 65535 arasında olmalı ve bir aralık sonundan büyük bir değerle başlayamaz", "Cổng phải nằm trong khoảng 1 đến 65535 và điểm đầu của khoảng không được lớn hơn điểm cuối", "Port harus antara 1 dan 65535, dan awal rentang tidak boleh lebih besar dari akhirnya"}},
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
    // Node tests: no core executable for the real-connection test.
    {"未找到 Mihomo 内核，无法执行真连接检测。",
     {"Ядро Mihomo не найдено, проверка реального подключения невозможна.",
      "Mihomo 코어를 찾을 수 없어 실제 연결 테스트를 할 수 없습니다.",
      "Mihomo コアが見つからないため、実接続テストを実行できません。",
      "لم يتم العثور على نواة Mihomo، لذا لا يمكن إجراء اختبار الاتصال الفعلي.",
      "ไม่พบคอร์ Mihomo จึงทดสอบการเชื่อมต่อจริงไม่ได้",
      "Mihomo कोर नहीं मिला, इसलिए वास्तविक कनेक्शन परीक्षण नहीं हो सकता।",
      "No se encontró el núcleo de Mihomo; no se puede hacer la prueba de conexión real.",
      "Nucleus Mihomo non inventus est; probatio conexionis verae fieri non potest.",
      "Der Mihomo-Kern wurde nicht gefunden; der echte Verbindungstest ist nicht möglich.",
      "Core Mihomo non trovato: impossibile eseguire il test di connessione reale.",
      "O núcleo Mihomo não foi encontrado; não é possível fazer o teste de conexão real.",
      "Mihomo çekirdeği bulunamadı; gerçek bağlantı testi yapılamıyor.",
      "Không tìm thấy lõi Mihomo, không thể kiểm tra kết nối thực.",
      "Inti Mihomo tidak ditemukan; uji koneksi nyata tidak dapat dijalankan."}},
};

} // namespace

// The span views the backing array of kRows, which has static storage, so a caller may keep it for
// the whole run and no row is copied. The row count comes from the list itself, so adding a row
// needs no other change. Within a row, position alone decides the language: "de" is AppLanguage
// index 10, less the first other-language index 2, which makes column 8, so "全局直连" gives "Direkt".
// A row with fewer than fourteen texts still compiles, its tail filled with nullptr, and
// TranslationCatalog::pick then passes over it for every language and goes on to the later tables.
std::span<const ChineseRow> featureRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
