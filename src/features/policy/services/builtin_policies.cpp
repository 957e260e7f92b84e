/*
 * Builds the ready-made routing policies as plain values, with names and descriptions in the
 * requested language. builtinPoliciesForLanguage resolves each text through its pick helper and
 * passes it with a rule list to builtin, which fills in the Policy. Policy ids are fixed numbers,
 * so they stay the same across calls and languages, while the rule ids do not.
 */
#include "features/policy/services/builtin_policies.h"

#include "base/i18n/app_i18n.h"
#include "features/policy/models/policy.h"

namespace zarv {
namespace {

// Marks the policy as built in; a field not assigned here keeps the default that Policy gives it.
Policy builtin(qint64 id, const QString &emoji, const QString &name, const QString &description,
               const QList<Rule> &rules) {
  Policy policy;
  policy.id = id;
  policy.name = name;
  policy.description = description;
  policy.emoji = emoji;
  policy.isBuiltin = true;
  policy.rules = rules;
  return policy;
}

} // namespace

QList<Policy> builtinPoliciesForLanguage(const QString &language) {
  // The literals are UTF-8 bytes, so both texts are decoded before one is chosen.
  auto pick = [&language](const char *en, const char *zh) {
    return AppI18n::pick(QString::fromUtf8(en), language, QString::fromUtf8(zh));
  };
  QList<Policy> policies;
  // Rule order matters: the core takes the first rule that fits, so the match rule, which fits all
  // traffic, has to come last. The geoip rule carries two values, "private" and "cn", in one
  // comma-separated text.
  policies.append(builtin(1, QStringLiteral("\u26A1"), pick("Smart Routing", "智能分流"),
                          pick("Direct for LAN and China, proxy everything else.", "局域网和中国流量直连，其他流量走代理。"),
                          {Rule::make(RuleAction::direct, RuleType::geosite, QStringLiteral("private")),
                           Rule::make(RuleAction::direct, RuleType::geosite, QStringLiteral("cn")),
                           Rule::make(RuleAction::direct, RuleType::geoip, QStringLiteral("private,cn")),
                           Rule::make(RuleAction::proxy, RuleType::match, QString())}));
  policies.append(builtin(2, QString::fromUcs4(U"\U0001F310"), pick("Global Proxy", "全局代理"),
                          pick("Route all traffic through the selected node.", "所有流量均通过当前节点。"),
                          {Rule::make(RuleAction::proxy, RuleType::match, QString())}));
  policies.append(builtin(3, QString::fromUcs4(U"\U0001F6E1"), pick("Blocked Sites", "被墙代理"),
                          pick("Proxy GFW-listed domains and connect directly otherwise.",
                               "GFW 分类域名走代理，其余流量直连。"),
                          {Rule::make(RuleAction::proxy, RuleType::geosite, QStringLiteral("gfw")),
                           Rule::make(RuleAction::direct, RuleType::match, QString())}));
  policies.append(builtin(4, QStringLiteral("\u25CB"), pick("Direct", "全局直连"),
                          pick("Temporarily bypass all proxy rules.", "临时关闭所有代理规则。"),
                          {Rule::make(RuleAction::direct, RuleType::match, QString())}));
  return policies;
}

} // namespace zarv
