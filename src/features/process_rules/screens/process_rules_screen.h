#pragma once

// The page of "/process-rules": the toolbar with the master switch and "Add
// rule", the intro card, and the empty state or the list of rule rows. What
// it shows and does comes from ProcessRulesPageModel; the page only draws.

#include "features/process_rules/providers/process_rules_page.h"
#include "features/process_rules/widgets/app_picker_dialog.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zarv {

class AppContainer;
class CompactSwitch;
class DesktopToolbar;
class ProcessRuleRow;

class ProcessRulesScreen : public QWidget {
  Q_OBJECT
public:
  // `reapply` re-applies the whole configuration when a connection runs.
  ProcessRulesScreen(AppContainer &container, ProcessRulesPageModel::Reapply reapply, QWidget *parent = nullptr);
  ~ProcessRulesScreen() override;

  ProcessRulesPageModel &model() { return *m_model; }
  void setBrowseExecutable(BrowseExecutable browse) { m_browse = std::move(browse); }
  // Opens the application picker (not modal for the caller: it returns at once).
  AppPickerDialog *showAppPicker();
  // Asks before deleting; only "Delete" deletes.
  void confirmDelete(const ProcessRule &rule);

protected:
  void changeEvent(QEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void refresh();
  void rebuildRows();
  void startDrag(ProcessRuleRow *row);
  int dropIndexAt(int y) const;

  AppContainer &m_container;
  ProcessRulesPageModel *m_model;
  BrowseExecutable m_browse;
  DesktopToolbar *m_toolbar;
  QWidget *m_chip;
  QLabel *m_chipLabel;
  CompactSwitch *m_switch;
  QWidget *m_addButton;
  QLabel *m_introTitle;
  QLabel *m_introBody;
  QLabel *m_offNotice = nullptr;
  QWidget *m_empty;
  QLabel *m_emptyTitle;
  QLabel *m_emptyBody;
  QWidget *m_emptyButton;
  QWidget *m_intro;
  QWidget *m_failure;
  QLabel *m_failureTitle;
  QLabel *m_failureMessage;
  QWidget *m_list;
  QVBoxLayout *m_rows;
  QList<QPointer<ProcessRuleRow>> m_rowWidgets;
};

} // namespace zarv
