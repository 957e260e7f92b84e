#pragma once

#include "base/i18n/translation_tables.h"

#include <QHash>
#include <QString>

#include <optional>

namespace zarv {

// A table keyed by the exact Chinese source text, holding the fourteen other
// languages in the fixed column order. Lookup is a hash lookup.
class ChineseTextTable {
public:
  explicit ChineseTextTable(std::span<const ChineseRow> rows);

  std::span<const ChineseRow> rows() const { return m_rows; }
  // The row of a Chinese text, or nullptr.
  const ChineseRow *find(const QString &zh) const;
  // Whether the row holds all fourteen texts.
  static bool isComplete(const ChineseRow &row);
  // The row's text for a language code; empty when the row lacks it or the
  // code is not one of the fourteen columns (Chinese and English included).
  static std::optional<QString> text(const ChineseRow &row, const QString &code);

private:
  std::span<const ChineseRow> m_rows;
  QHash<QString, int> m_index;
};

} // namespace zarv
