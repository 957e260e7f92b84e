/*
 * Splits the text at its dots and tests each of the four parts by itself.
 */
#include "base/text/dotted_quad.h"

#include <QStringList>

namespace zarv {

bool isDottedQuad(const QString &text, LeadingZeros zeros) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) {
    return false;
  }
  for (const QString &part : parts) {
    // "1..2.3" has an empty part and fails here; three digits at most keep toInt() within range.
    if (part.isEmpty() || part.size() > 3) {
      return false;
    }
    for (const QChar c : part) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
        return false;
      }
    }
    // A lone "0" passes in either mode.
    if (zeros == LeadingZeros::refused && part.size() > 1 && part.front() == QLatin1Char('0')) {
      return false;
    }
    if (part.toInt() > 255) {
      return false;
    }
  }
  return true;
}

} // namespace zarv
