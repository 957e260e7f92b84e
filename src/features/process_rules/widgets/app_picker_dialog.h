#pragma once

// The two-step dialog that makes process rules: collect programs from the
// installed applications, the running processes or typed and browsed paths,
// then choose the match method, action and target for all of them and save.

#include "features/process_rules/providers/app_picker_state.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class QGridLayout;

namespace zarv {

class AppContainer;
class AppPickerListModel;
class AppPickerListView;

// Asks for an executable file: (parent, title, file-type label) gives the
// chosen path, or none when the user cancelled. May throw. Tests answer it
// without a dialog.
using BrowseExecutable =
    std::function<std::optional<QString>(QWidget *parent, const QString &title, const QString &typeLabel)>;

// The desktop's open-file dialog showing executable files (Linux programs
// carry no extension: the executable permission picks them).
BrowseExecutable platformBrowseExecutable();

class AppPickerDialog : public QDialog {
  Q_OBJECT
public:
  AppPickerDialog(AppContainer &container, QStringList targetOptions, BrowseExecutable browse,
                  QWidget *parent = nullptr);

  const AppPickerState &state() const { return m_state; }
  void toggleApp(const SelectedApp &entry);
  // Enter in the manual field.
  void submitManual();
  void browseExecutable();
  void submit();

private:
  void loadInstalled();
  void loadRunning();
  void refresh();
  // Fills the installed list from the scan and the search text.
  void showInstalled();
  void refreshInstalled();
  void refreshRunning();
  void refreshManual();
  void refreshConfigure();
  void showMessage(const QString &text);

  AppContainer &m_container;
  QStringList m_targetOptions;
  BrowseExecutable m_browse;
  AppPickerState m_state;
  QPointer<QWidget> m_messageAnchor;

  enum class Load { loading, done, failed };
  Load m_installedLoad = Load::loading;
  QList<InstalledApp> m_installed;
  QString m_installedError;
  Load m_runningLoad = Load::loading;
  QString m_runningError;
  std::uint64_t m_runningGeneration = 0;

  QLabel *m_title;
  QLabel *m_count;
  QStackedWidget *m_steps;
  QTabWidget *m_tabs;
  QLineEdit *m_search;
  QWidget *m_installedBody;
  AppPickerListModel *m_installedModel;
  AppPickerListView *m_installedView;
  QWidget *m_runningBody;
  AppPickerListModel *m_runningModel;
  AppPickerListView *m_runningView;
  QLineEdit *m_manualInput;
  QWidget *m_manualList;
  QWidget *m_configureBody;
  QPushButton *m_secondary;
  QPushButton *m_primary;
  QLabel *m_refusal;
  // Save was refused for entries the core cannot hold; shown until none is left.
  bool m_refused = false;
  // The text of the last failed save; cleared by the next one.
  QString m_saveFailure;
};

} // namespace zarv
