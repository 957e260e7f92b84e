/*
 * Turns a downloaded subscription body into a list of parsed node links. A trimmed body that
 * starts with "{" is read as a JSON document whose nodes may also carry IP details. Otherwise a
 * body without "://" is tried as base64 holding UTF-8 text, and if either decoding fails the body
 * stays as it was. What results goes to NodeLinkParser::parseSubscription, so the base64 attempt
 * has to come before that call.
 */
#include "features/nodes/services/subscription_payload.h"

#include "base/exceptions.h"
#include "base/json/json.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/services/node_link_parser.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace zarv {
namespace {

// Faults in the document itself throw, while a faulty element of "nodes" is skipped so that the
// other nodes still load.
QList<ParsedNodeLink> parseJsonForm(const QString &body) {
  const OrderedJson document = json::parse(body.toStdString());
  const auto unsupported = [] { throw FormatException(QStringLiteral("Unsupported subscription response")); };
  if (!document.is_object()) unsupported();
  const auto version = document.find("version");
  // Compared as a double, so both 1 and 1.0 are accepted, but the string "1" is not.
  if (version == document.end() || !version->is_number() || version->get<double>() != 1.0) unsupported();
  const auto nodes = document.find("nodes");
  if (nodes == document.end() || !nodes->is_array()) unsupported();

  QList<ParsedNodeLink> links;
  for (const OrderedJson &element : *nodes) {
    if (!element.is_object()) continue;
    const auto link = element.find("link");
    if (link == element.end() || !link->is_string()) continue;
    auto parsed = NodeLinkParser::tryParse(QString::fromStdString(link->get_ref<const std::string &>()));
    if (!parsed) continue;
    const auto ipType = element.find("ip_type");
    parsed->ipType = ipType != element.end() && ipType->is_string()
                         ? nodeIpTypeFromKey(QString::fromStdString(ipType->get_ref<const std::string &>()))
                         : NodeIpType::unknown;
    const auto risk = element.find("risk_score");
    parsed->riskScore.reset();
    if (risk != element.end() && (risk->is_number_integer() || risk->is_number_unsigned())) {
      // An unsigned value too large for qint64 turns negative in the cast and then fails the range
      // check. A score written as 50.0 is not an integer and leaves riskScore unset.
      const qint64 value = risk->is_number_unsigned() ? static_cast<qint64>(risk->get<quint64>()) : risk->get<qint64>();
      if (value >= 0 && value <= 100) parsed->riskScore = static_cast<int>(value);
    }
    const auto source = element.find("ip_source");
    parsed->ipInfoSource.clear();
    if (source != element.end() && source->is_string()) {
      const std::string &text = source->get_ref<const std::string &>();
      if (text == "ping0" || text == "ippure") parsed->ipInfoSource = QString::fromStdString(text);
    }
    // Set even when the element has none of the three fields; they then hold unknown, unset and
    // empty.
    parsed->hasIpMetadata = true;
    links.append(std::move(*parsed));
  }
  return links;
}

int base64Digit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return c - u'A';
  if (c >= u'a' && c <= u'z') return c - u'a' + 26;
  if (c >= u'0' && c <= u'9') return c - u'0' + 52;
  if (c == u'+' || c == u'-') return 62;
  if (c == u'/' || c == u'_') return 63;
  return -1;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The bytes of a body in the lenient base64 that link_encoding::normalizeBase64
// accepts (percent escapes, URL-safe characters, padding optional but checked
// when present), decoded in one pass: a subscription of many megabytes is not
// copied into a normalised text first. Nothing when it is not such base64.
std::optional<QByteArray> decodeLenientBase64(QStringView text) {
  // Four digits give three bytes and escapes only shorten the output, so this size is enough; the
  // unused tail is cut off at the end.
  QByteArray out(text.size() * 3 / 4 + 3, Qt::Uninitialized);
  char *write = out.data();
  const char16_t *read = text.utf16();
  const qsizetype size = text.size();
  quint32 buffer = 0;
  int bits = 0;
  qsizetype digits = 0;
  qsizetype padding = 0;
  for (qsizetype i = 0; i < size;) {
    char16_t c = read[i];
    // An escape is decoded once and then treated like a plain character: "%3D" counts as padding,
    // while "%25" gives "%", which is no digit and rejects the body.
    if (c == u'%') {
      const int high = i + 2 < size ? hexDigit(read[i + 1]) : -1;
      const int low = i + 2 < size ? hexDigit(read[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      c = static_cast<char16_t>(high * 16 + low);
      i += 3;
    } else {
      ++i;
    }
    if (c == u'=') {
      ++padding;
      continue;
    }
    const int value = base64Digit(c);
    // Padding may only end the text, so a digit after "=" rejects it. Spaces and line breaks are
    // not digits either.
    if (value < 0 || padding > 0) {
      return std::nullopt;
    }
    ++digits;
    // Old bits shifted out of the top do no harm: at most 12 low bits are pending at a time, and
    // the mask keeps the eight being written.
    buffer = (buffer << 6) | static_cast<quint32>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *write++ = static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  const qsizetype rest = digits % 4;
  // One leftover digit holds just 6 bits, too few for a byte. Padding, if present, must fill the
  // last group of four: "QUI=" has rest 3 and one "=", and gives "AB".
  if (rest == 1 || (padding != 0 && padding != (rest == 0 ? 0 : 4 - rest))) {
    return std::nullopt;
  }
  out.truncate(write - out.constData());
  return out;
}

} // namespace

QList<ParsedNodeLink> parseSubscriptionPayload(QString body) {
  // Trimming copies: a body of many megabytes with nothing to trim is kept.
  const auto kept = [](QStringView end) { return !link_encoding::trimText(end).isEmpty(); };
  // The empty test must come first, since first(1) and last(1) need at least one character.
  if (body.isEmpty() || !kept(QStringView(body).first(1)) || !kept(QStringView(body).last(1))) {
    body = link_encoding::trimText(body);
  }
  if (body.startsWith(QLatin1Char('{'))) {
    return parseJsonForm(body);
  }
  if (!body.contains(QLatin1String("://"))) {
    // Not base64: the body is read as it is.
    if (auto bytes = decodeLenientBase64(body)) {
      if (auto text = link_encoding::decodeUtf8(*bytes)) {
        bytes.reset();
        body = std::move(*text);
      }
    }
  }
  return NodeLinkParser::parseSubscription(std::move(body));
}

} // namespace zarv
