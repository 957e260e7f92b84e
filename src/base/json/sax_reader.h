#pragma once

// Reads JSON text straight from its bytes and reports what it meets to a
// handler, building nothing: the reader for large answers of which only a
// few members are wanted (a busy core's connection list runs to megabytes).
//
// It accepts exactly the text the library parser accepts (strict RFC 8259,
// checked UTF-8, an optional byte order mark, nothing but blanks after the
// value, or a NUL byte after it) and calls the handler as the library's event
// parser does, with the same member names, so one handler serves both:
//   null(), boolean(bool), number_integer(std::int64_t),
//   number_unsigned(std::uint64_t), number_float(double, const std::string &),
//   string(std::string &), key(std::string &), start_object(std::size_t),
//   end_object(), start_array(std::size_t), end_array().
// Containers are announced with size std::size_t(-1) (unknown). A handler
// that returns false stops the reading. Nesting is not limited here: the
// handler refuses depth it does not take (an explicit stack, no recursion).
//
// A handler that has string_value(std::string_view) and
// key_name(std::string_view) is given strings and keys through those
// instead: a view of the text itself when the string holds no escape, so
// nothing is copied (the view lasts until the handler returns).

#include <bit>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <concepts>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <locale.h>

namespace zarv::json {

template <class Handler>
concept TakesStringViews = requires(Handler &handler, std::string_view view) {
  { handler.string_value(view) } -> std::convertible_to<bool>;
  { handler.key_name(view) } -> std::convertible_to<bool>;
};

template <class Handler> class SaxReader {
public:
  SaxReader(const char *begin, const char *end, Handler &handler)
      : m_p(reinterpret_cast<const unsigned char *>(begin)), m_end(reinterpret_cast<const unsigned char *>(end)),
        m_handler(handler) {}

  // False when the text is not JSON or the handler stopped.
  bool read() {
    if (m_p != m_end && *m_p == 0xEF) {
      if (m_end - m_p < 3 || m_p[1] != 0xBB || m_p[2] != 0xBF) {
        return false;
      }
      m_p += 3;
    }
    std::vector<char> objects; // the open containers, innermost last: object (1) or list (0)
    for (;;) {
      // A value.
      skipBlanks();
      if (m_p == m_end) {
        return false;
      }
      bool closed = true; // the value is complete (not an opened container)
      switch (*m_p) {
      case '{':
        ++m_p;
        if (!m_handler.start_object(std::size_t(-1))) {
          return false;
        }
        skipBlanks();
        if (m_p != m_end && *m_p == '}') {
          ++m_p;
          if (!m_handler.end_object()) {
            return false;
          }
        } else {
          objects.push_back(true);
          if (!member()) {
            return false;
          }
          closed = false;
        }
        break;
      case '[':
        ++m_p;
        if (!m_handler.start_array(std::size_t(-1))) {
          return false;
        }
        skipBlanks();
        if (m_p != m_end && *m_p == ']') {
          ++m_p;
          if (!m_handler.end_array()) {
            return false;
          }
        } else {
          objects.push_back(false);
          closed = false;
        }
        break;
      case '"':
        ++m_p;
        if (!text() || !giveString()) {
          return false;
        }
        break;
      case 't':
        if (!literal("true") || !m_handler.boolean(true)) {
          return false;
        }
        break;
      case 'f':
        if (!literal("false") || !m_handler.boolean(false)) {
          return false;
        }
        break;
      case 'n':
        if (!literal("null") || !m_handler.null()) {
          return false;
        }
        break;
      default:
        if (!number()) {
          return false;
        }
        break;
      }
      if (!closed) {
        continue;
      }
      // After a complete value: the next member or element, or the end of
      // one or more containers.
      for (;;) {
        skipBlanks();
        if (objects.empty()) {
          // The library parser takes a NUL byte between tokens for the end of
          // the text, whatever follows it; so does this reader.
          return m_p == m_end || *m_p == '\0';
        }
        if (m_p == m_end) {
          return false;
        }
        const bool object = objects.back();
        const unsigned char c = *m_p++;
        if (c == ',') {
          if (object && !member()) {
            return false;
          }
          break;
        }
        if (c != (object ? '}' : ']')) {
          return false;
        }
        objects.pop_back();
        if (!(object ? m_handler.end_object() : m_handler.end_array())) {
          return false;
        }
      }
    }
  }

private:
  void skipBlanks() {
    // Compact text has none: one comparison tells.
    while (m_p != m_end && *m_p <= ' ' && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) {
      ++m_p;
    }
  }

  // The string just read, to the handler.
  bool giveString() {
    if constexpr (TakesStringViews<Handler>) {
      return m_handler.string_value(m_view);
    } else {
      copyView();
      return m_handler.string(m_text);
    }
  }
  bool giveKey() {
    if constexpr (TakesStringViews<Handler>) {
      return m_handler.key_name(m_view);
    } else {
      copyView();
      return m_handler.key(m_text);
    }
  }
  void copyView() {
    if (!m_decoded) {
      m_text.assign(m_view);
    }
  }

  // A member's key and its colon.
  bool member() {
    skipBlanks();
    if (m_p == m_end || *m_p != '"') {
      return false;
    }
    ++m_p;
    if (!text() || !giveKey()) {
      return false;
    }
    skipBlanks();
    if (m_p == m_end || *m_p != ':') {
      return false;
    }
    ++m_p;
    return true;
  }

  bool literal(const char *word) {
    for (; *word; ++word, ++m_p) {
      if (m_p == m_end || *m_p != static_cast<unsigned char>(*word)) {
        return false;
      }
    }
    return true;
  }

  static int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hex digits of a \u escape, or -1.
  int codeUnit() {
    if (m_end - m_p < 4) {
      return -1;
    }
    int value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(*m_p++);
      if (digit < 0) {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  void appendUtf8(std::uint32_t code) {
    if (code < 0x80) {
      m_text.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      m_text.push_back(static_cast<char>(0xC0 | (code >> 6)));
      m_text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      m_text.push_back(static_cast<char>(0xE0 | (code >> 12)));
      m_text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      m_text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      m_text.push_back(static_cast<char>(0xF0 | (code >> 18)));
      m_text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      m_text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      m_text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // The length of the well-formed UTF-8 sequence (of two to four bytes) at
  // m_p, or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
  int sequenceLength() const {
    const auto in = [this](std::ptrdiff_t offset, unsigned char low, unsigned char high) {
      return m_end - m_p > offset && m_p[offset] >= low && m_p[offset] <= high;
    };
    const unsigned char lead = *m_p;
    if (lead >= 0xC2 && lead <= 0xDF) {
      return in(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead == 0xE0) {
      return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead == 0xED) {
      return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead == 0xF0) {
      return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    if (lead >= 0xF1 && lead <= 0xF3) {
      return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    if (lead == 0xF4) {
      return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // A byte that stands for itself in a string: printable ASCII but the quote
  // and the backslash.
  static bool plainByte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

  // Moves m_p past the plain bytes that follow. Strings make up most of a
  // large answer, so they are scanned eight bytes at a time: each byte that
  // is not plain sets its top bit in `special`. A borrow can only mark bytes
  // above one that is truly marked, so the lowest mark is always exact.
  void skipPlain() {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (m_end - m_p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, m_p, 8);
      const std::uint64_t quote = word ^ (ones * '"');
      const std::uint64_t backslash = word ^ (ones * '\\');
      const std::uint64_t special = (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                     ((word - ones * 0x20) & ~word) | word) &
                                    highs;
      if (special != 0) {
        // The byte order of the load decides which end is the first byte.
        if constexpr (std::endian::native == std::endian::little) {
          m_p += std::countr_zero(special) / 8;
          return;
        }
        break;
      }
      m_p += 8;
    }
    while (m_p != m_end && plainByte(*m_p)) {
      ++m_p;
    }
  }

  // The rest of a string after its opening quote, into m_view: the text
  // itself up to the closing quote, or m_text decoded when it holds an escape
  // (m_decoded).
  bool text() {
    m_decoded = false;
    const unsigned char *run = m_p; // plain bytes not yet copied
    for (;;) {
      skipPlain();
      if (m_p == m_end) {
        return false;
      }
      const unsigned char c = *m_p;
      if (c == '"') {
        const auto length = static_cast<std::size_t>(m_p - run);
        if (m_decoded) {
          m_text.append(reinterpret_cast<const char *>(run), length);
          m_view = m_text;
        } else {
          m_view = std::string_view(reinterpret_cast<const char *>(run), length);
        }
        ++m_p;
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c >= 0x80) {
        const int length = sequenceLength();
        if (length == 0) {
          return false;
        }
        m_p += length;
        continue;
      }
      if (!m_decoded) {
        m_text.clear();
        m_decoded = true;
      }
      m_text.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(m_p - run));
      ++m_p;
      if (m_p == m_end) {
        return false;
      }
      switch (*m_p++) {
      case '"': m_text.push_back('"'); break;
      case '\\': m_text.push_back('\\'); break;
      case '/': m_text.push_back('/'); break;
      case 'b': m_text.push_back('\b'); break;
      case 'f': m_text.push_back('\f'); break;
      case 'n': m_text.push_back('\n'); break;
      case 'r': m_text.push_back('\r'); break;
      case 't': m_text.push_back('\t'); break;
      case 'u': {
        const int first = codeUnit();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) {
          return false;
        }
        std::uint32_t code = static_cast<std::uint32_t>(first);
        if (first >= 0xD800 && first <= 0xDBFF) {
          // A high surrogate must be followed by an escaped low one.
          if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') {
            return false;
          }
          m_p += 2;
          const int second = codeUnit();
          if (second < 0xDC00 || second > 0xDFFF) {
            return false;
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
        }
        appendUtf8(code);
        break;
      }
      default:
        return false;
      }
      run = m_p;
    }
  }

  bool digits() {
    const unsigned char *start = m_p;
    while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
      ++m_p;
    }
    return m_p != start;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? ; integers that fit are
  // reported as integers, everything else as a finite double.
  bool number() {
    const unsigned char *start = m_p;
    const bool negative = *m_p == '-';
    if (negative) {
      ++m_p;
    }
    if (m_p == m_end) {
      return false;
    }
    if (*m_p == '0') {
      ++m_p;
    } else if (*m_p >= '1' && *m_p <= '9') {
      digits();
    } else {
      return false;
    }
    bool integer = true;
    if (m_p != m_end && *m_p == '.') {
      ++m_p;
      integer = false;
      if (!digits()) {
        return false;
      }
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      ++m_p;
      integer = false;
      if (m_p != m_end && (*m_p == '+' || *m_p == '-')) {
        ++m_p;
      }
      if (!digits()) {
        return false;
      }
    }
    const char *first = reinterpret_cast<const char *>(start);
    const char *last = reinterpret_cast<const char *>(m_p);
    if (integer) {
      if (negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          return m_handler.number_integer(value);
        }
      } else {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
          return m_handler.number_unsigned(value);
        }
      }
    }
    // Fractions, exponents and integers too large for 64 bits, read as the
    // C library reads them in the "C" locale (tiny values become 0 or
    // subnormal); a value too large for a double is refused.
    m_number.assign(first, last);
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const double value = strtod_l(m_number.c_str(), nullptr, cLocale);
    if (!std::isfinite(value)) {
      return false;
    }
    return m_handler.number_float(value, m_number);
  }

  const unsigned char *m_p;
  const unsigned char *m_end;
  Handler &m_handler;
  std::string m_text;
  std::string_view m_view;
  bool m_decoded = false;
  std::string m_number;
};

template <class Handler> bool saxRead(const char *begin, const char *end, Handler &handler) {
  return SaxReader<Handler>(begin, end, handler).read();
}

} // namespace zarv::json
