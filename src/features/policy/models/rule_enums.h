#pragma once

// The four enumerations of a routing rule. Each key is what Rule.toJson
// writes; each reader trims and lower-cases the key and falls back to a
// default for anything it does not know, an absent key included.

#include <QString>

#include <optional>

namespace zarv {

enum class RuleType { geosite, geoip, domain, ip, process, match };
enum class RuleAction { proxy, direct, block };
enum class RuleDnsMode { automatic, china, foreign };
enum class RuleNetwork { any, tcp, udp };

QString key(RuleType type);
QString key(RuleAction action);
QString key(RuleDnsMode mode); // automatic: the empty key
QString key(RuleNetwork network); // any: the empty key

RuleType ruleTypeFromKey(const std::optional<QString> &key);
RuleAction ruleActionFromKey(const std::optional<QString> &key);
RuleDnsMode ruleDnsModeFromKey(const std::optional<QString> &key);
RuleNetwork ruleNetworkFromKey(const std::optional<QString> &key);

// Only geosite and domain rules carry a DNS mode.
bool ruleTypeHasDnsMode(RuleType type);

} // namespace zarv
