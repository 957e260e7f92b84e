#pragma once

// One process rule: the action's colour bar, the drag handle, the number, the
// application (icon, name, match value), the match-kind, action and target
// fields, the enabled switch and delete, on one line where the row is wide
// enough and with the fields on a second line where it is not. Each change goes out
// through the row's callbacks; the row holds no state beyond what it shows.

#include "features/process_rules/providers/process_rules_page.h"

#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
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
  void resizeEvent(QResizeEvent *event) override;

private:
  void refresh();
  void arrange();
  // The width the row needs to show everything on one line.
  int singleLineWidth() const;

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
  QHBoxLayout *m_line;
  QHBoxLayout *m_fieldsLine;
  std::optional<bool> m_singleLine;
};

} // namespace zarv
