// What a user reads for a failure: no class names, the interface language,
// values carried over; plural forms and quotation marks per language.
#include "base/api/api_exception.h"
#include "base/exceptions.h"
#include "base/i18n/app_language.h"
#include "base/i18n/desktop_i18n.h"
#include "base/i18n/translation_catalog.h"
#include "base/i18n/user_message.h"
#include "i18n_fixture.h"

#include <QFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextLayout>

using namespace zarv;

namespace {

using UserMessageTest = test::I18nTest;

struct FailureCase {
  const char *failure;
  const char *language;
  const char *expected;
};

} // namespace

TEST_F(UserMessageTest, FailureTextsReadWithoutClassNamesInTheInterfaceLanguage) {
  const FailureCase cases[] = {
      // A fixed Chinese core message in three interface languages.
      {"MihomoException: 未找到 Mihomo 内核，无法执行真连接检测。", "en",
       "The Mihomo core was not found, so the connection test cannot run."},
      {"MihomoException: 未找到 Mihomo 内核，无法执行真连接检测。", "zh", "未找到 Mihomo 内核，无法执行真连接检测。"},
      {"MihomoException: 未找到 Mihomo 内核，无法执行真连接检测。", "ar",
       "لم يُعثر على نواة Mihomo، لذا لا يمكن إجراء اختبار الاتصال."},
      // The web API's form, its message a fixed Chinese text.
      {"ApiException(code=-1, message=网络连接失败)", "en", "Network connection failed"},
      {"ApiException(code=-1, message=网络连接失败)", "de", "Netzwerkverbindung fehlgeschlagen"},
      {"ApiException(code=503, message=Service busy)", "en", "Service busy"},
      // The cause of a core failure is for the log only; the value is carried over.
      {"MihomoException: 无法启动 Mihomo: /opt/core (cause=ProcessException: mihomo: cannot be started)", "en",
       "Cannot start Mihomo: /opt/core"},
      // A value that looks like a placeholder stays as it is.
      {"MihomoException: 无法启动 Mihomo: /tmp/%2x", "ru", "Не удалось запустить Mihomo: /tmp/%2x"},
      // A value that is itself a failure is translated too.
      {"MihomoStartException: 真连接检测内核未就绪: ApiException(code=-1, message=网络连接失败)", "en",
       "The test core is not ready: Network connection failed"},
      // The share-link reader's fixed Chinese texts, with the line number.
      {"NodeLinkParseException: 第 3 行链接无效，请检查协议、服务器和端口", "en",
       "The link on line 3 is invalid. Check its protocol, server and port."},
      {"FormatException: 第 12 行链接无效，请检查协议、服务器和端口", "ja",
       "12 行目のリンクが無効です。プロトコル、サーバー、ポートを確認してください。"},
      // A fixed English message in Chinese.
      {"FormatException: No supported nodes found. Use a V2Ray/Base64 subscription URL.", "zh",
       "未找到受支持的节点。请使用 V2Ray/Base64 订阅地址。"},
      // One text in both languages: the interface language's half.
      {"NodeLinkParseException: 该节点链接已存在 / Node link already exists", "en", "Node link already exists"},
      {"NodeLinkParseException: 该节点链接已存在 / Node link already exists", "zh", "该节点链接已存在"},
      {"FormatException: Base64 key: 32 bytes / Base64 密钥：32 字节", "tr", "Base64 anahtarı: 32 bayt"},
      {"Something new / 新的东西", "zh", "新的东西"},
      {"Something new / 新的东西", "ko", "Something new"},
      // Unknown messages are shown as they are, without the class name.
      {"FormatException: Select a node or node group first", "en", "Select a node or node group first"},
      {"Bad state: 请先选择节点或节点组", "zh", "请先选择节点或节点组"},
      {"Invalid argument(s): port out of range", "en", "port out of range"},
      {"HttpException: HTTP 502", "en", "HTTP 502"},
      {"plain words: with a colon", "en", "plain words: with a colon"},
      // A class name after a caller's prefix goes too.
      {"Import failed: FormatException: bad", "en", "Import failed: bad"},
      // Failures without a message of their own.
      {"FormatException", "en", "Unknown error"},
      {"TimeoutException after 5000 ms", "zh", "操作超时"},
      {"", "ar", "خطأ غير معروف"},
  };
  for (const FailureCase &c : cases) {
    EXPECT_EQ(userMessage(QString::fromUtf8(c.failure), QString::fromLatin1(c.language)).toStdString(),
              std::string(c.expected))
        << c.failure << " in " << c.language;
  }
}

TEST_F(UserMessageTest, CaughtFailuresAndTheActiveLanguage) {
  AppI18n::setActiveLanguage(QStringLiteral("en"));
  EXPECT_EQ(userMessage(std::make_exception_ptr(ApiException(ApiException::kTimeout, QStringLiteral("网络超时，请检查连接")))),
            QStringLiteral("The network timed out. Check your connection."));
  EXPECT_EQ(userMessage(std::make_exception_ptr(StateError(QStringLiteral("Node not found")))), QStringLiteral("Node not found"));
  EXPECT_EQ(userMessage(std::make_exception_ptr(TimeoutException(QString(), 3000))), QStringLiteral("The operation timed out"));
  AppI18n::setActiveLanguage(QStringLiteral("es"));
  EXPECT_EQ(userMessage(std::make_exception_ptr(FormatException(QStringLiteral("Node not found")))),
            QStringLiteral("No se encontró el nodo"));
  EXPECT_EQ(userMessage(std::make_exception_ptr(std::runtime_error("disk full"))), QStringLiteral("disk full"));
  EXPECT_EQ(userMessage(std::exception_ptr()), QStringLiteral("Error desconocido"));
}

// A core that ends on its own: the exit line reads in the interface
// language, whatever the core wrote before it stays as it is.
TEST_F(UserMessageTest, TheCoresExitLineReadsInTheInterfaceLanguage) {
  const QString atOnce = QStringLiteral("MihomoException: fatal: boom\nMihomo exited with code 3");
  const QString alone = QStringLiteral("MihomoException: Mihomo exited with code 3");
  EXPECT_EQ(userMessage(atOnce, QStringLiteral("en")), QStringLiteral("fatal: boom\nMihomo exited with code 3"));
  EXPECT_EQ(userMessage(atOnce, QStringLiteral("zh")), QStringLiteral("fatal: boom\nMihomo 已退出，退出码 3"));
  EXPECT_EQ(userMessage(atOnce, QStringLiteral("ar")),
            QChar(0x2068) + QStringLiteral("fatal: boom") + QChar(0x2069) + QStringLiteral("\nأنهى Mihomo عمله برمز الخروج ") +
                QChar(0x2068) + QStringLiteral("3") + QChar(0x2069));
  EXPECT_EQ(userMessage(alone, QStringLiteral("zh")), QStringLiteral("Mihomo 已退出，退出码 3"));
  EXPECT_EQ(userMessage(alone, QStringLiteral("de")), QStringLiteral("Mihomo wurde mit Code 3 beendet"));
  // Several lines of output before the exit line stay one value.
  EXPECT_EQ(userMessage(QStringLiteral("a\nb\nMihomo exited with code -9"), QStringLiteral("ru")),
            QStringLiteral("a\nb\nMihomo завершился с кодом -9"));
}

// The core's own log lines never reach the screen: a failure that holds one
// reads as a sentence in the interface language (the line goes to the log),
// alone, after a caller's words, or before the exit line. The log's English
// form keeps the line.
TEST_F(UserMessageTest, ACoreLogLineReadsInPlainWords) {
  const QString line = QStringLiteral(
      "time=\"2026-12-16T13:40:01.123Z\" level=fatal msg=\"Parse config error: proxy 0: missing type\"");
  const QString en = QStringLiteral(
      "The proxy core stopped with an error. Choose another node or check its settings; details are in the log.");
  const QString zh = QStringLiteral("代理内核出错并已停止。请选择其他节点或检查节点设置；详情见日志。");
  const struct {
    QString failure;
    const char *language;
    QString expected;
  } cases[] = {
      {QStringLiteral("MihomoStartException: ") + line, "en", en},
      {QStringLiteral("MihomoStartException: ") + line, "zh", zh},
      {QStringLiteral("time=\"x\" level=error msg=\"a\"\n") + line, "en", en},
      {line + QStringLiteral("\nMihomo exited with code 1"), "zh", zh + QStringLiteral("\nMihomo 已退出，退出码 1")},
      {QStringLiteral("MihomoStartException: ") + line, "ar",
       QStringLiteral("توقفت نواة الوكيل بسبب خطأ. اختر عقدة أخرى أو تحقق من إعداداتها؛ التفاصيل في السجل.")},
      // Prose that names a level is not a core line.
      {QStringLiteral("Bad state: level=fatal is not a message"), "en", QStringLiteral("level=fatal is not a message")},
  };
  for (const auto &c : cases) {
    const QString shown = userMessage(c.failure, QString::fromLatin1(c.language));
    EXPECT_EQ(shown, c.expected) << c.failure.toStdString() << " " << c.language;
    EXPECT_FALSE(shown.contains(QStringLiteral("msg="))) << c.failure.toStdString();
  }
  const QString logged = QStringLiteral("MihomoStartException: 内核启动失败：") + line;
  EXPECT_TRUE(failureTextInEnglish(logged).contains(line)) << failureTextInEnglish(logged).toStdString();
}

// An address in a right-to-left sentence that is too long for the rest of
// its line: wrapped, it reads on in one direction, from the start of a line.
TEST_F(UserMessageTest, ALongAddressInArabicWrapsFromTheStartOfALine) {
  const QString url = QStringLiteral("https://testingcf.jsdelivr.net/gh/MetaCubeX/meta-rules-dat@release/geoip.dat.sha256sum");
  const QString failure =
      QStringLiteral("Bad state: Unable to check the latest geoip.dat: Download failed (%1): The server "
                     "testingcf.jsdelivr.net was not found")
          .arg(url);
  const QString text = userMessage(failure, QStringLiteral("ar"));
  const qsizetype start = text.indexOf(url);
  ASSERT_GT(start, 0) << text.toStdString();
  // Short values stay in the sentence; the host here is one.
  EXPECT_TRUE(text.contains(QChar(0x2068) + QStringLiteral("testingcf.jsdelivr.net") + QChar(0x2069)));
  EXPECT_EQ(userMessage(failure, QStringLiteral("de")).count(QChar(QChar::LineSeparator)), 0);

  for (const int width : {260, 380, 520}) {
    SCOPED_TRACE(width);
    QTextLayout layout(text, QFont(QStringLiteral("Inter"), 11));
    QTextOption option;
    option.setTextDirection(Qt::RightToLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
    }
    layout.endLayout();
    // Every line that holds a piece of the address starts with it, so each
    // piece stands at the same (right) edge and reads left to right on from
    // the piece above.
    int pieces = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      const qsizetype from = std::max<qsizetype>(line.textStart(), start);
      const qsizetype to = std::min<qsizetype>(line.textStart() + line.textLength(), start + url.size());
      if (from >= to) {
        continue;
      }
      ++pieces;
      qsizetype lineStart = line.textStart();
      while (lineStart < text.size() && (text.at(lineStart) == QChar(0x2068) || text.at(lineStart) == QChar::LineSeparator)) {
        ++lineStart;
      }
      EXPECT_EQ(lineStart, from) << "line " << i << ": " << text.mid(line.textStart(), line.textLength()).toStdString();
      // Left to right within the line (the cursor between two of its own
      // characters; at the run's ends it belongs to the sentence around it).
      if (to - from >= 3) {
        EXPECT_LT(line.cursorToX(int(from + 1)), line.cursorToX(int(to - 1)))
            << "line " << i << ": " << text.mid(from, to - from).toStdString();
      }
    }
    EXPECT_GE(pieces, 1);
  }
}

TEST_F(UserMessageTest, CountsUseEachLanguagesPluralForms) {
  const QString en = QStringLiteral("%n node|%n nodes");
  const QString zh = QStringLiteral("%n 个节点");
  const struct {
    long long count;
    const char *language;
    const char *expected;
  } cases[] = {
      {1, "en", "1 node"},      {5, "en", "5 nodes"},     {0, "en", "0 nodes"},    {5, "zh", "5 个节点"},
      {1, "ru", "1 узел"},      {3, "ru", "3 узла"},      {5, "ru", "5 узлов"},    {11, "ru", "11 узлов"},
      {21, "ru", "21 узел"},    {22, "ru", "22 узла"},    {112, "ru", "112 узлов"}, {1, "ar", "عقدة واحدة"},
      {2, "ar", "عقدتان"},      {5, "ar", "5 عُقد"},      {11, "ar", "11 عقدة"},   {103, "ar", "103 عُقد"},
      {100, "ar", "100 عقدة"},  {1, "de", "1 Knoten"},    {1, "pt", "1 nó"},       {2, "pt", "2 nós"},
      {7, "ja", "7 個のノード"}, {1, "la", "1 nodus"},    {3, "tr", "3 düğüm"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(pickPlural(c.count, en, QString::fromLatin1(c.language), zh).toStdString(), std::string(c.expected))
        << c.count << " in " << c.language;
  }
}

// A wait given up after a number of seconds names the unit in the form that
// agrees with the number: "خلال 5 ثوانٍ" for three to ten, "ثانية" from
// eleven on and for a fraction, the number spelt out for one and two; the
// languages whose unit does not agree (or is a symbol) keep their one form.
TEST_F(UserMessageTest, SecondsAgreeWithTheirCount) {
  struct Case {
    const char *seconds;
    const char *language;
    const char *expected;
  };
  const Case cases[] = {
      {"1", "ar", "لم تستجب وحدة التحكم خلال ثانية واحدة"},
      {"2", "ar", "لم تستجب وحدة التحكم خلال ثانيتين"},
      {"5", "ar", "لم تستجب وحدة التحكم خلال 5 ثوانٍ"},
      {"10", "ar", "لم تستجب وحدة التحكم خلال 10 ثوانٍ"},
      {"11", "ar", "لم تستجب وحدة التحكم خلال 11 ثانية"},
      {"30", "ar", "لم تستجب وحدة التحكم خلال 30 ثانية"},
      {"103", "ar", "لم تستجب وحدة التحكم خلال 103 ثوانٍ"},
      {"2.5", "ar", "لم تستجب وحدة التحكم خلال 2.5 ثانية"},
      {"5", "en", "The controller did not answer within 5 s"},
      {"5", "ru", "Контроллер не ответил за 5 с"},
      {"5", "zh", "控制器在 5 秒内没有应答"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.seconds) + " in " + c.language);
    QString shown = userMessage(QStringLiteral("MihomoException: The controller did not answer within %1 s")
                                    .arg(QString::fromLatin1(c.seconds)),
                                QString::fromLatin1(c.language));
    shown.remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_EQ(shown, QString::fromUtf8(c.expected));
  }
  // Told in the language of the moment it failed: a download's limit.
  const QString en = QStringLiteral("The download did not finish within %1 s");
  const QString zh = QStringLiteral("下载未在 %1 秒内完成");
  EXPECT_EQ(pickCounted(5, en, QStringLiteral("ar"), zh), QStringLiteral("لم يكتمل التنزيل خلال 5 ثوانٍ"));
  EXPECT_EQ(pickCounted(60, en, QStringLiteral("ar"), zh), QStringLiteral("لم يكتمل التنزيل خلال 60 ثانية"));
  EXPECT_EQ(pickCounted(1, en, QStringLiteral("ar"), zh), QStringLiteral("لم يكتمل التنزيل خلال ثانية واحدة"));
  EXPECT_EQ(pickCounted(0.5, en, QStringLiteral("en"), zh), QStringLiteral("The download did not finish within 0.5 s"));
  EXPECT_EQ(pickCounted(5, en, QStringLiteral("zh"), zh), QStringLiteral("下载未在 5 秒内完成"));
  EXPECT_EQ(pickCounted(5, en, QStringLiteral("de"), zh), QStringLiteral("Der Download wurde nicht innerhalb von 5 s fertig"));
}

// A failure's lead and its reason are joined by the colon of the lead's own
// script: full width after Chinese and Japanese, as their sentences have it.
TEST_F(UserMessageTest, AFailuresLeadTakesTheColonOfItsScript) {
  EXPECT_EQ(withReasonColon(QStringLiteral("连接失败")), QStringLiteral("连接失败："));
  EXPECT_EQ(withReasonColon(QStringLiteral("保存に失敗しました")), QStringLiteral("保存に失敗しました："));
  EXPECT_EQ(withReasonColon(QStringLiteral("Save failed")), QStringLiteral("Save failed: "));
  EXPECT_EQ(withReasonColon(QStringLiteral("فشل الحفظ")), QStringLiteral("فشل الحفظ: "));
  EXPECT_EQ(withReasonColon(QStringLiteral("저장 실패")), QStringLiteral("저장 실패: "));
}

TEST_F(UserMessageTest, QuotesUseTheLanguagesMarks) {
  // The name inside is its own direction run (U+2066 … U+2069).
  EXPECT_EQ(quoted(QStringLiteral("Work"), QStringLiteral("en")), QStringLiteral("“\u2066Work\u2069”"));
  EXPECT_EQ(quoted(QStringLiteral("Work"), QStringLiteral("zh")), QStringLiteral("「\u2066Work\u2069」"));
  EXPECT_EQ(quoted(QStringLiteral("Work"), QStringLiteral("de")), QStringLiteral("„\u2066Work\u2069“"));
  EXPECT_EQ(quoted(QStringLiteral("Work"), QStringLiteral("ar")), QStringLiteral("«\u2066Work\u2069»"));
}

// Every row holds every language, keeps its values and has the plural forms
// its language needs, so no lookup falls back to English or drops a value.
// The desktop proxy's and the core controller's failures reach the screen in
// the interface language, in plain words, and stay fixed English in the log.
TEST_F(UserMessageTest, DesktopProxyAndControllerFailuresReadInTheInterfaceLanguage) {
  struct Case {
    const char *failure;
    const char *fixed; // the English fixed text, never left on a screen in another language
    const char *english;
    const char *chinese;
  };
  const Case cases[] = {
      {"Bad state: Could not update system proxy settings.", "Could not update system proxy settings.",
       "Could not change the system proxy settings. Check the desktop's proxy settings, or turn off Enable system "
       "proxy on the Home page, then retry.",
       "无法更改系统代理设置。请检查桌面的代理设置，或在首页关闭“启用系统代理”，然后重试。"},
      {"Bad state: System proxy settings are unavailable.", "System proxy settings are unavailable.",
       "The system proxy settings cannot be read. Check the desktop's proxy settings, or turn off Enable system "
       "proxy on the Home page, then retry.",
       "无法读取系统代理设置。请检查桌面的代理设置，或在首页关闭“启用系统代理”，然后重试。"},
      {"MihomoException: Invalid Mihomo runtime configuration", "Invalid Mihomo runtime configuration",
       "The core's answer about its running settings cannot be read. Connect again, then retry.",
       "无法读取内核返回的运行配置。请重新连接后重试。"},
      {"MihomoException: Group connection test failed: mihomo controller 请求失败", "Group connection test failed",
       "The group's connection test failed: The request to the mihomo controller failed",
       "节点组连接测试失败：mihomo controller 请求失败"},
      {"MihomoException: Group connection test failed: An error occurred in the delay test",
       "Group connection test failed",
       "The group's connection test failed: An error occurred in the delay test",
       "节点组连接测试失败：An error occurred in the delay test"},
      {"MihomoException: Invalid group connection test result", "Invalid group connection test result",
       "The group's connection test result cannot be read. Test again.", "无法读取节点组连接测试的结果。请重新测试。"},
      // A refusal of the controller, with its own words and without.
      {"MihomoException: The controller answered with status 500: rule refused", "The controller answered",
       "The controller answered with status 500: rule refused", "控制器返回了状态 500：rule refused"},
      {"MihomoException: The controller answered with status 404", "The controller answered",
       "The controller answered with status 404", "控制器返回了状态 404"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failure);
    const QString failure = QString::fromUtf8(c.failure);
    EXPECT_EQ(userMessage(failure, QStringLiteral("en")), QString::fromUtf8(c.english));
    EXPECT_EQ(userMessage(failure, QStringLiteral("zh")), QString::fromUtf8(c.chinese));
    for (const AppLanguage &language : AppLanguage::all()) {
      if (language.code != QLatin1String("en")) {
        EXPECT_FALSE(userMessage(failure, language.code).contains(QString::fromUtf8(c.fixed)))
            << language.code.toStdString();
      }
    }
    // The log keeps a fixed English message.
    static const QRegularExpression chinese(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    EXPECT_FALSE(failureTextInEnglish(failure).contains(chinese)) << failureTextInEnglish(failure).toStdString();
  }
}

// The controller's answer given up on (its connection, its silence, its
// whole time, its size, its end) reads in the interface language with its
// numbers and the network's own failure carried over; the log keeps the
// English text.
TEST_F(UserMessageTest, AControllerAnswerGivenUpOnReadsInTheInterfaceLanguage) {
  struct Case {
    const char *failure;
    const char *chinese;
    const char *arabic;
    const char *english = nullptr; // when it is not the fixed text itself
  };
  const Case cases[] = {
      {"MihomoException: Connecting to the controller took longer than 5 s", "连接控制器超过了 5 秒",
       "استغرق الاتصال بوحدة التحكم أكثر من 5 ثوانٍ"},
      {"MihomoException: The controller did not answer within 2.5 s", "控制器在 2.5 秒内没有应答",
       "لم تستجب وحدة التحكم خلال 2.5 ثانية"},
      {"MihomoException: The controller's answer did not complete within 30 s", "控制器的应答未在 30 秒内完成",
       "لم يكتمل رد وحدة التحكم خلال 30 ثانية"},
      {"MihomoException: The controller's answer is larger than 4 MiB", "控制器的应答大于 4 MiB",
       "رد وحدة التحكم أكبر من 4 ميبيبايت"},
      {"MihomoException: The controller's answer is larger than 256 KiB", "控制器的应答大于 256 KiB",
       "رد وحدة التحكم أكبر من 256 كيبيبايت"},
      {"MihomoException: The controller's answer broke off: 1200 of its 4000 bytes arrived",
       "控制器的应答中途中断：4000 字节中只收到了 1200 字节", "انقطع رد وحدة التحكم: وصل 1200 من أصل 4000 بايت"},
      {"MihomoException: The controller's answer broke off: the connection closed before its end",
       "控制器的应答中途中断：连接在应答结束前关闭了", "انقطع رد وحدة التحكم: أُغلق الاتصال قبل نهاية الرد"},
      {"MihomoException: The controller's answer broke off: 127.0.0.1 closed the connection unexpectedly",
       "控制器的应答中途中断：127.0.0.1 意外关闭了连接", "انقطع رد وحدة التحكم: أغلق 127.0.0.1 الاتصال بشكل غير متوقع"},
      // Inside the group test's failure.
      {"MihomoException: Group connection test failed: The controller's answer did not complete within 30 s",
       "节点组连接测试失败：控制器的应答未在 30 秒内完成",
       "فشل اختبار اتصال المجموعة: لم يكتمل رد وحدة التحكم خلال 30 ثانية",
       "The group's connection test failed: The controller's answer did not complete within 30 s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failure);
    const QString failure = QString::fromUtf8(c.failure);
    EXPECT_EQ(userMessage(failure, QStringLiteral("zh")), QString::fromUtf8(c.chinese));
    // (A value in a right-to-left text is isolated by the bidi marks.)
    QString arabic = userMessage(failure, QStringLiteral("ar"));
    arabic.remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_EQ(arabic, QString::fromUtf8(c.arabic));
    EXPECT_EQ(userMessage(failure, QStringLiteral("en")),
              c.english ? QString::fromUtf8(c.english) : withoutFailureClassNames(failure));
    EXPECT_EQ(failureTextInEnglish(failure), failure);
  }
}

TEST(UserMessageTable, RowsAreCompleteAndKeepTheirValues) {
  static const QRegularExpression placeholder(QStringLiteral("%[1-9n]"));
  const QStringList codes = {"zh", "en", "ru", "ko", "ja", "ar", "th", "hi", "es", "la", "de", "it", "pt", "tr", "vi", "id"};
  QSet<QString> keys;
  for (const KeyRow &row : TranslationCatalog::builtIn().userMessages().rows()) {
    const QString key = QString::fromUtf8(row.key);
    EXPECT_FALSE(keys.contains(key)) << "duplicate " << row.key;
    keys.insert(key);
    QSet<QString> wanted;
    for (QRegularExpressionMatchIterator it = placeholder.globalMatch(key); it.hasNext();) {
      wanted.insert(it.next().captured());
    }
    // Plural forms where a language's words agree with a count: a count's
    // own sentence ("%n") in every language, a measured value ("%1 s") only
    // where the unit agrees; a language in which nothing agrees keeps one form.
    bool plural = false;
    for (const char *text : row.texts) {
      plural = plural || (text != nullptr && QString::fromUtf8(text).contains(QLatin1Char('|')));
    }
    for (int i = 0; i < kLanguageCount; ++i) {
      const char *raw = row.texts[static_cast<std::size_t>(i)];
      ASSERT_TRUE(raw != nullptr && *raw != '\0') << row.key << " lacks " << codes[i].toStdString();
      const QString text = QString::fromUtf8(raw);
      const qsizetype forms = text.split(QLatin1Char('|')).size();
      if (plural) {
        const QString code = codes[i];
        const qsizetype expected = code == QLatin1String("ru") ? 3 : code == QLatin1String("ar") ? 6 : 0;
        if (expected != 0 && forms > 1) {
          EXPECT_EQ(forms, expected) << row.key << " in " << code.toStdString();
        } else {
          EXPECT_LE(forms, 2) << row.key << " in " << code.toStdString();
        }
      } else {
        EXPECT_EQ(forms, 1) << row.key << " in " << codes[i].toStdString();
      }
      for (const QString &value : wanted) {
        // Arabic plural forms may spell out small counts.
        if ((value == QLatin1String("%n") || value == QLatin1String("%1")) && forms > 1) {
          continue;
        }
        EXPECT_TRUE(text.contains(value)) << row.key << " in " << codes[i].toStdString() << " drops " << value.toStdString();
      }
    }
  }
}

// Damage texts read in the interface language, never the other one: the
// reader's English words for a field of another type.
TEST_F(UserMessageTest, DamageTextsReadInTheInterfaceLanguage) {
  const FailureCase cases[] = {
      {"FormatException: \"name\" is not a string", "en", "The data is damaged: “name” should be a text and is not."},
      {"FormatException: \"name\" is not a string", "zh", "数据已损坏：“name”应为文本，但不是。"},
      {"FormatException: \"enabled\" is not a boolean", "ar", "البيانات تالفة: يجب أن يكون «enabled» تشغيلًا أو إيقافًا لكنه ليس كذلك."},
      {"FormatException: Missing \"link\"", "zh", "数据已损坏：缺少“link”。"},
  };
  for (const FailureCase &c : cases) {
    // (A Latin value in a right-to-left text is isolated by the bidi marks.)
    QString shown = userMessage(QString::fromUtf8(c.failure), QString::fromLatin1(c.language));
    shown.remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_EQ(shown, QString::fromUtf8(c.expected)) << c.failure << " / " << c.language;
  }
}

