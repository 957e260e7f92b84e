#include "base/json/yaml_safe_json.h"

#include <cstdio>

namespace zarv::json {
namespace {

void appendEscape(std::string &out, unsigned code) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
  out += buffer;
}

} // namespace

std::string escapeForYaml(const std::string &text) {
  // These characters only occur inside strings (the rest of the text is
  // ASCII), and each of their UTF-8 forms starts with a lead byte, so the
  // text can be rewritten byte by byte.
  std::string out;
  out.reserve(text.size());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) {
      appendEscape(out, 0x7F);
      continue;
    }
    if (c == 0xC2 && i + 1 < size) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        appendEscape(out, next);
        ++i;
        continue;
      }
    }
    if (c == 0xEF && i + 2 < size) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      const unsigned code = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
      if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && (code == 0xFEFF || code == 0xFFFE || code == 0xFFFF)) {
        appendEscape(out, code);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string dumpPrettyForYaml(const OrderedJson &value) { return escapeForYaml(dumpPretty(value)); }

} // namespace zarv::json
