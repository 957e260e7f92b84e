#pragma once

// The live connections monitor: the core's connection list, polled every
// second, counted by route, filtered by route and a search text, shown in the
// connections table; the user pauses the refresh, closes one or every
// connection and copies the list as CSV text.

#include "features/traffic/models/connection.h"

#include <QCoroTask>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace zarv {

class AppContainer;
class ConnectionsTableModel;
class ConnectionsTableView;
class DesktopToolbar;
class ToolbarButton;

class ConnectionsScreen : public QWidget {
  Q_OBJECT
public:
  explicit ConnectionsScreen(AppContainer &container, QWidget *parent = nullptr);

protected:
  void changeEvent(QEvent *event) override;

private:
  void build();
  void retranslate();
  void refresh();
  void refreshToolbar();
  void refreshRates();
  // The error view's title and hint for the kind of failure shown.
  void refreshErrorTitle();
  QCoro::Task<void> closeOne(Connection connection);
  QCoro::Task<void> confirmCloseAll(int count);
  void exportCsv();
  QCoro::Task<void> loadInstalledApps();

  AppContainer &m_container;
  ConnectionsTableModel *m_model = nullptr;
  DesktopToolbar *m_toolbar = nullptr;
  QLabel *m_summary = nullptr;
  ToolbarButton *m_pause = nullptr;
  ToolbarButton *m_closeAll = nullptr;
  ToolbarButton *m_export = nullptr;
  QLineEdit *m_search = nullptr;
  QList<QPushButton *> m_chips;
  QStackedWidget *m_body = nullptr;
  QWidget *m_loading = nullptr;
  QWidget *m_error = nullptr;
  QLabel *m_errorTitle = nullptr;
  QLabel *m_errorHint = nullptr;
  QLabel *m_errorText = nullptr;
  QWidget *m_notConnected = nullptr;
  QLabel *m_notConnectedTitle = nullptr;
  QLabel *m_notConnectedHint = nullptr;
  ConnectionsTableView *m_table = nullptr;
  QWidget *m_dot = nullptr;
  QLabel *m_status = nullptr;
  QLabel *m_downloadRate = nullptr;
  QLabel *m_uploadRate = nullptr;
};

// The question before every connection is closed; true only through its
// confirm button.
QCoro::Task<bool> showCloseAllConnectionsConfirmation(QWidget *context, int count);

} // namespace zarv
