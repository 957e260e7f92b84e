#pragma once

// The rules of the policy being edited, as a list model: the editor's list
// view lays out and makes rows only for the rules in view, so a policy of
// thousands of rules opens and edits as quickly as one of ten. A change of
// rules in place (a typed value, a new action) is told per row, so the rows
// in view keep their inputs; any other change (a rule added, removed or
// moved) resets the model.

#include "features/policy/models/rule.h"

#include <QAbstractListModel>
#include <QList>

namespace zarv {

class RuleListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    RuleIdRole = Qt::UserRole + 1,
    // Whether the rule comes after the first catch-all rule and so can
    // never match.
    UnreachableRole,
  };

  explicit RuleListModel(QObject *parent = nullptr);

  void setRules(const QList<Rule> &rules);
  const QList<Rule> &rules() const { return m_rules; }
  const Rule &rule(int row) const { return m_rules.at(row); }
  bool isUnreachable(int row) const { return m_catchAll >= 0 && row > m_catchAll && row < m_rules.size(); }
  // The row of the rule with `id`; -1 when none.
  int rowOf(const QString &id) const;

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  // DisplayRole: the rule's value as a list shows it (its bounded prefix).
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

private:
  static int catchAllIndex(const QList<Rule> &rules);

  QList<Rule> m_rules;
  int m_catchAll = -1;
};

} // namespace zarv
