/*
 * Builds, reads, writes and copies single routing rules. Reading and copying both go through
 * Rule::make, which clears the value and DNS mode where the rule type has no use for them. Reading
 * also turns the older "type"/"value" form into the current one, moving the kind of domain match
 * into a prefix on each value.
 */
#include "features/policy/models/rule.h"

#include "base/json/json.h"

#include <nlohmann/json.hpp>

#include <QStringList>
#include <QUuid>

#include <string_view>

namespace zarv {
namespace {

// Every key toJson writes or fromJson reads, the older "type" and "value"
// among them.
constexpr std::string_view kRuleFields[] = {
    "id", "rule_type", "type", "match_value", "value", "action", "dns_mode", "network", "port", "sort_order"};

QString newRuleId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

} // namespace

// With the prefix "full:", the value "a.com, full:b.com,," becomes "full:a.com,full:b.com"; a
// value of blanks alone becomes empty.
QString prefixCsvValues(const QString &value, const QString &prefix) {
  QStringList parts;
  for (const QString &raw : value.split(QLatin1Char(','))) {
    const QString part = raw.trimmed();
    if (part.isEmpty()) {
      continue;
    }
    parts.append(part.startsWith(prefix) ? part : prefix + part);
  }
  return parts.join(QLatin1Char(','));
}

Rule Rule::make(RuleAction action, RuleType type, const QString &matchValue, RuleDnsMode dnsMode,
                const std::optional<QString> &id, RuleNetwork network, const QString &port) {
  Rule rule;
  // Only an absent id gets a random one. A stored rule without an id therefore gets a different
  // one on each read, and two reads of it do not compare equal.
  rule.id = id ? *id : newRuleId();
  rule.type = type;
  rule.matchValue = type == RuleType::match ? QString() : matchValue;
  rule.action = action;
  rule.dnsMode = ruleTypeHasDnsMode(type) ? dnsMode : RuleDnsMode::automatic;
  rule.network = network;
  rule.port = port;
  return rule;
}

Rule Rule::fromJson(const OrderedJson &map) {
  const std::optional<QString> ruleType = json::optString(map, "rule_type");
  const std::optional<QString> legacyType = json::optString(map, "type");
  QString value;
  if (auto current = json::optString(map, "match_value")) {
    // A present "match_value" wins even when it is empty; the older key is consulted only when it
    // is absent.
    value = *current;
  } else if (auto legacy = json::optString(map, "value")) {
    value = *legacy;
  }
  // ruleTypeFromKey folds the older domain types into one, so the distinction has to move into the
  // value first. "DOMAIN-KEYWORD" with "ads, track" becomes a domain rule with
  // "keyword:ads,keyword:track". A map that has "rule_type" is already in the current form and
  // keeps its value.
  if (!ruleType && legacyType) {
    const QString legacy = legacyType->trimmed().toUpper();
    if (legacy == QLatin1String("DOMAIN")) {
      value = prefixCsvValues(value, QStringLiteral("full:"));
    } else if (legacy == QLatin1String("DOMAIN-KEYWORD")) {
      value = prefixCsvValues(value, QStringLiteral("keyword:"));
    }
  }
  // A present "rule_type" decides even when it is unknown. It then reads as MATCH, and make drops
  // the value.
  const RuleType type = ruleTypeFromKey(ruleType ? ruleType : legacyType);
  Rule rule = make(ruleActionFromKey(json::optString(map, "action")), type, value,
              ruleDnsModeFromKey(json::optString(map, "dns_mode")), json::optString(map, "id"),
              ruleNetworkFromKey(json::optString(map, "network")), json::optString(map, "port").value_or(QString()));
  rule.otherFields = json::otherFields(map, kRuleFields);
  return rule;
}

OrderedJson Rule::toJson(std::optional<int> sortOrder) const {
  OrderedJson map = OrderedJson::object();
  map["id"] = id.toStdString();
  map["rule_type"] = key(type).toStdString();
  map["match_value"] = matchValue.toStdString();
  map["action"] = key(action).toStdString();
  // The fields are public and can be set without make, so the type is checked again here; a type
  // without a DNS mode writes an empty string.
  map["dns_mode"] = ruleTypeHasDnsMode(type) ? key(dnsMode).toStdString() : std::string();
  map["network"] = key(network).toStdString();
  map["port"] = port.toStdString();
  if (sortOrder) {
    map["sort_order"] = *sortOrder;
  }
  json::appendOtherFields(map, otherFields, kRuleFields);
  return map;
}

Rule Rule::copyWith(const Changes &changes) const {
  // The new type is settled first so that make cleans up for it: turning a domain rule into MATCH
  // clears its value and DNS mode, and turning the copy back does not restore them.
  const RuleType newType = changes.type.value_or(type);
  Rule copy = make(changes.action.value_or(action), newType, changes.value.value_or(matchValue),
                   changes.dnsMode.value_or(dnsMode), id, changes.network.value_or(network), changes.port.value_or(port));
  // make starts from an empty rule, so without this line an edit would lose the unknown fields.
  copy.otherFields = otherFields;
  return copy;
}

} // namespace zarv
