#include "base/text/bounded_text.h"

#include "base/text/reading_direction.h"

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

QString shownName(const QString &text) { return withoutBidiControls(displayPrefix(text)); }

QString echoedText(const QString &text) {
  // Cut before the controls are looked for: a long text costs no more than
  // its prefix. The run takes the direction of its first letter, so a
  // flag-first Arabic name still reads right to left inside the sentence.
  return isolatedRun(withoutBidiControls(displayPrefix(text)));
}

} // namespace zarv
