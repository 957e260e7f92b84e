/*
 * Derives a stable key for a node from how it connects, leaving out its name. The parsed link, or
 * its trimmed text if parsing fails, is written as canonical JSON and hashed with SHA-256, so
 * member order does not affect the key.
 */
#include "features/nodes/services/node_connection_key.h"

#include "base/exceptions.h"
#include "features/nodes/models/link_encoding.h"
#include "features/nodes/models/node.h"
#include "features/nodes/services/proxy_link_parser.h"

#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace zarv {
namespace {

// Keys are ordered by UTF-16 units, which differs from byte order: U+1F600 starts with unit D83D
// and sorts before U+FF01, though its UTF-8 bytes sort after.
std::u16string utf16(const std::string &text) { return QString::fromStdString(text).toStdU16String(); }

void writeCanonical(const OrderedJson &value, std::string &out) {
  if (value.is_object()) {
    std::vector<std::pair<std::u16string, const std::string *>> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
      keys.emplace_back(utf16(it.key()), &it.key());
    }
    std::sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    out.push_back('{');
    bool first = true;
    for (const auto &key : keys) {
      if (!first) out.push_back(',');
      first = false;
      // Invalid UTF-8 is replaced instead of making dump throw.
      out += OrderedJson(*key.second).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      out.push_back(':');
      writeCanonical(value.at(*key.second), out);
    }
    out.push_back('}');
    return;
  }
  if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    // Array order is kept, so reordered elements give a different text.
    for (const OrderedJson &element : value) {
      if (!first) out.push_back(',');
      first = false;
      writeCanonical(element, out);
    }
    out.push_back(']');
    return;
  }
  out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string canonicalJsonText(const OrderedJson &value) {
  std::string out;
  writeCanonical(value, out);
  return out;
}

QString sha256Hex(const QByteArray &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.constData(), static_cast<size_t>(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw StateError(QStringLiteral("SHA-256 is not available"));
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(length)).toHex());
}

QString nodeConnectionKey(const Node &node) {
  OrderedJson value;
  try {
    value = ProxyLinkParser::parse(node);
    // Two links that differ only in the name get the same key.
    value.erase("name");
  } catch (const std::exception &) {
    QString link = link_encoding::trimText(node.link.toString());
    if (const qsizetype hash = link.indexOf(QLatin1Char('#')); hash >= 0) {
      link.truncate(hash);
    }
    value = link.toStdString();
  }
  return sha256Hex(QByteArray::fromStdString(canonicalJsonText(value)));
}

} // namespace zarv
