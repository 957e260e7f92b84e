#pragma once

// Keeps the tray menu up to date: every change of something the menu shows
// (connection state, node and group selection and lists, policies, the
// system-proxy setting, the interface language) asks for a rebuild; the
// rebuilds coalesce in the tray's queue.

#include <QObject>

namespace zarv {

class AppContainer;
class TrayService;

class TrayAutoRefresh : public QObject {
  Q_OBJECT

public:
  // Listens to the providers the container has; with no container only to
  // the tray's own settings.
  TrayAutoRefresh(TrayService &tray, AppContainer &container);

private:
  TrayService &m_tray;
};

} // namespace zarv
