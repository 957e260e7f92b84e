#pragma once

#include "features/tray/services/tray_backend.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace zarv {

// The tray through the toolkit's system-tray icon and a context menu.
class QtTrayBackend final : public TrayBackend {
  Q_OBJECT

public:
  QtTrayBackend();
  ~QtTrayBackend() override;

  bool isAvailable() const override;
  void setIcon(const QString &iconPath) override;
  void setMenu(const QList<TrayMenuItem> &menu) override;
  void remove() override;

  // The menu as the toolkit draws it; a click on an entry with a key calls
  // `onClick` with it.
  static std::unique_ptr<QMenu> buildMenu(const QList<TrayMenuItem> &items, std::function<void(const QString &)> onClick);

private:
  void ensureIcon();

  std::unique_ptr<QMenu> m_menu;
  QSystemTrayIcon *m_icon = nullptr;
};

} // namespace zarv
