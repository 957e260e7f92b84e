#include "features/nodes/models/node_name.h"

#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"

#include <algorithm>

namespace zarv {

namespace {

bool isNameSpaceBreak(char16_t unit) {
  return unit == u'\t' || unit == u'\n' || unit == u'\v' || unit == u'\f' || unit == u'\r' || unit == 0x85 ||
         unit == 0x2028 || unit == 0x2029;
}

bool isNameControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || isBidiControl(unit); }

} // namespace

QString cleanNodeName(const QString &name) {
  QString out;
  out.reserve(std::min(name.size(), kMaxNodeNameLength + 1));
  for (const QChar character : name) {
    const char16_t unit = character.unicode();
    if (isNameSpaceBreak(unit)) {
      if (!out.isEmpty()) {
        out += QLatin1Char(' ');
      }
    } else if (!isNameControl(unit) && !(out.isEmpty() && character.isSpace())) {
      out += character;
    }
    // Past the cap only the trim below can still matter: stop early so a
    // megabyte of name costs nothing more.
    if (out.size() > kMaxNodeNameLength * 2) {
      break;
    }
  }
  out = out.trimmed();
  if (out.size() > kMaxNodeNameLength) {
    qsizetype cut = kMaxNodeNameLength;
    if (out.at(cut - 1).isHighSurrogate()) {
      --cut;
    }
    out.truncate(cut);
    out = out.trimmed();
  }
  return out;
}

QString isolatedName(const QString &name) {
  // A name stored before these checks, or by hand, may be of any length and
  // hold direction controls: what is shown is its bounded prefix without them.
  return isolatedRun(drawnEmojiText(shownName(name)));
}

} // namespace zarv
