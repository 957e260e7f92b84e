#pragma once

// A text kept as its UTF-8 bytes, for long texts held by the thousand (a
// node's share link): an ASCII text takes half the memory of a QString.
// Converts to QString where one is needed; compares with a QString without
// converting.

#include <QAnyStringView>
#include <QByteArray>
#include <QHashFunctions>
#include <QString>
#include <QUtf8StringView>

namespace zarv {

class Utf8Text {
public:
  Utf8Text() = default;
  // Implicit, so that code that assigns a QString keeps reading naturally.
  Utf8Text(const QString &text) : m_bytes(text.toUtf8()) {} // NOLINT(google-explicit-constructor)

  // Always valid UTF-8: malformed sequences become U+FFFD, as a QString
  // made from the same bytes would have them.
  static Utf8Text fromUtf8(QByteArray bytes) {
    Utf8Text text;
    text.m_bytes = QUtf8StringView(bytes).isValidUtf8() ? std::move(bytes) : QString::fromUtf8(bytes).toUtf8();
    return text;
  }

  const QByteArray &utf8() const { return m_bytes; }
  QString toString() const { return QString::fromUtf8(m_bytes); }
  operator QString() const { return toString(); } // NOLINT(google-explicit-constructor)

  bool isEmpty() const { return m_bytes.isEmpty(); }
  QString trimmed() const { return toString().trimmed(); }
  // The bytes of trimmed(), converting only when white space beyond ASCII
  // could stand at an end.
  QByteArray trimmedUtf8() const {
    QByteArray bytes = m_bytes.trimmed();
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes.front()) >= 0x80 ||
                             static_cast<unsigned char>(bytes.back()) >= 0x80)) {
      return trimmed().toUtf8();
    }
    return bytes;
  }
  // Whether the text is empty once white space is trimmed, without converting.
  bool isBlank() const {
    for (const char byte : m_bytes) {
      const auto code = static_cast<unsigned char>(byte);
      if (code >= 0x80) {
        return toString().trimmed().isEmpty(); // white space beyond ASCII
      }
      if (!QChar::isSpace(code)) {
        return false;
      }
    }
    return true;
  }

  // C++20 derives != and the comparisons with the QString first.
  friend bool operator==(const Utf8Text &a, const Utf8Text &b) { return a.m_bytes == b.m_bytes; }
  friend bool operator==(const Utf8Text &a, const QString &b) {
    return QAnyStringView::equal(QUtf8StringView(a.m_bytes), QStringView(b));
  }

private:
  QByteArray m_bytes;
};

inline size_t qHash(const Utf8Text &text, size_t seed = 0) noexcept { return qHash(text.utf8(), seed); }

} // namespace zarv
