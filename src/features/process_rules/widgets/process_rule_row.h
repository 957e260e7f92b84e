#pragma once

// One process rule on one line: the action's colour bar, the drag handle, the
// number, the application (icon, name, match value), the match-kind, action
// and target fields, the enabled switch and delete. Each change goes out
// through the row's callbacks; the row holds no state beyond what it shows.

#include "features/process_rules/providers/process_rules_page.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace zarv {

class CompactSwitch;
class DesktopDropdown;
class ExecutableIcon;
class OverflowTooltipText;

class ProcessRuleRow : public QWidget {
  Q_OBJECT
public:
  struct Actions {
    std::function<void(const ProcessRule &)> change;
    std::function<void()> remove;
    std::function<void()> toggle;
  };

  ProcessRuleRow(const ProcessRuleRowView &view, const QStringList &targetOptions, Actions actions,
                 QWidget *parent = nullptr);

  void setView(const ProcessRuleRowView &view, const QStringList &targetOptions);
  const ProcessRuleRowView &view() const { return m_view; }

Q_SIGNALS:
  void dragRequested(ProcessRuleRow *row);

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void refresh();

  ProcessRuleRowView m_view;
  QStringList m_targets;
  Actions m_actions;
  QWidget *m_bar;
  QLabel *m_handle;
  QLabel *m_number;
  ExecutableIcon *m_icon;
  OverflowTooltipText *m_name;
  OverflowTooltipText *m_value;
  DesktopDropdown *m_matchType;
  DesktopDropdown *m_action;
  DesktopDropdown *m_target;
  CompactSwitch *m_enabled;
  QToolButton *m_delete;
};

} // namespace zarv
