/*
 * Translates the rule enumerations to their stored keys and back. Writing gives one fixed key per
 * value, while reading also accepts several older spellings, so a rule read with an alias is
 * written with the current key. Each reader tests the keys that differ from its default and
 * returns the default for the rest, so a key that fails to match raises no error.
 */
#include "features/policy/models/rule_enums.h"

namespace zarv {
namespace {

// An absent key becomes the empty string, which matches no comparison below and so leads to each
// reader's default.
QString normalized(const std::optional<QString> &key) { return key ? key->trimmed().toLower() : QString(); }

} // namespace

// The default value leaves the switch and shares the final return. With no default label, a
// compiler that warns about unhandled enumerators can point out a newly added one.
QString key(RuleType type) {
  switch (type) {
  case RuleType::geosite:
    return QStringLiteral("geosite");
  case RuleType::geoip:
    return QStringLiteral("geoip");
  case RuleType::domain:
    return QStringLiteral("domain");
  case RuleType::ip:
    return QStringLiteral("ip");
  case RuleType::process:
    return QStringLiteral("process");
  case RuleType::match:
    break;
  }
  return QStringLiteral("match");
}

QString key(RuleAction action) {
  switch (action) {
  case RuleAction::direct:
    return QStringLiteral("direct");
  case RuleAction::block:
    return QStringLiteral("block");
  case RuleAction::proxy:
    break;
  }
  return QStringLiteral("proxy");
}

// The empty key reads back as automatic, so the value survives a round trip. The stored key for
// china is "cn", not the enumerator's name.
QString key(RuleDnsMode mode) {
  switch (mode) {
  case RuleDnsMode::china:
    return QStringLiteral("cn");
  case RuleDnsMode::foreign:
    return QStringLiteral("foreign");
  case RuleDnsMode::automatic:
    break;
  }
  return QString();
}

QString key(RuleNetwork network) {
  switch (network) {
  case RuleNetwork::tcp:
    return QStringLiteral("tcp");
  case RuleNetwork::udp:
    return QStringLiteral("udp");
  case RuleNetwork::any:
    break;
  }
  return QString();
}

// "match" is not tested by name: it reaches the final return together with unknown and absent
// keys. An unknown type thus becomes a catch-all rule, which affects the rules listed after it.
RuleType ruleTypeFromKey(const std::optional<QString> &key) {
  const QString k = normalized(key);
  if (k == QLatin1String("geosite")) return RuleType::geosite;
  if (k == QLatin1String("geoip")) return RuleType::geoip;
  // All three spellings give the same type; Rule::fromJson looks at the older key itself to keep
  // exact and keyword matches apart.
  if (k == QLatin1String("domain") || k == QLatin1String("domain-suffix") || k == QLatin1String("domain-keyword"))
    return RuleType::domain;
  if (k == QLatin1String("ip") || k == QLatin1String("ip-cidr") || k == QLatin1String("ip-cidr6")) return RuleType::ip;
  // " Process-Name " is trimmed and lower-cased, reads as process, and is later written as
  // "process".
  if (k == QLatin1String("process") || k == QLatin1String("process-name") || k == QLatin1String("process-path"))
    return RuleType::process;
  return RuleType::match;
}

RuleAction ruleActionFromKey(const std::optional<QString> &key) {
  const QString k = normalized(key);
  if (k == QLatin1String("direct")) return RuleAction::direct;
  // "reject" is an accepted alias and is written back as "block".
  if (k == QLatin1String("block") || k == QLatin1String("reject")) return RuleAction::block;
  return RuleAction::proxy;
}

RuleDnsMode ruleDnsModeFromKey(const std::optional<QString> &key) {
  const QString k = normalized(key);
  if (k == QLatin1String("cn")) return RuleDnsMode::china;
  if (k == QLatin1String("foreign")) return RuleDnsMode::foreign;
  return RuleDnsMode::automatic;
}

RuleNetwork ruleNetworkFromKey(const std::optional<QString> &key) {
  const QString k = normalized(key);
  if (k == QLatin1String("tcp")) return RuleNetwork::tcp;
  if (k == QLatin1String("udp")) return RuleNetwork::udp;
  return RuleNetwork::any;
}

// Rule::make and Rule::toJson both rely on this test, so a type added here starts to keep and to
// store its DNS mode.
bool ruleTypeHasDnsMode(RuleType type) { return type == RuleType::geosite || type == RuleType::domain; }

} // namespace zarv
