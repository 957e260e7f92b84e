/*
 * Reads a policy from its JSON map, writes it back, and answers questions about the order of its
 * rules. Reading checks the kinds of the known fields, hands each rule object to Rule::fromJson
 * and keeps unknown fields aside, so that toJson can write them back. List position is the
 * evaluation order, and the reachability and insertion helpers both build on the index of the
 * first MATCH rule.
 */
#include "features/policy/models/policy.h"

#include "base/exceptions.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string_view>

namespace zarv {
namespace {

// Every key toJson writes or fromJson reads.
constexpr std::string_view kPolicyFields[] = {"id", "name", "description", "emoji", "is_builtin", "rules"};

} // namespace

Policy Policy::fromJson(const OrderedJson &map) {
  if (!map.is_object()) {
    throw FormatException(QStringLiteral("A policy is not a map"));
  }
  Policy policy;
  if (auto id = json::optNumber(map, "id")) {
    // The bound lies just below 2^63 (about 9.22e18), so the cast below stays in range; converting
    // a larger or non-finite double to qint64 would be undefined.
    if (!std::isfinite(*id) || std::fabs(*id) >= 9.2e18) {
      throw FormatException(QStringLiteral("\"id\" is not a number"));
    }
    const auto it = map.find("id");
    // A fractional id is cut toward zero, so 3.7 becomes 3. An integer is read again from the map,
    // because a double loses digits above 2^53.
    policy.id = it->is_number_float() ? static_cast<qint64>(std::trunc(*id)) : it->get<qint64>();
  }
  policy.name = json::optString(map, "name").value_or(QStringLiteral("未命名策略"));
  policy.description = json::optString(map, "description").value_or(QString());
  policy.emoji = json::optString(map, "emoji").value_or(QStringLiteral("⚡"));
  policy.isBuiltin = json::optBool(map, "is_builtin").value_or(false);
  const auto rules = map.find("rules");
  // A missing or null "rules" gives a policy without rules; any other non-list value throws.
  if (rules != map.end() && !rules->is_null()) {
    if (!rules->is_array()) {
      throw FormatException(QStringLiteral("\"rules\" is not a list"));
    }
    for (const OrderedJson &entry : *rules) {
      // Entries that are not maps are skipped, but a map with a field of the wrong kind throws and
      // so fails the whole policy.
      if (entry.is_object()) {
        policy.rules.append(Rule::fromJson(entry));
      }
    }
  }
  policy.otherFields = json::otherFields(map, kPolicyFields);
  return policy;
}

OrderedJson Policy::toJson() const {
  OrderedJson map = OrderedJson::object();
  // A policy without an id is written without the key, and reads back as having none.
  if (id) {
    map["id"] = *id;
  }
  map["name"] = name.toStdString();
  map["description"] = description.toStdString();
  map["emoji"] = emoji.toStdString();
  map["is_builtin"] = isBuiltin;
  OrderedJson list = OrderedJson::array();
  for (int i = 0; i < rules.size(); ++i) {
    // The position is numbered afresh on each write. Reading takes the order from the list itself,
    // not from "sort_order".
    list.push_back(rules[i].toJson(i));
  }
  map["rules"] = std::move(list);
  json::appendOtherFields(map, otherFields, kPolicyFields);
  return map;
}

Policy Policy::copyWith(const Changes &changes) const {
  Policy copy = *this;
  // Two optionals are nested here: an unset outer one keeps the id, while a set outer one holding
  // nothing clears it.
  if (changes.id) copy.id = *changes.id;
  if (changes.name) copy.name = *changes.name;
  if (changes.description) copy.description = *changes.description;
  if (changes.isBuiltin) copy.isBuiltin = *changes.isBuiltin;
  if (changes.rules) copy.rules = *changes.rules;
  return copy;
}

int Policy::firstCatchAllIndex() const {
  for (int i = 0; i < rules.size(); ++i) {
    if (rules[i].type == RuleType::match) {
      return i;
    }
  }
  return -1;
}

bool Policy::isRuleUnreachable(int index) const {
  const int catchAll = firstCatchAllIndex();
  // With five rules and the catch-all at 2, indexes 3 and 4 are unreachable, while 2 itself and
  // the out-of-range 5 are not. The first test matters because without a catch-all every index
  // from 0 up would exceed -1.
  return catchAll >= 0 && index > catchAll && index < rules.size();
}

int Policy::newRuleIndex() const {
  const int catchAll = firstCatchAllIndex();
  // Inserting at the catch-all's own index pushes it down by one: for geosite, MATCH the result is
  // 1, and the new rule can still be reached.
  return catchAll >= 0 ? catchAll : static_cast<int>(rules.size());
}

QString policyIconName(const QString &emoji) {
  // Colour emoji need a font many desktops lack; these marks are drawn with
  // the interface's line icons instead. A variation selector is ignored.
  QString mark = emoji.trimmed();
  // U+1F6E1 followed by U+FE0F would otherwise differ from the bare U+1F6E1 in the table below.
  mark.remove(QChar(0xFE0F));
  static const QList<QPair<QString, QString>> own = {
      {QStringLiteral("\u26A1"), QStringLiteral("zap")},
      {QString::fromUcs4(U"\U0001F310"), QStringLiteral("globe")},
      {QString::fromUcs4(U"\U0001F6E1"), QStringLiteral("shield")},
      {QStringLiteral("\u25CB"), QStringLiteral("circle")},
      {QStringLiteral("\u2728"), QStringLiteral("sparkles")},
  };
  for (const auto &[text, icon] : own) {
    if (mark == text) {
      return icon;
    }
  }
  return QString();
}

} // namespace zarv
