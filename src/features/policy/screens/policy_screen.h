#pragma once

// The page of "/policy": the toolbar (status, import, undo or cancel, export,
// save), the policy list and the rule editor. The page keeps no state of its
// own; it follows the policy providers and calls their operations.

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QTimer;

namespace zarv {

class AppContainer;
class DesktopToolbar;
class PolicyConnection;
class PolicyListPanel;
class PolicyPageActions;
class RuleEditor;
class ToolbarButton;

// Where the exchange file goes and comes from: the file name, or empty when
// the user cancelled. Tests answer them without a dialog.
struct PolicyFileDialogs {
  // (parent, title, file-type filter, suggested name)
  std::function<QString(QWidget *, const QString &, const QString &, const QString &)> saveLocation;
  // (parent, title, file-type filter)
  std::function<QString(QWidget *, const QString &, const QString &)> openFile;
};

class PolicyScreen : public QWidget {
  Q_OBJECT
public:
  PolicyScreen(AppContainer &container, std::shared_ptr<PolicyConnection> connection, QWidget *parent = nullptr);
  ~PolicyScreen() override;

  void setFileDialogs(PolicyFileDialogs dialogs) { m_dialogs = std::move(dialogs); }
  // The transient message shown last (empty once it has gone).
  QString message() const;

  void save();
  void exportConfiguration();
  void importConfiguration();

protected:
  void changeEvent(QEvent *event) override;

private:
  void refreshToolbar();
  void showMessage(const QString &text);
  QString fileFilter() const;

  AppContainer &m_container;
  std::shared_ptr<PolicyConnection> m_connection;
  std::shared_ptr<PolicyPageActions> m_actions;
  PolicyFileDialogs m_dialogs;
  DesktopToolbar *m_toolbar;
  QLabel *m_status;
  ToolbarButton *m_import;
  ToolbarButton *m_undo;
  ToolbarButton *m_export;
  ToolbarButton *m_save;
  PolicyListPanel *m_panel;
  RuleEditor *m_editor;
};

} // namespace zarv
