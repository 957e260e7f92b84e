/*
 * Answers lookups over a constant array of key rows without copying the rows. Construction builds
 * a hash from key to row position; find() goes through that hash, while findByChinese() compares
 * the Chinese column row by row. Both hand back a pointer to a row, which the caller passes to
 * text() with a language code to get the string. Since the table keeps a view and positions rather
 * than data, the array must outlive the table and any row pointer taken from it.
 */
#include "base/i18n/key_table.h"

#include "base/i18n/app_language.h"

namespace zarv {

// m_rows is a view of the caller's array, so a temporary array must not be passed. The index is
// filled here once and no later method changes it.
KeyTable::KeyTable(std::span<const KeyRow> rows) : m_rows(rows) {
  m_index.reserve(static_cast<qsizetype>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QString key = QString::fromUtf8(rows[i].key);
    // The first row of a key wins, as in a scan.
    if (!m_index.contains(key)) {
      // The hash stores the row's position, not its text. With keys a, b, a the index holds a at 0
      // and b at 1; the third row cannot be reached through find(), though findByChinese() still
      // scans it.
      m_index.insert(key, static_cast<int>(i));
    }
  }
}

// The key must match exactly, case included. The iterator is compared with the end before it is
// dereferenced, since an absent key has no position to read.
const KeyRow *KeyTable::find(const QString &key) const {
  const auto it = m_index.constFind(key);
  return it == m_index.constEnd() ? nullptr : &m_rows[static_cast<std::size_t>(*it)];
}

// The search text is encoded to UTF-8 once, so the loop can compare bytes with the stored literals
// instead of building a QString for each row. The cost grows with the table, unlike find().
const KeyRow *KeyTable::findByChinese(const QString &zh) const {
  const QByteArray utf8 = zh.toUtf8();
  for (const KeyRow &row : m_rows) {
    // Column 0 is the Chinese text. The null test comes first because a QByteArray compares equal
    // to a null pointer when it is empty, so an empty zh would otherwise match a row that has no
    // Chinese text.
    if (row.texts[0] != nullptr && utf8 == row.texts[0]) {
      return &row;
    }
  }
  return nullptr;
}

// The language code becomes a column number through AppLanguage::indexOf, so the columns of a row
// must keep the order of AppLanguage: zh is 0, en is 1, ru is 2.
std::optional<QString> KeyTable::text(const KeyRow &row, const QString &code) {
  const int index = AppLanguage::indexOf(code);
  // The negative index of an unknown code has to be caught before the cast, which would turn it
  // into a huge unsigned subscript. Only nullptr counts as missing here: an empty literal is
  // returned as an empty text, and a caller's value_or() fallback does not apply to it.
  if (index < 0 || row.texts[static_cast<std::size_t>(index)] == nullptr) {
    return std::nullopt;
  }
  return QString::fromUtf8(row.texts[static_cast<std::size_t>(index)]);
}

} // namespace zarv
