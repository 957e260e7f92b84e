#pragma once

// Keeps the tray menu up to date: a change of a setting it shows rebuilds it.

#include <QObject>

namespace zarv {

class Box;
class TrayService;

class TrayAutoRefresh : public QObject {
  Q_OBJECT

public:
  TrayAutoRefresh(TrayService &tray, Box *settings);

private:
  TrayService &m_tray;
};

} // namespace zarv
