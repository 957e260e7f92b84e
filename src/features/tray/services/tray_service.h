#pragma once

// The tray icon and its menu. The menu is rebuilt from the providers' current
// values whenever something it shows changes and each time the user opens it
// with a right click; the rebuilds are coalesced. A click on "show_window" or
// on the icon itself shows the main window; every other key goes to the
// menu-click handler.

#include "features/tray/models/tray_menu.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorofwd.h>

#include <exception>
#include <functional>
#include <memory>

namespace zarv {

class TrayBackend;
class TrayRefreshQueue;

class TrayService : public QObject {
  Q_OBJECT

public:
  using ClickHandler = std::function<void(const QString &key)>;
  // What a rebuild shows, read when it runs.
  using Reader = std::function<TrayMenuInputs()>;
  // From this many nodes on, the menu is made on a worker.
  static constexpr qsizetype kMenuOnWorkerFrom = 2000;

  // Without a reader the menu shows an empty, disconnected state.
  explicit TrayService(std::unique_ptr<TrayBackend> backend, Reader reader = {}, QString assetRoot = {});
  ~TrayService() override;

  void setMenuClickHandler(ClickHandler handler);
  // What showing the main window means; set by the window's owner.
  void setShowWindowHandler(std::function<void()> handler);
  bool isInitialised() const { return m_initialised; }
  bool isMenuReady() const { return m_menuReady; }

  // Installs the icon and the first menu; only the first call has an effect.
  // Fails when the desktop has no tray.
  virtual QCoro::Task<void> init();
  // Asks for a rebuild; completes with the rebuild that covers the request.
  virtual QCoro::Task<void> refresh();
  // refresh() without waiting; a failure is logged.
  void scheduleRefresh();
  // Removes the icon when it was installed.
  virtual QCoro::Task<void> dispose();

  // The menu as last installed.
  const QList<TrayMenuItem> &menu() const { return m_menu; }
  int rebuilds() const { return m_rebuilds; }

private:
  void handleMenuClick(const QString &key);
  QCoro::Task<void> rebuild();
  TrayRefreshQueue &queue();

  std::unique_ptr<TrayBackend> m_backend;
  Reader m_reader;
  QString m_assetRoot;
  ClickHandler m_clickHandler;
  std::function<void()> m_showWindow;
  bool m_initialised = false;
  bool m_initStarted = false;
  std::exception_ptr m_initError;
  bool m_menuReady = false;
  bool m_iconShown = false;
  bool m_disposed = false;
  int m_rebuilds = 0;
  QList<TrayMenuItem> m_menu;
  TrayRefreshQueue *m_queue = nullptr;
};

} // namespace zarv
