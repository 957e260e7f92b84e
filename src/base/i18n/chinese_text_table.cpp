/*
 * Indexes a borrowed span of rows by Chinese text once, at construction, so that a lookup hashes
 * the text and returns a pointer to the original row. That row is then handed to the static
 * helpers, which read its columns without touching the index. Neither the rows nor their strings
 * are copied into the table, so the storage behind the span must outlive both the table and the
 * pointers it returns.
 */
#include "base/i18n/chinese_text_table.h"

#include "base/i18n/app_language.h"

#include <algorithm>

namespace zarv {

ChineseTextTable::ChineseTextTable(std::span<const ChineseRow> rows) : m_rows(rows) {
  m_index.reserve(static_cast<qsizetype>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QString zh = QString::fromUtf8(rows[i].zh);
    // QHash::insert would overwrite an existing entry, so this check makes the first of several
    // rows with the same Chinese text win. If rows 3 and 8 share a text, find() returns row 3,
    // while row 8 stays reachable through rows() only.
    if (!m_index.contains(zh)) {
      m_index.insert(zh, static_cast<int>(i));
    }
  }
}

// The match is exact: a difference in spacing or punctuation gives nullptr. The hash stores a
// row's position, which is turned back into an address inside the span.
const ChineseRow *ChineseTextTable::find(const QString &zh) const {
  const auto it = m_index.constFind(zh);
  return it == m_index.constEnd() ? nullptr : &m_rows[static_cast<std::size_t>(*it)];
}

// Only null pointers count as missing, so a row with an empty string in some column is still
// complete.
bool ChineseTextTable::isComplete(const ChineseRow &row) {
  return std::none_of(row.texts.begin(), row.texts.end(), [](const char *text) { return text == nullptr; });
}

// Turns the language code into a column by subtracting the position of the first language that has
// one here. An absent text gives nullopt, whereas an empty string in the row gives an empty
// QString, so callers can tell the two apart.
std::optional<QString> ChineseTextTable::text(const ChineseRow &row, const QString &code) {
  const int column = AppLanguage::indexOf(code) - kFirstOtherLanguageIndex;
  // The range tests must come before the array access. A language one place ahead of the first
  // column gives -1, which the cast to size_t would turn into a huge index.
  if (column < 0 || column >= kOtherLanguageCount || row.texts[static_cast<std::size_t>(column)] == nullptr) {
    return std::nullopt;
  }
  return QString::fromUtf8(row.texts[static_cast<std::size_t>(column)]);
}

} // namespace zarv
