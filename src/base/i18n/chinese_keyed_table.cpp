// Chinese source texts of the node metadata labels, the speed test and the
// node and subscription dialogs. A row may leave a language out (nullptr);
// that language then shows the English text.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "base/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

// Translations are matched to languages by position alone. In the row "风险等级" the ninth string,
// "Risikostufe", is the German one. Adjacent literals without a comma join into one string, which
// is how long texts are wrapped; a comma forgotten between two languages would therefore merge
// them and shift every later language by one place. A language left out in the middle needs an
// explicit nullptr to hold its place. Where the Chinese text contains %1, each translation of the
// row keeps it too, at whatever spot its grammar wants, so that the inserted value is not lost.
constexpr std::initializer_list<ChineseRow> kRows = {
    // Node IP metadata.
    {"IP类型",
     {"Тип IP", "IP 유형", "IPタイプ", "نوع IP", "ประเภท IP", "IP प्रकार", "Tipo de IP", "Genus IP", "IP-Typ",
      "Tipo di IP", "Tipo de IP", "IP türü", "Loại IP", "Jenis IP"}},
    {"风险等级",
     {"Уровень риска", "위험 등급", "リスクレベル", "مستوى المخاطر", "ระดับความเสี่ยง", "जोखिम स्तर", "Nivel de riesgo",
      "Gradus periculi", "Risikostufe", "Livello di rischio", "Nível de risco", "Risk düzeyi", "Mức độ rủi ro",
      "Tingkat risiko"}},
    // Core capability setup (TUN and network sharing).
    {"TUN 需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。",
     {"Для TUN требуется системное разрешение. Разрешите запрос или установите полный пакет DEB, затем повторите "
      "попытку.",
      "TUN에는 시스템 권한이 필요합니다. 요청을 허용하거나 전체 DEB 패키지를 설치한 후 다시 시도하세요.",
      "TUN にはシステムの認証が必要です。要求を許可するか、完全な DEB パッケージをインストールしてから再試行してください。",
      "يتطلب TUN تفويضًا من النظام. اسمح بالطلب أو ثبّت حزمة DEB الكاملة، ثم أعد المحاولة.",
      "TUN ต้องได้รับสิทธิ์จากระบบ โปรดอนุญาตคำขอหรือติดตั้งแพ็กเกจ DEB แบบเต็ม แล้วลองอีกครั้ง",
      "TUN के लिए सिस्टम प्राधिकरण आवश्यक है। अनुरोध की अनुमति दें या पूरा DEB पैकेज इंस्टॉल करें, फिर पुनः प्रयास करें।",
      "TUN requiere autorización del sistema. Permite la solicitud o instala el paquete DEB completo y vuelve a "
      "intentarlo.",
      "TUN auctoritatem systematis requirit. Petitionem permitte aut fasciculum DEB integrum institue, deinde iterum "
      "conare.",
      "TUN erfordert eine Systemautorisierung. Erlauben Sie die Anfrage oder installieren Sie das vollständige "
      "DEB-Paket und versuchen Sie es dann erneut.",
      "TUN richiede l'autorizzazione di sistema. Consenti la richiesta o installa il pacchetto DEB completo, quindi "
      "riprova.",
      "O TUN requer autorização do sistema. Permita a solicitação ou instale o pacote DEB completo e tente novamente.",
      "TUN sistem yetkilendirmesi gerektirir. İsteğe izin verin veya eksiksiz DEB paketini yükleyin, ardından yeniden "
      "deneyin.",
      "TUN cần được hệ thống cấp quyền. Hãy cho phép yêu cầu hoặc cài đặt gói DEB đầy đủ, rồi thử lại.",
      "TUN memerlukan otorisasi sistem. Izinkan permintaan atau instal paket DEB lengkap, lalu coba lagi."}},
    {"网络共享需要系统授权。请允许权限申请，或安装完整的 DEB 安装包后重试。",
     {"Для общего доступа к сети требуется системное разрешение. Разрешите запрос или установите полный пакет DEB, "
      "затем повторите попытку.",
      "네트워크 공유에는 시스템 권한이 필요합니다. 요청을 허용하거나 전체 DEB 패키지를 설치한 후 다시 시도하세요.",
      "ネットワーク共有にはシステムの認証が必要です。要求を許可するか、完全な DEB パッケージをインストールしてから再試行してください。",
      "تتطلب مشاركة الشبكة تفويضًا من النظام. اسمح بالطلب أو ثبّت حزمة DEB الكاملة، ثم أعد المحاولة.",
      "การแชร์เครือข่ายต้องได้รับสิทธิ์จากระบบ โปรดอนุญาตคำขอหรือติดตั้งแพ็กเกจ DEB แบบเต็ม แล้วลองอีกครั้ง",
      "नेटवर्क शेयरिंग के लिए सिस्टम प्राधिकरण आवश्यक है। अनुरोध की अनुमति दें या पूरा DEB पैकेज इंस्टॉल करें, फिर पुनः प्रयास "
      "करें।",
      "Compartir la red requiere autorización del sistema. Permite la solicitud o instala el paquete DEB completo y "
      "vuelve a intentarlo.",
      "Communicatio retis auctoritatem systematis requirit. Petitionem permitte aut fasciculum DEB integrum institue, "
      "deinde iterum conare.",
      "Die Netzwerkfreigabe erfordert eine Systemautorisierung. Erlauben Sie die Anfrage oder installieren Sie das "
      "vollständige DEB-Paket und versuchen Sie es dann erneut.",
      "La condivisione di rete richiede l'autorizzazione di sistema. Consenti la richiesta o installa il pacchetto DEB "
      "completo, quindi riprova.",
      "O compartilhamento de rede requer autorização do sistema. Permita a solicitação ou instale o pacote DEB "
      "completo e tente novamente.",
      "Ağ paylaşımı sistem yetkilendirmesi gerektirir. İsteğe izin verin veya eksiksiz DEB paketini yükleyin, ardından "
      "yeniden deneyin.",
      "Chia sẻ mạng cần được hệ thống cấp quyền. Hãy cho phép yêu cầu hoặc cài đặt gói DEB đầy đủ, rồi thử lại.",
      "Berbagi jaringan memerlukan otorisasi sistem. Izinkan permintaan atau instal paket DEB lengkap, lalu coba "
      "lagi."}},
    // Core start-up, TUN readiness and overtaken connection attempts.
    {"TUN 启动失败，流量未被虚拟网卡接管：%1",
     {"Не удалось запустить TUN; трафик не перехватывается: %1", "TUN을 시작하지 못해 트래픽이 캡처되지 않습니다: %1",
      "TUN の起動に失敗し、トラフィックが取り込まれていません: %1", "فشل تشغيل TUN؛ لا يتم التقاط حركة المرور: %1",
      "เริ่ม TUN ไม่สำเร็จ ทราฟฟิกไม่ถูกดักจับ: %1", "TUN शुरू नहीं हो सका; ट्रैफ़िक कैप्चर नहीं हो रहा है: %1",
      "No se pudo iniciar TUN; el tráfico no se captura: %1", "TUN incipere non potuit; commeatus non capitur: %1",
      "TUN konnte nicht gestartet werden; der Datenverkehr wird nicht erfasst: %1",
      "Impossibile avviare TUN; il traffico non viene catturato: %1",
      "Falha ao iniciar o TUN; o tráfego não está sendo capturado: %1", "TUN başlatılamadı; trafik yakalanmıyor: %1",
      "Không thể khởi động TUN; lưu lượng không được bắt: %1", "TUN gagal dimulai; lalu lintas tidak ditangkap: %1"}},
    {"TUN 实际运行状态与设置不一致",
     {"Фактическое состояние TUN не соответствует настройкам", "실행 중인 TUN 상태가 설정과 일치하지 않습니다",
      "実行中の TUN の状態が設定と一致しません", "حالة TUN الفعلية لا تطابق الإعدادات المطلوبة",
      "สถานะ TUN ที่ทำงานอยู่ไม่ตรงกับการตั้งค่า", "चल रही TUN स्थिति अनुरोधित सेटिंग्स से मेल नहीं खाती",
      "El estado de TUN en ejecución no coincide con la configuración solicitada",
      "Status TUN currens cum optionibus petitis non congruit",
      "Der laufende TUN-Zustand entspricht nicht den gewünschten Einstellungen",
      "Lo stato TUN in esecuzione non corrisponde alle impostazioni richieste",
      "O estado do TUN em execução não corresponde às configurações solicitadas",
      "Çalışan TUN durumu istenen ayarlarla eşleşmiyor", "Trạng thái TUN đang chạy không khớp với cài đặt",
      "Status TUN yang berjalan tidak sesuai dengan pengaturan yang diminta"}},
    {"无法确认 TUN 已生效：%1",
     {"Не удалось подтвердить, что TUN активен: %1", "TUN이 활성화되었는지 확인할 수 없습니다: %1",
      "TUN が有効になったことを確認できません: %1", "تعذر التأكد من تفعيل TUN: %1",
      "ไม่สามารถยืนยันได้ว่า TUN ทำงานแล้ว: %1", "TUN सक्रिय होने की पुष्टि नहीं हो सकी: %1",
      "No se pudo confirmar que TUN esté activo: %1", "Confirmari non potest TUN activum esse: %1",
      "Es konnte nicht bestätigt werden, dass TUN aktiv ist: %1",
      "Impossibile confermare che TUN sia attivo: %1", "Não foi possível confirmar que o TUN está ativo: %1",
      "TUN'un etkin olduğu doğrulanamadı: %1", "Không thể xác nhận TUN đã hoạt động: %1",
      "Tidak dapat memastikan TUN aktif: %1"}},
    {"无法启用 TUN 的 UDP 防绕过保护：%1",
     {"Не удалось защитить TUN от обхода через UDP: %1", "TUN의 UDP 우회 방지 보호를 켤 수 없습니다: %1",
      "TUN の UDP バイパス防止保護を有効にできません: %1", "تعذر حماية TUN من تجاوز UDP: %1",
      "ไม่สามารถป้องกัน TUN จากการเลี่ยงผ่าน UDP ได้: %1", "TUN को UDP बायपास से सुरक्षित नहीं किया जा सका: %1",
      "No se pudo proteger TUN contra la omisión por UDP: %1",
      "TUN contra praeteritionem UDP muniri non potest: %1",
      "TUN konnte nicht gegen UDP-Umgehung geschützt werden: %1",
      "Impossibile proteggere TUN dall'aggiramento UDP: %1",
      "Não foi possível proteger o TUN contra desvio por UDP: %1",
      "TUN, UDP atlatmasına karşı korunamadı: %1", "Không thể bảo vệ TUN khỏi việc bỏ qua qua UDP: %1",
      "Tidak dapat melindungi TUN dari pengalihan UDP: %1"}},
    {"内核未能及时就绪",
     {"ядро не было готово вовремя", "코어가 제시간에 준비되지 않았습니다", "コアが時間内に準備できませんでした",
      "لم تصبح النواة جاهزة في الوقت المحدد", "คอร์ไม่พร้อมทันเวลา", "कोर समय पर तैयार नहीं हुआ",
      "el núcleo no estuvo listo a tiempo", "nucleus non tempore paratus est", "der Kern wurde nicht rechtzeitig bereit",
      "il core non è stato pronto in tempo", "o núcleo não ficou pronto a tempo", "çekirdek zamanında hazır olmadı",
      "lõi không sẵn sàng kịp thời", "inti tidak siap tepat waktu"}},
    {"已被新的连接请求取代",
     {"Заменено более новым запросом на подключение", "새 연결 요청으로 대체되었습니다",
      "新しい接続要求に置き換えられました", "تم استبدال هذا الطلب بطلب اتصال أحدث", "ถูกแทนที่ด้วยคำขอเชื่อมต่อที่ใหม่กว่า",
      "एक नए कनेक्शन अनुरोध ने इसे बदल दिया", "Una solicitud de conexión más reciente reemplazó a esta",
      "Petitio conexionis recentior hanc substituit", "Eine neuere Verbindungsanfrage hat diese ersetzt",
      "Una richiesta di connessione più recente ha sostituito questa",
      "Uma solicitação de conexão mais recente substituiu esta", "Daha yeni bir bağlantı isteği bunun yerini aldı",
      "Một yêu cầu kết nối mới hơn đã thay thế yêu cầu này", "Permintaan koneksi yang lebih baru menggantikan ini"}},
    // Node groups whose stored list cannot be read.
    {"已保存的节点组无法读取，因此未做更改。请刷新节点组后重试。",
     {"Сохранённые группы узлов не удалось прочитать, поэтому они не были изменены. Обновите группы узлов и "
      "повторите попытку.",
      "저장된 노드 그룹을 읽을 수 없어 변경하지 않았습니다. 노드 그룹을 새로 고친 후 다시 시도하세요.",
      "保存されたノードグループを読み込めなかったため、変更しませんでした。ノードグループを更新してから再試行してください。",
      "تعذّرت قراءة مجموعات العُقد المحفوظة، لذا لم يتم تغييرها. حدّث مجموعات العُقد ثم حاول مرة أخرى.",
      "ไม่สามารถอ่านกลุ่มโหนดที่บันทึกไว้ได้ จึงไม่มีการเปลี่ยนแปลง โปรดรีเฟรชกลุ่มโหนดแล้วลองอีกครั้ง",
      "सहेजे गए नोड समूह पढ़े नहीं जा सके, इसलिए उन्हें बदला नहीं गया। नोड समूह रीफ़्रेश करें और फिर से प्रयास करें।",
      "No se pudieron leer los grupos de nodos guardados, así que no se modificaron. Actualice los grupos de nodos "
      "e inténtelo de nuevo.",
      "Greges nodorum servati legi non potuerunt, itaque non mutati sunt. Greges nodorum renova et iterum conare.",
      "Die gespeicherten Knotengruppen konnten nicht gelesen werden und wurden daher nicht geändert. Aktualisieren "
      "Sie die Knotengruppen und versuchen Sie es erneut.",
      "Non è stato possibile leggere i gruppi di nodi salvati, quindi non sono stati modificati. Aggiorna i gruppi "
      "di nodi e riprova.",
      "Não foi possível ler os grupos de nós salvos, por isso não foram alterados. Atualize os grupos de nós e "
      "tente novamente.",
      "Kaydedilen düğüm grupları okunamadığı için değiştirilmedi. Düğüm gruplarını yenileyip tekrar deneyin.",
      "Không thể đọc các nhóm nút đã lưu nên chúng không bị thay đổi. Hãy làm mới các nhóm nút rồi thử lại.",
      "Grup node yang tersimpan tidak dapat dibaca, jadi tidak diubah. Muat ulang grup node lalu coba lagi."}},
    // Subscription download failures.
    {"订阅内容超过 %1 MiB，未导入。",
     {"Подписка больше %1 МиБ и не была импортирована.", "구독 내용이 %1 MiB를 초과하여 가져오지 않았습니다.",
      "サブスクリプションが %1 MiB を超えているため、インポートしませんでした。",
      "الاشتراك أكبر من %1 ميبيبايت ولم يتم استيراده.", "การสมัครรับมีขนาดเกิน %1 MiB จึงไม่ได้นำเข้า",
      "सदस्यता %1 MiB से बड़ी है और आयात नहीं की गई।", "La suscripción supera los %1 MiB y no se importó.",
      "Subscriptio maior est quam %1 MiB neque importata est.",
      "Das Abonnement ist größer als %1 MiB und wurde nicht importiert.",
      "L’abbonamento supera %1 MiB e non è stato importato.", "A assinatura excede %1 MiB e não foi importada.",
      "Abonelik %1 MiB'den büyük olduğu için içe aktarılmadı.", "Gói đăng ký lớn hơn %1 MiB nên không được nhập.",
      "Langganan lebih besar dari %1 MiB dan tidak diimpor."}},
    {"%1 毫秒内没有应答",
     {"Нет ответа в течение %1 мс", "%1ms 안에 응답이 없습니다", "%1 ミリ秒以内に応答がありません",
      "لا توجد استجابة خلال %1 مللي ثانية", "ไม่มีการตอบกลับภายใน %1 มิลลิวินาที", "%1 ms के भीतर कोई उत्तर नहीं",
      "Sin respuesta en %1 ms", "Nullum responsum intra %1 ms", "Keine Antwort innerhalb von %1 ms",
      "Nessuna risposta entro %1 ms", "Sem resposta em %1 ms", "%1 ms içinde yanıt yok",
      "Không có phản hồi trong %1 ms", "Tidak ada jawaban dalam %1 ms"}},
    {"服务器返回状态码 %1",
     {"Сервер ответил со статусом %1", "서버가 상태 코드 %1(으)로 응답했습니다", "サーバーがステータス %1 を返しました",
      "استجاب الخادم بالحالة %1", "เซิร์ฟเวอร์ตอบกลับด้วยสถานะ %1", "सर्वर ने स्थिति %1 के साथ उत्तर दिया",
      "El servidor respondió con el estado %1", "Servitor statu %1 respondit", "Der Server antwortete mit Status %1",
      "Il server ha risposto con lo stato %1", "O servidor respondeu com o status %1",
      "Sunucu %1 durum koduyla yanıt verdi", "Máy chủ trả về mã trạng thái %1", "Server menjawab dengan status %1"}},
};

} // namespace

// The span is only a pointer and a count and owns nothing. It stays valid for the whole run
// because kRows is a namespace-scope constant, whose backing array has static storage; a list
// local to this function would leave the caller with a dangling pointer. The rows come in the
// order written above, and a new row is included without any count to update.
std::span<const ChineseRow> chineseKeyedRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
