#pragma once

// One parameter a user can set for a node: its key into the core proxy entry
// (a dotted path, or an editor-only key beginning with "_"), its kind, its
// checks and where the editor shows it.

#include "base/json/json.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

enum class NodeFieldType { text, integer, boolean, choice, strings, bytes, headers };

// Editor values: field key to the text in the field.
using NodeFormValues = QMap<QString, QString>;

struct NodeParameterField {
  QString key;
  NodeFieldType type = NodeFieldType::text;
  bool required = false;
  bool secret = false; // not trimmed; masked by the editor
  bool multiline = false;
  QStringList options; // a choice's values; "" means not set
  QString initial;
  QString hint;
  QString section = QStringLiteral("protocol"); // basic, protocol, transport, tls, advanced
  QString format;
  qint64 min = 0;
  std::optional<qint64> max;
  std::optional<QString> when; // key of the field that controls visibility
  QStringList whenValues;

  // Editor or link text to the entry's value (null when absent). Throws
  // FormatException whose message holds the English and the Chinese text.
  OrderedJson decode(const QString &text) const;
  // An entry's value back to editor text.
  QString encode(const OrderedJson &value) const;
  bool visible(const NodeFormValues &values) const;
};

// Checks a text against a named format ("server", "uuid", "key32", "ports" …);
// throws FormatException "Invalid <format> / 格式无效". An unknown or empty
// format accepts anything.
void checkNodeFieldFormat(const QString &format, const QString &text);

} // namespace zarv
