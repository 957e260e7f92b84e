#pragma once

// One routing rule: what a connection must match and where it goes.
// Immutable value; copyWith keeps the id.

#include "base/json/json.h"
#include "features/policy/models/rule_enums.h"

#include <QString>

#include <optional>

namespace zarv {

struct Rule {
  QString id; // stable identity inside the editor
  RuleType type = RuleType::match;
  QString matchValue; // values separated by ","; empty for a MATCH rule
  RuleAction action = RuleAction::proxy;
  RuleDnsMode dnsMode = RuleDnsMode::automatic;
  RuleNetwork network = RuleNetwork::any;
  QString port; // empty: any port
  // The stored fields this version does not know (written by a newer one, or
  // by hand), as the compact text of a map in their stored order; empty when
  // there are none. Written back unchanged after the known ones.
  QByteArray otherFields;

  // A new rule with a fresh random id. A MATCH rule drops its value and only
  // geosite and domain rules keep a DNS mode.
  static Rule make(RuleAction action, RuleType type, const QString &matchValue,
                   RuleDnsMode dnsMode = RuleDnsMode::automatic, const std::optional<QString> &id = std::nullopt,
                   RuleNetwork network = RuleNetwork::any, const QString &port = QString());

  // Reads the current map and the legacy one ("type"/"value"). Throws
  // FormatException for a present value of the wrong kind.
  static Rule fromJson(const OrderedJson &map);
  OrderedJson toJson(std::optional<int> sortOrder = std::nullopt) const;

  struct Changes {
    std::optional<RuleAction> action;
    std::optional<RuleDnsMode> dnsMode;
    std::optional<RuleNetwork> network;
    std::optional<QString> port;
    std::optional<RuleType> type;
    std::optional<QString> value;
  };
  // Keeps the id and the fields this version does not know.
  Rule copyWith(const Changes &changes) const;

  bool operator==(const Rule &other) const = default;
};

// Splits at ",", trims, drops blanks, prefixes each part that lacks the prefix
// and joins with "," (no spaces).
QString prefixCsvValues(const QString &value, const QString &prefix);

} // namespace zarv
