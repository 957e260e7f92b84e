#include "base/json/json.h"
#include "base/json/json_elements.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zarv::json {
namespace {

QString keyText(const char *key) { return QString::fromUtf8(key); }

const OrderedJson *member(const OrderedJson &object, const char *key) {
  if (!object.is_object()) {
    throw FormatException(QStringLiteral("Expected a JSON object when reading \"%1\"").arg(keyText(key)));
  }
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

[[noreturn]] void wrongType(const char *key, const char *expected) {
  throw FormatException(QStringLiteral("\"%1\" is not %2").arg(keyText(key), QString::fromLatin1(expected)));
}

[[noreturn]] void missing(const char *key) {
  throw FormatException(QStringLiteral("Missing \"%1\"").arg(keyText(key)));
}

// Refuses nesting deeper than kMaxParseDepth with one pass over the text, so
// that nothing recursive ever meets such a value. Brackets inside strings do
// not count; malformed text is left for the parser to report.
void checkDepth(const std::string &text) {
  walkBrackets(text.data(), text.data() + text.size(), [](long long depth) {
    if (depth > kMaxParseDepth) {
      throw FormatException(QStringLiteral("JSON is nested deeper than %1 levels").arg(kMaxParseDepth));
    }
    return true;
  });
}

// The library's text for a number beyond a double ("[json.exception.
// out_of_range.406] number overflow parsing '1e400'") means nothing to a user:
// that failure is said in plain words. Other failures keep the library's
// text, which names the place of a syntax error.
FormatException readFailure(const nlohmann::json::exception &e) {
  if (e.id == 406) {
    return FormatException(QStringLiteral("The data holds a number too large to read"));
  }
  return FormatException(QString::fromUtf8(e.what()));
}

} // namespace

OrderedJson parse(const std::string &text) {
  checkDepth(text);
  try {
    return OrderedJson::parse(text);
  } catch (const nlohmann::json::exception &e) {
    throw readFailure(e);
  }
}

OrderedJson parse(const QByteArray &text) { return parse(text.toStdString()); }

void forEachElement(const std::string &text, const std::function<void(OrderedJson &&element)> &take) {
  checkDepth(text);
  bool isArray = false;
  // Depth 0 is the value itself, 1 its elements: every finished element is
  // handed over (when the value is an array) and then discarded.
  const auto each = [&isArray, &take](int depth, nlohmann::detail::parse_event_t event, OrderedJson &parsed) {
    using Event = nlohmann::detail::parse_event_t;
    if (depth == 0 && event == Event::array_start) {
      isArray = true;
    }
    if (depth != 1 || (event != Event::object_end && event != Event::array_end && event != Event::value)) {
      return true;
    }
    if (isArray) {
      take(std::move(parsed));
    }
    return false;
  };
  try {
    // The callback keeps what it needs; the document it would build is empty.
    [[maybe_unused]] const OrderedJson discarded = OrderedJson::parse(text, each);
  } catch (const nlohmann::json::exception &e) {
    throw readFailure(e);
  }
}
OrderedJson parse(const QString &text) { return parse(text.toStdString()); }

std::string dumpPretty(const OrderedJson &value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dumpCompact(const OrderedJson &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

QByteArray toBytes(const OrderedJson &value, bool pretty) {
  return QByteArray::fromStdString(pretty ? dumpPretty(value) : dumpCompact(value));
}

QString toQString(const OrderedJson &value, bool pretty) {
  return QString::fromStdString(pretty ? dumpPretty(value) : dumpCompact(value));
}

std::string canonical(const OrderedJson &value) {
  // nlohmann::json stores objects in a std::map: keys come out sorted.
  const CanonicalJson sorted = CanonicalJson::parse(dumpCompact(value));
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

OrderedJson fromQString(const QString &text) { return OrderedJson(text.toStdString()); }

QString toQStringValue(const OrderedJson &value) {
  if (!value.is_string()) {
    throw FormatException(QStringLiteral("Expected a JSON string"));
  }
  return QString::fromStdString(value.get_ref<const std::string &>());
}

std::optional<QString> optString(const OrderedJson &object, const char *key) {
  const OrderedJson *value = member(object, key);
  if (!value) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    wrongType(key, "a string");
  }
  return QString::fromStdString(value->get_ref<const std::string &>());
}

std::optional<std::int64_t> optInt(const OrderedJson &object, const char *key) {
  const OrderedJson *value = member(object, key);
  if (!value) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    return static_cast<std::int64_t>(value->get<std::uint64_t>());
  }
  if (!value->is_number_integer()) {
    wrongType(key, "an integer");
  }
  return value->get<std::int64_t>();
}

std::optional<double> optNumber(const OrderedJson &object, const char *key) {
  const OrderedJson *value = member(object, key);
  if (!value) {
    return std::nullopt;
  }
  if (!value->is_number()) {
    wrongType(key, "a number");
  }
  return value->get<double>();
}

std::optional<bool> optBool(const OrderedJson &object, const char *key) {
  const OrderedJson *value = member(object, key);
  if (!value) {
    return std::nullopt;
  }
  if (!value->is_boolean()) {
    wrongType(key, "a boolean");
  }
  return value->get<bool>();
}

QString requireString(const OrderedJson &object, const char *key) {
  auto v = optString(object, key);
  if (!v) {
    missing(key);
  }
  return *v;
}

std::int64_t requireInt(const OrderedJson &object, const char *key) {
  auto v = optInt(object, key);
  if (!v) {
    missing(key);
  }
  return *v;
}

double requireNumber(const OrderedJson &object, const char *key) {
  auto v = optNumber(object, key);
  if (!v) {
    missing(key);
  }
  return *v;
}

bool requireBool(const OrderedJson &object, const char *key) {
  auto v = optBool(object, key);
  if (!v) {
    missing(key);
  }
  return *v;
}

namespace {

bool isAmongKnownFields(std::span<const std::string_view> known, std::string_view key) {
  return std::find(known.begin(), known.end(), key) != known.end();
}

} // namespace

QByteArray otherFields(const OrderedJson &map, std::span<const std::string_view> known) {
  OrderedJson other;
  for (const auto &[key, value] : map.items()) {
    if (!isAmongKnownFields(known, key)) {
      if (other.is_null()) {
        other = OrderedJson::object();
      }
      other[key] = value;
    }
  }
  return other.is_null() ? QByteArray() : QByteArray::fromStdString(dumpCompact(other));
}

void appendOtherFields(OrderedJson &map, const QByteArray &otherFields, std::span<const std::string_view> known) {
  if (otherFields.isEmpty()) {
    return;
  }
  // Read from a stored map, so it parses.
  const OrderedJson other = parse(otherFields);
  for (const auto &[name, value] : other.items()) {
    if (!isAmongKnownFields(known, name)) {
      map[name] = value;
    }
  }
}

} // namespace zarv::json
