#pragma once

// The options of one share link (its query parameters, the VMess object or
// the ShadowsocksR query) and the small routines the scheme readers share to
// turn them into keys of a core proxy entry.

#include "base/json/json.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>

namespace zarv {

class ProxyLinkOptions {
public:
  ProxyLinkOptions();
  explicit ProxyLinkOptions(OrderedJson values);

  const OrderedJson &values() const { return *m_values; }

  // The option's text form; nothing when absent (or null).
  std::optional<QString> get(const char *name) const;
  bool has(const char *name) const;
  QString text(const char *name) const { return get(name).value_or(QString()); }
  bool nonEmpty(const char *name) const;
  // The option `name` when present, else `fallback`.
  std::optional<QString> either(const char *name, const char *fallback) const;
  // The first non-empty value among the names.
  std::optional<QString> first(std::initializer_list<const char *> names) const;

  // Sets `key` to the trimmed value when it is not blank.
  static void put(OrderedJson &entry, const char *key, const std::optional<QString> &value);
  void put(OrderedJson &entry, const char *key, const char *name) const { put(entry, key, get(name)); }
  // Sets `key` to true when the value is truthy; never writes false.
  static void putBool(OrderedJson &entry, const char *key, const std::optional<QString> &value);
  // Sets `key` to the list of comma-separated parts when the value is not blank.
  void putCsv(OrderedJson &entry, const char *key, const char *name) const;
  // Sets each named key to the option's integer; options that do not parse are left out.
  void putInts(OrderedJson &entry, std::initializer_list<const char *> names) const;

  static bool truthy(const std::optional<QString> &value);
  static bool falsey(const std::optional<QString> &value);
  // A base64 key read from a query: trimmed, spaces turned back into "+".
  static QString keyText(const QString &value);
  // Comma-separated parts, trimmed, blanks dropped.
  static QStringList split(const QString &value);
  // A strict decimal integer (optional sign), after trimming.
  static std::optional<qint64> parseInt(const QString &value);

private:
  // Shared and never changed: copies of the options are cheap.
  std::shared_ptr<const OrderedJson> m_values;
};

} // namespace zarv
