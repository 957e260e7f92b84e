#include "features/policy/services/policy_rule_checks.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "features/policy/models/policy.h"
#include "mihomo/core_rule_text.h"

namespace zarv {

void ensureRuleWritable(const Rule &rule) {
  if (containsLineBreak(rule.matchValue)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A rule value cannot contain a line break"),
                                               QStringLiteral("规则值不能包含换行")));
  }
  if (!isValidRulePortText(rule.port)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("Ports must be numbers or ranges such as 1000-2000"),
                                               QStringLiteral("端口必须是数字或范围（如 1000-2000）")));
  }
}

void ensurePolicyWritable(const Policy &policy) {
  for (const Rule &rule : policy.rules) {
    ensureRuleWritable(rule);
  }
}

} // namespace zarv
