/*
 * Maps the match kind and action of a process rule to their stored texts and back, and the match
 * kind to its core keyword. Stored texts and keywords are kept apart because saved rules depend on
 * the former: a renamed stored text would make existing rules read as the fallback.
 */
#include "features/process_rules/models/process_rule_enums.h"

namespace zarv {

QString storedText(RuleMatchType type) {
  return type == RuleMatchType::processPath ? QStringLiteral("process_path") : QStringLiteral("process_name");
}

QString storedText(ProcessRuleAction action) {
  switch (action) {
  case ProcessRuleAction::direct:
    return QStringLiteral("direct");
  case ProcessRuleAction::reject:
    return QStringLiteral("reject");
  case ProcessRuleAction::proxy:
    break;
  }
  return QStringLiteral("proxy");
}

QString coreKeyword(RuleMatchType type) {
  return type == RuleMatchType::processPath ? QStringLiteral("PROCESS-PATH") : QStringLiteral("PROCESS-NAME");
}

RuleMatchType ruleMatchTypeFromStored(const QString &text) {
  return text == QLatin1String("process_path") ? RuleMatchType::processPath : RuleMatchType::processName;
}

// The comparison is case-sensitive, so "Direct" reads as proxy, as does the empty text passed for
// a missing action.
ProcessRuleAction processRuleActionFromStored(const QString &text) {
  if (text == QLatin1String("direct")) {
    return ProcessRuleAction::direct;
  }
  if (text == QLatin1String("reject")) {
    return ProcessRuleAction::reject;
  }
  return ProcessRuleAction::proxy;
}

} // namespace zarv
