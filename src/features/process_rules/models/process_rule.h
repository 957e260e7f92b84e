#pragma once

// One process rule: a program, named by its process name or the full path of
// its executable, and where its connections go. Immutable value.

#include "base/json/json.h"
#include "features/process_rules/models/process_rule_enums.h"

#include <QString>

#include <optional>

namespace zarv {

struct ProcessRule {
  QString id;
  QString appName; // may be empty; displays then fall back to matchValue
  RuleMatchType matchType = RuleMatchType::processName;
  QString matchValue; // kept exactly as entered
  ProcessRuleAction action = ProcessRuleAction::proxy;
  std::optional<QString> targetProxy; // proxy only; none means the group "Proxy"
  std::optional<QString> iconPath;
  std::optional<QString> executablePath;
  bool enabled = true;
  int order = 0;
  // The stored fields this version does not know (written by a newer one, or
  // by hand), as the compact text of a map in their stored order; empty when
  // there are none. Written back unchanged after the known ones.
  QByteArray otherFields;

  // A new rule; without an id it gets a random UUID.
  static ProcessRule make(ProcessRuleAction action, const QString &appName, const std::optional<QString> &executablePath,
                          const std::optional<QString> &iconPath, RuleMatchType matchType, const QString &matchValue,
                          const std::optional<QString> &targetProxy, bool enabled = true,
                          const std::optional<QString> &id = std::nullopt, int order = 0);

  // Throws FormatException for a present value of the wrong type.
  static ProcessRule fromJson(const OrderedJson &map);
  OrderedJson toJson() const;

  struct Changes {
    std::optional<ProcessRuleAction> action;
    std::optional<RuleMatchType> matchType;
    std::optional<QString> targetProxy;
    std::optional<bool> enabled;
    std::optional<int> order;
    bool clearTargetProxy = false;
  };
  // Identity, name, match value, icon and executable are always kept.
  ProcessRule copyWith(const Changes &changes) const;

  // "DIRECT", "REJECT", or for proxy the trimmed target, "Proxy" when blank.
  QString coreTarget() const;
  // Keyword, match value as stored, target; nothing quoted or escaped.
  QString toMihomoLine() const;
  // Whether the match value and the target can each stand as one field of a
  // core rule line (no comma, no line break).
  bool isWritable() const;

  bool operator==(const ProcessRule &other) const = default;
};

// Throws FormatException, in the interface language, when the rule's match
// value or target would not stay one field of its core rule line.
void ensureProcessRuleWritable(const ProcessRule &rule);

} // namespace zarv
