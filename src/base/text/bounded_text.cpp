#include "base/text/bounded_text.h"

#include "base/text/reading_direction.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace zarv {

qsizetype characterPrefixEnd(QStringView text, qsizetype limit) {
  // Every character takes at least one code unit.
  if (text.size() <= limit) {
    return text.size();
  }
  if (limit <= 0) {
    return 0;
  }
  // The first `limit` characters end within limit * kMaxUnitsPerCharacter
  // code units; the boundaries are looked for in a window a little longer, so
  // that each one found before that end has the text after it that decides
  // it, and a megabyte of text costs no more than its prefix.
  const qsizetype reach = limit * kMaxUnitsPerCharacter;
  const qsizetype window = std::min(text.size(), reach + kMaxUnitsPerCharacter);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.left(window));
  qsizetype count = 0;
  qsizetype end = 0;
  for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary()) {
    if (next > reach && window < text.size()) {
      break; // past what `limit` characters can take
    }
    const qsizetype weight = (next - end + kMaxUnitsPerCharacter - 1) / kMaxUnitsPerCharacter;
    if (count + weight > limit) {
      break;
    }
    count += weight;
    end = next;
    if (count == limit) {
      break;
    }
  }
  return end;
}

bool exceedsCharacters(QStringView text, qsizetype limit) { return characterPrefixEnd(text, limit) < text.size(); }

QString cutToCharacters(const QString &text, qsizetype limit) {
  const qsizetype end = characterPrefixEnd(text, limit);
  return end < text.size() ? text.left(end) : text;
}

QString displayPrefix(const QString &text, qsizetype limit) {
  const qsizetype end = characterPrefixEnd(text, limit);
  if (end == text.size()) {
    return text;
  }
  return text.left(end) + QChar(0x2026);
}

QString cutToLength(const QString &text, qsizetype limit) {
  if (text.size() <= limit) {
    return text;
  }
  qsizetype cut = limit;
  if (cut > 0 && text.at(cut - 1).isHighSurrogate()) {
    --cut;
  }
  return text.left(cut);
}

bool isBidiControl(char16_t unit) { return (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069); }

QString withoutBidiControls(const QString &text) {
  qsizetype first = 0;
  while (first < text.size() && !isBidiControl(text.at(first).unicode())) {
    ++first;
  }
  if (first == text.size()) {
    return text;
  }
  QString out = text.left(first);
  for (qsizetype i = first; i < text.size(); ++i) {
    if (!isBidiControl(text.at(i).unicode())) {
      out += text.at(i);
    }
  }
  return out;
}

namespace {

bool isNameSpaceBreak(char16_t unit) {
  return unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' || unit == u'\r' || unit == 0x85 ||
         unit == 0x2028 || unit == 0x2029;
}

bool isNameControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || isBidiControl(unit); }

} // namespace

QString oneLineName(const QString &text, qsizetype stopAfter) {
  QString out;
  out.reserve(stopAfter < 0 ? text.size() : std::min(text.size(), stopAfter + 1));
  for (const QChar character : text) {
    const char16_t unit = character.unicode();
    if (isNameSpaceBreak(unit)) {
      if (!out.isEmpty()) {
        out += QLatin1Char(' ');
      }
    } else if (!isNameControl(unit) && !(out.isEmpty() && character.isSpace())) {
      out += character;
    }
    if (stopAfter >= 0 && out.size() > stopAfter) {
      break;
    }
  }
  return out.trimmed();
}

QString shownName(const QString &text) { return withoutBidiControls(displayPrefix(text)); }

QString echoedText(const QString &text) {
  // Cut before the controls are looked for: a long text costs no more than
  // its prefix. The run takes the direction of its first letter, so a
  // flag-first Arabic name still reads right to left inside the sentence.
  return isolatedRun(withoutBidiControls(displayPrefix(text)));
}

} // namespace zarv
