#pragma once

// The direction a text reads in by itself, and the marks that keep a text's
// own order inside a line of other text.
//
// Names from subscriptions usually begin with a flag or an emoji. A flag is
// a pair of regional-indicator symbols, which Unicode counts as strongly
// left-to-right, so the usual "first strong character" rule reads
// "🇸🇦 الرياض" as a left-to-right text. Here the first letter decides:
// flags, emoji, symbols, digits and punctuation are passed over.

#include <QList>
#include <QString>
#include <QStringView>
#include <Qt>

#include <algorithm>
#include <optional>

namespace zarv {

// Right to left when the first letter of `text` is a right-to-left one
// (Arabic, Hebrew, ...), left to right when it is any other letter. Isolate
// and embedding marks are looked through. A text without letters (figures,
// an address, only emoji) reads left to right.
inline Qt::LayoutDirection readingDirectionOf(const QString &text);

// `text` as one isolated run in its own direction (RIGHT-TO-LEFT ISOLATE or
// LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE, chosen by
// readingDirectionOf; FIRST STRONG ISOLATE for a text without letters):
// for a user's value inside a sentence or a joined line ("name · 120ms"),
// so neither reorders the other.
inline QString isolatedRun(const QString &text);

// `text` as one left-to-right isolated run: for addresses ("::1",
// "2001:db8::1", "host:443"), which read left to right in every language.
inline QString leftToRightRun(const QString &text);

// `text` as it is drawn: without the emoji presentation selector (U+FE0F).
// The colour emoji font comes before the text fonts anyway, and it has no
// glyph of its own for the selector, so the selector would be drawn from
// another font and cut a sequence such as "🏳️‍🌈" into a flag and a rainbow.
// The stored text keeps it; only what is drawn leaves it out.
inline QString drawnEmojiText(const QString &text);

// The text to store after a field that showed drawnEmojiText(`stored`) now
// holds `edited`. A name is an identity (groups and the core refer to it), so
// an unchanged field gives `stored` back exactly, and an edit keeps the
// selectors of the parts the user did not touch: the common beginning and
// end of the shown and the edited text are taken from `stored`, each
// character with the selectors that follow it, and the changed middle as
// typed (with any selector the user typed).
inline QString storedEmojiText(const QString &stored, const QString &edited);

namespace reading_direction_detail {

inline constexpr char16_t kLri = 0x2066;
inline constexpr char16_t kRli = 0x2067;
inline constexpr char16_t kFsi = 0x2068;
inline constexpr char16_t kPdi = 0x2069;

// The first letter's direction; nullopt for a text without letters.
inline std::optional<Qt::LayoutDirection> firstLetterDirection(const QString &text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      ++i;
    }
    // Letters only: regional indicators and other symbols (category So)
    // are strong left-to-right in Unicode but say nothing about the text.
    if (!QChar::isLetter(c)) {
      continue;
    }
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
      return Qt::RightToLeft;
    case QChar::DirL:
      return Qt::LeftToRight;
    default:
      break;
    }
  }
  return std::nullopt;
}

} // namespace reading_direction_detail

inline Qt::LayoutDirection readingDirectionOf(const QString &text) {
  using namespace reading_direction_detail;
  return firstLetterDirection(text).value_or(Qt::LeftToRight);
}

inline QString isolatedRun(const QString &text) {
  using namespace reading_direction_detail;
  const std::optional<Qt::LayoutDirection> direction = firstLetterDirection(text);
  const QChar open = !direction ? QChar(kFsi) : *direction == Qt::RightToLeft ? QChar(kRli) : QChar(kLri);
  return open + text + QChar(kPdi);
}

inline QString leftToRightRun(const QString &text) {
  using namespace reading_direction_detail;
  return QChar(kLri) + text + QChar(kPdi);
}

inline QString drawnEmojiText(const QString &text) {
  if (!text.contains(QChar(0xFE0F))) {
    return text;
  }
  return QString(text).remove(QChar(0xFE0F));
}

inline QString storedEmojiText(const QString &stored, const QString &edited) {
  constexpr char16_t kSelector = 0xFE0F;
  if (!stored.contains(QChar(kSelector))) {
    return edited;
  }
  // Where each unit of the shown text sits in the stored one.
  QString shown;
  QList<qsizetype> at;
  shown.reserve(stored.size());
  at.reserve(stored.size() + 1);
  for (qsizetype i = 0; i < stored.size(); ++i) {
    if (stored.at(i).unicode() != kSelector) {
      shown += stored.at(i);
      at.append(i);
    }
  }
  at.append(stored.size());
  if (edited == shown) {
    return stored;
  }
  const qsizetype most = std::min(shown.size(), edited.size());
  qsizetype prefix = 0;
  while (prefix < most && shown.at(prefix) == edited.at(prefix)) {
    ++prefix;
  }
  // Never half a surrogate pair on either side of the change.
  if (prefix > 0 && shown.at(prefix - 1).isHighSurrogate()) {
    --prefix;
  }
  qsizetype suffix = 0;
  while (suffix < most - prefix && shown.at(shown.size() - 1 - suffix) == edited.at(edited.size() - 1 - suffix)) {
    ++suffix;
  }
  if (suffix > 0 && shown.at(shown.size() - suffix).isLowSurrogate()) {
    --suffix;
  }
  const QStringView middle = QStringView(edited).mid(prefix, edited.size() - prefix - suffix);
  qsizetype prefixEnd = prefix == 0 ? 0 : at.at(prefix - 1) + 1;
  // A selector belongs to the character before it; one the user typed right
  // there takes its place.
  if (prefix > 0 && !(middle.size() > 0 && middle.at(0).unicode() == kSelector)) {
    while (prefixEnd < stored.size() && stored.at(prefixEnd).unicode() == kSelector) {
      ++prefixEnd;
    }
  }
  const qsizetype suffixStart = at.at(shown.size() - suffix);
  QString out = stored.left(prefixEnd);
  out += middle;
  out += QStringView(stored).mid(suffixStart);
  return out;
}

} // namespace zarv
