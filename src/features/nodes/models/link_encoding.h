#pragma once

// Text encodings shared by the share-link readers and writers: the lenient
// base64 of share links, strict UTF-8, percent escapes and URL queries.

#include "base/json/json.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace zarv::link_encoding {

// Trims white space at both ends, the byte-order mark included (a BOM left at
// the start of a downloaded body would otherwise hide the first link).
QString trimText(QStringView text);

// Share links mix the URL-safe and the standard alphabet and often drop the
// padding: "-" becomes "+", "_" becomes "/", and "=" is appended until the
// length is a multiple of four.
QString repairBase64(QStringView text);

// Strict standard base64. On failure gives nothing and, when asked, the reason.
std::optional<QByteArray> decodeBase64(QStringView text, QString *error = nullptr);

// Strict UTF-8; a malformed sequence gives nothing.
std::optional<QString> decodeUtf8(const QByteArray &bytes, QString *error = nullptr);

// repairBase64, base64 and UTF-8; nothing when any step fails.
std::optional<QString> tryDecodeBase64Text(QStringView text);

// Validates and normalises base64 text: either alphabet, percent-escaped
// characters, padding added when missing and checked when present. Gives the
// standard alphabet with padding; throws FormatException for anything else
// (white space included).
QString normalizeBase64(QStringView text);

// Percent decoding as UTF-8. With plusAsSpace "+" reads as a space (query
// components). Throws FormatException for a malformed escape or bytes that are
// not UTF-8.
QString percentDecode(QStringView text, bool plusAsSpace = false);
std::optional<QString> tryPercentDecode(QStringView text, bool plusAsSpace = false);

// The parameters of a URL query text, percent-decoded with "+" as a space.
// A repeated name keeps its first place and takes the last value; a part
// without a name is dropped; a bare name has the empty value.
OrderedJson splitQuery(QStringView query);

// Percent encoding of a URI component: only A-Z a-z 0-9 - _ . ! ~ * ' ( ) stay.
QString encodeUriComponent(const QString &text);
// A query component: unreserved characters stay, a space becomes "+".
QString encodeQueryComponent(const QString &text);
// A fragment: unreserved characters, sub-delimiters, ":", "@", "/" and "?" stay.
QString encodeFragment(const QString &text);
// A query text from ordered parameters: "name=value" joined with "&", a bare
// name for an empty value.
QString writeQuery(const OrderedJson &parameters);

// Base64 in the URL-safe alphabet without "=".
QString base64UrlNoPadding(const QByteArray &bytes);

// The text form of a JSON value: a text as itself, numbers in decimal,
// "true"/"false", "null", compact JSON for lists and maps.
QString textForm(const OrderedJson &value);
// The "tls" value of a VMess link's object as a flag. Server panels write it
// in many ways: "tls", "true", "1", "yes" and "on", in any case and with blanks
// around, mean TLS; anything else ("none", "", "false", "0", "xtls") means
// none. The one reading for the preview, the record and the running entry.
bool vmessTlsOn(const QString &value);
// A host without the square brackets an IPv6 literal has in a URI.
QString stripHostBrackets(QString host);

} // namespace zarv::link_encoding
