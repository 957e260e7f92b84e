#pragma once

// The sections of the settings page: language and interface, network, logs,
// start-up and about. Each reads its values from the settings box when it is
// built and writes every change straight back.

#include "shared/widgets/setting_rows.h"

#include <QPointer>

class QLineEdit;

namespace zarv {

class AppContainer;
class AppStorage;
class ConnectionLog;
class DesktopDropdown;
class NetworkSharingService;
class StartupRegistrationModel;
class StartupRegistrationService;

class AccountTab : public SettingSection {
  Q_OBJECT
public:
  explicit AccountTab(AppStorage &storage, QWidget *parent = nullptr);
};

// A row whose trailing view is a port field: Enter saves a port from 1 to
// 65535; anything else is left in the field without a word.
class PortRow : public SettingRow {
  Q_OBJECT
public:
  PortRow(const QString &title, const QString &subtitle, int port, std::function<void(int)> save,
          QWidget *parent = nullptr);
  void setPort(int port);
  QLineEdit *field() const { return m_field; }

private:
  QLineEdit *m_field;
  int m_saved = 0;
};

class NetworkTab : public QWidget {
  Q_OBJECT
public:
  NetworkTab(AppStorage &storage, NetworkSharingService &sharing, QWidget *parent = nullptr);
};

class LogsTab : public SettingSection {
  Q_OBJECT
public:
  explicit LogsTab(ConnectionLog &log, QWidget *parent = nullptr);
  void openLogs();

private:
  ConnectionLog &m_log;
};

class StartupTab : public QWidget {
  Q_OBJECT
public:
  StartupTab(AppStorage &storage, StartupRegistrationService &registration, QWidget *parent = nullptr);
  StartupRegistrationModel &model() const { return *m_model; }

private:
  void refresh();

  StartupRegistrationModel *m_model;
  SettingRow *m_row;
  SettingSwitch *m_switch;
};

class AboutTab : public SettingSection {
  Q_OBJECT
public:
  explicit AboutTab(QWidget *parent = nullptr);
};

} // namespace zarv
