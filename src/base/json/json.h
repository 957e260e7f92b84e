#pragma once

// JSON as the application reads, stores and sends it.
//
// `OrderedJson` keeps key order, integers apart from fractions and raw UTF-8;
// every stored or sent document uses it. `CanonicalJson` sorts keys and is
// only for hashing and comparing. Qt's JSON classes sort keys and turn every
// number into a double, so they are never used for a stored document.

#include "base/json/indexed_ordered_map.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarv {

using OrderedJson = nlohmann::basic_json<IndexedOrderedMap>;
using CanonicalJson = nlohmann::json;

// A text in the form the JSON values hold it: a std::string of UTF-8 bytes.
inline std::string jsonText(const QString &text) { return text.toStdString(); }

namespace json {

// Deepest nesting of arrays and objects that parse accepts. Copying, dumping
// and comparing a value recurse once per level, so a hostile document nested
// tens of thousands of levels deep would overflow the stack; no real document
// comes near this.
inline constexpr int kMaxParseDepth = 512;

// Parses text; malformed input, and nesting deeper than kMaxParseDepth, throw
// FormatException. The depth is checked before a value is built.
OrderedJson parse(const QByteArray &text);
OrderedJson parse(const std::string &text);
OrderedJson parse(const QString &text);

// Two-space indentation, raw UTF-8, no trailing line feed.
std::string dumpPretty(const OrderedJson &value);
// One line, no blanks, raw UTF-8.
std::string dumpCompact(const OrderedJson &value);
QByteArray toBytes(const OrderedJson &value, bool pretty = false);
QString toQString(const OrderedJson &value, bool pretty = false);

// Compact text with every object's keys sorted: equal documents give equal text.
std::string canonical(const OrderedJson &value);

OrderedJson fromQString(const QString &text); // a JSON string value
QString toQStringValue(const OrderedJson &value); // the text of a JSON string; throws FormatException otherwise

// Type-strict reads of one member of an object. A missing member or null gives
// nullopt; a member of another type throws FormatException naming the key.
std::optional<QString> optString(const OrderedJson &object, const char *key);
std::optional<std::int64_t> optInt(const OrderedJson &object, const char *key);
std::optional<double> optNumber(const OrderedJson &object, const char *key);
std::optional<bool> optBool(const OrderedJson &object, const char *key);

// As above, but a missing member throws FormatException as well.
QString requireString(const OrderedJson &object, const char *key);
std::int64_t requireInt(const OrderedJson &object, const char *key);
double requireNumber(const OrderedJson &object, const char *key);
bool requireBool(const OrderedJson &object, const char *key);

// A stored record's fields this version does not know (written by a newer
// one, or by hand): the members of `map` whose key is not in `known`, as the
// compact text of one map in their stored order; empty when there are none.
QByteArray otherFields(const OrderedJson &map, std::span<const std::string_view> known);
// Writes back what otherFields kept, after the members `map` already holds;
// a key in `known` is never among them.
void appendOtherFields(OrderedJson &map, const QByteArray &otherFields, std::span<const std::string_view> known);

// Walks the brackets of JSON text that stand outside its strings, in order:
// `bracket(depth)` is told the nesting depth after each one (one more after
// an opening bracket, one less after a closing one) and ends the walk by
// returning false. True when the walk reached the end. A single pass that
// builds nothing: what a check of a text's shape needs, far cheaper than a
// parse.
template <typename Bracket> bool walkBrackets(const char *begin, const char *end, Bracket bracket) {
  long long depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char *at = begin; at != end; ++at) {
    const char c = *at;
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (!bracket(++depth)) {
        return false;
      }
    } else if (c == ']' || c == '}') {
      if (!bracket(--depth)) {
        return false;
      }
    }
  }
  return true;
}

} // namespace json
} // namespace zarv
