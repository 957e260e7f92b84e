/*
 * Gives the scheme readers one read-only view of a link's options, held as a JSON object, and the
 * routines that copy them into a proxy entry. An absent option and a JSON null count as the same.
 * The text lookups rest on get(), while has() and nonEmpty() look at the stored value itself. The
 * writers leave the entry's key as it was when the option is absent or blank, so a default set
 * earlier survives.
 */
#include "features/nodes/services/proxy_link_options.h"

#include "features/nodes/models/link_encoding.h"

#include <nlohmann/json.hpp>

namespace zarv {

ProxyLinkOptions::ProxyLinkOptions() : m_values(std::make_shared<const OrderedJson>(OrderedJson::object())) {}

// The lookups call find() by key, so anything but an object is replaced by an empty one.
ProxyLinkOptions::ProxyLinkOptions(OrderedJson values)
    : m_values(std::make_shared<const OrderedJson>(values.is_object() ? std::move(values) : OrderedJson::object())) {}

std::optional<QString> ProxyLinkOptions::get(const char *name) const {
  const auto it = m_values->find(name);
  if (it == m_values->end() || it->is_null()) {
    return std::nullopt;
  }
  return link_encoding::textForm(*it);
}

// Both answered from the stored value, without making its text: a string's
// text is empty exactly when the string is, and other values never print empty.
bool ProxyLinkOptions::has(const char *name) const {
  const auto it = m_values->find(name);
  return it != m_values->end() && !it->is_null();
}

bool ProxyLinkOptions::nonEmpty(const char *name) const {
  const auto it = m_values->find(name);
  if (it == m_values->end() || it->is_null()) {
    return false;
  }
  // Just a zero-length string is empty: 0, false and " " count as non-empty.
  return !it->is_string() || !it->get_ref<const std::string &>().empty();
}

// Presence decides, not content: an empty "sni" wins over a filled "servername".
std::optional<QString> ProxyLinkOptions::either(const char *name, const char *fallback) const {
  if (auto value = get(name)) {
    return value;
  }
  return get(fallback);
}

std::optional<QString> ProxyLinkOptions::first(std::initializer_list<const char *> names) const {
  for (const char *name : names) {
    if (auto value = get(name); value && !value->isEmpty()) {
      return value;
    }
  }
  return std::nullopt;
}

void ProxyLinkOptions::put(OrderedJson &entry, const char *key, const std::optional<QString> &value) {
  if (!value) {
    return;
  }
  const QString trimmed = value->trimmed();
  if (!trimmed.isEmpty()) {
    entry[key] = trimmed.toStdString();
  }
}

void ProxyLinkOptions::putBool(OrderedJson &entry, const char *key, const std::optional<QString> &value) {
  if (truthy(value)) {
    entry[key] = true;
  }
}

void ProxyLinkOptions::putCsv(OrderedJson &entry, const char *key, const char *name) const {
  const auto value = get(name);
  if (!value || value->trimmed().isEmpty()) {
    return;
  }
  OrderedJson list = OrderedJson::array();
  // The value "h2, ,http/1.1" gives two parts, h2 and http/1.1.
  for (const QString &part : split(*value)) {
    list.push_back(part.toStdString());
  }
  entry[key] = std::move(list);
}

void ProxyLinkOptions::putInts(OrderedJson &entry, std::initializer_list<const char *> names) const {
  for (const char *name : names) {
    if (const auto value = get(name)) {
      if (const auto number = parseInt(*value)) {
        // "15s" does not parse, so its key stays out; a good value lands as a JSON number.
        entry[name] = *number;
      }
    }
  }
}

// Not the opposite of falsey(): an absent or unknown word is false for both, so callers take
// truthy() for switches that are off by default and !falsey() for those that are on.
bool ProxyLinkOptions::truthy(const std::optional<QString> &value) {
  if (!value) {
    return false;
  }
  const QString v = value->trimmed().toLower();
  return v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on");
}

bool ProxyLinkOptions::falsey(const std::optional<QString> &value) {
  if (!value) {
    return false;
  }
  const QString v = value->trimmed().toLower();
  return v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off");
}

QString ProxyLinkOptions::keyText(const QString &value) {
  // Spaces first: a key that begins with "+" must not lose it to the trim.
  return QString(value).replace(QLatin1Char(' '), QLatin1Char('+')).trimmed();
}

QStringList ProxyLinkOptions::split(const QString &value) {
  QStringList parts;
  for (const QString &raw : value.split(QLatin1Char(','))) {
    const QString part = raw.trimmed();
    if (!part.isEmpty()) {
      parts.append(part);
    }
  }
  return parts;
}

std::optional<qint64> ProxyLinkOptions::parseInt(const QString &value) {
  const QString text = value.trimmed();
  if (text.isEmpty()) {
    return std::nullopt;
  }
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    // "+" alone and "1-2" are refused.
    const bool sign = i == 0 && (c == u'+' || c == u'-') && text.size() > 1;
    if (!sign && !(c >= u'0' && c <= u'9')) {
      return std::nullopt;
    }
  }
  bool ok = false;
  // The form is checked by now, so just the range can fail, as with 9223372036854775808, one past
  // the maximum.
  const qint64 number = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace zarv
