// Text keys of the desktop pages: sidebar, sections, traffic, node groups and
// policies. "{month}" and "{total}" are placeholders that the caller replaces.
//
// Columns: zh, en, ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "base/i18n/translation_tables.h"

namespace zarv {

namespace {

// A text's position alone decides its language: in "policy.activate" the first entry is Chinese,
// the second, "Activate", is English and the sixteenth, "Aktifkan", is Indonesian. Adjacent
// literals without a comma form one text, so a lost comma between two languages joins them and
// moves each later one a column forward. Long texts are split this way on purpose, and the space
// ending a piece is the word gap. Each translation of "traffic.legacyUsage" must keep {month} and
// {total} unchanged. "traffic.routeScope" quotes the label of "traffic.local", so a change to that
// label belongs in both rows.
constexpr KeyRow kDesktopKeyRows[] = {
    {"traffic.local",
     {"本地直连", "Local direct", "Локально напрямую", "로컬 직접 연결", "ローカル直接接続", "اتصال محلي مباشر",
      "เชื่อมต่อตรงภายในเครื่อง", "स्थानीय सीधा कनेक्शन", "Directo local", "Via directa localis", "Lokal direkt",
      "Diretto locale", "Direto local", "Yerel doğrudan", "Kết nối trực tiếp cục bộ", "Langsung lokal"}},
    {"traffic.proxy",
     {"代理流量", "Proxy traffic", "Трафик через прокси", "프록시 트래픽", "プロキシトラフィック", "حركة بيانات الوكيل",
      "ทราฟฟิกพร็อกซี", "प्रॉक्सी ट्रैफ़िक", "Tráfico del proxy", "Commeatus per procuratorem", "Proxy-Datenverkehr",
      "Traffico proxy", "Tráfego do proxy", "Proxy trafiği", "Lưu lượng proxy", "Lalu lintas proxy"}},
    {"traffic.proxyTrend",
     {"代理流量趋势", "Proxy traffic trend", "Динамика трафика через прокси", "프록시 트래픽 추이",
      "プロキシトラフィックの推移", "اتجاه حركة بيانات الوكيل", "แนวโน้มทราฟฟิกพร็อกซี", "प्रॉक्सी ट्रैफ़िक रुझान",
      "Tendencia del tráfico del proxy", "Cursus commeatus per procuratorem", "Verlauf des Proxy-Datenverkehrs",
      "Andamento del traffico proxy", "Tendência do tráfego do proxy", "Proxy trafiği eğilimi",
      "Xu hướng lưu lượng proxy", "Tren lalu lintas proxy"}},
    {"traffic.proxyDownloadToday",
     {"今日代理下行", "Proxy download today", "Загрузка через прокси сегодня", "오늘 프록시 다운로드",
      "本日のプロキシ下り", "تنزيل الوكيل اليوم", "ดาวน์โหลดผ่านพร็อกซีวันนี้", "आज का प्रॉक्सी डाउनलोड",
      "Descarga por proxy hoy", "Receptio per procuratorem hodie", "Proxy-Download heute", "Download proxy di oggi",
      "Download via proxy hoje", "Bugünkü proxy indirme", "Tải xuống qua proxy hôm nay", "Unduhan proxy hari ini"}},
    {"traffic.proxyUploadToday",
     {"今日代理上行", "Proxy upload today", "Отдача через прокси сегодня", "오늘 프록시 업로드", "本日のプロキシ上り",
      "رفع الوكيل اليوم", "อัปโหลดผ่านพร็อกซีวันนี้", "आज का प्रॉक्सी अपलोड", "Subida por proxy hoy",
      "Missio per procuratorem hodie", "Proxy-Upload heute", "Upload proxy di oggi", "Upload via proxy hoje",
      "Bugünkü proxy yükleme", "Tải lên qua proxy hôm nay", "Unggahan proxy hari ini"}},
    {"traffic.routeScope",
     {"本地直连仅统计经 Zarv 直连的流量；趋势和节点排行仅统计代理流量。",
      "Local direct counts traffic routed directly through Zarv. Trends and rankings count proxy traffic only.",
      "«Локально напрямую» учитывает трафик, направленный через Zarv напрямую. Динамика и рейтинги учитывают только "
      "трафик через прокси.",
      "로컬 직접 연결은 Zarv를 통해 직접 라우팅된 트래픽만 집계합니다. 추이와 순위는 프록시 트래픽만 집계합니다.",
      "ローカル直接接続は Zarv 経由で直接ルーティングされたトラフィックのみを集計します。推移とランキングはプロキシ"
      "トラフィックのみを集計します。",
      "يحتسب الاتصال المحلي المباشر حركة البيانات الموجّهة مباشرةً عبر Zarv فقط. وتحتسب الاتجاهات والترتيبات حركة "
      "بيانات الوكيل فقط.",
      "การเชื่อมต่อตรงภายในเครื่องนับเฉพาะทราฟฟิกที่ส่งตรงผ่าน Zarv แนวโน้มและอันดับนับเฉพาะทราฟฟิกพร็อกซี",
      "स्थानीय सीधा कनेक्शन केवल Zarv के माध्यम से सीधे रूट किया गया ट्रैफ़िक गिनता है। रुझान और रैंकिंग केवल "
      "प्रॉक्सी ट्रैफ़िक गिनते हैं।",
      "Directo local cuenta el tráfico enrutado directamente a través de Zarv. Las tendencias y clasificaciones solo "
      "cuentan el tráfico del proxy.",
      "Via directa localis commeatum per Zarv directe ductum numerat. Cursus et ordines solum commeatum per "
      "procuratorem numerant.",
      "„Lokal direkt“ zählt Datenverkehr, der direkt über Zarv geleitet wird. Verlauf und Ranglisten zählen nur "
      "Proxy-Datenverkehr.",
      "Diretto locale conta il traffico instradato direttamente tramite Zarv. Andamenti e classifiche contano solo il "
      "traffico proxy.",
      "Direto local conta o tráfego roteado diretamente pelo Zarv. Tendências e classificações contam apenas o "
      "tráfego do proxy.",
      "Yerel doğrudan, Zarv üzerinden doğrudan yönlendirilen trafiği sayar. Eğilimler ve sıralamalar yalnızca proxy "
      "trafiğini sayar.",
      "Kết nối trực tiếp cục bộ chỉ tính lưu lượng được định tuyến trực tiếp qua Zarv. Xu hướng và xếp hạng chỉ tính "
      "lưu lượng proxy.",
      "Langsung lokal menghitung lalu lintas yang dirutekan langsung melalui Zarv. Tren dan peringkat hanya menghitung "
      "lalu lintas proxy."}},
    {"traffic.legacyUsage",
     {"旧版未分类流量：本月 {month} · 累计 {total}，不计入代理趋势和排行。",
      "Unclassified history: this month {month} · total {total}. Excluded from proxy trends and rankings.",
      "Неклассифицированная история: за этот месяц {month} · всего {total}. Не учитывается в динамике и рейтингах "
      "прокси.",
      "분류되지 않은 기록: 이번 달 {month} · 누적 {total}. 프록시 추이와 순위에서 제외됩니다.",
      "未分類の履歴：今月 {month} · 累計 {total}。プロキシの推移とランキングには含まれません。",
      "سجل غير مصنّف: هذا الشهر {month} · الإجمالي {total}. مستبعد من اتجاهات الوكيل وترتيباته.",
      "ประวัติที่ไม่ได้จัดประเภท: เดือนนี้ {month} · รวม {total} ไม่นับรวมในแนวโน้มและอันดับของพร็อกซี",
      "अवर्गीकृत इतिहास: इस महीने {month} · कुल {total}। प्रॉक्सी रुझानों और रैंकिंग में शामिल नहीं।",
      "Historial sin clasificar: este mes {month} · total {total}. Excluido de las tendencias y clasificaciones del "
      "proxy.",
      "Historia non digesta: hoc mense {month} · summa {total}. A cursu et ordinibus procuratoris exclusa.",
      "Nicht zugeordneter Verlauf: diesen Monat {month} · gesamt {total}. Nicht in Proxy-Verlauf und Ranglisten "
      "enthalten.",
      "Cronologia non classificata: questo mese {month} · totale {total}. Esclusa da andamenti e classifiche del proxy.",
      "Histórico não classificado: este mês {month} · total {total}. Excluído das tendências e classificações do proxy.",
      "Sınıflandırılmamış geçmiş: bu ay {month} · toplam {total}. Proxy eğilimleri ve sıralamalarına dahil edilmez.",
      "Lịch sử chưa phân loại: tháng này {month} · tổng {total}. Không tính vào xu hướng và xếp hạng proxy.",
      "Riwayat tanpa klasifikasi: bulan ini {month} · total {total}. Tidak termasuk dalam tren dan peringkat proxy."}},
    {"traffic.emptyRanking",
     {"通过代理传输后将显示实际出口节点流量排行",
      "Actual exit-node usage will appear after transferring proxy traffic.",
      "Фактическое использование выходных узлов появится после передачи трафика через прокси.",
      "프록시를 통해 트래픽을 전송하면 실제 출구 노드 사용량이 표시됩니다.",
      "プロキシ経由で通信すると、実際の出口ノードの使用量が表示されます。",
      "سيظهر الاستخدام الفعلي لعقد الخروج بعد نقل البيانات عبر الوكيل.",
      "การใช้งานโหนดขาออกจริงจะแสดงหลังจากส่งทราฟฟิกผ่านพร็อกซี",
      "प्रॉक्सी के ज़रिए ट्रैफ़िक भेजने के बाद वास्तविक एग्ज़िट नोड उपयोग दिखाई देगा।",
      "El uso real de los nodos de salida aparecerá tras transferir tráfico por el proxy.",
      "Usus verus nodorum exitus apparebit postquam commeatus per procuratorem transmissus erit.",
      "Die tatsächliche Nutzung der Ausgangsknoten erscheint, sobald Datenverkehr über den Proxy übertragen wurde.",
      "L'utilizzo effettivo dei nodi di uscita apparirà dopo aver trasferito traffico tramite il proxy.",
      "O uso real dos nós de saída aparecerá depois de transferir tráfego pelo proxy.",
      "Gerçek çıkış düğümü kullanımı, proxy üzerinden trafik aktarıldıktan sonra görünecektir.",
      "Mức sử dụng thực tế của nút thoát sẽ hiển thị sau khi truyền lưu lượng qua proxy.",
      "Penggunaan node keluar yang sebenarnya akan muncul setelah lalu lintas dikirim melalui proxy."}},
    {"nodeGroups.subscriptionNeedsTest",
     {"该订阅地址还没有进行真连接检测，请先检测以后添加。点击前往检测。",
      "This subscription has not been connection-tested. Test it before adding nodes. Click to open and test.",
      "Эта подписка ещё не проходила проверку подключения. Проверьте её перед добавлением узлов. Нажмите, чтобы "
      "открыть и проверить.",
      "이 구독은 아직 연결 테스트를 하지 않았습니다. 노드를 추가하기 전에 테스트하세요. 클릭하여 열고 테스트하세요.",
      "このサブスクリプションはまだ接続テストを行っていません。ノードを追加する前にテストしてください。クリックして"
      "開き、テストします。",
      "لم يُختبر اتصال هذا الاشتراك بعد. اختبره قبل إضافة العقد. انقر للفتح والاختبار.",
      "การสมัครรับข้อมูลนี้ยังไม่ได้ทดสอบการเชื่อมต่อ โปรดทดสอบก่อนเพิ่มโหนด คลิกเพื่อเปิดและทดสอบ",
      "इस सदस्यता का अभी तक कनेक्शन परीक्षण नहीं हुआ है। नोड जोड़ने से पहले इसका परीक्षण करें। खोलने और परीक्षण करने के "
      "लिए क्लिक करें।",
      "Esta suscripción no ha pasado la prueba de conexión. Pruébala antes de añadir nodos. Haz clic para abrirla y "
      "probarla.",
      "Haec subscriptio nondum conexione probata est. Proba eam antequam nodos addas. Preme ut aperias et probes.",
      "Dieses Abonnement wurde noch nicht auf Verbindung getestet. Testen Sie es, bevor Sie Knoten hinzufügen. Zum "
      "Öffnen und Testen klicken.",
      "Questo abbonamento non è ancora stato sottoposto al test di connessione. Testalo prima di aggiungere nodi. Fai "
      "clic per aprirlo e testarlo.",
      "Esta assinatura ainda não passou pelo teste de conexão. Teste-a antes de adicionar nós. Clique para abrir e "
      "testar.",
      "Bu abonelik henüz bağlantı testinden geçirilmedi. Düğüm eklemeden önce test edin. Açıp test etmek için "
      "tıklayın.",
      "Gói đăng ký này chưa được kiểm tra kết nối. Hãy kiểm tra trước khi thêm nút. Nhấp để mở và kiểm tra.",
      "Langganan ini belum diuji koneksinya. Uji terlebih dahulu sebelum menambahkan node. Klik untuk membuka dan "
      "menguji."}},
    {"nodeGroups.subscriptionNoAvailable",
     {"该订阅没有通过真连接检测的节点，请重新检测以后添加。点击前往检测。",
      "No node in this subscription passed the connection test. Test again before adding nodes. Click to open and "
      "test.",
      "Ни один узел этой подписки не прошёл проверку подключения. Проверьте снова перед добавлением узлов. Нажмите, "
      "чтобы открыть и проверить.",
      "이 구독에는 연결 테스트를 통과한 노드가 없습니다. 노드를 추가하기 전에 다시 테스트하세요. 클릭하여 열고 "
      "테스트하세요.",
      "このサブスクリプションには接続テストに合格したノードがありません。ノードを追加する前に再テストしてください。"
      "クリックして開き、テストします。",
      "لم تجتز أي عقدة في هذا الاشتراك اختبار الاتصال. أعد الاختبار قبل إضافة العقد. انقر للفتح والاختبار.",
      "ไม่มีโหนดในการสมัครรับข้อมูลนี้ที่ผ่านการทดสอบการเชื่อมต่อ โปรดทดสอบอีกครั้งก่อนเพิ่มโหนด คลิกเพื่อเปิดและทดสอบ",
      "इस सदस्यता का कोई भी नोड कनेक्शन परीक्षण में सफल नहीं हुआ। नोड जोड़ने से पहले फिर से परीक्षण करें। खोलने और "
      "परीक्षण करने के लिए क्लिक करें।",
      "Ningún nodo de esta suscripción superó la prueba de conexión. Vuelve a probar antes de añadir nodos. Haz clic "
      "para abrirla y probarla.",
      "Nullus nodus huius subscriptionis probationem conexionis superavit. Iterum proba antequam nodos addas. Preme ut "
      "aperias et probes.",
      "Kein Knoten dieses Abonnements hat den Verbindungstest bestanden. Testen Sie erneut, bevor Sie Knoten "
      "hinzufügen. Zum Öffnen und Testen klicken.",
      "Nessun nodo di questo abbonamento ha superato il test di connessione. Ripeti il test prima di aggiungere nodi. "
      "Fai clic per aprirlo e testarlo.",
      "Nenhum nó desta assinatura passou no teste de conexão. Teste novamente antes de adicionar nós. Clique para abrir "
      "e testar.",
      "Bu abonelikteki hiçbir düğüm bağlantı testini geçemedi. Düğüm eklemeden önce yeniden test edin. Açıp test etmek "
      "için tıklayın.",
      "Không có nút nào trong gói đăng ký này vượt qua kiểm tra kết nối. Hãy kiểm tra lại trước khi thêm nút. Nhấp để "
      "mở và kiểm tra.",
      "Tidak ada node dalam langganan ini yang lolos uji koneksi. Uji ulang sebelum menambahkan node. Klik untuk "
      "membuka dan menguji."}},
    {"home.connectHint",
     {"点击卡片前往首页连接", "Click to connect from Home", "Нажмите, чтобы подключиться на главной",
      "클릭하여 홈에서 연결", "クリックしてホームから接続", "انقر للاتصال من الصفحة الرئيسية",
      "คลิกเพื่อเชื่อมต่อจากหน้าแรก", "होम से कनेक्ट करने के लिए क्लिक करें", "Haz clic para conectar desde Inicio",
      "Preme ut ex pagina prima conectas", "Klicken, um auf der Startseite zu verbinden",
      "Fai clic per connetterti dalla Home", "Clique para conectar pelo Início", "Ana sayfadan bağlanmak için tıklayın",
      "Nhấp để kết nối từ Trang chủ", "Klik untuk terhubung dari Beranda"}},
    {"policy.activate",
     {"激活", "Activate", "Активировать", "활성화", "有効化", "تفعيل", "เปิดใช้งาน", "सक्रिय करें", "Activar", "Adhibere",
      "Aktivieren", "Attiva", "Ativar", "Etkinleştir", "Kích hoạt", "Aktifkan"}},
    {"policy.active",
     {"已激活", "Active", "Активна", "활성화됨", "有効", "مفعّلة", "ใช้งานอยู่", "सक्रिय", "Activa", "In usu", "Aktiv",
      "Attivo", "Ativa", "Etkin", "Đang kích hoạt", "Aktif"}},
    {"policy.switchBeforeDelete",
     {"请先激活其他策略，再删除当前策略", "Activate another policy before deleting the active policy",
      "Перед удалением активной политики активируйте другую", "활성 정책을 삭제하기 전에 다른 정책을 활성화하세요",
      "有効なポリシーを削除する前に、別のポリシーを有効にしてください", "فعّل سياسة أخرى قبل حذف السياسة المفعّلة",
      "เปิดใช้งานนโยบายอื่นก่อนลบนโยบายที่ใช้งานอยู่", "सक्रिय नीति हटाने से पहले कोई दूसरी नीति सक्रिय करें",
      "Activa otra política antes de eliminar la política activa",
      "Aliam rationem adhibe antequam rationem in usu deleas",
      "Aktivieren Sie eine andere Richtlinie, bevor Sie die aktive Richtlinie löschen",
      "Attiva un altro criterio prima di eliminare quello attivo",
      "Ative outra política antes de excluir a política ativa",
      "Etkin politikayı silmeden önce başka bir politikayı etkinleştirin",
      "Hãy kích hoạt chính sách khác trước khi xóa chính sách đang dùng",
      "Aktifkan kebijakan lain sebelum menghapus kebijakan yang aktif"}},
    {"processRules.requireRule",
     {"请先创建一条进程分流规则", "Create a process routing rule first",
      "Сначала создайте правило маршрутизации процессов", "먼저 프로세스 라우팅 규칙을 만드세요",
      "先にプロセスのルーティングルールを作成してください", "أنشئ قاعدة توجيه للعمليات أولاً",
      "โปรดสร้างกฎการกำหนดเส้นทางตามโปรเซสก่อน", "पहले एक प्रोसेस रूटिंग नियम बनाएँ",
      "Primero crea una regla de enrutamiento por proceso", "Primum regulam itinerum processus crea",
      "Erstellen Sie zuerst eine Prozess-Routing-Regel", "Crea prima una regola di instradamento per processo",
      "Crie primeiro uma regra de roteamento por processo", "Önce bir işlem yönlendirme kuralı oluşturun",
      "Hãy tạo một quy tắc định tuyến theo tiến trình trước", "Buat aturan perutean proses terlebih dahulu"}},
    {"traffic.resetRanking",
     {"重置排行", "Reset ranking", "Сбросить рейтинг", "순위 초기화", "ランキングをリセット", "إعادة تعيين الترتيب",
      "รีเซ็ตอันดับ", "रैंकिंग रीसेट करें", "Restablecer clasificación", "Ordinem restituere", "Rangliste zurücksetzen",
      "Azzera classifica", "Redefinir classificação", "Sıralamayı sıfırla", "Đặt lại xếp hạng", "Atur ulang peringkat"}},
    {"traffic.resetRankingDescription",
     {"清空节点排行并从现在重新累计，历史流量统计将保留。",
      "Clear node rankings and start counting again. Traffic history will be kept.",
      "Очистить рейтинг узлов и начать подсчёт заново. История трафика сохранится.",
      "노드 순위를 지우고 다시 집계를 시작합니다. 트래픽 기록은 유지됩니다.",
      "ノードランキングを消去して集計をやり直します。トラフィック履歴は保持されます。",
      "امسح ترتيب العقد وابدأ العدّ من جديد. سيُحتفظ بسجل حركة البيانات.",
      "ล้างอันดับโหนดและเริ่มนับใหม่ ประวัติทราฟฟิกจะยังคงอยู่",
      "नोड रैंकिंग साफ़ करें और फिर से गिनती शुरू करें। ट्रैफ़िक इतिहास रखा जाएगा।",
      "Borra la clasificación de nodos y empieza a contar de nuevo. El historial de tráfico se conservará.",
      "Ordinem nodorum dele et denuo numerare incipe. Historia commeatus servabitur.",
      "Knoten-Rangliste leeren und neu zählen. Der Verlauf des Datenverkehrs bleibt erhalten.",
      "Cancella la classifica dei nodi e ricomincia il conteggio. La cronologia del traffico verrà mantenuta.",
      "Limpa a classificação dos nós e recomeça a contagem. O histórico de tráfego será mantido.",
      "Düğüm sıralamasını temizleyip saymaya yeniden başlayın. Trafik geçmişi korunur.",
      "Xóa xếp hạng nút và bắt đầu đếm lại. Lịch sử lưu lượng sẽ được giữ lại.",
      "Hapus peringkat node dan mulai menghitung ulang. Riwayat lalu lintas akan tetap disimpan."}},
    {"nav.dashboard",
     {"首页", "Home", "Главная", "홈", "ホーム", "الرئيسية", "หน้าแรก", "होम", "Inicio", "Pagina prima", "Startseite",
      "Home", "Início", "Ana sayfa", "Trang chủ", "Beranda"}},
    {"nav.nodeGroups",
     {"节点组", "Node Groups", "Группы узлов", "노드 그룹", "ノードグループ", "مجموعات العقد", "กลุ่มโหนด", "नोड समूह",
      "Grupos de nodos", "Greges nodorum", "Knotengruppen", "Gruppi di nodi", "Grupos de nós", "Düğüm grupları",
      "Nhóm nút", "Grup node"}},
    {"nav.processRules",
     {"进程分流", "Process routing", "Маршрутизация процессов", "프로세스 라우팅", "プロセスルーティング",
      "توجيه العمليات", "กำหนดเส้นทางตามโปรเซส", "प्रोसेस रूटिंग", "Enrutamiento por proceso", "Itinera processuum",
      "Prozess-Routing", "Instradamento per processo", "Roteamento por processo", "İşlem yönlendirme",
      "Định tuyến tiến trình", "Perutean proses"}},
    {"nav.connections",
     {"实时连接", "Connections", "Соединения", "실시간 연결", "リアルタイム接続", "الاتصالات", "การเชื่อมต่อ", "कनेक्शन",
      "Conexiones", "Conexiones", "Verbindungen", "Connessioni", "Conexões", "Bağlantılar", "Kết nối", "Koneksi"}},
    {"nav.traffic",
     {"流量统计", "Traffic", "Трафик", "트래픽", "トラフィック", "حركة البيانات", "ทราฟฟิก", "ट्रैफ़िक", "Tráfico",
      "Commeatus", "Datenverkehr", "Traffico", "Tráfego", "Trafik", "Lưu lượng", "Lalu lintas"}},
    {"section.common",
     {"常用", "General", "Основное", "일반", "よく使う", "عام", "ทั่วไป", "सामान्य", "General", "Usitata", "Allgemein",
      "Generale", "Geral", "Genel", "Thường dùng", "Umum"}},
    {"section.advanced",
     {"高级", "Advanced", "Дополнительно", "고급", "詳細", "متقدم", "ขั้นสูง", "उन्नत", "Avanzado", "Provecta",
      "Erweitert", "Avanzate", "Avançado", "Gelişmiş", "Nâng cao", "Lanjutan"}},
    {"section.monitor",
     {"监控", "Monitor", "Мониторинг", "모니터링", "モニター", "المراقبة", "การตรวจสอบ", "निगरानी", "Supervisión",
      "Observatio", "Überwachung", "Monitoraggio", "Monitoramento", "İzleme", "Giám sát", "Pemantauan"}},
    {"section.app",
     {"应用", "App", "Приложение", "앱", "アプリ", "التطبيق", "แอป", "ऐप", "Aplicación", "Applicatio", "App", "App",
      "Aplicativo", "Uygulama", "Ứng dụng", "Aplikasi"}},
    // The deployment card's action. Chinese says "部署" here as for the page,
    // the other languages the verb, not the page's noun.
    {"deployment.deploy",
     {"部署", "Deploy", "Развернуть", "배포", "デプロイ", "نشر", "ติดตั้ง", "परिनियोजित करें", "Desplegar", "Instrue",
      "Bereitstellen", "Distribuisci", "Implantar", "Dağıt", "Triển khai", "Terapkan"}},
};

} // namespace

// The array has internal linkage, so other source files reach the rows through this function. The
// span takes its length from the array type, so a row added above is included without a count to
// update. It refers to the array without copying it, and because the array has static storage
// duration, the span and the row addresses taken from it stay valid for the whole run. Rows come
// out in the order written above, which doesn't keep each key prefix together:
// "traffic.resetRanking" follows the policy and process rule rows.
std::span<const KeyRow> desktopKeyRows() { return kDesktopKeyRows; }

} // namespace zarv
