#pragma once

// One rule of the editor: position and drag handle at the start, delete at
// the end, and between them type, action, DNS mode, network and port range
// (going on onto further lines where the row is narrow) above the match
// value. Every change goes out through the change callback at once, the port
// inputs' as typed; the row says under it when they are no port the core
// accepts.

#include "features/policy/models/rule.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;

namespace zarv {

class DesktopDropdown;

class RuleRow : public QWidget {
  Q_OBJECT
public:
  using OnChanged = std::function<void(const Rule &)>;
  // With the id of the rule the row shows when its delete button is pressed.
  using OnDelete = std::function<void(const QString &ruleId)>;

  RuleRow(int position, const Rule &rule, OnChanged onChanged, OnDelete onDelete, QWidget *parent = nullptr);

  // A new rule for the same id (or a new position). The inputs keep what the
  // user typed unless the rule's value or port changed from outside.
  void setRule(int position, const Rule &rule);
  // Another rule altogether (a list reuses its rows): every input shows the
  // new rule, nothing of the one shown before stays.
  void bind(int position, const Rule &rule);
  // The row stops showing its rule for now (it left the view): an open list
  // closes and the keyboard focus leaves it, so nothing typed or chosen
  // next reaches a rule the row shows later.
  void detach();
  const Rule &rule() const { return m_rule; }
  int position() const { return m_position; }

  // Marks the row as one that comes after a catch-all rule and so can never
  // match: a visible mark with the reason as its tooltip.
  void setUnreachable(bool unreachable);
  bool isUnreachable() const { return m_unreachable; }

  // Why the port inputs are no port the core accepts; empty while they are.
  QString portProblem() const;

  static QString typeLabel(const QObject *context, RuleType type);
  static QString actionLabel(const QObject *context, RuleAction action);
  static QString dnsLabel(const QObject *context, RuleDnsMode mode);
  static QString networkLabel(const QObject *context, RuleNetwork network);
  static QString typeHint(const QObject *context, RuleType type);

Q_SIGNALS:
  // The handle was pressed: the editor starts a drag of this row.
  void dragRequested(RuleRow *row);

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void refresh();
  // What the rule's inputs show, from the rule.
  void showInputs();
  void updatePort();
  void change(const Rule::Changes &changes);

  Rule m_rule;
  int m_position;
  OnChanged m_onChanged;
  OnDelete m_onDelete;
  QLabel *m_number;
  QLabel *m_handle;
  DesktopDropdown *m_type;
  DesktopDropdown *m_action;
  DesktopDropdown *m_dns;
  DesktopDropdown *m_network;
  QLineEdit *m_start;
  QLineEdit *m_end;
  QToolButton *m_delete;
  QLineEdit *m_value;
  QLabel *m_problem;
  QLabel *m_unreachableMark;
  bool m_unreachable = false;
};

} // namespace zarv
