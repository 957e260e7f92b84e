/*
 * Keeps a copy of the rules and the row of the first catch-all, from which a row's reachability is
 * worked out on request. setRules compares the new rules with those held: the same ids in the same
 * order give change signals per row, anything else a full reset. Views then read the rows back
 * through data().
 */
#include "features/policy/providers/rule_list_model.h"

#include "base/text/bounded_text.h"

#include <algorithm>
#include <utility>

namespace zarv {

RuleListModel::RuleListModel(QObject *parent) : QAbstractListModel(parent) {}

int RuleListModel::catchAllIndex(const QList<Rule> &rules) {
  for (int i = 0; i < rules.size(); ++i) {
    if (rules[i].type == RuleType::match) {
      return i;
    }
  }
  return -1;
}

void RuleListModel::setRules(const QList<Rule> &rules) {
  bool sameIds = rules.size() == m_rules.size();
  for (qsizetype i = 0; sameIds && i < rules.size(); ++i) {
    sameIds = rules[i].id == m_rules[i].id;
  }
  if (!sameIds) {
    beginResetModel();
    m_rules = rules;
    // Set inside the reset, so that views reading again at its end find marks that fit the new
    // rules.
    m_catchAll = catchAllIndex(m_rules);
    endResetModel();
    return;
  }
  const int oldCatchAll = m_catchAll;
  // Collected before m_rules is overwritten but told only afterwards, as a view reads the new data
  // when the signal arrives.
  QList<int> changed;
  for (qsizetype i = 0; i < rules.size(); ++i) {
    if (!(rules[i] == m_rules[i])) {
      changed.append(static_cast<int>(i));
    }
  }
  m_rules = rules;
  m_catchAll = catchAllIndex(m_rules);
  if (m_catchAll != oldCatchAll && !m_rules.isEmpty()) {
    // Which rules can be reached moved: every row after the nearer of the
    // two catch-all places may have changed its mark.
    const int from = std::max(0, std::min(oldCatchAll < 0 ? m_catchAll : oldCatchAll,
                                          m_catchAll < 0 ? oldCatchAll : m_catchAll));
    // A place of -1 (none) gives way to the other: a catch-all going from row 5 to 2 starts the
    // range at 2, one appearing at 3 starts it at 3.
    Q_EMIT dataChanged(index(from), index(static_cast<int>(m_rules.size()) - 1));
  }
  for (int row : std::as_const(changed)) {
    Q_EMIT dataChanged(index(row), index(row));
  }
}

int RuleListModel::rowOf(const QString &id) const {
  for (int i = 0; i < m_rules.size(); ++i) {
    if (m_rules[i].id == id) {
      return i;
    }
  }
  return -1;
}

int RuleListModel::rowCount(const QModelIndex &parent) const {
  // Only the invalid root index has rows; a rule has no children.
  return parent.isValid() ? 0 : static_cast<int>(m_rules.size());
}

QVariant RuleListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rules.size()) {
    return {};
  }
  const Rule &rule = m_rules.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return shownName(rule.matchValue);
  case RuleIdRole:
    return rule.id;
  case UnreachableRole:
    return isUnreachable(index.row());
  default:
    return {};
  }
}

QHash<int, QByteArray> RuleListModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(RuleIdRole, "ruleId");
  names.insert(UnreachableRole, "unreachable");
  return names;
}

} // namespace zarv
