#include "base/text/bounded_text.h"

#include "base/text/reading_direction.h"

#include <algorithm>

namespace zarv {

QString displayPrefix(const QString &text, qsizetype limit) {
  if (text.size() <= limit) {
    return text;
  }
  return cutToLength(text, limit) + QChar(0x2026);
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
