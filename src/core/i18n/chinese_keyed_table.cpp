// Chinese source texts of the node metadata labels, the speed test and the
// node and subscription dialogs. A row may leave a language out (nullptr);
// that language then shows the English text.
//
// One row: Chinese source text, then ru, ko, ja, ar, th, hi, es, la, de, it, pt, tr, vi, id.

#include "core/i18n/translation_tables.h"

#include <initializer_list>

namespace zarv {

namespace {

// A text's position alone decides its language, so the order inside a row must not change.
// Neighbouring literals without a comma between them are joined into one text, which is how the
// long sentences are wrapped over several lines. A comma lost between two languages therefore
// still leaves valid literals, but merges both texts and moves the later ones forward: without the
// comma after the first text of the first row, Russian would read "Тип IPIP 유형" and Korean would
// get the Japanese text. When wrapping a sentence, keep the space at the end of the first piece,
// or two words run together.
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
};

} // namespace

// Returns a view, not a copy. The rows belong to the array behind kRows, which has static lifetime
// because kRows is declared at namespace scope, so the span stays valid for the whole run; a list
// declared inside this function would leave it dangling. The length comes from the list itself, so
// a new row needs no count to be updated; with the four rows above, the span has size 4. kRows is
// constexpr and thus ready before dynamic initialisation, so static initialisers in other files
// may call this. The unnamed namespace lets the other table files use the name kRows too.
std::span<const ChineseRow> chineseKeyedRows() { return {kRows.begin(), kRows.size()}; }

} // namespace zarv
