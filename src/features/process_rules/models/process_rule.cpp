/*
 * Builds, stores and checks process rules, and turns them into the comma-separated lines the core
 * reads. Stored maps enter through fromJson, which passes the known values to make and sets the
 * unknown ones aside for toJson to write back. A rule line is put together without any escaping,
 * so ensureProcessRuleWritable or isWritable has to accept the rule before toMihomoLine is relied
 * on.
 */
#include "features/process_rules/models/process_rule.h"

#include "base/text/bounded_text.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "mihomo/core_rule_text.h"

#include <nlohmann/json.hpp>

#include <QUuid>

#include <cmath>
#include <string_view>

namespace zarv {
namespace {

// Every key toJson writes or fromJson reads.
constexpr std::string_view kProcessRuleFields[] = {
    "id", "app_name", "match_type", "match_value", "action", "target_proxy", "icon_path", "executable_path", "enabled", "order"};

} // namespace

ProcessRule ProcessRule::make(ProcessRuleAction action, const QString &appName,
                              const std::optional<QString> &executablePath, const std::optional<QString> &iconPath,
                              RuleMatchType matchType, const QString &matchValue,
                              const std::optional<QString> &targetProxy, bool enabled,
                              const std::optional<QString> &id, int order) {
  ProcessRule rule;
  // Only an absent id is replaced; an empty one that was passed in is kept as it is.
  rule.id = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces);
  rule.appName = appName;
  rule.matchType = matchType;
  rule.matchValue = matchValue;
  rule.action = action;
  rule.targetProxy = targetProxy;
  rule.iconPath = iconPath;
  rule.executablePath = executablePath;
  rule.enabled = enabled;
  rule.order = order;
  return rule;
}

ProcessRule ProcessRule::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A process rule is not a map"));
  }
  std::optional<int> order;
  if (const auto number = json::optNumber(map, "order")) {
    // The stored number may carry a fraction, which is cut towards zero: 2.9 gives 2 and -2.9
    // gives -2.
    order = static_cast<int>(std::trunc(*number));
  }
  // A map without an "id" gets a fresh random one on each read, so reading the same map twice
  // gives two rules that compare unequal. A missing "enabled" counts as on and a missing "order"
  // as 0.
  ProcessRule rule = make(processRuleActionFromStored(json::optString(map, "action").value_or(QString())),
              json::optString(map, "app_name").value_or(QString()), json::optString(map, "executable_path"),
              json::optString(map, "icon_path"),
              ruleMatchTypeFromStored(json::optString(map, "match_type").value_or(QString())),
              json::optString(map, "match_value").value_or(QString()), json::optString(map, "target_proxy"),
              json::optBool(map, "enabled").value_or(true), json::optString(map, "id"), order.value_or(0));
  // A field newly handled by fromJson and toJson must also be listed in kProcessRuleFields, or it
  // is treated as unknown here too.
  rule.otherFields = json::otherFields(map, kProcessRuleFields);
  return rule;
}

OrderedJson ProcessRule::toJson() const {
  OrderedJson map = OrderedJson::object();
  map["id"] = id.toStdString();
  map["app_name"] = appName.toStdString();
  map["match_type"] = storedText(matchType).toStdString();
  map["match_value"] = matchValue.toStdString();
  map["action"] = storedText(action).toStdString();
  // The target is written whatever the action is, so a rule switched to direct still remembers its
  // proxy for a later switch back.
  if (targetProxy) {
    map["target_proxy"] = targetProxy->toStdString();
  }
  if (iconPath) {
    map["icon_path"] = iconPath->toStdString();
  }
  if (executablePath) {
    map["executable_path"] = executablePath->toStdString();
  }
  map["enabled"] = enabled;
  map["order"] = order;
  json::appendOtherFields(map, otherFields, kProcessRuleFields);
  return map;
}

ProcessRule ProcessRule::copyWith(const Changes &changes) const {
  ProcessRule copy = *this;
  if (changes.action) copy.action = *changes.action;
  if (changes.matchType) copy.matchType = *changes.matchType;
  if (changes.enabled) copy.enabled = *changes.enabled;
  if (changes.order) copy.order = *changes.order;
  // Clearing wins over a new target given in the same changes. The separate flag is needed because
  // an empty targetProxy in the changes already means "leave it alone".
  if (changes.clearTargetProxy) {
    copy.targetProxy.reset();
  } else if (changes.targetProxy) {
    copy.targetProxy = changes.targetProxy;
  }
  return copy;
}

// A stored target counts for the proxy action only. With " HK " as target, proxy gives "HK" and
// direct still gives "DIRECT"; a target of blanks alone gives "Proxy".
QString ProcessRule::coreTarget() const {
  switch (action) {
  case ProcessRuleAction::direct:
    return QStringLiteral("DIRECT");
  case ProcessRuleAction::reject:
    return QStringLiteral("REJECT");
  case ProcessRuleAction::proxy:
    break;
  }
  const QString target = targetProxy ? trimmedProxyName(*targetProxy) : QString();
  return target.isEmpty() ? QStringLiteral("Proxy") : target;
}

// A path rule for /usr/bin/curl with the direct action gives "PROCESS-PATH,/usr/bin/curl,DIRECT".
// A comma inside the value would add a field and shift the target. The enabled flag is not looked
// at here, so leaving out disabled rules is up to the caller.
QString ProcessRule::toMihomoLine() const {
  return coreKeyword(matchType) + QLatin1Char(',') + matchValue + QLatin1Char(',') + coreTarget();
}

bool ProcessRule::isWritable() const { return isSingleCoreField(matchValue) && isSingleCoreField(coreTarget()); }

void ensureProcessRuleWritable(const ProcessRule &rule) {
  // The two length limits are checked here but not in isWritable, so a rule can pass that test and
  // still be refused here. size() counts UTF-16 units, so a character outside the basic plane
  // counts as two.
  if (rule.matchValue.size() > kMaxProcessValueLength) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A process name or path can be at most %1 characters long"),
                                               QStringLiteral("进程名或路径最多 %1 个字符"))
                              .arg(kMaxProcessValueLength));
  }
  if (exceedsCharacters(rule.appName, kMaxNameLength)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A name can be at most %1 characters long"),
                                               QStringLiteral("名称最多 %1 个字符"))
                              .arg(kMaxNameLength));
  }
  if (!isSingleCoreField(rule.matchValue)) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A process name or path cannot contain a comma or a line break"),
                                               QStringLiteral("进程名或路径不能包含逗号或换行")));
  }
  // The effective target is tested, not the stored one, so a comma in a leftover target does not
  // block a direct or reject rule.
  if (!isSingleCoreField(rule.coreTarget())) {
    throw FormatException(AppI18n::pickCurrent(QStringLiteral("A target name cannot contain a comma or a line break"),
                                               QStringLiteral("目标名称不能包含逗号或换行")));
  }
}

} // namespace zarv
