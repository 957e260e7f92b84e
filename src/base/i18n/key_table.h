#pragma once

#include "base/i18n/translation_tables.h"

#include <QHash>
#include <QString>

#include <optional>

namespace zarv {

// A table of text keys, each with one text per language. Lookup by key is a
// hash lookup; lookup by Chinese text scans the rows in table order.
class KeyTable {
public:
  explicit KeyTable(std::span<const KeyRow> rows);

  std::span<const KeyRow> rows() const { return m_rows; }
  // The row of a key, or nullptr.
  const KeyRow *find(const QString &key) const;
  // The first row, in table order, whose Chinese text equals zh, or nullptr.
  const KeyRow *findByChinese(const QString &zh) const;
  // The row's text for a language code; empty when the row lacks it or the code is unknown.
  static std::optional<QString> text(const KeyRow &row, const QString &code);

private:
  std::span<const KeyRow> m_rows;
  QHash<QString, int> m_index;
};

} // namespace zarv
