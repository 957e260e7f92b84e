/*
 * Converts between the text of an editor field or link option and the JSON value kept in a proxy
 * entry. decode() trims the text unless the field is secret, settles empty input first, then
 * parses by field type. Texts, choices and each item of a string list also pass
 * checkNodeFieldFormat(), whose helpers only answer yes or no, so that the format error is thrown
 * in one place. encode() produces the comma or line form that decode() splits again, and visible()
 * tests a field against the other editor values.
 */
#include "features/nodes/models/node_parameter_field.h"

#include "base/exceptions.h"
#include "base/text/dotted_quad.h"
#include "features/nodes/models/link_encoding.h"

#include <nlohmann/json.hpp>

#include <QHostAddress>
#include <QRegularExpression>

namespace zarv {
namespace {

[[noreturn]] void invalidFormat(const QString &format) {
  throw FormatException(QStringLiteral("Invalid %1 / 格式无效").arg(format));
}

// The pattern admits a sign and ASCII digits; toLongLong() then catches overflow, so
// 9223372036854775808 gives no value instead of a wrapped one.
std::optional<qint64> parseInteger(const QString &text) {
  static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
  if (!pattern.match(text).hasMatch()) {
    return std::nullopt;
  }
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool isIpv6(const QString &text) {
  // QHostAddress also parses IPv4 text, so the colon and the protocol are both checked.
  if (!text.contains(QLatin1Char(':'))) {
    return false;
  }
  QHostAddress address;
  return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool checkAddress(const QString &format, const QString &text) {
  const QStringList parts = text.split(QLatin1Char('/'));
  if (parts.size() > 2) {
    return false;
  }
  const bool v4 = isDottedQuad(parts[0], LeadingZeros::allowed);
  const bool v6 = !v4 && isIpv6(parts[0]);
  // "ipv4" and "ipv6" pin the family, while "cidr" takes either but still needs one of them to
  // match.
  if ((format == QLatin1String("ipv4") && !v4) || (format == QLatin1String("ipv6") && !v6) || (!v4 && !v6)) {
    return false;
  }
  if (parts.size() == 1) {
    // A bare address is enough for "ipv4" and "ipv6"; "cidr" insists on the prefix.
    return format != QLatin1String("cidr");
  }
  const auto prefix = parseInteger(parts[1]);
  // The limit follows the family found above: prefix 64 passes for IPv6 and fails for IPv4.
  return prefix && *prefix >= 0 && *prefix <= (v4 ? 32 : 128);
}

// One item of a port list: a number or two joined by "-".
bool checkPortItem(const QString &item, bool limited, bool needTwo) {
  const QStringList numbers = item.trimmed().split(QLatin1Char('-'));
  if (numbers.size() > 2 || (needTwo && numbers.size() != 2)) {
    return false;
  }
  // Starting at 0 lets the first number pass the order test. "20-30" passes, "443-443" passes, and
  // "30-20" fails because 20 is below the previous 30.
  qint64 previous = 0;
  for (const QString &number : numbers) {
    const QString digits = number.trimmed();
    // isDigit() also accepts digits of other scripts, hence the ASCII bound. An empty part, as in
    // "-5" or "20-", is refused here.
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 0x80; })) {
      return false;
    }
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    if (!ok || value <= 0 || (limited && value > 65535) || value < previous) {
      return false;
    }
    previous = value;
  }
  return true;
}

// Undecodable text shows up either as an empty optional or as a FormatException; both become a
// plain false.
bool checkBase64(const QString &text, bool exactly32) {
  try {
    const auto bytes = link_encoding::decodeBase64(link_encoding::normalizeBase64(text));
    return bytes && (exactly32 ? bytes->size() == 32 : !bytes->isEmpty());
  } catch (const FormatException &) {
    return false;
  }
}

bool isHeaderToken(const QString &name) {
  if (name.isEmpty()) {
    return false;
  }
  for (QChar c : name) {
    const char16_t u = c.unicode();
    const bool alnum = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
    // These are the punctuation marks HTTP allows in a header name; a space or colon makes the
    // name invalid.
    if (!alnum && !QStringView(u"`!#$%&'*+.^_|~-").contains(c)) {
      return false;
    }
  }
  return true;
}

} // namespace

void checkNodeFieldFormat(const QString &format, const QString &text) {
  bool ok = true;
  if (format == QLatin1String("server")) {
    static const QRegularExpression forbidden(QStringLiteral("[\\s/@?#]"));
    ok = !text.contains(forbidden) && !text.contains(QLatin1String("://"));
  } else if (format == QLatin1String("uuid")) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    ok = pattern.match(text).hasMatch();
  } else if (format == QLatin1String("key32")) {
    ok = checkBase64(text, true);
  } else if (format == QLatin1String("base64")) {
    ok = checkBase64(text, false);
  } else if (format == QLatin1String("short-id")) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]*$"));
    // Whole bytes in hex, one to eight of them: "ab12" passes, "abc" fails for its odd length.
    ok = text.size() <= 16 && text.size() % 2 == 0 && !text.isEmpty() && pattern.match(text).hasMatch();
  } else if (format == QLatin1String("fingerprint")) {
    static const QRegularExpression pattern(QStringLiteral("^[a-fA-F0-9]{64}$"));
    // Colons are dropped before counting, so "AA:BB:…" with 32 pairs and 64 bare digits both
    // match.
    ok = pattern.match(QString(text).remove(QLatin1Char(':'))).hasMatch();
  } else if (format == QLatin1String("ipv4") || format == QLatin1String("ipv6") || format == QLatin1String("cidr")) {
    ok = checkAddress(format, text);
  } else if (format == QLatin1String("ports")) {
    const QStringList items = text.split(QLatin1Char(','));
    // split() keeps empty items, so "443,,80" fails on the middle one.
    ok = std::all_of(items.begin(), items.end(), [](const QString &item) { return checkPortItem(item, true, false); });
  } else if (format == QLatin1String("port-range")) {
    ok = checkPortItem(text, true, true);
  } else if (format == QLatin1String("range")) {
    ok = checkPortItem(text, false, false);
  } else if (format == QLatin1String("bandwidth")) {
    static const QRegularExpression pattern(QStringLiteral("^\\d+(?:\\.\\d+)?(?:\\s*(?:[kKmMgGtT]?[bB]ps))?$"));
    ok = pattern.match(text).hasMatch();
  } else if (format == QLatin1String("table")) {
    // The three counts add up to the length of 8, which leaves no room for another character:
    // "xpxvvpvv" passes.
    ok = text.size() == 8 && text.count(QLatin1Char('x')) == 2 && text.count(QLatin1Char('p')) == 2 &&
         text.count(QLatin1Char('v')) == 4;
  }
  if (!ok) {
    invalidFormat(format);
  }
}

OrderedJson NodeParameterField::decode(const QString &input) const {
  // Blanks at the ends of a password may belong to it, so a secret stays as given.
  const QString text = secret ? input : input.trimmed();
  if (text.isEmpty()) {
    if (required) {
      throw FormatException(QStringLiteral("Required / 必填"));
    }
    return nullptr;
  }
  switch (type) {
  case NodeFieldType::integer: {
    const qint64 upper = max.value_or(2147483647);
    const auto value = parseInteger(text);
    if (!value || *value < min || (max && *value > *max)) {
      throw FormatException(QStringLiteral("Integer / 整数 %1\u2013%2").arg(min).arg(upper));
    }
    return *value;
  }
  case NodeFieldType::boolean: {
    static const QStringList yes = {QStringLiteral("true"), QStringLiteral("1"), QStringLiteral("tls"),
                                    QStringLiteral("yes"), QStringLiteral("on")};
    static const QStringList no = {QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"),
                                   QStringLiteral("off")};
    // Spellings are matched exactly, case included; "True" ends in the exception.
    if (yes.contains(text)) return true;
    if (no.contains(text)) return false;
    throw FormatException(QStringLiteral("Boolean / 布尔值"));
  }
  case NodeFieldType::bytes: {
    const QStringList pieces = text.split(QLatin1Char(','));
    OrderedJson list = OrderedJson::array();
    for (const QString &piece : pieces) {
      const auto value = parseInteger(piece.trimmed());
      if (!value || *value < 0 || *value > 255) {
        // A bad number voids the list so that it shares the error below with a wrong count:
        // "1,2,3" passes, "1,2" and "1,2,256" do not.
        list = nullptr;
        break;
      }
      list.push_back(*value);
    }
    if (pieces.size() != 3 || list.is_null()) {
      throw FormatException(QStringLiteral("Three bytes, 0\u2013255 / 三个 0\u2013255 整数"));
    }
    return list;
  }
  case NodeFieldType::strings: {
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]+"));
    OrderedJson list = OrderedJson::array();
    // A run of separators counts as one and blank items are skipped, so "a,,b" gives two items and
    // "," gives an empty array, not null.
    for (const QString &raw : text.split(separators)) {
      const QString piece = raw.trimmed();
      if (piece.isEmpty()) {
        continue;
      }
      checkNodeFieldFormat(format, piece);
      list.push_back(piece.toStdString());
    }
    return list;
  }
  case NodeFieldType::headers: {
    OrderedJson map = OrderedJson::object();
    for (QString line : text.split(QLatin1Char('\n'))) {
      if (line.endsWith(QLatin1Char('\r'))) {
        line.chop(1);
      }
      if (line.trimmed().isEmpty()) {
        continue;
      }
      // The first "=" ends the name, so a value may hold more of them: "A=b=c" gives "A" the value
      // "b=c". The value keeps its blanks.
      const qsizetype eq = line.indexOf(QLatin1Char('='));
      const QString name = eq >= 1 ? line.left(eq).trimmed() : QString();
      if (!isHeaderToken(name)) {
        throw FormatException(QStringLiteral("One Header=value per line / 每行填写 Header=value"));
      }
      const std::string nameKey = name.toStdString();
      if (map.contains(nameKey)) {
        throw FormatException(QStringLiteral("Duplicate header / 请求头重复"));
      }
      map[nameKey] = line.mid(eq + 1).toStdString();
    }
    return map;
  }
  case NodeFieldType::choice:
    // Empty text has already returned or thrown above, so an option of "" is never looked up here.
    if (!options.contains(text)) {
      throw FormatException(QStringLiteral("Select a supported value / 请选择支持的值"));
    }
    [[fallthrough]];
  case NodeFieldType::text:
    break;
  }
  checkNodeFieldFormat(format, text);
  if (format == QLatin1String("key32") || format == QLatin1String("base64")) {
    // The key is decoded and encoded anew, so whichever accepted spelling came in, one form is
    // stored: URL alphabet without padding under "reality-opts.", standard padded base64
    // elsewhere.
    const QByteArray bytes = link_encoding::decodeBase64(link_encoding::normalizeBase64(text)).value_or(QByteArray());
    if (key.startsWith(QLatin1String("reality-opts."))) {
      return link_encoding::base64UrlNoPadding(bytes).toStdString();
    }
    return QString::fromLatin1(bytes.toBase64()).toStdString();
  }
  return text.toStdString();
}

QString NodeParameterField::encode(const OrderedJson &value) const {
  if (value.is_null()) {
    return QString();
  }
  if (value.is_array()) {
    QStringList parts;
    for (const OrderedJson &element : value) {
      parts.append(link_encoding::textForm(element));
    }
    return parts.join(QLatin1Char(','));
  }
  if (value.is_object()) {
    QStringList lines;
    for (auto it = value.begin(); it != value.end(); ++it) {
      lines.append(QString::fromStdString(it.key()) + QLatin1Char('=') + link_encoding::textForm(it.value()));
    }
    return lines.join(QLatin1Char('\n'));
  }
  return link_encoding::textForm(value);
}

bool NodeParameterField::visible(const NodeFormValues &values) const {
  if (!when) {
    return true;
  }
  const auto it = values.constFind(*when);
  // When the controlling field has no entry in the values, the dependent field is hidden.
  return it != values.constEnd() && whenValues.contains(*it);
}

} // namespace zarv
