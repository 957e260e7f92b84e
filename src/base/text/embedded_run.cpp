/*
 * Swaps each occurrence of a run for an isolated copy with no-break spaces.
 */
#include "base/text/embedded_run.h"

namespace zarv {

QString keepRunTogether(const QString &text, const QString &run) {
  // An empty run would match around every character.
  if (run.isEmpty()) {
    return text;
  }
  QString kept = run;
  kept.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
  kept = QChar(0x2066) + kept + QChar(0x2069);
  return QString(text).replace(run, kept);
}

} // namespace zarv
