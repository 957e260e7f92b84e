#pragma once

// The tray icon and its menu. A click on "show_window" or on the icon itself
// shows the main window; every other menu key goes to the menu-click handler.
// The menu counts as ready from the first successful init() until dispose().

#include "base/async/async.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zarv {

class TrayBackend;
struct TrayMenuEntry;

class TrayService : public QObject {
  Q_OBJECT

public:
  using ClickHandler = std::function<void(const QString &key)>;

  explicit TrayService(std::unique_ptr<TrayBackend> backend);
  ~TrayService() override;

  void setMenuClickHandler(ClickHandler handler);
  // What showing the main window means; set by the window's owner.
  void setShowWindowHandler(std::function<void()> handler);
  bool isMenuReady() const { return m_menuReady; }

  // Installs the icon and the first menu; runs once, later calls share the
  // first run. Fails when the desktop has no tray.
  virtual QCoro::Task<void> init();
  // Rebuilds icon and menu from the current state, one rebuild at a time.
  virtual QCoro::Task<void> refresh();
  // Removes the icon when it was installed.
  virtual QCoro::Task<void> dispose();

  // The entries of the menu as it is built now.
  std::vector<TrayMenuEntry> menuEntries() const;

private:
  void handleMenuClick(const QString &key);
  QCoro::Task<void> install();

  std::unique_ptr<TrayBackend> m_backend;
  ClickHandler m_clickHandler;
  std::function<void()> m_showWindow;
  bool m_menuReady = false;
  bool m_installed = false;
  bool m_disposed = false;
  std::shared_ptr<detail::Outcome<void>> m_initOutcome;
  SerialChain m_refreshes;
};

} // namespace zarv
