/*
 * Checks user text before it may enter a rule line. The single-field test builds on the line-break
 * test, and the port test splits a list into entries and reports the kind of problem, so that a
 * caller can tell unreadable text from numbers out of range. Empty text passes both tests.
 */
#include "mihomo/core_rule_text.h"

#include "base/exceptions.h"

#include <QStringList>

namespace zarv {

bool containsLineBreak(const QString &text) {
  for (const QChar c : text) {
    switch (c.unicode()) {
    case 0x0000:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      break;
    }
  }
  return false;
}

bool isSingleCoreField(const QString &text) { return !text.contains(QLatin1Char(',')) && !containsLineBreak(text); }

QString trimmedProxyName(const QString &name) { return name.trimmed(); }

namespace {

bool isPortNumber(const QString &text) {
  // Five digits at most keep toInt() from overflowing; leading zeros pass, so 00080 is read as 80.
  if (text.isEmpty() || text.size() > 5) {
    return false;
  }
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
      return false;
    }
  }
  return true;
}

} // namespace

RulePortProblem rulePortProblem(const QString &text) {
  RulePortProblem found = RulePortProblem::none;
  for (const QString &raw : text.split(QLatin1Char(','))) {
    const QString entry = raw.trimmed();
    if (entry.isEmpty()) {
      continue;
    }
    const qsizetype dash = entry.indexOf(QLatin1Char('-'));
    const QString first = dash < 0 ? entry : entry.left(dash);
    const QString last = dash < 0 ? entry : entry.mid(dash + 1);
    if (!isPortNumber(first) || !isPortNumber(last)) {
      // Ends the search at once, while a range problem lets it go on: 70000,abc reports format,
      // 70000,80 reports range.
      return RulePortProblem::format;
    }
    // The core refuses port 0, ports above 65535 and a range whose start lies
    // above its end, and with them the whole configuration.
    const int start = first.toInt();
    const int end = last.toInt();
    if (start < 1 || end > 65535 || start > end) {
      found = RulePortProblem::range;
    }
  }
  return found;
}

bool isValidRulePortText(const QString &text) { return rulePortProblem(text) == RulePortProblem::none; }

} // namespace zarv
