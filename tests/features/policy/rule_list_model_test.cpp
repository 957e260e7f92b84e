// The rules of the policy being edited as a list model: a change in place is
// told per row (the rows in view keep their inputs), any other change resets
// the list; the rules after the catch-all are marked.
#include "features/policy/providers/rule_list_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zarv {
namespace {

Rule rule(const char *id, RuleType type = RuleType::domain, const char *value = "a.example") {
  return Rule::make(RuleAction::proxy, type, QString::fromLatin1(value), RuleDnsMode::automatic, QString::fromLatin1(id));
}

TEST(RuleListModel, ChangesInPlaceAreToldPerRowAndOthersReset) {
  RuleListModel model;
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  QList<Rule> rules;
  for (int i = 0; i < 4500; ++i) {
    rules.append(rule(qPrintable(QStringLiteral("r%1").arg(i))));
  }
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 1);
  ASSERT_EQ(model.rowCount(), 4500);
  EXPECT_EQ(model.data(model.index(7), RuleListModel::RuleIdRole).toString(), QStringLiteral("r7"));

  // A typed value: that row alone.
  rules[7] = rules[7].copyWith({.value = QStringLiteral("b.example")});
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 1);
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0][0].value<QModelIndex>().row(), 7);
  EXPECT_EQ(changes[0][1].value<QModelIndex>().row(), 7);
  EXPECT_EQ(model.data(model.index(7)).toString(), QStringLiteral("b.example"));

  // A rule turned into the catch-all: every rule after it changes its mark.
  changes.clear();
  rules[10] = rules[10].copyWith({.type = RuleType::match});
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 1);
  EXPECT_FALSE(model.isUnreachable(10));
  EXPECT_TRUE(model.isUnreachable(11));
  EXPECT_TRUE(model.data(model.index(4499), RuleListModel::UnreachableRole).toBool());
  EXPECT_FALSE(model.isUnreachable(9));
  const bool toldTheRest = std::any_of(changes.cbegin(), changes.cend(), [](const QList<QVariant> &signal) {
    return signal[0].value<QModelIndex>().row() <= 11 && signal[1].value<QModelIndex>().row() == 4499;
  });
  EXPECT_TRUE(toldTheRest);

  // Added, removed, moved: the list is reset.
  rules.append(rule("new"));
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 2);
  rules.removeAt(0);
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 3);
  rules.move(0, 5);
  model.setRules(rules);
  EXPECT_EQ(resets.size(), 4);
  EXPECT_EQ(model.rowOf(QStringLiteral("new")), 4499);
  EXPECT_EQ(model.rowOf(QStringLiteral("gone")), -1);
}

TEST(RuleListModel, AStoredValueOfAnyLengthIsShownAsItsPrefix) {
  RuleListModel model;
  const QString value(5 * 1000 * 1000, QLatin1Char('v'));
  model.setRules({Rule::make(RuleAction::proxy, RuleType::domain, value, RuleDnsMode::automatic, QStringLiteral("r"))});
  EXPECT_LE(model.data(model.index(0)).toString().size(), 513);
  // The rule itself keeps it whole.
  EXPECT_EQ(model.rule(0).matchValue.size(), value.size());
}

} // namespace
} // namespace zarv
