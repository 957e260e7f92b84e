/*
 * Checks in one pass that the rule list has its frame, then builds a new list around the given
 * lines. The input list is not modified, so a throw leaves the caller with the rules it had.
 */
#include "mihomo/process_rule_splice.h"

#include "base/exceptions.h"
#include "mihomo/mihomo_bridge_texts.h"

#include <nlohmann/json.hpp>

namespace zarv {

namespace {
const char *const kSelfRuleWindows = "PROCESS-NAME,mihomo.exe,DIRECT";
const char *const kSelfRule = "PROCESS-NAME,mihomo,DIRECT";
const char *const kBoundary = "GEOSITE,private,DIRECT";
} // namespace

OrderedJson mergeProcessRuleOverrides(const OrderedJson &rules, const QStringList &lines) {
  if (!rules.is_array()) {
    throw FormatException(bridge_texts::processRuleFrameMissing());
  }
  bool hasWindowsRule = false;
  bool hasRule = false;
  // The list's size stands for "not found"; the test below also uses it to keep the first match
  // when the boundary rule occurs twice.
  std::size_t boundary = rules.size();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const OrderedJson &rule = rules[i];
    if (!rule.is_string()) {
      continue;
    }
    const std::string text = rule.get<std::string>();
    hasWindowsRule = hasWindowsRule || text == kSelfRuleWindows;
    hasRule = hasRule || text == kSelfRule;
    if (text == kBoundary && boundary == rules.size()) {
      boundary = i;
    }
  }
  if (!hasWindowsRule || !hasRule || boundary == rules.size()) {
    throw FormatException(bridge_texts::processRuleFrameMissing());
  }
  OrderedJson merged = OrderedJson::array();
  // With self rules W and S and boundary B, [W, S, old, B, x] and the line "new" give [W, S, new,
  // B, x]. Empty `lines` just removes the old process rules.
  merged.push_back(kSelfRuleWindows);
  merged.push_back(kSelfRule);
  for (const QString &line : lines) {
    merged.push_back(line.toStdString());
  }
  for (std::size_t i = boundary; i < rules.size(); ++i) {
    merged.push_back(rules[i]);
  }
  return merged;
}

} // namespace zarv
