#pragma once

// The line under a policy's name in its editor: the user's description and
// the number of rules, joined by " · ".

#include "base/i18n/user_message.h"
#include "base/text/reading_direction.h"

#include <QString>

namespace zarv {

// The description is a run of its own (any script, any direction), so it
// never reorders the count beside it; the count ("1 rule", "1 правило")
// never breaks between its figure and its word.
inline QString policySummaryLine(const QString &description, int ruleCount, const QString &language) {
  QString count = pickPlural(ruleCount, QStringLiteral("%n rule|%n rules"), language, QStringLiteral("%n 条规则"));
  count.replace(QLatin1Char(' '), QChar(QChar::Nbsp));
  if (description.isEmpty()) {
    return count;
  }
  return isolatedRun(description) + QStringLiteral(" · ") + count;
}

} // namespace zarv
