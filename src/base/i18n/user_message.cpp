#include "base/i18n/user_message.h"

#include "base/text/bounded_text.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/i18n/app_language.h"
#include "base/i18n/key_table.h"
#include "base/i18n/translation_catalog.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include <vector>

namespace zarv {

namespace {

// A row whose fixed text carries "%1", "%2": matched as a pattern, the values
// carried over into the translation.
struct UserMessagePattern {
  QRegularExpression pattern;
  QStringList placeholders; // in capture order, e.g. {"%1"}
  const KeyRow *row;
};

const std::vector<UserMessagePattern> &userMessagePatterns() {
  static const std::vector<UserMessagePattern> patterns = [] {
    std::vector<UserMessagePattern> built;
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    for (const KeyRow &row : TranslationCatalog::builtIn().userMessages().rows()) {
      const QString key = QString::fromUtf8(row.key);
      if (key.contains(QStringLiteral("%n")) || !placeholder.match(key).hasMatch()) {
        continue;
      }
      QString expression = QStringLiteral("^");
      QStringList placeholders;
      qsizetype from = 0;
      QRegularExpressionMatchIterator it = placeholder.globalMatch(key);
      while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        expression += QRegularExpression::escape(key.mid(from, match.capturedStart() - from));
        expression += QStringLiteral("(.*?)");
        placeholders.append(match.captured());
        from = match.capturedEnd();
      }
      expression += QRegularExpression::escape(key.mid(from)) + QStringLiteral("$");
      built.push_back({QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption), placeholders,
                       &row});
    }
    return built;
  }();
  return patterns;
}

std::optional<QString> userMessageRowText(const KeyRow &row, const QString &language) {
  if (std::optional<QString> text = KeyTable::text(row, language)) {
    return text;
  }
  return KeyTable::text(row, QStringLiteral("en"));
}

bool hasChineseCharacters(const QString &text) {
  for (const QChar c : text) {
    if (c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF) {
      return true;
    }
  }
  return false;
}

// `screen`: the text is for the screen, where a core's log line is told in
// plain words; the log keeps the line itself.
QString translateUserMessage(const QString &message, const QString &language, int depth, bool screen = true);

// A value without blanks this long (an address, a path) may not fit the rest
// of a line.
constexpr qsizetype kLongValue = 32;

QString isolatedValue(const QString &value, const QString &language) {
  if (language != QLatin1String("ar") || value.isEmpty()) {
    return value;
  }
  const QString isolate = QChar(0x2068) + value + QChar(0x2069);
  bool blank = false;
  for (const QChar c : value) {
    blank = blank || c.isSpace();
  }
  if (blank || value.size() < kLongValue) {
    return isolate;
  }
  // Cut by the end of a right-to-left line, a left-to-right value would start
  // at the line's left end and go on at the right end of the next one. Begun
  // on a line of its own it reads on from the same edge as it wraps.
  return QChar(QChar::LineSeparator) + isolate;
}

int pluralFormIndex(long long count, const QString &language, int forms);

// Of a text's plural forms ("|" between them, in the order of the language's
// plural categories), the one for a count given as text: a whole number
// picks its category, a fraction (or no number) the form of fractions.
QString countedForm(const QString &forms, const QString &count, const QString &language) {
  if (!forms.contains(QLatin1Char('|'))) {
    return forms;
  }
  const QStringList choices = forms.split(QLatin1Char('|'));
  const int last = static_cast<int>(choices.size()) - 1;
  bool number = false;
  const double value = count.trimmed().toDouble(&number);
  if (number && value == std::floor(value) && std::abs(value) < 1e15) {
    return choices.at(pluralFormIndex(static_cast<long long>(value), language, last + 1));
  }
  // Russian reads a fraction with the form of "few" ("2,5 секунды"); the
  // others with their last form.
  return choices.at(language == QLatin1String("ru") ? std::min(1, last) : last);
}

// A fixed message of the table, with the values of its placeholders.
std::optional<QString> fixedUserMessage(const QString &message, const QString &language, int depth, bool screen) {
  const KeyTable &table = TranslationCatalog::builtIn().userMessages();
  if (const KeyRow *row = table.find(message)) {
    return userMessageRowText(*row, language);
  }
  for (const UserMessagePattern &entry : userMessagePatterns()) {
    const QRegularExpressionMatch match = entry.pattern.match(message);
    if (!match.hasMatch()) {
      continue;
    }
    std::optional<QString> text = userMessageRowText(*entry.row, language);
    if (!text) {
      return std::nullopt;
    }
    // A translation in plural forms agrees with the count its "%1" carries
    // ("خلال 5 ثوانٍ", "خلال 30 ثانية").
    if (const qsizetype counted = entry.placeholders.indexOf(QStringLiteral("%1")); counted >= 0) {
      text = countedForm(*text, match.captured(static_cast<int>(counted) + 1), language);
    }
    // The values are replaced in one pass, so a value that itself holds "%2"
    // is not taken for a placeholder.
    QString result;
    static const QRegularExpression placeholder(QStringLiteral("%[1-9]"));
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(*text);
    while (it.hasNext()) {
      const QRegularExpressionMatch slot = it.next();
      result += text->mid(from, slot.capturedStart() - from);
      const qsizetype index = entry.placeholders.indexOf(slot.captured());
      // A value can be a failure of its own ("…未就绪: <cause>"). In a
      // right-to-left sentence a value (an address, a path, a URL) is an
      // isolate, so its brackets and dots keep their order.
      if (index >= 0) {
        // A blank that leads the value (" 127.0.0.1:7890") is the sentence's, kept outside the isolate.
        const QString value = match.captured(static_cast<int>(index) + 1);
        qsizetype blanks = 0;
        while (blanks < value.size() && value.at(blanks).isSpace()) {
          ++blanks;
        }
        result += value.left(blanks) +
                  isolatedValue(translateUserMessage(value.mid(blanks), language, depth + 1, screen), language);
      } else {
        result += slot.captured();
      }
      from = slot.capturedEnd();
    }
    result += text->mid(from);
    return result;
  }
  return std::nullopt;
}

// A line of the core's own log ('time="…" level=fatal msg="Parse config
// error: …"'), or several: the core's words in its own format and language.
bool holdsCoreLogLine(const QString &text) {
  static const QRegularExpression line(
      QStringLiteral("(?:^|\\s)level=(?:trace|debug|info|warn|warning|error|fatal|panic)\\s+msg="),
      QRegularExpression::CaseInsensitiveOption);
  return line.match(text).hasMatch();
}

const QString kCoreStoppedWithError = QStringLiteral(
    "The proxy core stopped with an error. Choose another node or check its settings; details are in the log.");

QString translateUserMessage(const QString &message, const QString &language, int depth, bool screen) {
  const QString bare = withoutFailureClassNames(message).trimmed();
  if (depth > 2) {
    return bare;
  }
  if (std::optional<QString> fixed = fixedUserMessage(bare, language, depth, screen)) {
    return *fixed;
  }
  if (screen && holdsCoreLogLine(bare)) {
    // The line itself is in the log, where the core's lines are written as
    // they come.
    return fixedUserMessage(kCoreStoppedWithError, language, depth, screen).value_or(kCoreStoppedWithError);
  }
  // "English / Chinese" in one text: the half of the language, the others
  // through the Chinese half.
  const QStringList halves = bare.split(QStringLiteral(" / "));
  if (halves.size() == 2 && hasChineseCharacters(halves[0]) != hasChineseCharacters(halves[1])) {
    const bool chineseFirst = hasChineseCharacters(halves[0]);
    const QString zh = halves[chineseFirst ? 0 : 1].trimmed();
    const QString en = halves[chineseFirst ? 1 : 0].trimmed();
    return AppI18n::pick(en, language, zh);
  }
  return bare;
}

// The class names that lead a failure's message in its text form, and the
// API form's "message=".
const QRegularExpression &failureMessageLead() {
  static const QRegularExpression lead(
      QStringLiteral("(?<![\\w.])(?:[A-Z][A-Za-z]*(?:Exception|Error)(?: after \\d+ ms)?|Bad state|Invalid "
                     "argument\\(s\\)): |ApiException\\(code=-?\\d+, message="));
  return lead;
}

int pluralFormIndex(long long count, const QString &language, int forms) {
  const long long n = count < 0 ? -count : count;
  int index = 0;
  if (language == QLatin1String("ru")) {
    const long long ones = n % 10;
    const long long tens = n % 100;
    index = (ones == 1 && tens != 11) ? 0 : (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) ? 1 : 2;
  } else if (language == QLatin1String("ar")) {
    const long long tens = n % 100;
    index = n == 0 ? 0 : n == 1 ? 1 : n == 2 ? 2 : (tens >= 3 && tens <= 10) ? 3 : (tens >= 11) ? 4 : 5;
  } else if (language == QLatin1String("hi") || language == QLatin1String("pt")) {
    index = n <= 1 ? 0 : 1;
  } else {
    index = n == 1 ? 0 : 1;
  }
  return qBound(0, index, forms - 1);
}

} // namespace

QString failureTextInEnglish(const QString &text) {
  if (!hasChineseCharacters(text)) {
    return text;
  }
  // A cause ("(cause=…)") is a failure of its own, kept as it is.
  QString head = text;
  QString after;
  static const QRegularExpression cause(QStringLiteral(" \\(cause=.*\\)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  if (const QRegularExpressionMatch found = cause.match(head); found.hasMatch()) {
    after = found.captured();
    head.truncate(found.capturedStart());
  }
  qsizetype start = -1;
  bool apiForm = false;
  QRegularExpressionMatchIterator it = failureMessageLead().globalMatch(head);
  while (it.hasNext()) {
    const QRegularExpressionMatch match = it.next();
    start = match.capturedEnd();
    apiForm = match.captured().startsWith(QLatin1String("ApiException("));
  }
  if (start < 0) {
    return text;
  }
  QString message = head.mid(start);
  if (apiForm && message.endsWith(QLatin1Char(')'))) {
    after.prepend(QLatin1Char(')'));
    message.chop(1);
  }
  const QString english = translateUserMessage(message, QStringLiteral("en"), 0, false);
  if (english == message.trimmed()) {
    return text;
  }
  return head.left(start) + english + after;
}

QString withoutFailureClassNames(const QString &failureText) {
  static const QRegularExpression apiForm(QStringLiteral("ApiException\\(code=-?\\d+, message=(.*)\\)"),
                                          QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression cause(QStringLiteral(" \\(cause=.*\\)$"),
                                        QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression classPrefix(
      QStringLiteral("(?<![\\w.])(?:[A-Z][A-Za-z]*(?:Exception|Error)(?: after \\d+ ms)?|Bad state|Invalid "
                     "argument\\(s\\)): "));
  static const QRegularExpression bareClass(
      QStringLiteral("^(?:[A-Z][A-Za-z]*(?:Exception|Error)|Invalid argument\\(s\\))$"));
  QString text = failureText;
  text.replace(apiForm, QStringLiteral("\\1"));
  text.replace(cause, QString());
  text.replace(classPrefix, QString());
  if (bareClass.match(text.trimmed()).hasMatch()) {
    return QString();
  }
  return text;
}

QString userMessage(const QString &failureText, const QString &language) {
  const QString code = AppI18n::normalize(language);
  static const QRegularExpression timeout(QStringLiteral("^TimeoutException after \\d+ ms$"));
  if (timeout.match(failureText.trimmed()).hasMatch()) {
    return AppI18n::pick(QStringLiteral("The operation timed out"), code, QStringLiteral("操作超时"));
  }
  const QString text = translateUserMessage(failureText, code, 0);
  if (text.isEmpty()) {
    return AppI18n::pick(QStringLiteral("Unknown error"), code, QStringLiteral("未知错误"));
  }
  return text;
}

QString userMessage(const QString &failureText) { return userMessage(failureText, AppI18n::activeLanguage()); }

QString userMessage(const std::exception &error, const QString &language) {
  return userMessage(describeException(error), language);
}

QString userMessage(const std::exception &error) { return userMessage(error, AppI18n::activeLanguage()); }

QString userMessage(std::exception_ptr error, const QString &language) {
  return userMessage(describeException(std::move(error)), language);
}

QString userMessage(std::exception_ptr error) { return userMessage(std::move(error), AppI18n::activeLanguage()); }

QString withReasonColon(const QString &lead) {
  const QString trimmed = lead.trimmed();
  const char16_t last = trimmed.isEmpty() ? u' ' : trimmed.back().unicode();
  // CJK ideographs, kana and the full-width forms.
  const bool fullWidth = (last >= 0x3040 && last <= 0x30FF) || (last >= 0x3400 && last <= 0x9FFF) ||
                         (last >= 0xF900 && last <= 0xFAFF) || (last >= 0xFF01 && last <= 0xFF60);
  return trimmed + (fullWidth ? QStringLiteral("：") : QStringLiteral(": "));
}

QString pickPlural(long long count, const QString &en, const QString &language, const QString &zh) {
  const QString code = AppI18n::normalize(language);
  const QString forms = AppI18n::pick(en, code, zh);
  const QStringList choices = forms.split(QLatin1Char('|'));
  const QString form = choices.at(pluralFormIndex(count, code, static_cast<int>(choices.size())));
  return QString(form).replace(QStringLiteral("%n"), QString::number(count));
}

QString pluralForm(long long count, const QString &forms) {
  const QStringList choices = forms.split(QLatin1Char('|'));
  const QString rule = choices.size() == 3   ? QStringLiteral("ru")
                       : choices.size() == 6 ? QStringLiteral("ar")
                                             : QStringLiteral("en");
  const QString form = choices.at(pluralFormIndex(count, rule, static_cast<int>(choices.size())));
  return QString(form).replace(QStringLiteral("%n"), QString::number(count));
}

QString pickPluralCurrent(long long count, const QString &en, const QString &zh) {
  return pickPlural(count, en, AppI18n::activeLanguage(), zh);
}

QString pickCounted(double count, const QString &en, const QString &language, const QString &zh) {
  const QString code = AppI18n::normalize(language);
  const QString number = QString::number(count);
  return countedForm(AppI18n::pick(en, code, zh), number, code).replace(QStringLiteral("%1"), number);
}

QString pickCountedCurrent(double count, const QString &en, const QString &zh) {
  return pickCounted(count, en, AppI18n::activeLanguage(), zh);
}

QString quoted(const QString &text, const QString &language) {
  // What is quoted is a name or a value echoed in a sentence: its direction
  // controls could reorder the sentence, and a stored one may be of any
  // length. Inside the marks it is its own direction run, so a flag-first
  // Arabic name reads right to left in an English sentence and the
  // sentence's words stay where they are.
  return AppI18n::pick(QStringLiteral("“%1”"), AppI18n::normalize(language), QStringLiteral("「%1」")).arg(echoedText(text));
}

} // namespace zarv
