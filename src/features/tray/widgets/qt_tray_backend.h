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
  void install(const QString &tooltip, const std::vector<TrayMenuEntry> &menu) override;
  void remove() override;

private:
  std::unique_ptr<QMenu> m_menu;
  QSystemTrayIcon *m_icon = nullptr;
};

} // namespace zarv
