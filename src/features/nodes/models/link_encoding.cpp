/*
 * Converts the text of share links between its encoded and plain forms: Base64, percent escapes,
 * query strings and a few small normalisations. Base64 input takes one of two paths: a lenient one
 * that repairs the text, decodes it to bytes and checks them as UTF-8, returning nullopt on
 * failure, and a strict one that returns canonical Base64 text or throws FormatException. Percent
 * decoding throws as well and has a non-throwing wrapper, while query splitting accepts malformed
 * input. The functions share no state, so they can be called in any order.
 */
#include "features/nodes/models/link_encoding.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <string>

namespace zarv::link_encoding {
namespace {

// U+FEFF, the byte order mark, is tested separately because isSpace() does not count it as a
// space.
bool isTrimmed(QChar c) { return c.isSpace() || c.unicode() == 0xFEFF; }

// Knows only the standard alphabet, so '-' and '_' must be mapped to '+' and '/' beforehand. '='
// also gives -1, which makes padding in the middle of data an error.
int base64Value(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+') return 62;
  if (c == u'/') return 63;
  return -1;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The reason is optional: callers that only need success or failure pass null.
void setError(QString *error, const QString &text) {
  if (error) {
    *error = text;
  }
}

// Works on UTF-8 bytes, so one character can become several escapes: "é" is C3 A9 and gives
// "%C3%A9". Bytes from 0x80 up are escaped whatever `keep` says.
QString percentEncode(const QString &text, bool (*keep)(char), bool spaceAsPlus) {
  static const char digits[] = "0123456789ABCDEF";
  const QByteArray bytes = text.toUtf8();
  QString out;
  out.reserve(bytes.size() * 3 / 2 + 4);
  for (char byte : bytes) {
    // Unsigned, because a negative char would give a negative index into `digits`.
    const auto u = static_cast<unsigned char>(byte);
    if (u < 0x80 && keep(byte)) {
      out.append(QLatin1Char(byte));
    } else if (spaceAsPlus && byte == ' ') {
      out.append(QLatin1Char('+'));
    } else {
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(digits[u >> 4]));
      out.append(QLatin1Char(digits[u & 0xF]));
    }
  }
  return out;
}

bool isAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool keepComponent(char c) {
  return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}

// '+' is not kept: it becomes %2B, so it stays distinct from the '+' written for a space.
bool keepQuery(char c) { return isAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~'; }

bool keepFragment(char c) {
  return isAlnum(c) || QByteArrayView("-._~!$&'()*+,;=:@/?").contains(c);
}

} // namespace

QString trimText(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isTrimmed(text[start])) ++start;
  while (end > start && isTrimmed(text[end - 1])) --end;
  return text.mid(start, end - start).toString();
}

// Maps the URL-safe alphabet to the standard one and restores missing padding. It validates
// nothing: a length of 4n+1 gets three '=', which decodeBase64 then rejects because it strips at
// most two.
QString repairBase64(QStringView text) {
  QString out = text.toString();
  out.replace(QLatin1Char('-'), QLatin1Char('+'));
  out.replace(QLatin1Char('_'), QLatin1Char('/'));
  while (out.size() % 4 != 0) {
    out.append(QLatin1Char('='));
  }
  return out;
}

std::optional<QByteArray> decodeBase64(QStringView text, QString *error) {
  const qsizetype size = text.size();
  if (size % 4 != 0) {
    setError(error, QStringLiteral("Invalid length, must be multiple of four"));
    return std::nullopt;
  }
  qsizetype padding = 0;
  while (padding < 2 && padding < size && text[size - 1 - padding] == u'=') ++padding;
  const qsizetype dataLength = size - padding;
  // The size is exact for valid input: 4, 3 or 2 data characters give 3, 2 or 1 bytes.
  QByteArray out(dataLength * 3 / 4, Qt::Uninitialized);
  char *write = out.data();
  const char16_t *read = text.utf16();
  quint32 buffer = 0;
  int bits = 0;
  for (qsizetype i = 0; i < dataLength; ++i) {
    const int v = base64Value(read[i]);
    if (v < 0) {
      setError(error, read[i] == u'=' ? QStringLiteral("Invalid padding character (at character %1)").arg(i)
                                      : QStringLiteral("Invalid character (at character %1)").arg(i));
      return std::nullopt;
    }
    // Bits already written out are shifted off the top of `buffer`; only the lowest `bits` bits
    // are still pending. For "QUI=" the 18 bits yield "AB" and the last 2 are dropped unchecked.
    buffer = (buffer << 6) | static_cast<quint32>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *write++ = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  out.truncate(write - out.constData());
  return out;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes, QString *error) {
  // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
  // input. ConvertInitialBom keeps a leading byte order mark in the text as U+FEFF, which trimText
  // can remove.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) {
    setError(error, QStringLiteral("Invalid UTF-8 byte"));
    return std::nullopt;
  }
  return text;
}

std::optional<QString> tryDecodeBase64Text(QStringView text) {
  const auto bytes = decodeBase64(repairBase64(text));
  if (!bytes) {
    return std::nullopt;
  }
  return decodeUtf8(*bytes);
}

// Strict counterpart of repairBase64 that also resolves %XX escapes. "YWI%3D" becomes "YWI=":
// three data characters need one '=', and one is present. Padding may be missing altogether, but a
// wrong amount throws, as does data after it.
QString normalizeBase64(QStringView text) {
  // Each input character yields at most one output character, and at most two '=' are added, so
  // the buffer cannot overflow.
  QString out(text.size() + 3, Qt::Uninitialized);
  char16_t *write = reinterpret_cast<char16_t *>(out.data());
  const char16_t *begin = write;
  qsizetype dataLength = 0;
  qsizetype padding = 0;
  for (qsizetype i = 0; i < text.size();) {
    char16_t c = text[i].unicode();
    // Errors report the position in the original text, where an escape starts, not in the output.
    const qsizetype at = i;
    if (c == u'%') {
      const int high = i + 2 < text.size() ? hexValue(text[i + 1].unicode()) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2].unicode()) : -1;
      if (high < 0 || low < 0) {
        throw FormatException(QStringLiteral("Invalid character (at character %1)").arg(at));
      }
      c = static_cast<char16_t>(high * 16 + low);
      i += 3;
    } else {
      ++i;
    }
    // Runs after unescaping, so an escaped "%2D" is mapped like a plain '-'.
    if (c == u'-') c = u'+';
    if (c == u'_') c = u'/';
    if (c == u'=') {
      ++padding;
      *write++ = u'=';
      continue;
    }
    if (base64Value(c) < 0 || padding > 0) {
      throw FormatException(QStringLiteral("Invalid character (at character %1)").arg(at));
    }
    *write++ = c;
    ++dataLength;
  }
  const qsizetype rest = dataLength % 4;
  // One leftover character carries only 6 bits, too few for a byte, so no padding can complete it.
  if (rest == 1) {
    throw FormatException(QStringLiteral("Invalid length, must be multiple of four"));
  }
  const qsizetype needed = rest == 0 ? 0 : 4 - rest;
  if (padding == 0) {
    for (qsizetype k = 0; k < needed; ++k) *write++ = u'=';
  } else if (padding != needed) {
    throw FormatException(QStringLiteral("Invalid padding"));
  }
  out.truncate(write - begin);
  return out;
}

QString percentDecode(QStringView text, bool plusAsSpace) {
  if (!text.contains(u'%') && !(plusAsSpace && text.contains(u'+'))) {
    return text.toString();
  }
  // Bytes are collected first and decoded together, since one character may span several escapes:
  // "%E4%BD%A0" is a single character.
  QByteArray bytes;
  bytes.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'%') {
      const int high = i + 2 < text.size() ? hexValue(text[i + 1].unicode()) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2].unicode()) : -1;
      if (high < 0 || low < 0) {
        throw FormatException(QStringLiteral("Illegal percent encoding in URI"));
      }
      bytes.append(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (plusAsSpace && c == u'+') {
      bytes.append(' ');
    } else if (c.unicode() < 0x80) {
      bytes.append(static_cast<char>(c.unicode()));
    } else {
      // Characters that were never escaped pass through as they are.
      qsizetype end = i + 1;
      while (end < text.size() && text[end].unicode() >= 0x80) ++end;
      // The whole run is converted at once so that surrogate pairs are not split.
      bytes.append(text.mid(i, end - i).toUtf8());
      i = end - 1;
    }
  }
  QString error;
  auto decoded = decodeUtf8(bytes, &error);
  if (!decoded) {
    throw FormatException(error);
  }
  return *decoded;
}

std::optional<QString> tryPercentDecode(QStringView text, bool plusAsSpace) {
  try {
    return percentDecode(text, plusAsSpace);
  } catch (const FormatException &) {
    return std::nullopt;
  }
}

// Splits before decoding, so an escaped "%26" stays inside its value. Only the first '='
// separates: "k=a=b" gives "a=b". "a=1&&b&=2" yields a="1" and b="", as empty pieces and pieces
// without a name are skipped. A repeated name keeps its last value.
OrderedJson splitQuery(QStringView query) {
  OrderedJson parameters = OrderedJson::object();
  if (query.isEmpty()) {
    return parameters;
  }
  // Decoded on bytes: "+" is a space and %XX a byte. Values that are not
  // UTF-8 still read (with replacement characters): a link is never refused
  // for an option it may not even use.
  const QByteArray bytes = query.toUtf8();
  const auto decode = [](const char *from, const char *to) {
    std::string out;
    out.reserve(static_cast<size_t>(to - from));
    bool high = false;
    for (const char *p = from; p < to; ++p) {
      char c = *p;
      // A '%' without two hex digits after it is kept literally, where percentDecode would throw.
      if (c == '+') {
        c = ' ';
      } else if (c == '%' && to - p > 2 && hexValue(static_cast<char16_t>(p[1])) >= 0 && hexValue(static_cast<char16_t>(p[2])) >= 0) {
        c = static_cast<char>(hexValue(static_cast<char16_t>(p[1])) * 16 + hexValue(static_cast<char16_t>(p[2])));
        p += 2;
      }
      high = high || static_cast<unsigned char>(c) >= 0x80;
      out.push_back(c);
    }
    // The round trip through QString replaces invalid UTF-8, so the JSON holds only valid text.
    // Pure ASCII needs no such pass.
    if (high) {
      out = QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size())).toStdString();
    }
    return out;
  };
  const char *p = bytes.constData();
  const char *end = p + bytes.size();
  // `p` equals `end` after a trailing '&'; that last empty piece is skipped and the next step ends
  // the loop.
  while (p <= end) {
    const char *stop = std::find(p, end, '&');
    const char *eq = std::find(p, stop, '=');
    if (eq == stop) {
      if (stop != p) {
        parameters[decode(p, stop)] = "";
      }
    } else if (eq != p) {
      parameters[decode(p, eq)] = decode(eq + 1, stop);
    }
    p = stop + 1;
  }
  return parameters;
}

QString encodeUriComponent(const QString &text) { return percentEncode(text, keepComponent, false); }

QString encodeQueryComponent(const QString &text) { return percentEncode(text, keepQuery, true); }

QString encodeFragment(const QString &text) { return percentEncode(text, keepFragment, false); }

// An empty value is written as the bare name without '=', which splitQuery reads back as an empty
// string.
QString writeQuery(const OrderedJson &parameters) {
  QString out;
  bool first = true;
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    if (!first) {
      out.append(QLatin1Char('&'));
    }
    first = false;
    out.append(encodeQueryComponent(QString::fromStdString(it.key())));
    const QString value = textForm(it.value());
    if (!value.isEmpty()) {
      out.append(QLatin1Char('='));
      out.append(encodeQueryComponent(value));
    }
  }
  return out;
}

// repairBase64 undoes both changes, the alphabet and the dropped padding, before decoding.
QString base64UrlNoPadding(const QByteArray &bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Turns "[::1]" into "::1". Each end is checked on its own, so a single bracket is removed too.
QString stripHostBrackets(QString host) {
  if (host.startsWith(QLatin1Char('['))) host.remove(0, 1);
  if (host.endsWith(QLatin1Char(']'))) host.chop(1);
  return host;
}

// Anything outside this list, including an empty value, counts as off.
bool vmessTlsOn(const QString &value) {
  const QString flag = value.trimmed().toLower();
  return flag == QLatin1String("tls") || flag == QLatin1String("true") || flag == QLatin1String("1") ||
         flag == QLatin1String("yes") || flag == QLatin1String("on");
}

// Strings are returned without JSON quotes; other values use their compact JSON form, so 443 gives
// "443" and null gives "null".
QString textForm(const OrderedJson &value) {
  if (value.is_string()) {
    return QString::fromStdString(value.get_ref<const std::string &>());
  }
  // The replace handler substitutes invalid UTF-8 inside nested strings, where dump() would throw
  // by default.
  return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace zarv::link_encoding
