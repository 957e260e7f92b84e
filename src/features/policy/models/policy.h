#pragma once

// A routing policy: a named, ordered list of rules. Immutable value.

#include "base/json/json.h"
#include "features/policy/models/rule.h"

#include <QList>
#include <QString>

#include <optional>

namespace zarv {

struct Policy {
  std::optional<qint64> id; // none until the policy store assigns one
  QString name;
  QString description;
  QString emoji = QStringLiteral("⚡");
  bool isBuiltin = false;
  QList<Rule> rules; // evaluation order
  // The stored fields this version does not know (written by a newer one, or
  // by hand), as the compact text of a map in their stored order; empty when
  // there are none. Written back unchanged after the known ones.
  QByteArray otherFields;

  // Throws FormatException for a present value of the wrong kind.
  static Policy fromJson(const OrderedJson &map);
  // Each rule carries its position as "sort_order".
  OrderedJson toJson() const;

  struct Changes {
    std::optional<std::optional<qint64>> id;
    std::optional<QString> name;
    std::optional<QString> description;
    std::optional<bool> isBuiltin;
    std::optional<QList<Rule>> rules;
  };
  // The emoji is always kept.
  Policy copyWith(const Changes &changes) const;

  int ruleCount() const { return static_cast<int>(rules.size()); }
  // The first catch-all (MATCH) rule: every connection stops there, so the
  // rules after it can never match. -1 when there is none.
  int firstCatchAllIndex() const;
  // Whether the rule at `index` comes after a catch-all rule.
  bool isRuleUnreachable(int index) const;
  // Where a new rule goes: before the first catch-all rule, else at the end.
  int newRuleIndex() const;

  bool operator==(const Policy &other) const = default;
};

// The line icon drawn for a policy's mark when the mark is one of the
// program's own (the built-in policies' and a new policy's), or empty: a mark
// a user typed is shown as the text it is. The stored mark is never changed,
// so policy files written before load and compare as they did.
QString policyIconName(const QString &emoji);

} // namespace zarv
