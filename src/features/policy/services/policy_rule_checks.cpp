/*
 * Decides whether a policy's texts and rules can be written for the core, and throws
 * FormatException with a message in the current language at the first that cannot.
 * ensurePolicyWritable checks the texts, then passes the rules to ensureRuleWritable, which cuts a
 * match value into pieces with splitRuleLineValues and puts each through lineProblem and then
 * dnsProblem. Both answer with a ValueProblem, which refuse turns into the message.
 * isRuleLineValueWritable and isDnsPolicyValueWritable give the same verdicts on a single value
 * without throwing.
 */
#include "features/policy/services/policy_rule_checks.h"

#include "base/text/bounded_text.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/text/dotted_quad.h"
#include "features/policy/models/policy.h"
#include "mihomo/core_rule_text.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace zarv {

// Pieces are trimmed and blank ones dropped: " a.com,, b.com " gives "a.com" and "b.com", and a
// text of commas and blanks gives an empty list.
QStringList splitRuleValues(const QString &text) {
  QStringList values;
  for (const QStringView raw : QStringView(text).tokenize(u',')) {
    const QStringView value = raw.trimmed();
    if (!value.isEmpty()) {
      values.append(value.toString());
    }
  }
  return values;
}

namespace {

// The verdict of lineProblem and dnsProblem on one value. A new problem needs its own case in
// refuse, or the exception would carry an empty message.
enum class ValueProblem {
  none,
  nul,
  lineBreak,
  ipValue,
  parenthesis,
  emptyAfterPrefix,
  emptyAfterWildcard,
  regexp,
  regexpComma,
  domainName,
  dnsDomain
};

// An address, or an address and a prefix length that fits it.
bool isAddressOrPrefix(const QString &value) {
  const qsizetype slash = value.indexOf(QLatin1Char('/'));
  const QString address = slash < 0 ? value : value.left(slash);
  if (!isIpLiteral(address)) {
    return false;
  }
  if (slash < 0) {
    return true;
  }
  const QString length = value.mid(slash + 1);
  // Three digits at most keep toInt far from overflow, and the digit test below refuses forms that
  // toInt itself would accept, such as "+8".
  if (length.isEmpty() || length.size() > 3) {
    return false;
  }
  for (const QChar c : length) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return false;
    }
  }
  return length.toInt() <= (address.contains(QLatin1Char(':')) ? 128 : 32);
}

// Follows the brackets of a regular expression as it is read, piece by
// piece. A piece cut at a comma usually leaves one open ("^a{1" of
// "^a{1,3}$"), which both regular-expression dialects would otherwise read as
// a literal brace.
class RegexpBrackets {
public:
  // State carries over between calls, so a class left open by one piece still hides the brackets
  // of the next. Escaped characters and brackets inside a class do not count: "[(]" and "\(" are
  // both balanced.
  void feed(QStringView text) {
    for (const QChar c : text) {
      if (m_escaped) {
        m_escaped = false;
      } else if (c == QLatin1Char('\\')) {
        m_escaped = true;
      } else if (m_inClass) {
        m_inClass = c != QLatin1Char(']');
      } else if (c == QLatin1Char('[')) {
        m_inClass = true;
      } else if (c == QLatin1Char('(') || c == QLatin1Char('{')) {
        m_open.append(c);
      } else if (c == QLatin1Char(')') || c == QLatin1Char('}')) {
        const QChar expected = c == QLatin1Char(')') ? QLatin1Char('(') : QLatin1Char('{');
        if (m_open.isEmpty() || m_open.back() != expected) {
          m_broken = true;
        } else {
          m_open.chop(1);
        }
      }
    }
  }
  bool balanced() const { return !m_broken && m_open.isEmpty() && !m_inClass; }
  // A bracket closed that was never opened: no further text balances it.
  bool broken() const { return m_broken; }

private:
  // The round and curly brackets still open, innermost last; a closing one must match the last
  // entry.
  QString m_open;
  bool m_inClass = false;
  bool m_escaped = false;
  bool m_broken = false;
};

bool bracketsBalance(QStringView pattern) {
  RegexpBrackets brackets;
  brackets.feed(pattern);
  return brackets.balanced();
}

// Compiling alone would not be enough: Qt accepts "^a{1" and "(?=a)", so the bracket and dialect
// tests have to refuse them first.
bool isCoreRegexp(const QString &pattern) {
  if (!bracketsBalance(pattern)) {
    return false;
  }
  // The core's dialect has no look-around and no back-references.
  static const QRegularExpression unsupported(QStringLiteral(R"(\(\?<?[=!]|\\[1-9])"));
  // Finds "(?=", "(?!", "(?<=", "(?<!" and "\1" to "\9"; a named group such as "(?<n>a)" is not
  // caught by it.
  if (unsupported.match(pattern).hasMatch()) {
    return false;
  }
  return QRegularExpression(pattern).isValid();
}

// A host name, optionally after a "*." or "+." wildcard.
bool isDomainName(const QString &value) {
  // Lengths are counted in code units before any punycode conversion, and letters beyond ASCII
  // pass, so dnsProblem still has to call coreDomainName afterwards. An empty label refuses
  // "a..com" as well as a trailing dot.
  QString name = value;
  if (name.startsWith(QLatin1String("*.")) || name.startsWith(QLatin1String("+."))) {
    name.remove(0, 2);
  }
  if (name.isEmpty() || name.size() > 253) {
    return false;
  }
  for (const QString &label : name.split(QLatin1Char('.'))) {
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
        label.endsWith(QLatin1Char('-'))) {
      return false;
    }
    for (const QChar c : label) {
      if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('_')) {
        return false;
      }
    }
  }
  return true;
}

// A domain value's prefix and what follows it; a value without one of the
// four prefixes has none.
std::optional<std::pair<QString, QString>> domainPrefix(const QString &value) {
  // The comparison is case-sensitive, and the returned prefix keeps its colon: "full:a.com" gives
  // "full:" and "a.com".
  for (const char *prefix : {"domain:", "full:", "keyword:", "regexp:"}) {
    if (value.startsWith(QLatin1String(prefix))) {
      return std::make_pair(QString::fromLatin1(prefix), value.mid(qsizetype(qstrlen(prefix))));
    }
  }
  return std::nullopt;
}

// Whether the rule's port text names any port (a piece between commas that
// is not blank), without splitting it.
bool hasPortValue(const QString &port) {
  return std::any_of(port.begin(), port.end(), [](QChar c) { return c != QLatin1Char(',') && !c.isSpace(); });
}

// Either condition makes the core's line an AND rule, which limits the characters its value may
// hold.
bool joinedWithConditions(const Rule &rule) { return rule.network != RuleNetwork::any || hasPortValue(rule.port); }

// A NUL ends the core's line as a line break does, but is not one: each is
// refused by its own name.
ValueProblem breakProblem(const QString &value) {
  if (value.contains(QChar(0))) {
    return ValueProblem::nul;
  }
  return containsLineBreak(value) ? ValueProblem::lineBreak : ValueProblem::none;
}

// Judges one piece of a match value as a field of the core's rule line. General tests come before
// those of the type, so "(x" in an IP rule with a port is reported for its parenthesis, not as a
// bad address.
ValueProblem lineProblem(const Rule &rule, const QString &value) {
  if (const ValueProblem problem = breakProblem(value); problem != ValueProblem::none) {
    return problem;
  }
  // The core splits an AND rule at its parentheses.
  if (joinedWithConditions(rule) && (value.contains(QLatin1Char('(')) || value.contains(QLatin1Char(')')))) {
    return ValueProblem::parenthesis;
  }
  switch (rule.type) {
  case RuleType::ip:
    return isAddressOrPrefix(value) ? ValueProblem::none : ValueProblem::ipValue;
  case RuleType::geoip:
    // Written as an IP rule when it starts with an address.
    if (isIpLiteral(value.section(QLatin1Char('/'), 0, 0)) && !isAddressOrPrefix(value)) {
      return ValueProblem::ipValue;
    }
    return ValueProblem::none;
  case RuleType::domain:
    if (const auto prefixed = domainPrefix(value)) {
      // Emptiness is tested before the name is converted, because coreDomainName returns an empty
      // name unchanged instead of failing.
      if (prefixed->second.trimmed().isEmpty()) {
        return ValueProblem::emptyAfterPrefix;
      }
      if (prefixed->first == QLatin1String("regexp:")) {
        // The core's rule line has no way to carry a comma inside a field.
        if (prefixed->second.contains(QLatin1Char(','))) {
          return ValueProblem::regexpComma;
        }
        return isCoreRegexp(prefixed->second) ? ValueProblem::none : ValueProblem::regexp;
      }
      // A keyword is only a fragment of a name, so it does not go through the domain conversion.
      if (prefixed->first == QLatin1String("keyword:")) {
        return ValueProblem::none;
      }
      return coreDomainName(prefixed->second) ? ValueProblem::none : ValueProblem::domainName;
    }
    {
      // "*.example.com", ".example.com" and "example.com" are all judged as "example.com".
      const QString name = domainSuffixName(value);
      // "*." alone would be an empty suffix, which the core refuses.
      if (name.trimmed().isEmpty()) {
        return ValueProblem::emptyAfterWildcard;
      }
      return coreDomainName(name) ? ValueProblem::none : ValueProblem::domainName;
    }
  // These types take any text that got past the break and parenthesis tests.
  case RuleType::geosite:
  case RuleType::process:
  case RuleType::match:
    break;
  }
  return ValueProblem::none;
}

// Judges the same piece as a domain that the rule's DNS choice applies to; apart from breaks it
// objects only to domain rules whose DNS mode is not automatic. It is stricter than lineProblem:
// "keyword:ads" passes there and is refused here, and so is ".example.com", whose first label is
// empty.
ValueProblem dnsProblem(const Rule &rule, const QString &value) {
  if (const ValueProblem problem = breakProblem(value); problem != ValueProblem::none) {
    return problem;
  }
  if (rule.type != RuleType::domain || rule.dnsMode == RuleDnsMode::automatic) {
    return ValueProblem::none;
  }
  // An exact name ("full:", "domain:") names one domain; a keyword or a
  // regular expression names none, and the core would take it for a literal
  // domain that never matches.
  QString name = value;
  if (const auto prefixed = domainPrefix(value)) {
    if (prefixed->first != QLatin1String("full:") && prefixed->first != QLatin1String("domain:")) {
      return ValueProblem::dnsDomain;
    }
    name = prefixed->second;
  }
  if (!isDomainName(name)) {
    return ValueProblem::dnsDomain;
  }
  // Only the domain itself is tried for conversion: "+.münchen.de" is passed on as "münchen.de".
  QString bare = name;
  if (bare.startsWith(QLatin1String("*.")) || bare.startsWith(QLatin1String("+."))) {
    bare.remove(0, 2);
  }
  return coreDomainName(bare) ? ValueProblem::none : ValueProblem::domainName;
}

// Callers test for none before they call. The null and line break cases throw at once since their
// messages do not show the value; the other cases choose a text whose %1 is filled in after the
// switch.
[[noreturn]] void refuse(ValueProblem problem, const QString &value) {
  QString text;
  switch (problem) {
  case ValueProblem::nul:
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A rule value cannot contain a null character (U+0000)"),
                                               QStringLiteral("规则值不能包含空字符（U+0000）")));
  case ValueProblem::lineBreak:
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A rule value cannot contain a line break"),
                                               QStringLiteral("规则值不能包含换行")));
  case ValueProblem::ipValue:
    text = AppI18n::pickCurrent(QStringLiteral("Not an IP address or prefix: %1"),
                                QStringLiteral("不是 IP 地址或网段：%1"));
    break;
  case ValueProblem::parenthesis:
    text = AppI18n::pickCurrent(
        QStringLiteral("A rule with a network or port condition cannot contain \"(\" or \")\": %1"),
        QStringLiteral("带网络或端口条件的规则不能包含“(”或“)”：%1"));
    break;
  case ValueProblem::emptyAfterPrefix:
    text = AppI18n::pickCurrent(QStringLiteral("Nothing follows the prefix: %1"),
                                QStringLiteral("前缀后缺少内容：%1"));
    break;
  case ValueProblem::emptyAfterWildcard:
    text = AppI18n::pickCurrent(QStringLiteral("A domain is missing after the wildcard: %1"),
                                QStringLiteral("通配符后缺少域名：%1"));
    break;
  case ValueProblem::regexpComma:
    text = AppI18n::pickCurrent(QStringLiteral("A regular expression in a rule cannot contain a comma: %1"),
                                QStringLiteral("规则中的正则表达式不能包含逗号：%1"));
    break;
  case ValueProblem::domainName:
    text = AppI18n::pickCurrent(QStringLiteral("Not a valid domain name: %1"), QStringLiteral("不是有效的域名：%1"));
    break;
  case ValueProblem::regexp:
    text = AppI18n::pickCurrent(QStringLiteral("Not a valid regular expression (commas cannot be used): %1"),
                                QStringLiteral("不是有效的正则表达式（不能包含逗号）：%1"));
    break;
  case ValueProblem::dnsDomain:
    text = AppI18n::pickCurrent(QStringLiteral("A rule with a DNS choice needs domain names: %1"),
                                QStringLiteral("指定 DNS 的规则只能使用域名：%1"));
    break;
  case ValueProblem::none:
    break;
  }
  throw FormatException(text.arg(shownName(value)));
}

} // namespace

bool isIpLiteral(const QString &text) {
  if (isDottedQuad(text, LeadingZeros::allowed)) {
    return true;
  }
  // Only a text with a colon reaches QHostAddress, so whatever is not a dotted quad can count as
  // an address only by parsing as IPv6.
  if (!text.contains(QLatin1Char(':'))) {
    return false;
  }
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// Rejoins regular expressions that splitRuleValues cut at their commas. "regexp:^a{1,3}$" arrives
// as "regexp:^a{1" and "3}$" and leaves as one value, so lineProblem can refuse it for its comma
// and the message shows the whole expression. In "regexp:a,b.com" nothing is open after "a", so it
// stays two values.
QStringList splitRuleLineValues(const Rule &rule) {
  QStringList values = splitRuleValues(rule.matchValue);
  if (rule.type != RuleType::domain) {
    return values;
  }
  QStringList joined;
  joined.reserve(values.size());
  for (qsizetype i = 0; i < values.size(); ++i) {
    QString value = values[i];
    if (value.startsWith(QLatin1String("regexp:"))) {
      // Take the following pieces while they close what this one left open;
      // when nothing closes it, the piece stands alone (and is refused as an
      // expression that does not compile).
      RegexpBrackets brackets;
      // The 7 skips "regexp:", which is not part of the pattern.
      brackets.feed(QStringView(value).mid(7));
      QString candidate = value;
      for (qsizetype end = i + 1; !brackets.balanced() && !brackets.broken() && end < values.size(); ++end) {
        candidate += QLatin1Char(',');
        candidate += values[end];
        // The comma is fed as well, because a backslash at the end of a piece escapes the comma
        // and not the first character of the next piece.
        brackets.feed(u",");
        brackets.feed(values[end]);
        if (brackets.balanced()) {
          // Both change only once the brackets close, and moving i skips the pieces taken in. If
          // the pieces run out first, the outer loop goes on with the next piece as a value of its
          // own.
          value = candidate;
          i = end;
        }
      }
    }
    joined.append(value);
  }
  return joined;
}

// Removes one leading "*." or "."; a "+." stays in place. The result is empty for "*." alone,
// which callers have to test for.
QString domainSuffixName(const QString &value) {
  if (value.startsWith(QLatin1String("*."))) {
    return value.mid(2);
  }
  if (value.startsWith(QLatin1Char('.'))) {
    return value.mid(1);
  }
  return value;
}

// An ASCII name comes back unchanged and its form is not checked, so a result does not prove that
// the name is well formed. Other names are converted: "münchen.de" becomes "xn--mnchen-3ya.de".
std::optional<QString> coreDomainName(const QString &name) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
  if (ascii) {
    return name;
  }
  // Qt's IDNA processing (UTS #46): mapping, normalisation and punycode.
  const QString converted = QUrl::toAce(name);
  // toAce reports a name it cannot convert by returning an empty string.
  if (converted.isEmpty()) {
    return std::nullopt;
  }
  return converted;
}

bool isRuleLineValueWritable(const Rule &rule, const QString &value) {
  return lineProblem(rule, value) == ValueProblem::none;
}

// Independent of the verdict on the rule line, so a value can be writable there and not here.
bool isDnsPolicyValueWritable(const Rule &rule, const QString &value) {
  return dnsProblem(rule, value) == ValueProblem::none;
}

// Throws at the first problem found. An empty match value yields no pieces and passes.
void ensureRuleWritable(const Rule &rule) {
  // The limit counts code units and is tested first, which bounds the work of the scans and of the
  // splitting below.
  if (rule.matchValue.size() > kMaxRuleValueLength) {
    throw FormatException(
        AppI18n::pickCurrent(QStringLiteral("A rule value can be at most %1 characters long; split it into several rules"),
                             QStringLiteral("规则值最多 %1 个字符，请拆分为多条规则"))
            .arg(kMaxRuleValueLength));
  }
  // The whole text is searched before it is split, because trimming would hide a break at the edge
  // of a piece: "a.com" followed by a line break would come out as "a.com".
  if (const ValueProblem problem = breakProblem(rule.matchValue); problem != ValueProblem::none) {
    refuse(problem, rule.matchValue);
  }
  switch (rulePortProblem(rule.port)) {
  case RulePortProblem::format:
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("Ports must be numbers or ranges such as 1000-2000"),
                                               QStringLiteral("端口必须是数字或范围（如 1000-2000）")));
  case RulePortProblem::range:
    throw FormatException(
        AppI18n::pickCurrent(QStringLiteral("Ports must lie between 1 and 65535, and a range cannot start above its end"),
                             QStringLiteral("端口必须在 1 到 65535 之间，范围的起点不能大于终点")));
  case RulePortProblem::none:
    break;
  }
  // The length, break and port checks above cover a match rule too; its value is not judged any
  // further.
  if (rule.type == RuleType::match) {
    return;
  }
  for (const QString &value : splitRuleLineValues(rule)) {
    if (const ValueProblem problem = lineProblem(rule, value); problem != ValueProblem::none) {
      refuse(problem, value);
    }
    if (const ValueProblem problem = dnsProblem(rule, value); problem != ValueProblem::none) {
      refuse(problem, value);
    }
  }
}

// Name and description are measured without the blanks around them. An empty name passes here, so
// PolicyConfigCodec::decode tests for that itself.
void ensurePolicyTextsFit(const Policy &policy) {
  if (exceedsCharacters(policy.name.trimmed(), kMaxNameLength)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A policy name can be at most %1 characters long"),
                                               QStringLiteral("策略名称最多 %1 个字符"))
                              .arg(kMaxNameLength));
  }
  if (exceedsCharacters(policy.description.trimmed(), kMaxDescriptionLength)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A policy description can be at most %1 characters long"),
                                               QStringLiteral("策略描述最多 %1 个字符"))
                              .arg(kMaxDescriptionLength));
  }
  // The emoji is one picture; a few code units hold any emoji sequence.
  if (policy.emoji.size() > kMaxPolicyEmojiLength) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A policy icon must be a single emoji"),
                                               QStringLiteral("策略图标只能是一个表情符号")));
  }
}

// Texts are checked before rules, so a name that is too long is reported ahead of a bad rule. A
// policy without rules passes.
void ensurePolicyWritable(const Policy &policy) {
  ensurePolicyTextsFit(policy);
  for (const Rule &rule : policy.rules) {
    ensureRuleWritable(rule);
  }
}

} // namespace zarv
